// The module of QuimbelKovaScript.dll: one per process, with its one class, ScriptSession.
#pragma once

#include <windows.h>

#include "com/dll_module.h"

// Resource ids of the registry scripts.
constexpr UINT IDR_QUIMBELKOVASCRIPT = 101;  // the AppID
constexpr UINT IDR_SCRIPTSESSION = 102;      // the class, its ProgIDs and its server

// The companion's AppID, {832CA2D0-F9BD-4E30-B74B-5CA87707900A}.
extern const GUID APPID_QuimbelKovaScript;

class CQuimbelKovaScriptModule : public ComDllModule {
public:
    CQuimbelKovaScriptModule();
};

CQuimbelKovaScriptModule& TheScriptModule();
