#include "com/registrar.h"

#include <cwctype>
#include <new>
#include <optional>
#include <string_view>

#include "base/ascii_case.h"
#include "base/registry_key.h"
#include "base/utf8.h"

const HRESULT REGISTRAR_E_SYNTAX = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

namespace {

constexpr REGSAM kKeyAccess = KEY_READ | KEY_WRITE | DELETE;

HRESULT FromRegistryError(LONG error) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(error)); }

using EntryKind = RegistryScriptEntryKind;
using ScriptEntry = RegistryScriptEntry;
using ScriptRoot = RegistryScriptRoot;

struct Token {
    enum Type { Word, Quoted, Open, Close, Equals } type;
    std::wstring text;
};

}  // namespace

// Turns the script into root blocks in two passes: the words (with quoting and replacements),
// then the structure.
class ScriptParser {
public:
    ScriptParser(const std::wstring& script, const Registrar& registrar) : script_(script), registrar_(registrar) {}

    bool Parse(std::vector<ScriptRoot>* roots) {
        if (!Tokenize()) return false;
        while (position_ < tokens_.size()) {
            ScriptRoot root;
            if (!ParseRoot(&root)) return false;
            roots->push_back(std::move(root));
        }
        return true;
    }

private:
    bool Tokenize() {
        size_t i = 0;
        while (i < script_.size()) {
            wchar_t c = script_[i];
            if (std::iswspace(c)) {
                ++i;
            } else if (c == L'\'') {
                std::wstring raw;
                for (++i;; ++i) {
                    if (i >= script_.size()) return false;  // unterminated
                    if (script_[i] == L'\'') {
                        if (i + 1 < script_.size() && script_[i + 1] == L'\'') {
                            raw += L'\'';
                            ++i;
                        } else {
                            ++i;
                            break;
                        }
                    } else {
                        raw += script_[i];
                    }
                }
                Token token{Token::Quoted, {}};
                if (!Expand(raw, &token.text)) return false;
                tokens_.push_back(std::move(token));
            } else {
                // Words are separated by white space; "{", "}" and "=" standing alone are
                // punctuation, so that a bare {GUID} is a name.
                size_t start = i;
                while (i < script_.size() && !std::iswspace(script_[i])) {
                    if (script_[i] == L'\'') return false;
                    ++i;
                }
                std::wstring word = script_.substr(start, i - start);
                if (word == L"{" || word == L"}" || word == L"=") {
                    tokens_.push_back({word == L"{" ? Token::Open : word == L"}" ? Token::Close : Token::Equals, {}});
                    continue;
                }
                Token token{Token::Word, {}};
                if (!Expand(word, &token.text)) return false;
                tokens_.push_back(std::move(token));
            }
        }
        return true;
    }

