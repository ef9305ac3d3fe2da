#include "host/kova_discovery.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "base/file_paths.h"
#include "base/trace_log.h"
#include "host/uninstall_entries.h"

namespace {

const wchar_t kKovaExecutableName[] = L"KovaApp.exe";
const wchar_t kAutomationSwitch[] = L"/Automation";

// The oldest application version that speaks this protocol; each number is tested by itself.
constexpr DWORD kMinimumMajorVersion = 2;
constexpr DWORD kMinimumMinorVersion = 1;

// Runs the walk with a lambda as the entry step.
template <typename Function>
KovaLookup WalkWith(AcceptedDisplayNames names, Function decide) {
    class Step final : public UninstallEntryStep {
    public:
        explicit Step(Function& function) : function_(function) {}
        bool Decide(HKEY entry, EntryValueBuffer& buffer, std::wstring& cause) override {
            return function_(entry, buffer, cause);
        }

    private:
        Function& function_;
    } step(decide);
    return WalkUninstallEntries(names, step);
}

// A value that reads into 255 bytes with the type REG_DWORD.
bool ReadDwordValue(HKEY key, const wchar_t* name, DWORD& value) {
    BYTE data[255] = {};
    DWORD bytes = sizeof(data);
    DWORD type = REG_NONE;
    if (::RegQueryValueExW(key, name, nullptr, &type, data, &bytes) != ERROR_SUCCESS || type != REG_DWORD) {
        return false;
    }
    std::memcpy(&value, data, sizeof(value));
    return true;
}

// The version step: an entry counts only with a REG_DWORD "VersionMajor"; "VersionMinor" is
// taken as 0 when it is missing or of another type.
bool ReadVersion(HKEY entry, DWORD& major, DWORD& minor, std::wstring& cause) {
    DWORD foundMajor = 0;
    if (!ReadDwordValue(entry, L"VersionMajor", foundMajor)) {
        cause = L"the Uninstall entry of the Kova application has no REG_DWORD VersionMajor";
        return false;
    }
    DWORD foundMinor = 0;
    if (!ReadDwordValue(entry, L"VersionMinor", foundMinor)) foundMinor = 0;
    major = foundMajor;
    minor = foundMinor;
    KOVA_TRACE_DEBUG(kNoTraceSession, L"the Kova application's Uninstall entry gives version %lu.%lu", major, minor);
    return true;
}

// A drive letter with its backslash (C:\ ...) or a UNC name (\\server\share ...). A relative or
// empty folder would make CreateProcessW look for the program in the client's current
// directory, and the server check would trust a program planted there.
bool IsAbsoluteFolder(const wchar_t* folder) {
    const wchar_t drive = folder[0];
    if (((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z')) && folder[1] == L':' &&
        folder[2] == L'\\') {
        return true;
    }
    return folder[0] == L'\\' && folder[1] == L'\\' && folder[2] != L'\0' && folder[2] != L'\\';
}

}  // namespace

KovaLookup FindInstalledKovaVersion(DWORD& major, DWORD& minor) {
    major = 0;
    minor = 0;
    return WalkWith(AcceptedDisplayNames::ShortOrLong, [&](HKEY entry, EntryValueBuffer&, std::wstring& cause) {
        return ReadVersion(entry, major, minor, cause);
    });
}

bool IsSupportedKovaVersion(DWORD major, DWORD minor) {
    return major >= kMinimumMajorVersion && minor >= kMinimumMinorVersion;
}

KovaLookup FindSupportedKovaVersion(DWORD& major, DWORD& minor) {
    KovaLookup lookup = FindInstalledKovaVersion(major, minor);
    if (lookup.Found() && !IsSupportedKovaVersion(major, minor)) {
        lookup.result = LookupResult::Unsupported;
        lookup.cause = L"the installed Kova application is version " + std::to_wstring(major) + L"." +
                       std::to_wstring(minor);
    }
    return lookup;
}

KovaLookup GetKovaVersionText(std::wstring& text) {
    text.clear();
    DWORD major = 0;
    DWORD minor = 0;
    KovaLookup result = FindInstalledKovaVersion(major, minor);
    if (!result.Found()) return result;
    // Each number as a signed 32-bit decimal: 2147483648 and above come out negative.
    wchar_t digits[32];
    std::swprintf(digits, sizeof(digits) / sizeof(digits[0]), L"%d.%d", static_cast<int>(major),
                  static_cast<int>(minor));
    text = digits;
    return result;
}

KovaLookup GetKovaLaunchCommandLine(std::wstring& commandLine, std::wstring* executablePath,
                                    std::wstring* installFolder) {
    std::wstring folder;
    std::wstring path;
    auto step = [&](HKEY entry, EntryValueBuffer& buffer, std::wstring& cause) {
        if (!buffer.Read(entry, L"InstallLocation")) {
            cause = std::wstring(L"the Uninstall entry named \"") + kKovaShortDisplayName +
                    L"\" has no InstallLocation";
            return false;
        }
        // A quotation mark in the folder would end the quoted program path early and let the
        // rest of the stored text become the program or its arguments: such a folder is not
        // a usable install location.
        const std::wstring stored = buffer.Text();
        if (stored.find(L'"') != std::wstring::npos) {
            cause = L"the InstallLocation \"" + stored + L"\" is not used: it contains a quotation mark";
            return false;
        }
        if (!IsAbsoluteFolder(stored.c_str())) {
            cause = L"the InstallLocation \"" + stored + L"\" is not used: it is not an absolute path";
            return false;
        }
        // The program is the file of that name inside the folder, whether or not the stored
        // text ends with a backslash; and nothing else: a folder whose text the file system
        // reads otherwise once a file name follows (trailing blanks or dots, which it drops
        // only at the end of a path) would put the program somewhere else.
        const std::wstring fullFolder = WithoutFinalSeparator(FullPathOf(stored));
        const std::wstring program = FullPathOf(JoinPath(stored, kKovaExecutableName));
        if (fullFolder.empty() || program.empty() || !SamePath(ParentFolderOf(program), fullFolder)) {
            cause = L"the InstallLocation \"" + stored + L"\" is not used: " + kKovaExecutableName +
                    L" in it would be \"" + program + L"\", outside the folder";
            return false;
        }
        folder = fullFolder;
        path = program;
        return true;
    };
    KovaLookup result = WalkWith(AcceptedDisplayNames::ShortOnly, step);
    if (!result.Found()) return result;
    commandLine = L"\"" + path + L"\" " + kAutomationSwitch;
    if (executablePath) *executablePath = std::move(path);
    if (installFolder) *installFolder = std::move(folder);
    return result;
}
