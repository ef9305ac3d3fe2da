// What registering an in-process server writes, as rows of the Windows Installer's Registry
// table: from the server's registry scripts (parsed by our registrar) and from its type library
// (the keys that RegisterTypeLib writes for it).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

#include "com/registrar.h"

// One row. `name` empty is the key's default value; the installer's special names stand alone:
// "+" creates the key on installation, "*" also deletes it with all it holds on removal, "-"
// deletes it with all it holds on removal (and, for a key that the script marks ForceRemove,
// the package deletes it before installation too).
struct RegistryRow {
    HKEY root = HKEY_CLASSES_ROOT;
    std::wstring key;
    std::wstring name;
    bool special = false;  // a "+", "*" or "-" row: no value
    DWORD type = REG_SZ;
    std::wstring text;
    DWORD number = 0;
    // Written in the registry view of the server's bitness (class and interface keys and the
    // type library's platform key); the other keys are one for both views on 64-bit Windows.
    bool ownView = false;
};

// The rows of one parsed script: every key and value that registration writes, "+" or "*" for a
// key that holds nothing (so that it is created), "-" for a ForceRemove key.
std::vector<RegistryRow> RowsFromScript(const std::vector<RegistryScriptRoot>& roots);

// The rows that RegisterTypeLib writes for `library` registered from `modulePath` with no help
// folder: the version key (its description, FLAGS and HELPDIR = `helpFolder`), the platform key
// naming `modulePath`, and the interface keys of every dispinterface (dual ones too) and every
// [oleautomation] interface.
HRESULT RowsFromTypeLibrary(ITypeLib* library, const std::wstring& modulePath, const std::wstring& helpFolder,
                            std::vector<RegistryRow>* rows);
