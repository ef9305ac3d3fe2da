// The runtime package of this tree's architecture under Wine's msiexec, in a prefix of its own
// that msi_test.sh creates fresh (win32 for the x86 package, win64 for the x64 one), beside a
// folder laid out as the SDK's ZIP holds its binaries. Each test starts with nothing of ours
// installed and ends so again. Every child process runs as a user would start it: msiexec,
// regsvr32 and cscript of each bitness from its system folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/child_process.h"
#include "tests/server/registry_dump.h"
#include "tests/support/paths.h"

namespace {

using Lines = std::vector<std::wstring>;

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring Expanded(const wchar_t* text) {
    wchar_t buffer[MAX_PATH] = {};
    ::ExpandEnvironmentStringsW(text, buffer, MAX_PATH);
    return buffer;
}

std::wstring Folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH] = {};
    get(buffer, MAX_PATH);
    return buffer;
}

// The files and processes of one bitness.
struct Bitness {
    int bits;
    const wchar_t* name;          // "x86", "x64": the SDK's folder name
    REGSAM view;                  // its registry view
    std::wstring systemFolder;    // its regsvr32 and cscript
    std::wstring installFolder;   // where the package puts its DLLs
    const wchar_t* architecture;  // PROCESSOR_ARCHITECTURE in a process of this bitness
};

std::vector<Bitness> Bitnesses() {
#ifdef _WIN64
    return {{32, L"x86", KEY_WOW64_32KEY, Folder(&::GetSystemWow64DirectoryW),
             Expanded(L"%ProgramFiles(x86)%\\Quimbel\\Kova Extensions"), L"x86"},
            {64, L"x64", KEY_WOW64_64KEY, Folder(&::GetSystemDirectoryW),
             Expanded(L"%ProgramFiles%\\Quimbel\\Kova Extensions"), L"AMD64"}};
#else
    return {{32, L"x86", 0, Folder(&::GetSystemDirectoryW), Expanded(L"%ProgramFiles%\\Quimbel\\Kova Extensions"),
             L"x86"}};
#endif
}

// The DLLs in the order of registration (the companion creates the component).
const wchar_t* const kDlls[] = {L"QuimbelKovaExtensions.dll", L"QuimbelKovaScript.dll"};

std::wstring SdkBinary(const Bitness& bitness, const wchar_t* dll) {
    return WinePathFromUnix(KOVA_MSI_WORK_DIR) + L"\\QuimbelKovaSDK\\bin\\" + bitness.name + L"\\" + dll;
}

// The folders that the packages create, whether they are there or not.
Lines QuimbelFolders() {
    Lines folders = {Expanded(L"%ProgramFiles%\\Quimbel")};
#ifdef _WIN64
    folders.push_back(Expanded(L"%ProgramFiles(x86)%\\Quimbel"));
#endif
    return folders;
}

void AddFiles(const std::wstring& folder, Lines* files) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        files->push_back(folder + L"\\" + name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) AddFiles(folder + L"\\" + name, files);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// Every file and folder below the packages' folders.
Lines InstalledFiles() {
    Lines files;
    for (const std::wstring& folder : QuimbelFolders()) {
        if (::GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) files.push_back(folder);
        AddFiles(folder, &files);
    }
    std::sort(files.begin(), files.end());
    return files;
}

