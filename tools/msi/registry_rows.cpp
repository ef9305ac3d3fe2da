/*
 * Flattens what registering a server writes into RegistryRow lists, from two sources, without
 * touching the registry. A parsed script is a tree of entries: AddEntries walks it depth first and
 * appends rows for values, plus marker rows for keys that no value or child would bring into
 * being. A type library has no such tree, so RowsFromTypeLibrary builds the version key's rows
 * from the library's attributes and hands each interface it accepts to AddInterface. Both ways
 * only append, and each row carries the registry view it belongs to, by which the tool's main
 * later splits the list into two files.
 */
#include "tools/msi/registry_rows.h"

#include <cwchar>

#include "base/ascii_case.h"
#include "base/unique_bstr.h"
#include "com/com_ptr.h"
#include "com/dll_module.h"
#include "com/shared_registration.h"

namespace {

// The first part of a key path: "CLSID" for "CLSID\{...}\InprocServer32".
std::wstring FirstPart(const std::wstring& key) { return key.substr(0, key.find(L'\\')); }

// On 64-bit Windows the classes' CLSID and Interface keys have a copy per registry view.
bool IsOwnViewKey(HKEY root, const std::wstring& key) {
    if (root != HKEY_CLASSES_ROOT) return true;  // HKLM\Software and the like are redirected too
    const std::wstring first = FirstPart(key);
    return EqualsIgnoringAsciiCase(first, L"CLSID") || EqualsIgnoringAsciiCase(first, L"Interface");
}

// The caller states the view because the key alone does not settle it: a type library's platform
// key lies under TypeLib, which IsOwnViewKey would call shared, yet it belongs to one view. The
// type stays REG_SZ.
RegistryRow TextRow(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& text,
                    bool ownView) {
    RegistryRow row;
    row.root = root;
    row.key = key;
    row.name = name;
    row.text = text;
    row.ownView = ownView;
    return row;
}

// The special flag tells a marker from a real value of the same name, such as "+"; WixInclude and
// WithoutRepeats both look at it.
RegistryRow SpecialRow(HKEY root, const std::wstring& key, const wchar_t* name) {
    RegistryRow row;
    row.root = root;
    row.key = key;
    row.name = name;
    row.special = true;
    row.ownView = IsOwnViewKey(root, key);
    return row;
}

// Text and number are both copied; the type decides which one WixInclude writes.
RegistryRow ValueRow(HKEY root, const std::wstring& key, const std::wstring& name, const RegistryScriptEntry& entry) {
    RegistryRow row = TextRow(root, key, name, entry.text, IsOwnViewKey(root, key));
    row.type = entry.type;
    row.number = entry.number;
    return row;
}

void AddEntries(HKEY root, const std::wstring& parent, const std::vector<RegistryScriptEntry>& entries,
                std::vector<RegistryRow>* rows) {
    for (const RegistryScriptEntry& entry : entries) {
        if (entry.kind == RegistryScriptEntryKind::Value) {
            rows->push_back(ValueRow(root, parent, entry.name, entry));
            continue;
        }
        // Top-level keys have an empty parent: "CLSID" stays "CLSID", and its child "{...}"
        // becomes "CLSID\{...}". Joining without this test would start every path with a
        // backslash.
        const std::wstring key = parent.empty() ? entry.name : parent + L"\\" + entry.name;
        if (entry.hasValue) rows->push_back(ValueRow(root, key, L"", entry));
        // A key with a default value or children needs no marker to exist, since the rows for
        // those create it on the way.
        const bool holdsNothing = !entry.hasValue && entry.children.empty();
        if (entry.kind == RegistryScriptEntryKind::ForceRemoveKey) {
            // "-" acts on removal and does not create the key, so an empty ForceRemove key gets
            // two rows, "-" and "+".
            rows->push_back(SpecialRow(root, key, L"-"));
            if (holdsNothing) rows->push_back(SpecialRow(root, key, L"+"));
        } else if (holdsNothing) {
            // A key that removal leaves (NoRemove) is only created; any other goes again.
            rows->push_back(SpecialRow(root, key, entry.kind == RegistryScriptEntryKind::NoRemoveKey ? L"+" : L"*"));
        }
        AddEntries(root, key, entry.children, rows);
    }
}

// Numbers passed with %lx come out in hexadecimal: version 1.10 gives "1.a". A format with one
// placeholder ignores `b`.
std::wstring Format(const wchar_t* format, unsigned long a, unsigned long b = 0) {
    wchar_t text[64] = {};
    std::swprintf(text, sizeof(text) / sizeof(text[0]), format, a, b);
    return text;
}

// Interface\{IID}: its name, the automation proxy (the dispatch one for a pure dispinterface),
// and the library that describes it.
void AddInterface(const TLIBATTR& library, const TYPEATTR& type, const std::wstring& name,
                  std::vector<RegistryRow>* rows) {
    const std::wstring key = L"Interface\\" + GuidToRegistryString(type.guid);
    // A type library reports a dual interface as TKIND_DISPATCH, so the kind alone would give it
    // the dispatch proxy; the flag sets it apart.
    const bool automationProxy = type.typekind == TKIND_INTERFACE || (type.wTypeFlags & TYPEFLAG_FDUAL);
    const std::wstring proxy = automationProxy ? L"{00020424-0000-0000-C000-000000000046}"
                                               : L"{00020420-0000-0000-C000-000000000046}";
    if (!name.empty()) rows->push_back(TextRow(HKEY_CLASSES_ROOT, key, L"", name, true));
    rows->push_back(TextRow(HKEY_CLASSES_ROOT, key + L"\\ProxyStubClsid", L"", proxy, true));
    rows->push_back(TextRow(HKEY_CLASSES_ROOT, key + L"\\ProxyStubClsid32", L"", proxy, true));
    rows->push_back(TextRow(HKEY_CLASSES_ROOT, key + L"\\TypeLib", L"", GuidToRegistryString(library.guid), true));
    // Must have the same hexadecimal form as the version key in RowsFromTypeLibrary, or the
    // interface would point to a version that is not registered.
    rows->push_back(TextRow(HKEY_CLASSES_ROOT, key + L"\\TypeLib", L"Version",
                            Format(L"%lx.%lx", library.wMajorVerNum, library.wMinorVerNum), true));
}

}  // namespace

