// The module of QuimbelKovaExtensions.dll: one per process, with its one class, KovaExtensions.
#pragma once

#include <windows.h>

#include "com/dll_module.h"

// Resource ids of the registry scripts.
constexpr UINT IDR_QUIMBELKOVAEXTENSIONS = 101;  // the AppID
constexpr UINT IDR_KOVAEXTENSIONS = 102;         // the class, its ProgIDs and its server

// The component's AppID, {94F493F8-DB78-45D6-B283-9D2768A9AB04}.
extern const GUID APPID_QuimbelKovaExtensions;

class CQuimbelKovaExtensionsModule : public ComDllModule {
public:
    CQuimbelKovaExtensionsModule();
};

CQuimbelKovaExtensionsModule& TheKovaModule();