Lines ExpectedFiles() {
    Lines files;
    for (const Bitness& bitness : Bitnesses()) {
        const std::wstring quimbel = bitness.installFolder.substr(0, bitness.installFolder.rfind(L'\\'));
        files.push_back(quimbel);
        files.push_back(bitness.installFolder);
        for (const wchar_t* dll : kDlls) files.push_back(bitness.installFolder + L"\\" + dll);
        // The kova.exe of the package's own bitness.
        if (bitness.bits == kOwnBits) files.push_back(bitness.installFolder + L"\\kova.exe");
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool LineBefore(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
}

Lines SubkeyNames(HKEY root, const std::wstring& path, REGSAM view) {
    Lines names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        return names;
    }
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = 256;
        if (::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(name);
    }
    ::RegCloseKey(key);
    return names;
}

// The classes root of each view as lines ("64:CLSID\{...}\InprocServer32:=path"), less the
// installer's own records (Installer\...). Every key that a COM server's registration adds is
// new at the first level (a ProgID) or the second (below CLSID, Interface, TypeLib, AppID): the
// keys of the first two levels are listed by name, and each one that `baseline` (an earlier
// snapshot) does not list is given whole, with all it holds. Without a baseline, names only.
Lines ClassesSnapshot(const Lines* baseline = nullptr) {
    Lines lines;
    auto isNew = [&](const std::wstring& line) {
        return baseline && !std::binary_search(baseline->begin(), baseline->end(), line, LineBefore);
    };
    for (const Bitness& bitness : Bitnesses()) {
        const std::wstring view = std::to_wstring(bitness.bits) + L":";
        auto addWhole = [&](const std::wstring& path) {
            for (const std::wstring& line : DumpRegistryTree(HKEY_CLASSES_ROOT, path, bitness.view)) lines.push_back(view + line);
        };
        for (const std::wstring& top : SubkeyNames(HKEY_CLASSES_ROOT, L"", bitness.view)) {
            if (::CompareStringOrdinal(top.c_str(), -1, L"Installer", -1, TRUE) == CSTR_EQUAL) continue;
            if (isNew(view + top)) {
                addWhole(top);
                continue;
            }
            lines.push_back(view + top);
            for (const std::wstring& child : SubkeyNames(HKEY_CLASSES_ROOT, top, bitness.view)) {
                const std::wstring path = top + L"\\" + child;
                if (isNew(view + path)) {
                    addWhole(path);
                } else {
                    lines.push_back(view + path);
                }
            }
        }
    }
    return SortRegistryLines(std::move(lines));
}

// What changed from `before` to `after` (both sorted as snapshots are): "+line" for what came,
// "-line" for what went.
Lines Changes(const Lines& before, const Lines& after) {
    Lines came, went, changes;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(came), LineBefore);
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(went), LineBefore);
    for (const std::wstring& line : came) changes.push_back(L"+" + line);
    for (const std::wstring& line : went) changes.push_back(L"-" + line);
    return changes;
}

// The products that Apps & Features lists as ours: "{ProductCode} version".
Lines InstalledProducts() {
    Lines products;
    const wchar_t uninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    for (const Bitness& bitness : Bitnesses()) {
        for (const std::wstring& line : DumpRegistryTree(HKEY_LOCAL_MACHINE, uninstall, bitness.view)) {
            const std::wstring marker = L":DisplayName=Quimbel(R) Kova Extensions Runtime";
            const size_t at = line.find(marker);
            if (at == std::wstring::npos) continue;
            const std::wstring key = line.substr(0, at);
            std::wstring version;
            for (const std::wstring& value : DumpRegistryTree(HKEY_LOCAL_MACHINE, key, bitness.view)) {
                if (value.rfind(key + L":DisplayVersion=", 0) == 0) version = value.substr(key.size() + 16);
            }
            products.push_back(key.substr(key.rfind(L'\\') + 1) + L" " + version);
        }
    }
    std::sort(products.begin(), products.end());
    products.erase(std::unique(products.begin(), products.end()), products.end());
    return products;
}

