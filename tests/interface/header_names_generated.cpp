// A client that uses the generated names alone, with both headers included and no using-directive.
#include <windows.h>

#include "QuimbelKovaLib.h"
#include "kova_client.h"

HRESULT FirstFailureWithGeneratedNames() {
    HRESULT hr = E_NOT_INITIALIZED;
    switch (hr) {
    case S_SUCCESS:
    case E_ADAPTER_NOT_FOUND:
        return S_SUCCESS;
    case E_NOT_INITIALIZED:
        if (hr == kova::E_NOT_INITIALIZED) return hr;
        return S_SUCCESS;
    default:
        return S_SUCCESS;
    }
}
