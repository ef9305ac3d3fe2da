/* The generated header in C, which has no namespaces: the HRESULT values are signed there too. */
#include <windows.h>

#include "QuimbelKovaLib.h"

long FirstFailureInC(void) {
    HRESULT hr = E_NOT_INITIALIZED;
    return FAILED(hr) && hr == E_NOT_INITIALIZED ? hr : 0;
}