// A /l*v log's text (UTF-16 with its mark, or bytes).
std::wstring LogText(const std::wstring& logPath) {
    std::ifstream file(logPath.c_str(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::wstring text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    } else {
        for (char c : bytes) text += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return text;
}

// The last line of a /l*v log that tells how the installation ended.
std::wstring OutcomeLine(const std::wstring& logPath) {
    std::wstring outcome;
    std::wistringstream lines(LogText(logPath));
    for (std::wstring line; std::getline(lines, line);) {
        if (line.find(L"INSTALL. Return value") != std::wstring::npos) outcome = line;
    }
    while (!outcome.empty() && (outcome.back() == L'\r' || outcome.back() == L'\n')) outcome.pop_back();
    return outcome;
}

std::wstring Package(const char* unixPath) { return WinePathFromUnix(unixPath); }

std::wstring LogPath(const std::wstring& step) { return WinePathFromUnix(KOVA_MSI_WORK_DIR) + L"\\" + step + L".log"; }

const wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// The system PATH as the registry holds it, unexpanded.
std::wstring SystemPath() {
    wchar_t value[8192] = {};
    DWORD size = sizeof value;
    ::RegGetValueW(HKEY_LOCAL_MACHINE, kEnvironmentKey, L"Path", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                   value, &size);
    return value;
}

std::string Joined(const Lines& lines) {
    std::string text;
    for (const std::wstring& line : lines) {
        for (wchar_t c : line) text += static_cast<char>(c);
        text += "\n";
    }
    return text;
}

// Its entries, in order. Empty ones are left out: Wine's RemoveEnvironmentStrings leaves the
// separator of the entry it removes behind.
Lines PathEntries(const std::wstring& path) {
    Lines entries;
    std::wistringstream parts(path);
    for (std::wstring entry; std::getline(parts, entry, L';');) {
        if (!entry.empty()) entries.push_back(entry);
    }
    return entries;
}

class MsiPackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The first run of a script host in a new prefix registers the host's own type library:
        // that happens here, before any snapshot.
        for (const Bitness& bitness : Bitnesses()) {
            RunChild(Quoted(bitness.systemFolder + L"\\cscript.exe") + L" //nologo " +
                     Quoted(WinePathFromUnix(KOVA_SERVER_SCRIPTS) + L"\\bitness.vbs"));
        }
    }

    void SetUp() override {
        ASSERT_EQ(Lines{}, InstalledFiles()) << "a test starts with nothing of ours installed";
        ASSERT_EQ(Lines{}, InstalledProducts());
        clean_ = ClassesSnapshot();
    }

    // msiexec with a verbose log; prints and returns the exit code, with the log's outcome.
    DWORD Msiexec(const std::wstring& action, const std::wstring& package, const std::wstring& step,
                  const std::wstring& properties = L"") {
        const std::wstring log = LogPath(step);
        ChildResult run =
            RunChild(L"msiexec.exe " + action + L" " + Quoted(package) + properties + L" /qn /l*v " + Quoted(log));
        std::printf("msiexec %ls %ls%ls: exit %lu; %ls\n", action.c_str(), package.substr(package.rfind(L'\\') + 1).c_str(),
                    properties.c_str(), static_cast<unsigned long>(run.exitCode), OutcomeLine(log).c_str());
        if (run.exitCode == 0) {
            EXPECT_NE(std::wstring::npos, OutcomeLine(log).find(L"Return value 1.")) << step;
        }
        return run.exitCode;
    }

    DWORD Regsvr32(const Bitness& bitness, const std::wstring& dll, bool unregister) {
        ChildResult run = RunChild(Quoted(bitness.systemFolder + L"\\regsvr32.exe") + L" /s " + (unregister ? L"/u " : L"") +
                                   Quoted(dll));
        EXPECT_EQ(bitness.bits, run.bits) << "regsvr32; " << run.Describe();
        EXPECT_TRUE(run.failure.empty()) << run.Describe();
        return run.exitCode;
    }

    Lines RunScriptHost(const Bitness& bitness) {
        ChildResult run = RunChild(Quoted(bitness.systemFolder + L"\\cscript.exe") + L" //nologo " +
                                   Quoted(WinePathFromUnix(KOVA_SERVER_SCRIPTS) + L"\\bitness.vbs"));
        EXPECT_EQ(bitness.bits, run.bits) << "cscript; " << run.Describe();
        EXPECT_TRUE(run.failure.empty()) << run.Describe();
        return run.lines;
    }
    static Lines WorkingScript(const Bitness& bitness) {
        return {std::wstring(L"host ") + bitness.architecture, L"GetAPIVersion 1.0", L"ScriptSession 1.0", L"done"};
    }

    // After a removal: the registry as it was before the test, no file or folder of ours, and no
    // product in Apps & Features.
    void ExpectNothingLeft() {
        EXPECT_EQ(Lines{}, Changes(clean_, ClassesSnapshot(&clean_)));
        EXPECT_EQ(Lines{}, InstalledFiles());
        EXPECT_EQ(Lines{}, InstalledProducts());
    }

    const std::vector<Bitness> bitnesses_ = Bitnesses();
    const std::wstring package_ = Package(KOVA_MSI_PACKAGE);
    const std::wstring nextPackage_ = Package(KOVA_MSI_NEXT_PACKAGE);
    Lines clean_;
};

