#include "server/module.h"

#include "QuimbelKovaLib.h"
#include "extensions/kova_extensions.h"

const GUID APPID_QuimbelKovaExtensions = {
    0x94F493F8, 0xDB78, 0x45D6, {0xB2, 0x83, 0x9D, 0x27, 0x68, 0xA9, 0xAB, 0x04}};

namespace {

ComClassEntry g_classes[] = {
    {&CLSID_KovaExtensions, &CreateComInstance<CKovaExtensions>, IDR_KOVAEXTENSIONS, nullptr},
};

// Constructed when the DLL is loaded, before its entry point runs.
CQuimbelKovaExtensionsModule g_module;

}  // namespace

CQuimbelKovaExtensionsModule::CQuimbelKovaExtensionsModule()
    : ComDllModule(g_classes, sizeof(g_classes) / sizeof(g_classes[0]), LIBID_QuimbelKovaLib,
                   IDR_QUIMBELKOVAEXTENSIONS, APPID_QuimbelKovaExtensions) {}

CQuimbelKovaExtensionsModule& TheKovaModule() { return g_module; }
