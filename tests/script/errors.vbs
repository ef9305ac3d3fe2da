' Errors as a script sees them: Err.Number is the component's ReturnCode, Err.Description
' names the code and says what it means, Err.Source is the session's ProgID. Success codes
' are returned, not raised. The harness compares every line.
Option Explicit
On Error Resume Next

Dim s, r, e, id
Set s = CreateObject("QuimbelKovaExtensions.ScriptSession")

' Prints the error of the call before, its code's name (the description's first word) and
' whether the description holds `words`; then forgets it.
Sub Report(what, words)
    Dim number, description, source, colon
    number = Err.Number
    description = Err.Description
    source = Err.Source
    Err.Clear
    If number = 0 Then
        WScript.Echo what & ": no error"
        Exit Sub
    End If
    ' The code's name is the description up to its first colon. (Wine 8's VBScript cannot
    ' index a call's result, as in Split(...)(0).)
    Dim name
    name = description
    colon = InStr(description, ":")
    If colon > 0 Then name = Left(description, colon - 1)
    WScript.Echo what & ": " & Hex(number) & " " & name & " described " & (InStr(description, words) > 0) & _
                 " source " & source
End Sub

r = s.HostStatus("KovaConnectionInUse")
Report "HostStatus before Initialize", "not initialised"
r = s.StartScan()
Report "StartScan before Initialize", "not initialised"

WScript.Echo "Initialize " & s.Initialize()
Set e = s.WaitForEvent(20000)
WScript.Echo "event " & e.Name
r = s.Initialize()
Report "Initialize again", ""
WScript.Echo "Initialize again " & r

r = s.HostStatus("NoSuchKey")
Report "HostStatus NoSuchKey", "not one this method answers"
r = s.AdapterInfo("KOVA-7F3A-000001", "Colour")
Report "AdapterInfo Colour", "bsKey ""Colour"" is not an adapter item: use Name, Version, State, Media or Signal"
r = s.HostStatus(Null)
Report "HostStatus Null", "HostStatus: the key is needed as a text"
r = s.Connect("KOVA-7F3A-000001", "Sideways")
Report "Connect Sideways", "unknown screen mode ""Sideways"""
r = s.Connect("KOVA-7F3A-000001", 9)
Report "Connect 9", "unknown screen mode 9"
r = s.SetScreenMode("Invalid")
Report "SetScreenMode Invalid", "unknown screen mode ""Invalid"""
r = s.Connect("KOVA-7F3A-999999", "Extended")
Report "Connect unknown adapter", "does not know that adapter"
r = s.Disconnect("KOVA-7F3A-000001")
Report "Disconnect while not connected", "no adapter is connected"
WScript.Echo "ApiVersion after the errors " & s.ApiVersion
Report "ApiVersion", ""

WScript.Echo "Shutdown " & s.Shutdown()
r = s.Shutdown()
Report "Shutdown again", "not initialised"
WScript.Echo "errors done"
