#include "host/kova_discovery.h"

LookupResult FindInstalledKovaVersion(DWORD& major, DWORD& minor) { major = minor = 0; return LookupResult::NotFound; }
LookupResult GetKovaVersionText(std::wstring& text) { text.clear(); return LookupResult::NotFound; }
LookupResult GetKovaLaunchCommandLine(std::wstring&, std::wstring*) { return LookupResult::NotFound; }
