#include "tools/msi/wix_registry.h"

namespace {

const wchar_t* RootName(HKEY root) {
    if (root == HKEY_CURRENT_USER) return L"HKCU";
    if (root == HKEY_LOCAL_MACHINE) return L"HKLM";
    if (root == HKEY_USERS) return L"HKU";
    return L"HKCR";
}

// A literal text as the installer's formatted strings read it ("[" and "]" escaped), with the
// marks replaced by the texts they stand for, then escaped for an XML attribute.
std::wstring Attribute(const std::wstring& text, const WixTexts& texts) {
    std::wstring formatted;
    for (wchar_t c : text) {
        if (c == L'[') {
            formatted += L"[\\[]";
        } else if (c == L']') {
            formatted += L"[\\]]";
        } else if (c == kModulePathMark) {
            formatted += texts.modulePath;
        } else if (c == kHelpFolderMark) {
            formatted += texts.helpFolder;
        } else {
            formatted += c;
        }
    }
    std::wstring xml;
    for (wchar_t c : formatted) {
        switch (c) {
        case L'&': xml += L"&amp;"; break;
        case L'<': xml += L"&lt;"; break;
        case L'>': xml += L"&gt;"; break;
        case L'"': xml += L"&quot;"; break;
        default: xml += c;
        }
    }
    return xml;
}

}  // namespace

std::wstring WixInclude(const std::vector<RegistryRow>& rows, const WixTexts& texts, const std::wstring& source) {
    std::wstring xml = L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- Generated from " + Attribute(source, {}) +
                       L" by kova_msi_registry: do not edit. -->\n<Include>\n";
    for (const RegistryRow& row : rows) {
        xml += L"  <RegistryValue Root=\"" + std::wstring(RootName(row.root)) + L"\" Key=\"" + Attribute(row.key, texts) +
               L"\"";
        if (!row.name.empty()) xml += L" Name=\"" + (row.special ? row.name : Attribute(row.name, texts)) + L"\"";
        if (row.special) {
            xml += L" Type=\"string\" Value=\"\"";  // an empty value is the table's null
        } else if (row.type == REG_DWORD) {
            xml += L" Type=\"integer\" Value=\"" + std::to_wstring(row.number) + L"\"";
        } else {
            // A text that begins with "#" would be read as a number: "##" stands for "#".
            std::wstring value = Attribute(row.text, texts);
            if (!value.empty() && value[0] == L'#') value.insert(0, L"#");
            xml += L" Type=\"string\" Value=\"" + value + L"\"";
        }
        xml += L"/>\n";
    }
    xml += L"</Include>\n";
    return xml;
}
