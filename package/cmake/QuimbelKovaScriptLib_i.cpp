// The GUIDs of QuimbelKovaScriptLib (CLSID_ScriptSession, IID_IScriptSession, IID_IScriptEvent,
// LIBID_QuimbelKovaScriptLib) for a project that compiles C++ only; QuimbelKova::Script compiles
// it in.
#include "QuimbelKovaScriptLib_i.c"
