' session.vbs: one whole Kova session from VBScript, through the script companion.
'
' Run it with:   cscript //nologo session.vbs
' It needs both DLLs registered (regsvr32 QuimbelKovaExtensions.dll, then
' regsvr32 QuimbelKovaScript.dll) and the Kova application installed.
'
' ScriptSession gives a script what a windowed program gets: it owns a hidden window, receives
' the component's messages there and queues them as events, which the script takes one by one
' with WaitForEvent. Every value is a return value, and a failure raises an error whose
' Err.Number is the component's code and whose Err.Description says what it means.
Option Explicit

' How long to wait for one event, in milliseconds (a negative value waits without limit).
Const EventTimeout = 30000

' One line about an event: its name and reason, and the adapter or the count when it has one.
Function Describe(e)
    If e Is Nothing Then
        Describe = "(no event within " & EventTimeout & " ms)"
        Exit Function
    End If
    Describe = e.Name & " (" & e.Reason & ")"
    If e.AdapterId <> "" Then Describe = Describe & ", adapter " & e.AdapterId
    If e.Name = "ScanComplete" Then Describe = Describe & ", " & e.Count & " adapter(s) found"
End Function

Dim session, e, result, videos, adapter, item, connected
Set session = CreateObject("QuimbelKovaExtensions.ScriptSession")

' Questions that need no session.
WScript.Echo "API version: " & session.ApiVersion
WScript.Echo "Kova supported: " & session.HostCapability("KovaSupported") & _
             ", version " & session.HostCapability("KovaVersion")

' Initialize starts the Kova application; the outcome arrives as an event. A second Initialize
' would return 1 (S_ALREADY_INITIALIZED): success codes are returned, not raised.
result = session.Initialize()
Set e = session.WaitForEvent(EventTimeout)
WScript.Echo "Initialize: " & Describe(e)
If e Is Nothing Then WScript.Quit 1
If e.Name <> "Initialized" Then WScript.Quit 1

' A scan reports each adapter as AdapterDiscovered, then ScanComplete with the count.
result = session.StartScan()
Do
    Set e = session.WaitForEvent(EventTimeout)
    WScript.Echo "  " & Describe(e)
    If e Is Nothing Then Exit Do
    If e.Name = "ScanComplete" Then Exit Do
Loop

' The lists are texts of ids separated by commas; "Video" keeps the adapters that take video.
WScript.Echo "All adapters: " & session.AdapterList("AllOnTheNetwork", "All")
videos = Split(session.AdapterList("AllOnTheNetwork", "Video"), ",")
If UBound(videos) < 0 Then
    WScript.Echo "No video adapter found."
    session.Shutdown
    WScript.Quit 1
End If
adapter = videos(0)
For Each item In Array("Name", "Version", "State", "Media", "Signal")
    WScript.Echo "  " & item & ": " & session.AdapterInfo(adapter, item)
Next

' The mode is a number or a name: "Default", "Extended", "Clone", "LocalOnly" (or "internal"),
' "ExternalOnly" (or "external"). Default leaves the screens as they are; the others change the
' PC's display arrangement once the adapter is connected.
WScript.Echo "Connecting " & adapter & " in Default mode"
result = session.Connect(adapter, "Default")
WScript.Echo "  " & Describe(session.WaitForEvent(EventTimeout))
connected = session.HostStatus("ConnectedAdapterID")
WScript.Echo "Connected adapter: " & connected

' Errors: an unknown mode name is refused with E_INVALID_PARAMETER (80049006) and a description.
On Error Resume Next
result = session.SetScreenMode("Sideways")
WScript.Echo "SetScreenMode ""Sideways"": error " & Hex(Err.Number) & ", " & Err.Description
Err.Clear
On Error GoTo 0

result = session.Disconnect(connected)
WScript.Echo "Disconnect: " & Describe(session.WaitForEvent(EventTimeout))

' Shutdown ends the session and the application. Releasing the session does the same.
result = session.Shutdown()
WScript.Echo "Shutdown: " & result & ", agent loaded: " & session.HostStatus("AgentLoaded")
WScript.Echo "Session ended."
