// Errors as JScript sees them: e.number is the component's ReturnCode, e.description names the
// code and says what it means (JScript shows no source). Success codes are returned, not
// thrown. The calls are those of errors.vbs.
var s = new ActiveXObject("QuimbelKovaExtensions.ScriptSession");

// Runs `call`, and prints its error's code, the code's name (the description up to its first
// colon) and whether the description holds `words`.
function report(what, words, call) {
    try {
        call();
    } catch (e) {
        var description = e.description;
        var colon = description.indexOf(":");
        var name = colon >= 0 ? description.substring(0, colon) : description;
        var described = description.indexOf(words) >= 0 ? "True" : "False";
        WScript.Echo(what + ": " + (e.number >>> 0).toString(16).toUpperCase() + " " + name + " described " +
                     described);
        return;
    }
    WScript.Echo(what + ": no error");
}

report("HostStatus before Initialize", "not initialised", function () { s.HostStatus("KovaConnectionInUse"); });
report("StartScan before Initialize", "not initialised", function () { s.StartScan(); });

WScript.Echo("Initialize " + s.Initialize());
WScript.Echo("event " + s.WaitForEvent(20000).Name);
var again;
report("Initialize again", "", function () { again = s.Initialize(); });
WScript.Echo("Initialize again " + again);

report("HostStatus NoSuchKey", "not one this method answers", function () { s.HostStatus("NoSuchKey"); });
report("AdapterInfo Colour", "bsKey \"Colour\" is not an adapter item: use Name, Version, State, Media or Signal", function () { s.AdapterInfo("KOVA-7F3A-000001", "Colour"); });
report("HostStatus Null", "HostStatus: the key is needed as a text", function () { s.HostStatus(null); });
report("Connect Sideways", "unknown screen mode \"Sideways\"",
        function () { s.Connect("KOVA-7F3A-000001", "Sideways"); });
report("Connect 9", "unknown screen mode 9", function () { s.Connect("KOVA-7F3A-000001", 9); });
report("SetScreenMode Invalid", "unknown screen mode \"Invalid\"", function () { s.SetScreenMode("Invalid"); });
report("Connect unknown adapter", "does not know that adapter",
        function () { s.Connect("KOVA-7F3A-999999", "Extended"); });
report("Disconnect while not connected", "no adapter is connected", function () { s.Disconnect("KOVA-7F3A-000001"); });
WScript.Echo("ApiVersion after the errors " + s.ApiVersion);
report("ApiVersion", "", function () { s.ApiVersion; });

WScript.Echo("Shutdown " + s.Shutdown());
report("Shutdown again", "not initialised", function () { s.Shutdown(); });
WScript.Echo("errors done");
