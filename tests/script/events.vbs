' WaitForEvent's time-outs, and a connection that drops on its own arriving as an event.
' The harness compares every line; the last one says the script ran to its end.
Option Explicit

Function Describe(e)
    If e Is Nothing Then
        Describe = "Nothing"
    Else
        Describe = e.Name & " " & e.Reason & " [" & e.AdapterId & "] " & e.Count
    End If
End Function

Dim s, e, started, waited, timeout
Set s = CreateObject("QuimbelKovaExtensions.ScriptSession")
WScript.Echo "no wait " & Describe(s.WaitForEvent(0))
' A variable reaches the session by reference, as VT_BYREF|VT_VARIANT.
timeout = 300
started = Timer
Set e = s.WaitForEvent(timeout)
waited = Timer - started
WScript.Echo "300 ms " & Describe(e) & ", waited at least 250 ms " & (waited >= 0.25)

WScript.Echo "Initialize " & s.Initialize()
WScript.Echo "no limit " & Describe(s.WaitForEvent(-1))
WScript.Echo "Connect " & s.Connect("", 3, 0, 0)
WScript.Echo "event " & Describe(s.WaitForEvent(20000))
WScript.Echo "event " & Describe(s.WaitForEvent(20000))
WScript.Echo "KovaConnectionInUse " & s.HostStatus("KovaConnectionInUse")
WScript.Echo "PendingEvents " & s.PendingEvents
s.ClearEvents
WScript.Echo "after the drop " & Describe(s.WaitForEvent(100))
WScript.Echo "Shutdown " & s.Shutdown()
WScript.Echo "events done"
