// The GUIDs of QuimbelKovaLib (CLSID_KovaExtensions, IID_IKovaExtensions, LIBID_QuimbelKovaLib)
// for a project that compiles C++ only; QuimbelKova::Client compiles it in.
#include "QuimbelKovaLib_i.c"
