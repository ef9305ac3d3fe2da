// kova_msi_registry: the Windows Installer registry entries of one in-process server DLL, as
// WiX include files for the runtime packages. They are what regsvr32 writes for the DLL: the
// registry scripts that the DLL carries (its REGISTRY resources), read by our registrar's parser
// with the same replacements, and the keys that RegisterTypeLib writes for its type library
// (TYPELIB 1 of the DLL). Nothing is written to the registry.
//
// Usage: kova_msi_registry --dll PATH --module TEXT --help-folder TEXT [--replace NAME=VALUE]...
//                          --own OUT.wxi --shared OUT.wxi
//   --module       the installer's formatted string for the DLL's installed path ([#FileId])
//   --help-folder  the same for the folder that holds it, without a trailing backslash
//   --replace      a replacement of the scripts besides MODULE (APPID={...})
//   --own          the keys of the DLL's own registry view (class, interfaces, platform key)
//   --shared       the keys that both views share (ProgIDs, AppID, the type library's version)
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/ascii_case.h"
#include "base/unique_resource.h"
#include "com/com_ptr.h"
#include "com/registrar.h"
#include "tools/msi/registry_rows.h"
#include "tools/msi/wix_registry.h"

namespace {

struct Options {
    std::wstring dll;
    WixTexts texts;
    std::vector<std::pair<std::wstring, std::wstring>> replacements;
    std::wstring ownPath;
    std::wstring sharedPath;
};

bool ParseOptions(int argc, wchar_t** argv, Options* options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::wstring name = argv[i];
        const std::wstring value = argv[i + 1];
        if (name == L"--dll") {
            options->dll = value;
        } else if (name == L"--module") {
            options->texts.modulePath = value;
        } else if (name == L"--help-folder") {
            options->texts.helpFolder = value;
        } else if (name == L"--replace" && value.find(L'=') != std::wstring::npos) {
            options->replacements.emplace_back(value.substr(0, value.find(L'=')), value.substr(value.find(L'=') + 1));
        } else if (name == L"--own") {
            options->ownPath = value;
        } else if (name == L"--shared") {
            options->sharedPath = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options->dll.empty() && !options->texts.modulePath.empty() &&
           !options->texts.helpFolder.empty() && !options->ownPath.empty() && !options->sharedPath.empty();
}

BOOL CALLBACK AddScriptId(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR ids) {
    if (IS_INTRESOURCE(name)) reinterpret_cast<std::vector<UINT>*>(ids)->push_back(LOWORD(name));
    return TRUE;
}

bool Fail(const wchar_t* what, HRESULT hr) {
    std::fwprintf(stderr, L"kova_msi_registry: %ls (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return false;
}

// Every REGISTRY script of the DLL, in the order of their ids, as rows.
bool ScriptRows(const Options& options, std::vector<RegistryRow>* rows) {
    // The DLL mapped as data: its resources, no code run.
    UniqueHmodule module(::LoadLibraryExW(options.dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module) return Fail(L"cannot open the DLL", HRESULT_FROM_WIN32(::GetLastError()));
    std::vector<UINT> ids;
    ::EnumResourceNamesW(module.Get(), L"REGISTRY", &AddScriptId, reinterpret_cast<LONG_PTR>(&ids));
    if (ids.empty()) return Fail(L"the DLL carries no registry script", E_FAIL);
    std::sort(ids.begin(), ids.end());

    Registrar registrar;
    registrar.AddReplacement(L"MODULE", std::wstring(1, kModulePathMark));
    for (const auto& replacement : options.replacements) registrar.AddReplacement(replacement.first, replacement.second);
    for (UINT id : ids) {
        std::wstring script;
        std::vector<RegistryScriptRoot> roots;
        HRESULT hr = LoadRegistryScript(module.Get(), id, &script);
        if (SUCCEEDED(hr)) hr = registrar.Parse(script, &roots);
        if (FAILED(hr)) return Fail(L"a registry script cannot be read", hr);
        std::vector<RegistryRow> scriptRows = RowsFromScript(roots);
        rows->insert(rows->end(), scriptRows.begin(), scriptRows.end());
    }
    return true;
}

bool TypeLibraryRows(const Options& options, std::vector<RegistryRow>* rows) {
    ComPtr<ITypeLib> library;
    HRESULT hr = ::LoadTypeLibEx(options.dll.c_str(), REGKIND_NONE, library.Receive());
    if (SUCCEEDED(hr)) {
        hr = RowsFromTypeLibrary(library.Get(), std::wstring(1, kModulePathMark), std::wstring(1, kHelpFolderMark), rows);
    }
    return SUCCEEDED(hr) || Fail(L"the type library cannot be read", hr);
}

// A key written twice (by two scripts, or a script and the type library) is one row.
std::vector<RegistryRow> WithoutRepeats(const std::vector<RegistryRow>& rows) {
    std::vector<RegistryRow> unique;
    for (const RegistryRow& row : rows) {
        bool seen = std::any_of(unique.begin(), unique.end(), [&](const RegistryRow& other) {
            return other.root == row.root && other.special == row.special &&
                   EqualsIgnoringAsciiCase(other.key.data(), other.key.size(), row.key.data(), row.key.size()) &&
                   EqualsIgnoringAsciiCase(other.name.data(), other.name.size(), row.name.data(), row.name.size());
        });
        if (!seen) unique.push_back(row);
    }
    return unique;
}

std::string Utf8(const std::wstring& text) {
    int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], length, nullptr, nullptr);
    return utf8;
}

bool WriteFileText(const std::wstring& path, const std::wstring& text) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return Fail(L"cannot write an output file", HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE));
    const std::string utf8 = Utf8(text);
    const bool written = std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
    return (std::fclose(file) == 0 && written) || Fail(L"cannot write an output file", E_FAIL);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fwprintf(stderr, L"usage: kova_msi_registry --dll PATH --module TEXT --help-folder TEXT "
                              L"[--replace NAME=VALUE]... --own OUT.wxi --shared OUT.wxi\n");
        return 2;
    }
    std::vector<RegistryRow> rows;
    if (!ScriptRows(options, &rows) || !TypeLibraryRows(options, &rows)) return 1;
    rows = WithoutRepeats(rows);

    std::vector<RegistryRow> own, shared;
    for (const RegistryRow& row : rows) (row.ownView ? own : shared).push_back(row);
    const std::wstring source = options.dll.substr(options.dll.find_last_of(L"\\/") + 1);
    return WriteFileText(options.ownPath, WixInclude(own, options.texts, source)) &&
                   WriteFileText(options.sharedPath, WixInclude(shared, options.texts, source))
               ? 0
               : 1;
}