    // Replaces %NAME% by the replacement's value (inserted as it stands) and %% by %.
    bool Expand(const std::wstring& raw, std::wstring* out) const {
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != L'%') {
                *out += raw[i];
                continue;
            }
            size_t end = raw.find(L'%', i + 1);
            if (end == std::wstring::npos) return false;
            if (end == i + 1) {
                *out += L'%';
            } else {
                const std::wstring* value = FindReplacement(raw.substr(i + 1, end - i - 1));
                if (!value) return false;
                *out += *value;
            }
            i = end;
        }
        return true;
    }

    const std::wstring* FindReplacement(const std::wstring& name) const {
        for (const auto& replacement : registrar_.replacements_) {
            if (EqualsIgnoringAsciiCase(name, replacement.name.c_str())) return &replacement.value;
        }
        return nullptr;
    }

    const Token* Peek() const { return position_ < tokens_.size() ? &tokens_[position_] : nullptr; }
    bool IsKeyword(const Token* token, const wchar_t* keyword) const {
        return token && token->type == Token::Word && EqualsIgnoringAsciiCase(token->text, keyword);
    }
    bool Accept(Token::Type type) {
        const Token* token = Peek();
        if (!token || token->type != type) return false;
        ++position_;
        return true;
    }
    bool TakeName(std::wstring* name) {
        const Token* token = Peek();
        if (!token || (token->type != Token::Word && token->type != Token::Quoted) || token->text.empty()) return false;
        *name = token->text;
        ++position_;
        return true;
    }

    bool ParseRoot(ScriptRoot* root) {
        static const struct {
            const wchar_t* shortName;
            const wchar_t* longName;
            HKEY key;
        } kRoots[] = {{L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                      {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                      {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                      {L"HKU", L"HKEY_USERS", HKEY_USERS}};
        const Token* token = Peek();
        for (const auto& candidate : kRoots) {
            if (IsKeyword(token, candidate.shortName) || IsKeyword(token, candidate.longName)) {
                root->root = candidate.key;
                root->classesRoot = candidate.key == HKEY_CLASSES_ROOT;
            }
        }
        if (!root->root) return false;
        ++position_;
        return Accept(Token::Open) && ParseEntries(&root->entries);
    }

    // Entries up to and including the closing brace of their block.
    bool ParseEntries(std::vector<ScriptEntry>* entries) {
        while (!Accept(Token::Close)) {
            const Token* token = Peek();
            if (!token) return false;
            ScriptEntry entry;
            if (IsKeyword(token, L"val")) {
                entry.kind = EntryKind::Value;
            } else if (IsKeyword(token, L"ForceRemove")) {
                entry.kind = EntryKind::ForceRemoveKey;
            } else if (IsKeyword(token, L"NoRemove")) {
                entry.kind = EntryKind::NoRemoveKey;
            } else if (IsKeyword(token, L"Delete")) {
                return false;  // not part of this registrar's language
            }
            if (entry.kind != EntryKind::Key) ++position_;
            if (!TakeName(&entry.name)) return false;
            if (Accept(Token::Equals)) {
                if (!ParseValue(&entry)) return false;
            } else if (entry.kind == EntryKind::Value) {
                return false;
            }
            if (Accept(Token::Open)) {
                if (entry.kind == EntryKind::Value || !ParseEntries(&entry.children)) return false;
            }
            entries->push_back(std::move(entry));
        }
        return true;
    }

    bool ParseValue(ScriptEntry* entry) {
        const Token* type = Peek();
        bool isString = IsKeyword(type, L"s");
        bool isNumber = IsKeyword(type, L"d");
        if (!isString && !isNumber) return false;
        ++position_;
        std::wstring text;
        const Token* token = Peek();
        if (!token || (token->type != Token::Word && token->type != Token::Quoted)) return false;
        text = token->text;
        ++position_;
        entry->hasValue = true;
        if (isString) {
            entry->type = REG_SZ;
            entry->text = std::move(text);
            return true;
        }
        entry->type = REG_DWORD;
        return ParseNumber(text, &entry->number);
    }

    static bool ParseNumber(const std::wstring& text, DWORD* number) {
        bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
        size_t start = hex ? 2 : 0;
        if (start >= text.size()) return false;
        unsigned long long value = 0;
        for (size_t i = start; i < text.size(); ++i) {
            wchar_t c = text[i];
            unsigned digit;
            if (c >= L'0' && c <= L'9') {
                digit = c - L'0';
            } else if (hex && c >= L'a' && c <= L'f') {
                digit = c - L'a' + 10;
            } else if (hex && c >= L'A' && c <= L'F') {
                digit = c - L'A' + 10;
            } else {
                return false;
            }
            value = value * (hex ? 16 : 10) + digit;
            if (value > 0xFFFFFFFFull) return false;
        }
        *number = static_cast<DWORD>(value);
        return true;
    }

    const std::wstring& script_;
    const Registrar& registrar_;
    std::vector<Token> tokens_;
    size_t position_ = 0;
};

namespace {

HRESULT ParseScript(const std::wstring& script, const Registrar& registrar, std::vector<ScriptRoot>* roots) {
    try {
        ScriptParser parser(script, registrar);
        return parser.Parse(roots) ? S_OK : REGISTRAR_E_SYNTAX;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

LONG WriteValue(HKEY key, const wchar_t* name, const ScriptEntry& entry) {
    if (entry.type == REG_DWORD) {
        return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&entry.number),
                                sizeof(entry.number));
    }
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.text.c_str()),
                            static_cast<DWORD>((entry.text.size() + 1) * sizeof(wchar_t)));
}

HRESULT RegisterEntries(HKEY parent, const std::vector<ScriptEntry>& entries) {
    for (const ScriptEntry& entry : entries) {
        const wchar_t* name = entry.name.c_str();
        if (entry.kind == EntryKind::Value) {
            LONG result = WriteValue(parent, name, entry);
            if (result != ERROR_SUCCESS) return FromRegistryError(result);
            continue;
        }
        if (entry.kind == EntryKind::ForceRemoveKey) {
            LONG result = ::RegDeleteTreeW(parent, name);
            if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) return FromRegistryError(result);
        }
        UniqueHkey key;
        LONG result = CreateRegistryKey(parent, name, kKeyAccess, key);
        if (result != ERROR_SUCCESS) return FromRegistryError(result);
        if (entry.hasValue) {
            result = WriteValue(key.Get(), nullptr, entry);
            if (result != ERROR_SUCCESS) return FromRegistryError(result);
        }
        HRESULT hr = RegisterEntries(key.Get(), entry.children);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Removes as much as it can; the first failure is reported.
HRESULT UnregisterEntries(HKEY parent, const std::vector<ScriptEntry>& entries) {
    HRESULT first = S_OK;
    for (const ScriptEntry& entry : entries) {
        const wchar_t* name = entry.name.c_str();
        LONG result = ERROR_SUCCESS;
        if (entry.kind == EntryKind::Value) {
            result = ::RegDeleteValueW(parent, name);
        } else if (entry.kind == EntryKind::NoRemoveKey) {
            UniqueHkey key;
            result = OpenRegistryKey(parent, name, kKeyAccess, key);
            if (result == ERROR_SUCCESS) {
                HRESULT hr = UnregisterEntries(key.Get(), entry.children);
                if (FAILED(hr) && SUCCEEDED(first)) first = hr;
            }
        } else {
            result = ::RegDeleteTreeW(parent, name);
        }
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND && SUCCEEDED(first)) {
            first = FromRegistryError(result);
        }
    }
    return first;
}

// The key that a root block names: HKCR is HKCU\Software\Classes in per-user mode.
LONG OpenRoot(const ScriptRoot& root, bool perUser, bool create, UniqueHkey* owned, HKEY* key) {
    if (!(root.classesRoot && perUser)) {
        *key = root.root;
        return ERROR_SUCCESS;
    }
    LONG result = create ? CreateRegistryKey(HKEY_CURRENT_USER, L"Software\\Classes", kKeyAccess, *owned)
                         : OpenRegistryKey(HKEY_CURRENT_USER, L"Software\\Classes", kKeyAccess, *owned);
    *key = owned->Get();
    return result;
}

HRESULT UnregisterRoots(const std::vector<ScriptRoot>& roots, bool perUser) {
    HRESULT first = S_OK;
    for (const ScriptRoot& root : roots) {
        UniqueHkey owned;
        HKEY key = nullptr;
        LONG result = OpenRoot(root, perUser, false, &owned, &key);
        HRESULT hr = result == ERROR_SUCCESS       ? UnregisterEntries(key, root.entries)
                     : result == ERROR_FILE_NOT_FOUND ? S_OK
                                                      : FromRegistryError(result);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}

HRESULT RegisterRoots(const std::vector<ScriptRoot>& roots, bool perUser) {
    for (const ScriptRoot& root : roots) {
        UniqueHkey owned;
        HKEY key = nullptr;
        LONG result = OpenRoot(root, perUser, true, &owned, &key);
        HRESULT hr = result == ERROR_SUCCESS ? RegisterEntries(key, root.entries) : FromRegistryError(result);
        if (FAILED(hr)) {
            UnregisterRoots(roots, perUser);  // undo what was written; the first failure is the answer
            return hr;
        }
    }
    return S_OK;
}

}  // namespace

void Registrar::AddReplacement(const std::wstring& name, const std::wstring& value) {
    replacements_.push_back({name, value});
}

HRESULT Registrar::Register(const std::wstring& script) const {
    std::vector<ScriptRoot> roots;
    HRESULT hr = ParseScript(script, *this, &roots);
    return FAILED(hr) ? hr : RegisterRoots(roots, perUser_);
}

HRESULT Registrar::Unregister(const std::wstring& script) const {
    std::vector<ScriptRoot> roots;
    HRESULT hr = ParseScript(script, *this, &roots);
    return FAILED(hr) ? hr : UnregisterRoots(roots, perUser_);
}

HRESULT Registrar::Parse(const std::wstring& script, std::vector<RegistryScriptRoot>* roots) const {
    roots->clear();
    return ParseScript(script, *this, roots);
}

HRESULT Registrar::RegisterResource(HMODULE module, UINT id) const {
    std::wstring script;
    HRESULT hr = LoadRegistryScript(module, id, &script);
    return FAILED(hr) ? hr : Register(script);
}

HRESULT Registrar::UnregisterResource(HMODULE module, UINT id) const {
    std::wstring script;
    HRESULT hr = LoadRegistryScript(module, id, &script);
    return FAILED(hr) ? hr : Unregister(script);
}

HRESULT LoadRegistryScript(HMODULE module, UINT id, std::wstring* script) {
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
    if (!resource) return HRESULT_FROM_WIN32(::GetLastError());
    HGLOBAL loaded = ::LoadResource(module, resource);
    const char* data = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
    if (!data) return HRESULT_FROM_WIN32(::GetLastError());
    DWORD size = ::SizeofResource(module, resource);
    try {
        if (size >= 2 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xFE) {
            script->assign(reinterpret_cast<const wchar_t*>(data + 2), (size - 2) / sizeof(wchar_t));
            return S_OK;
        }
        if (size >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
            static_cast<unsigned char>(data[2]) == 0xBF) {
            data += 3;
            size -= 3;
        }
        std::optional<std::wstring> text = WideFromStrictUtf8(std::string_view(data, size));
        if (!text) return REGISTRAR_E_SYNTAX;
        *script = std::move(*text);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
