#include "tests/server/component_registry.h"

#include <objbase.h>

#include "QuimbelKovaLib.h"
#include "tests/server/registry_dump.h"

const wchar_t kAppIdText[] = L"{94F493F8-DB78-45D6-B283-9D2768A9AB04}";

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return text;
}

namespace {

const wchar_t kProgId[] = L"QuimbelKovaExtensions.KovaExtensions.1";
const wchar_t kIndependentProgId[] = L"QuimbelKovaExtensions.KovaExtensions";

std::vector<std::wstring> ComponentKeys(const std::wstring& prefix) {
    return {prefix + L"CLSID\\" + GuidText(CLSID_KovaExtensions), prefix + kProgId, prefix + kIndependentProgId,
            prefix + L"AppID\\" + kAppIdText, prefix + L"AppID\\QuimbelKovaExtensions.DLL"};
}

}  // namespace

std::vector<std::wstring> ComponentEntries(HKEY root, const std::wstring& prefix) {
    std::vector<std::wstring> lines;
    for (const std::wstring& key : ComponentKeys(prefix)) {
        std::vector<std::wstring> tree = DumpRegistryTree(root, key);
        lines.insert(lines.end(), tree.begin(), tree.end());
    }
    return SortRegistryLines(std::move(lines));
}

std::vector<std::wstring> ExpectedComponentEntries(const std::wstring& prefix, const std::wstring& modulePath) {
    const std::wstring clsid = GuidText(CLSID_KovaExtensions);
    const std::wstring classKey = prefix + L"CLSID\\" + clsid;
    const std::wstring progId = prefix + kProgId;
    const std::wstring independent = prefix + kIndependentProgId;
    return SortRegistryLines({
        progId,
        progId + L":=KovaExtensions Class",
        progId + L"\\CLSID",
        progId + L"\\CLSID:=" + clsid,
        independent,
        independent + L":=KovaExtensions Class",
        independent + L"\\CLSID",
        independent + L"\\CLSID:=" + clsid,
        independent + L"\\CurVer",
        independent + L"\\CurVer:=" + kProgId,
        classKey,
        classKey + L":=KovaExtensions Class",
        classKey + L"\\ProgID",
        classKey + L"\\ProgID:=" + kProgId,
        classKey + L"\\VersionIndependentProgID",
        classKey + L"\\VersionIndependentProgID:=" + kIndependentProgId,
        classKey + L"\\Programmable",
        classKey + L"\\InprocServer32",
        classKey + L"\\InprocServer32:=" + modulePath,
        classKey + L"\\InprocServer32:ThreadingModel=Both",
        classKey + L"\\TypeLib",
        classKey + L"\\TypeLib:=" + GuidText(LIBID_QuimbelKovaLib),
        prefix + L"AppID\\" + kAppIdText,
        prefix + L"AppID\\" + kAppIdText + L":=QuimbelKovaExtensions",
        prefix + L"AppID\\QuimbelKovaExtensions.DLL",
        prefix + L"AppID\\QuimbelKovaExtensions.DLL:AppID=" + kAppIdText,
    });
}
