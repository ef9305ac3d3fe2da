// Registry rows as a WiX include file: one RegistryValue element per row, for wixl.
#pragma once

#include <string>
#include <vector>

#include "tools/msi/registry_rows.h"

// In the rows' texts, this character stands for the server's path; it becomes `modulePath`, a
// formatted string of the installer (such as "[#QuimbelKovaExtensions.x86]"), as does every
// other text left as the installer must read it.
inline constexpr wchar_t kModulePathMark = L'\xE000';
inline constexpr wchar_t kHelpFolderMark = L'\xE001';

struct WixTexts {
    std::wstring modulePath;  // what kModulePathMark stands for
    std::wstring helpFolder;  // what kHelpFolderMark stands for
};

// The XML text of the include file. `source` names what the rows come from, in a comment.
std::wstring WixInclude(const std::vector<RegistryRow>& rows, const WixTexts& texts, const std::wstring& source);
