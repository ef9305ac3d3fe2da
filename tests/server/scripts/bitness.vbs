' The script host's own bitness (PROCESSOR_ARCHITECTURE is x86 in a 32-bit process, AMD64 in a
' 64-bit one), then the object created by ProgID and called. A missing line is how a failure
' shows: Wine's script host does not report script errors.
Dim o, v
WScript.Echo "host " & CreateObject("WScript.Shell").Environment("Process")("PROCESSOR_ARCHITECTURE")
Set o = CreateObject("QuimbelKovaExtensions.KovaExtensions")
o.GetAPIVersion v
WScript.Echo "GetAPIVersion " & v
WScript.Echo "done"
