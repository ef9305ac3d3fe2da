// The same whole session as session.vbs, from JScript: every value is a return value, which
// JScript (unlike an [out] argument) can receive.
function describe(e) {
    if (e == null) return "null";
    return e.Name + " " + e.Message.toString(16) + " " + e.Reason + " " + e.ReasonCode +
           " [" + e.AdapterId + "] " + e.Count;
}

var s = new ActiveXObject("QuimbelKovaExtensions.ScriptSession");
WScript.Echo("ApiVersion " + s.ApiVersion);
WScript.Echo("KovaSupported " + s.HostCapability("KovaSupported"));
WScript.Echo("AgentLoaded " + s.HostStatus("AgentLoaded"));

WScript.Echo("Initialize " + s.Initialize());
WScript.Echo("event " + describe(s.WaitForEvent(20000)));
WScript.Echo("AgentLoaded " + s.HostStatus("AgentLoaded"));

WScript.Echo("StartScan " + s.StartScan());
for (;;) {
    var e = s.WaitForEvent(20000);
    WScript.Echo("event " + describe(e));
    if (e == null || e.Name == "ScanComplete") break;
}

var types = ["All", "Video", "Audio"];
for (var i = 0; i < types.length; ++i) {
    WScript.Echo("AdapterList " + types[i] + " " + s.AdapterList("AllOnTheNetwork", types[i]));
}
var first = s.AdapterList("AllOnTheNetwork", "Video").split(",")[0];
var items = ["Name", "Version", "State", "Media", "Signal"];
for (var i = 0; i < items.length; ++i) {
    WScript.Echo("AdapterInfo " + items[i] + " " + s.AdapterInfo(first, items[i]));
}

WScript.Echo("Connect " + s.Connect(first, "extended"));
WScript.Echo("event " + describe(s.WaitForEvent(20000)));
WScript.Echo("KovaConnectionInUse " + s.HostStatus("KovaConnectionInUse"));
var id = s.HostStatus("ConnectedAdapterID");
WScript.Echo("ConnectedAdapterID " + id);
WScript.Echo("Disconnect " + s.Disconnect(id));
WScript.Echo("event " + describe(s.WaitForEvent(20000)));
WScript.Echo("KovaConnectionInUse " + s.HostStatus("KovaConnectionInUse"));

WScript.Echo("Shutdown " + s.Shutdown());
WScript.Echo("AgentLoaded " + s.HostStatus("AgentLoaded"));
WScript.Echo("PendingEvents " + s.PendingEvents);
WScript.Echo("session done");
