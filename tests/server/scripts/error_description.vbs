' What a script sees of failed calls: the code, the source and the description. Each call that
' fails is followed by one that succeeds, whose Err must be empty again. The harness compares
' every line printed; Wine's script host does not report script errors.
Dim o, v
Set o = CreateObject("QuimbelKovaExtensions.KovaExtensions")
On Error Resume Next
o.Shutdown
WScript.Echo "Shutdown " & Hex(Err.Number) & " " & Err.Source & " | " & Err.Description
Err.Clear
o.GetAPIVersion v
WScript.Echo "GetAPIVersion " & Err.Number & " " & v & " |" & Err.Description
Err.Clear
o.Initialize 0
WScript.Echo "Initialize " & Hex(Err.Number) & " " & Err.Source & " | " & Err.Description
Err.Clear
WScript.Echo "done"
