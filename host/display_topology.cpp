#include "host/display_topology.h"

#include "QuimbelKovaLib.h"

HRESULT SetScreenMode(int, const DisplayApi&) { return E_INTERNAL_ERROR; }
