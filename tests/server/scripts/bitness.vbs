' The script host's own bitness (PROCESSOR_ARCHITECTURE is x86 in a 32-bit process, AMD64 in a
' 64-bit one), then the object and the script companion created by ProgID and called. A missing line is how a failure
' shows: Wine's script host does not report script errors.
Dim o, v, s
WScript.Echo "host " & CreateObject("WScript.Shell").Environment("Process")("PROCESSOR_ARCHITECTURE")
Set o = CreateObject("QuimbelKovaExtensions.KovaExtensions")
o.GetAPIVersion v
WScript.Echo "GetAPIVersion " & v
Set s = CreateObject("QuimbelKovaExtensions.ScriptSession")
WScript.Echo "ScriptSession " & s.ApiVersion
WScript.Echo "done"
