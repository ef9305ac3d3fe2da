// What JScript sees of failed calls: the code and the description of the exception. The
// harness compares every line printed; Wine's script host does not report script errors.
function FailureOf(call) {
    try {
        call();
    } catch (e) {
        return (e.number >>> 0).toString(16).toUpperCase() + " | " + e.description;
    }
    return "none";
}
var o = new ActiveXObject("QuimbelKovaExtensions.KovaExtensions");
WScript.Echo("Shutdown " + FailureOf(function () { o.Shutdown(); }));
WScript.Echo("Initialize " + FailureOf(function () { o.Initialize(0); }));
WScript.Echo("done");
