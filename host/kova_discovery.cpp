#include "host/kova_discovery.h"

#include <cstring>
#include <cwchar>

#include "base/failure_cause.h"
#include "base/trace_log.h"
#include "host/uninstall_entries.h"

namespace {

const wchar_t kKovaExecutableName[] = L"KovaApp.exe";
const wchar_t kAutomationSwitch[] = L"/Automation";

// Runs the walk with a lambda as the entry step.
template <typename Function>
LookupResult WalkWith(AcceptedDisplayNames names, Function decide) {
    class Step final : public UninstallEntryStep {
    public:
        explicit Step(Function& function) : function_(function) {}
        bool Decide(HKEY entry, EntryValueBuffer& buffer) override { return function_(entry, buffer); }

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
bool ReadVersion(HKEY entry, DWORD& major, DWORD& minor) {
    DWORD foundMajor = 0;
    if (!ReadDwordValue(entry, L"VersionMajor", foundMajor)) {
        NoteFailureCause(L"the Uninstall entry of the Kova application has no REG_DWORD VersionMajor");
        return false;
    }
    DWORD foundMinor = 0;
    if (!ReadDwordValue(entry, L"VersionMinor", foundMinor)) foundMinor = 0;
    major = foundMajor;
    minor = foundMinor;
    KOVA_TRACE_DEBUG(kNoTraceSession, L"the Kova application's Uninstall entry gives version %lu.%lu", major, minor);
    return true;
}

}  // namespace

LookupResult FindInstalledKovaVersion(DWORD& major, DWORD& minor) {
    major = 0;
    minor = 0;
    return WalkWith(AcceptedDisplayNames::ShortOrLong,
                    [&](HKEY entry, EntryValueBuffer&) { return ReadVersion(entry, major, minor); });
}

LookupResult GetKovaVersionText(std::wstring& text) {
    text.clear();
    DWORD major = 0;
    DWORD minor = 0;
    LookupResult result = WalkWith(AcceptedDisplayNames::ShortOrLong,
                                   [&](HKEY entry, EntryValueBuffer&) { return ReadVersion(entry, major, minor); });
    if (result != LookupResult::Found) return result;
    // Each number as a signed 32-bit decimal: 2147483648 and above come out negative.
    wchar_t digits[32];
    std::swprintf(digits, sizeof(digits) / sizeof(digits[0]), L"%d.%d", static_cast<int>(major),
                  static_cast<int>(minor));
    text = digits;
    return result;
}

LookupResult GetKovaLaunchCommandLine(std::wstring& commandLine, std::wstring* executablePath) {
    std::wstring folder;
    LookupResult result = WalkWith(AcceptedDisplayNames::ShortOnly, [&](HKEY entry, EntryValueBuffer& buffer) {
        if (!buffer.Read(entry, L"InstallLocation")) {
            NoteFailureCause(L"the Uninstall entry named \"%ls\" has no InstallLocation", kKovaShortDisplayName);
            return false;
        }
        // A quotation mark in the folder would end the quoted program path early and let the
        // rest of the stored text become the program or its arguments: such a folder is not
        // a usable install location.
        if (std::wcschr(buffer.Text(), L'"') != nullptr) {
            NoteFailureCause(L"the InstallLocation \"%ls\" is not used: it contains a quotation mark", buffer.Text());
            return false;
        }
        folder = buffer.Text();
        return true;
    });
    if (result != LookupResult::Found) return result;
    // The stored folder is expected to end with a backslash; nothing is inserted between it
    // and the file name.
    std::wstring path = folder + kKovaExecutableName;
    commandLine = L"\"" + path + L"\" " + kAutomationSwitch;
    if (executablePath) *executablePath = std::move(path);
    return result;
}
