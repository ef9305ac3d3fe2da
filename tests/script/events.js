// WaitForEvent's time-outs, and a connection that drops on its own arriving as an event; the
// same lines as events.vbs.
function describe(e) {
    if (e == null) return "Nothing";
    return e.Name + " " + e.Reason + " [" + e.AdapterId + "] " + e.Count;
}

var s = new ActiveXObject("QuimbelKovaExtensions.ScriptSession");
WScript.Echo("no wait " + describe(s.WaitForEvent(0)));
var started = new Date().getTime();
var e = s.WaitForEvent(300);
var waited = new Date().getTime() - started;
WScript.Echo("300 ms " + describe(e) + ", waited at least 250 ms " + (waited >= 250 ? "True" : "False"));

WScript.Echo("Initialize " + s.Initialize());
WScript.Echo("no limit " + describe(s.WaitForEvent(-1)));
WScript.Echo("Connect " + s.Connect("", 3, 0, 0));
WScript.Echo("event " + describe(s.WaitForEvent(20000)));
WScript.Echo("event " + describe(s.WaitForEvent(20000)));
WScript.Echo("KovaConnectionInUse " + s.HostStatus("KovaConnectionInUse"));
WScript.Echo("PendingEvents " + s.PendingEvents);
s.ClearEvents();
WScript.Echo("after the drop " + describe(s.WaitForEvent(100)));
WScript.Echo("Shutdown " + s.Shutdown());
WScript.Echo("events done");
