' Late binding as a script host does it: CreateObject by both ProgIDs, an out parameter, and a
' method's failure code. The harness compares every line printed; Wine's script host does not
' report script errors, so a missing line is how a failure shows.
Dim o, v, o1, v1
Set o = CreateObject("QuimbelKovaExtensions.KovaExtensions")
o.GetAPIVersion v
WScript.Echo "GetAPIVersion " & v
Set o1 = CreateObject("QuimbelKovaExtensions.KovaExtensions.1")
v1 = "replaced"
o1.GetAPIVersion v1
WScript.Echo "versioned GetAPIVersion " & v1
On Error Resume Next
o.SupplyAuthenticationInput "anything"
WScript.Echo "SupplyAuthenticationInput " & Hex(Err.Number)
Err.Clear
WScript.Echo "done"