TEST_F(MsiPackageTest, InstallsSilentlyWritesWhatRegsvr32WritesAndRemovesAllOfIt) {
    ASSERT_EQ(0u, Msiexec(L"/i", package_, L"install"));
    EXPECT_EQ(ExpectedFiles(), InstalledFiles());
    for (const Bitness& bitness : bitnesses_) EXPECT_EQ(WorkingScript(bitness), RunScriptHost(bitness)) << bitness.name;
    const Lines installed = Changes(clean_, ClassesSnapshot(&clean_));

    // The same files registered by regsvr32 in the package's place: first everything goes
    // (what the package wrote is what regsvr32 /u removes), then each DLL is registered in the
    // documented order (x86 first), which tells whose keys are whose.
    for (auto bitness = bitnesses_.rbegin(); bitness != bitnesses_.rend(); ++bitness) {
        for (auto dll = std::rbegin(kDlls); dll != std::rend(kDlls); ++dll) {
            EXPECT_EQ(0u, Regsvr32(*bitness, bitness->installFolder + L"\\" + *dll, true));
        }
    }
    EXPECT_EQ(Lines{}, Changes(clean_, ClassesSnapshot(&clean_))) << "regsvr32 /u left some of the package's keys";
    std::map<std::wstring, std::wstring> owner;  // change -> the DLL whose registration made it
    Lines registered = clean_;
    for (const Bitness& bitness : bitnesses_) {
        for (const wchar_t* dll : kDlls) {
            EXPECT_EQ(0u, Regsvr32(bitness, bitness.installFolder + L"\\" + dll, false));
            const Lines now = ClassesSnapshot(&clean_);
            for (const std::wstring& change : Changes(registered, now)) {
                owner.emplace(change, std::wstring(bitness.name) + L" " + dll);
            }
            registered = now;
        }
    }
    EXPECT_EQ(Changes(clean_, registered), installed) << "the package's keys differ from regsvr32's";

    // The comparison by DLL and view, for the log.
    std::map<std::wstring, int> counts;
    for (const std::wstring& change : installed) {
        auto found = owner.find(change);
        const std::wstring who = found == owner.end() ? L"(regsvr32 did not write it)" : found->second;
        counts[who + L", " + change.substr(1, change.find(L':') - 1) + L"-bit view"]++;
    }
    for (const auto& count : counts) {
        std::printf("%ls: %d keys and values, msiexec /i and regsvr32 alike\n", count.first.c_str(), count.second);
    }

    EXPECT_EQ(0u, Msiexec(L"/x", package_, L"remove"));
    ExpectNothingLeft();
}

TEST_F(MsiPackageTest, ASecondInstallChangesNothingAndANewerReleaseReplacesTheOlder) {
    ASSERT_EQ(0u, Msiexec(L"/i", package_, L"upgrade-1-install"));
    const Lines installed = Changes(clean_, ClassesSnapshot(&clean_));
    const Lines products = InstalledProducts();
    ASSERT_EQ(1u, products.size());

    EXPECT_EQ(0u, Msiexec(L"/i", package_, L"upgrade-2-same-again"));
    EXPECT_EQ(installed, Changes(clean_, ClassesSnapshot(&clean_)));
    EXPECT_EQ(products, InstalledProducts());
    EXPECT_EQ(ExpectedFiles(), InstalledFiles());

    EXPECT_EQ(0u, Msiexec(L"/i", nextPackage_, L"upgrade-3-newer"));
    const Lines upgraded = InstalledProducts();
    ASSERT_EQ(1u, upgraded.size()) << "the newer release replaces the older";
    EXPECT_NE(products, upgraded);
    EXPECT_NE(std::wstring::npos, upgraded[0].find(L" " KOVA_MSI_NEXT_VERSION));
    EXPECT_EQ(installed, Changes(clean_, ClassesSnapshot(&clean_)));
    EXPECT_EQ(ExpectedFiles(), InstalledFiles());
    EXPECT_EQ(WorkingScript(bitnesses_.back()), RunScriptHost(bitnesses_.back()));

    EXPECT_NE(0u, Msiexec(L"/i", package_, L"upgrade-4-older-refused"));
    EXPECT_EQ(upgraded, InstalledProducts());

    EXPECT_EQ(0u, Msiexec(L"/x", nextPackage_, L"upgrade-5-remove"));
    ExpectNothingLeft();
}

