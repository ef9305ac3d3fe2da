// session.js: one whole Kova session from JScript, through the script companion.
//
// Run it with:   cscript //nologo session.js
// It needs both DLLs registered (regsvr32 QuimbelKovaExtensions.dll, then
// regsvr32 QuimbelKovaScript.dll) and the Kova application installed.
//
// ScriptSession owns a hidden window, receives the component's messages there and queues them
// as events, which the script takes one by one with WaitForEvent. Every value is a return
// value (JScript cannot receive the component's own [out] arguments), and a failure throws an
// error whose e.number is the component's code and whose e.description says what it means.

// How long to wait for one event, in milliseconds (a negative value waits without limit).
var EVENT_TIMEOUT = 30000;

// One line about an event: its name and reason, and the adapter or the count when it has one.
function describe(e) {
    if (e == null) return "(no event within " + EVENT_TIMEOUT + " ms)";
    var text = e.Name + " (" + e.Reason + ")";
    if (e.AdapterId != "") text += ", adapter " + e.AdapterId;
    if (e.Name == "ScanComplete") text += ", " + e.Count + " adapter(s) found";
    return text;
}

// An error's code as the component's documentation writes it (80049006).
function code(e) {
    return (e.number >>> 0).toString(16).toUpperCase();
}

var session = new ActiveXObject("QuimbelKovaExtensions.ScriptSession");

// Questions that need no session.
WScript.Echo("API version: " + session.ApiVersion);
WScript.Echo("Kova supported: " + session.HostCapability("KovaSupported") +
             ", version " + session.HostCapability("KovaVersion"));

// Initialize starts the Kova application; the outcome arrives as an event.
session.Initialize();
var e = session.WaitForEvent(EVENT_TIMEOUT);
WScript.Echo("Initialize: " + describe(e));
if (e == null || e.Name != "Initialized") WScript.Quit(1);

// A scan reports each adapter as AdapterDiscovered, then ScanComplete with the count.
session.StartScan();
for (;;) {
    e = session.WaitForEvent(EVENT_TIMEOUT);
    WScript.Echo("  " + describe(e));
    if (e == null || e.Name == "ScanComplete") break;
}

// The lists are texts of ids separated by commas; "Video" keeps the adapters that take video.
WScript.Echo("All adapters: " + session.AdapterList("AllOnTheNetwork", "All"));
var videos = session.AdapterList("AllOnTheNetwork", "Video");
if (videos == "") {
    WScript.Echo("No video adapter found.");
    session.Shutdown();
    WScript.Quit(1);
}
var adapter = videos.split(",")[0];
var items = ["Name", "Version", "State", "Media", "Signal"];
for (var i = 0; i < items.length; ++i) {
    WScript.Echo("  " + items[i] + ": " + session.AdapterInfo(adapter, items[i]));
}

// The mode is a number or a name: "Default", "Extended", "Clone", "LocalOnly" (or "internal"),
// "ExternalOnly" (or "external"). Default leaves the screens as they are; the others change the
// PC's display arrangement once the adapter is connected.
WScript.Echo("Connecting " + adapter + " in Default mode");
session.Connect(adapter, "Default");
WScript.Echo("  " + describe(session.WaitForEvent(EVENT_TIMEOUT)));
var connected = session.HostStatus("ConnectedAdapterID");
WScript.Echo("Connected adapter: " + connected);

// Errors: an unknown mode name is refused with E_INVALID_PARAMETER (80049006) and a description.
try {
    session.SetScreenMode("Sideways");
} catch (error) {
    WScript.Echo("SetScreenMode \"Sideways\": error " + code(error) + ", " + error.description);
}

session.Disconnect(connected);
WScript.Echo("Disconnect: " + describe(session.WaitForEvent(EVENT_TIMEOUT)));

// Shutdown ends the session and the application. Releasing the session does the same.
var result = session.Shutdown();
WScript.Echo("Shutdown: " + result + ", agent loaded: " + session.HostStatus("AgentLoaded"));
WScript.Echo("Session ended.");
