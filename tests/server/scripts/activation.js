// Late binding from JScript, which cannot receive out parameters: creation by both ProgIDs
// and a method's failure code. The harness compares every line printed; Wine's script host
// does not report script errors, so a missing line is how a failure shows.
function FailureOf(object) {
    try {
        object.SupplyAuthenticationInput("anything");
    } catch (e) {
        return (e.number >>> 0).toString(16).toUpperCase();
    }
    return "none";
}
var o = new ActiveXObject("QuimbelKovaExtensions.KovaExtensions");
WScript.Echo("SupplyAuthenticationInput " + FailureOf(o));
var o1 = new ActiveXObject("QuimbelKovaExtensions.KovaExtensions.1");
WScript.Echo("versioned SupplyAuthenticationInput " + FailureOf(o1));
WScript.Echo("done");
