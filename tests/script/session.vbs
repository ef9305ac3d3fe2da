' A whole session through ScriptSession against the stand-in application: initialise, scan,
' the lists and the adapter items, connect the first video adapter, disconnect, shut down.
' The harness compares every line; the last one says the script ran to its end.
Option Explicit

Function Describe(e)
    If e Is Nothing Then
        Describe = "Nothing"
    Else
        Describe = e.Name & " " & Hex(e.Message) & " " & e.Reason & " " & e.ReasonCode & _
                   " [" & e.AdapterId & "] " & e.Count
    End If
End Function

Dim s, e, videos, first, key, id, mode
Set s = CreateObject("QuimbelKovaExtensions.ScriptSession")
WScript.Echo "ApiVersion " & s.ApiVersion
WScript.Echo "KovaSupported " & s.HostCapability("KovaSupported")
WScript.Echo "AgentLoaded " & s.HostStatus("AgentLoaded")

WScript.Echo "Initialize " & s.Initialize()
WScript.Echo "event " & Describe(s.WaitForEvent(20000))
WScript.Echo "AgentLoaded " & s.HostStatus("AgentLoaded")

WScript.Echo "StartScan " & s.StartScan()
Do
    Set e = s.WaitForEvent(20000)
    WScript.Echo "event " & Describe(e)
    If e Is Nothing Then Exit Do
    If e.Name = "ScanComplete" Then Exit Do
Loop

For Each key In Array("All", "Video", "Audio")
    WScript.Echo "AdapterList " & key & " " & s.AdapterList("AllOnTheNetwork", key)
Next
videos = Split(s.AdapterList("AllOnTheNetwork", "Video"), ",")
first = videos(0)
For Each key In Array("Name", "Version", "State", "Media", "Signal")
    WScript.Echo "AdapterInfo " & key & " " & s.AdapterInfo(first, key)
Next

mode = "Extended"  ' variables reach the session by reference
WScript.Echo "Connect " & s.Connect(first, mode)
WScript.Echo "event " & Describe(s.WaitForEvent(20000))
WScript.Echo "KovaConnectionInUse " & s.HostStatus("KovaConnectionInUse")
id = s.HostStatus("ConnectedAdapterID")
WScript.Echo "ConnectedAdapterID " & id
WScript.Echo "Disconnect " & s.Disconnect(id)
WScript.Echo "event " & Describe(s.WaitForEvent(20000))
WScript.Echo "KovaConnectionInUse " & s.HostStatus("KovaConnectionInUse")

WScript.Echo "Shutdown " & s.Shutdown()
WScript.Echo "AgentLoaded " & s.HostStatus("AgentLoaded")
WScript.Echo "PendingEvents " & s.PendingEvents
WScript.Echo "session done"
