// The registry-script registrar: parses a registration script and writes or removes the keys it
// names.
//
// The language, one or more root blocks:
//   HKCR { <entry>... }                  roots: HKCR, HKCU, HKLM, HKU and their HKEY_ names
//   <entry>  := [ForceRemove | NoRemove] <name> [= <value>] [{ <entry>... }]
//             | val <name> = <value>      a named value of the enclosing key
//   <value>  := s '<text>' | d '<number>'   REG_SZ, or REG_DWORD (decimal or 0x hexadecimal)
// Words, braces and "=" are separated by white space (so a bare {GUID} is a name). Names and
// texts are bare words or quoted: '...' with '' for one quote. Keywords and root names
// match ignoring case, and a quoted word is never a keyword. Inside any word %NAME% is replaced
// by the registrar's replacement NAME (names ignore case) and %% stands for one %.
//
// Registration creates every key and writes every value; a ForceRemove key is first deleted
// with all it holds. Removal deletes every key that the script names, with all it holds,
// except NoRemove keys, of which only what the script names below them goes; keys that are not
// there are no failure. A registration that fails part-way is undone by running the same script
// in removal mode, and then reports its failure.
//
// In per-user mode the root HKCR stands for HKEY_CURRENT_USER\Software\Classes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A script that cannot be parsed, or that uses a replacement that the registrar does not have.
extern const HRESULT REGISTRAR_E_SYNTAX;

// A script as the registrar reads it, with its replacements made: what registration writes and
// removal deletes. Tools that turn the scripts into another form (the installer's registry
// tables) read it through Registrar::Parse.
enum class RegistryScriptEntryKind { Key, ForceRemoveKey, NoRemoveKey, Value };

struct RegistryScriptEntry {
    RegistryScriptEntryKind kind = RegistryScriptEntryKind::Key;
    std::wstring name;
    bool hasValue = false;  // a key's default value, or always for a named value
    DWORD type = REG_SZ;    // REG_SZ (text) or REG_DWORD (number)
    std::wstring text;
    DWORD number = 0;
    std::vector<RegistryScriptEntry> children;
};

struct RegistryScriptRoot {
    HKEY root = nullptr;
    bool classesRoot = false;  // HKCR, which per-user registration moves to HKCU\Software\Classes
    std::vector<RegistryScriptEntry> entries;
};

class Registrar {
public:
    void AddReplacement(const std::wstring& name, const std::wstring& value);
    void SetPerUser(bool perUser) { perUser_ = perUser; }

    // Both parse the whole script before touching the registry: a script with a syntax error
    // writes and removes nothing.
    HRESULT Register(const std::wstring& script) const;
    HRESULT Unregister(const std::wstring& script) const;
    // Parses only: the registry is not touched.
    HRESULT Parse(const std::wstring& script, std::vector<RegistryScriptRoot>* roots) const;

    // The same for a script stored as a resource of type "REGISTRY" (UTF-8, or UTF-16 with its
    // byte-order mark).
    HRESULT RegisterResource(HMODULE module, UINT id) const;
    HRESULT UnregisterResource(HMODULE module, UINT id) const;

private:
    struct Replacement {
        std::wstring name;
        std::wstring value;
    };
    std::vector<Replacement> replacements_;
    bool perUser_ = false;

    friend class ScriptParser;
};

// The text of a "REGISTRY" resource of `module`.
HRESULT LoadRegistryScript(HMODULE module, UINT id, std::wstring* script);
