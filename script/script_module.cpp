#include "script/script_module.h"

#include "QuimbelKovaScriptLib.h"
#include "script/script_session.h"

const GUID APPID_QuimbelKovaScript = {
    0x832CA2D0, 0xF9BD, 0x4E30, {0xB7, 0x4B, 0x5C, 0xA8, 0x77, 0x07, 0x90, 0x0A}};

namespace {

ComClassEntry g_classes[] = {
    {&CLSID_ScriptSession, &CreateComInstance<CScriptSession>, IDR_SCRIPTSESSION, nullptr},
};

// Constructed when the DLL is loaded, before its entry point runs.
CQuimbelKovaScriptModule g_module;

}  // namespace

CQuimbelKovaScriptModule::CQuimbelKovaScriptModule()
    : ComDllModule(g_classes, sizeof(g_classes) / sizeof(g_classes[0]), LIBID_QuimbelKovaScriptLib,
                   IDR_QUIMBELKOVASCRIPT, APPID_QuimbelKovaScript) {}

CQuimbelKovaScriptModule& TheScriptModule() { return g_module; }