std::vector<RegistryRow> RowsFromScript(const std::vector<RegistryScriptRoot>& roots) {
    std::vector<RegistryRow> rows;
    for (const RegistryScriptRoot& root : roots) AddEntries(root.root, L"", root.entries, &rows);
    return rows;
}

// On failure the rows appended so far stay in `rows`, so a caller must not use the list then; the
// tool's main gives up.
HRESULT RowsFromTypeLibrary(ITypeLib* library, const std::wstring& modulePath, const std::wstring& helpFolder,
                            std::vector<RegistryRow>* rows) {
    TLIBATTR* attributes = nullptr;
    HRESULT hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) return hr;
    // Copied so that the attributes can be released at once, ahead of the early returns below.
    const TLIBATTR attr = *attributes;
    library->ReleaseTLibAttr(attributes);

    UniqueBstr name, description;
    // Index -1 asks for the documentation of the library itself rather than of one of its types.
    hr = library->GetDocumentation(-1, name.Receive(), description.Receive(), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    const std::wstring version = L"TypeLib\\" + GuidToRegistryString(attr.guid) +
                                 Format(L"\\%lx.%lx", attr.wMajorVerNum, attr.wMinorVerNum);
    const std::wstring title = !description.IsValid() ? name.Text() : description.Text();
    if (!title.empty()) rows->push_back(TextRow(HKEY_CLASSES_ROOT, version, L"", title, false));
    // The locale is hexadecimal too: LCID 1033 in version 1.0 gives "1.0\409\" and then the
    // platform name.
    rows->push_back(TextRow(HKEY_CLASSES_ROOT, version + Format(L"\\%lx\\", attr.lcid) + PlatformName(attr.syskind),
                            L"", modulePath, true));
    // Unlike the version and locale, the flags are written in decimal: 10 is "10", not "a".
    rows->push_back(TextRow(HKEY_CLASSES_ROOT, version + L"\\FLAGS", L"", Format(L"%lu", attr.wLibFlags), false));
    rows->push_back(TextRow(HKEY_CLASSES_ROOT, version + L"\\HELPDIR", L"", helpFolder, false));

    const UINT count = library->GetTypeInfoCount();
    for (UINT index = 0; index < count; ++index) {
        TYPEKIND kind = TKIND_MAX;
        if (FAILED(library->GetTypeInfoType(index, &kind)) || (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH)) {
            continue;
        }
        ComPtr<ITypeInfo> info;
        hr = library->GetTypeInfo(index, info.Receive());
        if (FAILED(hr)) return hr;
        TYPEATTR* type = nullptr;
        hr = info->GetTypeAttr(&type);
        if (FAILED(hr)) return hr;
        // A shallow copy: pointers inside it are no longer valid after the release, so only plain
        // fields such as the GUID, kind and flags may be read from it.
        const TYPEATTR typeAttr = *type;
        info->ReleaseTypeAttr(type);
        // A dispinterface passes without this flag. Other interfaces need it, as the automation
        // proxy that AddInterface registers can marshal only automation-compatible types.
        if (kind == TKIND_INTERFACE && !(typeAttr.wTypeFlags & TYPEFLAG_FOLEAUTOMATION)) continue;
        UniqueBstr typeName;
        hr = library->GetDocumentation(static_cast<INT>(index), typeName.Receive(), nullptr, nullptr, nullptr);
        if (FAILED(hr)) return hr;
        AddInterface(attr, typeAttr, typeName.Text(), rows);
    }
    return S_OK;
}