TEST_F(MsiPackageTest, RegsvrUnregistrationFromTheSdkFolderThenRepairAndRemovalBreakNothing) {
    ASSERT_EQ(0u, Msiexec(L"/i", package_, L"sdk-1-install"));
    // The first bitness's registration goes by regsvr32 /u of the SDK's copies; the other
    // bitness (in the x64 package) still works, as the registrar's rule for shared keys says.
    const Bitness& first = bitnesses_.front();
    for (auto dll = std::rbegin(kDlls); dll != std::rend(kDlls); ++dll) {
        EXPECT_EQ(0u, Regsvr32(first, SdkBinary(first, *dll), true)) << *dll;
    }
    for (size_t i = 1; i < bitnesses_.size(); ++i) {
        EXPECT_EQ(WorkingScript(bitnesses_[i]), RunScriptHost(bitnesses_[i])) << bitnesses_[i].name;
    }
    // A repair writes the package's files and keys again. (Wine's msiexec has no /f for an
    // installed product's code, and no /f with a package: the properties do the same.)
    EXPECT_EQ(0u, Msiexec(L"/i", package_, L"sdk-2-repair", L" REINSTALL=ALL REINSTALLMODE=amus"));
    EXPECT_EQ(WorkingScript(first), RunScriptHost(first));
    for (const Bitness& bitness : bitnesses_) {
        for (auto dll = std::rbegin(kDlls); dll != std::rend(kDlls); ++dll) {
            EXPECT_EQ(0u, Regsvr32(bitness, SdkBinary(bitness, *dll), true)) << bitness.name << " " << *dll;
        }
    }
    EXPECT_EQ(0u, Msiexec(L"/x", package_, L"sdk-3-remove"));
    ExpectNothingLeft();
}

// kova.exe of the package's bitness, and its folder on the system PATH unless the feature
// KovaOnPath is left out; the removal takes the entry again.
TEST_F(MsiPackageTest, ThePathFeaturePutsKovasFolderOnThePathAndCanBeLeftOut) {
    const Lines before = PathEntries(SystemPath());
    const Bitness& own = bitnesses_.back();
    ASSERT_EQ(kOwnBits, own.bits);

    ASSERT_EQ(0u, Msiexec(L"/i", package_, L"path-1-install"));
    EXPECT_EQ(ExpectedFiles(), InstalledFiles());
    Lines with = before;
    with.push_back(own.installFolder + L"\\");
    EXPECT_EQ(with, PathEntries(SystemPath()));
    // A program started with the new PATH finds kova, which finds the package's component. (By
    // CreateProcessW's search: Wine's cmd stops at an empty PATH entry, and Wine's removal of an
    // entry leaves one behind.)
    wchar_t expanded[8192];
    ::ExpandEnvironmentStringsW(SystemPath().c_str(), expanded, 8192);
    wchar_t ours[8192];
    ::GetEnvironmentVariableW(L"PATH", ours, 8192);
    ::SetEnvironmentVariableW(L"PATH", expanded);
    ChildResult kova = RunChild(L"kova version");
    ::SetEnvironmentVariableW(L"PATH", ours);
    EXPECT_EQ(0u, kova.exitCode) << kova.Describe();
    const std::wstring component = own.installFolder + L"\\QuimbelKovaExtensions.dll";
    EXPECT_TRUE(std::any_of(kova.lines.begin(), kova.lines.end(), [&](const std::wstring& line) {
        return line.rfind(L"Component: ", 0) == 0 && line.size() > component.size() &&
               line.compare(line.size() - component.size(), component.size(), component) == 0;
    })) << kova.Describe() << "\n" << Joined(kova.lines);
    EXPECT_EQ(0u, Msiexec(L"/x", package_, L"path-2-remove"));
    EXPECT_EQ(before, PathEntries(SystemPath()));
    ExpectNothingLeft();

    // Left out: the runtime and kova.exe, and the PATH as it was.
    ASSERT_EQ(0u, Msiexec(L"/i", package_, L"path-3-install-without", L" ADDLOCAL=Runtime"));
    EXPECT_EQ(ExpectedFiles(), InstalledFiles());
    EXPECT_EQ(before, PathEntries(SystemPath()));
    EXPECT_EQ(WorkingScript(own), RunScriptHost(own));
    EXPECT_EQ(0u, Msiexec(L"/x", package_, L"path-4-remove"));
    EXPECT_EQ(before, PathEntries(SystemPath()));
    ExpectNothingLeft();
}

#ifdef _WIN64
// The refusal's reason in the log too (Wine's msiexec logs no launch condition's text, Windows'
// does): the error action before the launch conditions carries it as its ActionText.
TEST_F(MsiPackageTest, TheX86PackageRefusesToInstallOn64BitWindowsAndItsLogSaysWhy) {
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_FAILURE), Msiexec(L"/i", Package(KOVA_MSI_X86_PACKAGE), L"x86-refused"));
    const std::wstring log = LogText(LogPath(L"x86-refused"));
    EXPECT_NE(std::wstring::npos, log.find(L"This package is for 32-bit Windows. On 64-bit Windows install the x64 package"))
        << std::string(log.begin(), log.end());
    ExpectNothingLeft();
}
#endif

}  // namespace
