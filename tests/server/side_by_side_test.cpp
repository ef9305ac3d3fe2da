// The x86 and the x64 build registered side by side in one 64-bit prefix (the component and the
// script companion), each by the regsvr32 of its own bitness, and used by clients of both
// bitnesses: a program and the script host of each. Unregistering one build keeps what the other still uses. Every child process shows its
// bitness. The test changes the prefix's real registration (CTest runs it under the
// registration lock) and leaves both builds unregistered.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuimbelKovaLib.h"
#include "base/registry_key.h"
#include "tests/server/child_process.h"
#include "tests/server/component_registry.h"
#include "tests/support/paths.h"

namespace {

using Lines = std::vector<std::wstring>;

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring Folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH] = {};
    get(buffer, MAX_PATH);
    return buffer;
}

// One build and what belongs to its bitness.
struct Build {
    const char* name;
    int bits;
    std::wstring dll;
    std::wstring scriptDll;     // the script companion
    std::wstring probe;         // a client program of this bitness
    std::wstring systemFolder;  // where this bitness's regsvr32 and cscript are
    REGSAM view;
    const wchar_t* typeLibPlatform;
    const wchar_t* hostArchitecture;  // PROCESSOR_ARCHITECTURE in a process of this bitness
};

Build X86() {
    return {"x86", 32, WinePathFromUnix(KOVA_X86_DLL_PATH), WinePathFromUnix(KOVA_X86_SCRIPT_DLL_PATH),
            WinePathFromUnix(KOVA_X86_PROBE_PATH),
            Folder(&::GetSystemWow64DirectoryW), KEY_WOW64_32KEY, L"win32", L"x86"};
}
Build X64() {
    return {"x64", 64, KovaDllPath(), WinePathFromUnix(KOVA_SCRIPT_DLL_PATH), WinePathFromUnix(KOVA_PROBE_PATH),
            Folder(&::GetSystemDirectoryW),
            KEY_WOW64_64KEY, L"win64", L"AMD64"};
}

DWORD Regsvr32(const Build& build, const std::wstring& dll, const std::wstring& switches) {
    ChildResult run =
        RunChild(Quoted(build.systemFolder + L"\\regsvr32.exe") + L" /s " + switches + L" " + Quoted(dll));
    EXPECT_EQ(build.bits, run.bits) << build.name << " regsvr32; " << run.Describe();
    EXPECT_TRUE(run.failure.empty()) << run.Describe();
    return run.exitCode;
}

// Both DLLs of a build; the first failure's exit code.
DWORD RegisterBuild(const Build& build) {
    DWORD component = Regsvr32(build, build.dll, L"");
    DWORD script = Regsvr32(build, build.scriptDll, L"");
    return component != 0 ? component : script;
}
DWORD UnregisterBuild(const Build& build) {
    DWORD script = Regsvr32(build, build.scriptDll, L"/u");
    DWORD component = Regsvr32(build, build.dll, L"/u");
    return component != 0 ? component : script;
}

Lines RunProbe(const Build& build) {
    ChildResult run = RunChild(Quoted(build.probe));
    EXPECT_EQ(build.bits, run.bits) << build.name << " client; " << run.Describe();
    EXPECT_TRUE(run.failure.empty()) << run.Describe();
    return run.lines;
}

Lines RunScriptHost(const Build& build) {
    ChildResult run = RunChild(Quoted(build.systemFolder + L"\\cscript.exe") + L" //nologo " +
                               Quoted(WinePathFromUnix(KOVA_SERVER_SCRIPTS) + L"\\bitness.vbs"));
    EXPECT_EQ(build.bits, run.bits) << build.name << " cscript; " << run.Describe();
    EXPECT_TRUE(run.failure.empty()) << run.Describe();
    return run.lines;
}

Lines WorkingProbe(const Build& build) {
    return {L"bits " + std::to_wstring(build.bits), L"GetAPIVersion 1.0", L"module " + build.dll};
}
Lines WorkingScript(const Build& build) {
    return {std::wstring(L"host ") + build.hostArchitecture, L"GetAPIVersion 1.0", L"ScriptSession 1.0", L"done"};
}

// A key of HKCR in one view; the default value, or "<none>" when the key is not there. The view
// flag is given below an opened root, as the component itself does.
std::wstring DefaultValue(const std::wstring& path, REGSAM view) {
    UniqueHkey classes;
    if (OpenRegistryKey(HKEY_CLASSES_ROOT, L"", KEY_READ, classes) != ERROR_SUCCESS) return L"<no root>";
    UniqueHkey key;
    if (OpenRegistryKey(classes.Get(), path.c_str(), KEY_READ | view, key) != ERROR_SUCCESS) return L"<none>";
    wchar_t value[1024] = {};
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    if (::RegQueryValueExW(key.Get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &bytes) !=
        ERROR_SUCCESS) {
        return L"";
    }
    return value;
}

const std::wstring kClassServer = L"CLSID\\" + GuidText(CLSID_KovaExtensions) + L"\\InprocServer32";
const std::wstring kTypeLibVersion = L"TypeLib\\" + GuidText(LIBID_QuimbelKovaLib) + L"\\1.0";
const wchar_t kProgId[] = L"QuimbelKovaExtensions.KovaExtensions\\CLSID";
const wchar_t kVersionedProgId[] = L"QuimbelKovaExtensions.KovaExtensions.1\\CLSID";
const wchar_t kAppIdByName[] = L"AppID\\QuimbelKovaExtensions.DLL";
const wchar_t kScriptProgId[] = L"QuimbelKovaExtensions.ScriptSession\\CLSID";

class SideBySideTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(64, kOwnBits);
        Unregister();
        ASSERT_EQ(0u, RegisterBuild(x86_));
        ASSERT_EQ(0u, RegisterBuild(x64_));
    }
    void TearDown() override { Unregister(); }
    void Unregister() {
        UnregisterBuild(x86_);
        UnregisterBuild(x64_);
    }

    const Build x86_ = X86();
    const Build x64_ = X64();
};

TEST_F(SideBySideTest, EachBuildRegistersInItsOwnViewAndEveryClientLoadsItsOwnBitness) {
    for (const Build* build : {&x86_, &x64_}) {
        SCOPED_TRACE(build->name);
        EXPECT_EQ(build->dll, DefaultValue(kClassServer, build->view));
        EXPECT_EQ(build->dll, DefaultValue(kTypeLibVersion + L"\\409\\" + build->typeLibPlatform, 0));
        EXPECT_EQ(WorkingProbe(*build), RunProbe(*build));
        EXPECT_EQ(WorkingScript(*build), RunScriptHost(*build));
    }
    const std::wstring clsid = GuidText(CLSID_KovaExtensions);
    EXPECT_EQ(clsid, DefaultValue(kProgId, 0));
    EXPECT_EQ(clsid, DefaultValue(kVersionedProgId, 0));
    EXPECT_NE(L"<none>", DefaultValue(kScriptProgId, 0));
}

TEST_F(SideBySideTest, UnregisteringOneBuildKeepsWhatTheOtherUses) {
    struct Order {
        const Build* first;
        const Build* second;
    } const orders[] = {{&x86_, &x64_}, {&x64_, &x86_}};
    const std::wstring clsid = GuidText(CLSID_KovaExtensions);
    for (const Order& order : orders) {
        const Build& gone = *order.first;
        const Build& kept = *order.second;
        SCOPED_TRACE(std::string("unregistering ") + gone.name + " first");
        ASSERT_EQ(0u, RegisterBuild(x86_));
        ASSERT_EQ(0u, RegisterBuild(x64_));

        ASSERT_EQ(0u, UnregisterBuild(gone));
        EXPECT_EQ(L"<none>", DefaultValue(kClassServer, gone.view));
        EXPECT_EQ(kept.dll, DefaultValue(kClassServer, kept.view));
        EXPECT_EQ(clsid, DefaultValue(kProgId, 0));
        EXPECT_EQ(clsid, DefaultValue(kVersionedProgId, 0));
        EXPECT_NE(L"<none>", DefaultValue(kAppIdByName, 0));
        EXPECT_NE(L"<none>", DefaultValue(kScriptProgId, 0));
        EXPECT_EQ(L"<none>", DefaultValue(kTypeLibVersion + L"\\409\\" + gone.typeLibPlatform, 0));
        EXPECT_EQ(kept.dll, DefaultValue(kTypeLibVersion + L"\\409\\" + kept.typeLibPlatform, 0));
        EXPECT_EQ(WorkingProbe(kept), RunProbe(kept));
        EXPECT_EQ(WorkingScript(kept), RunScriptHost(kept));
        EXPECT_EQ((Lines{L"bits " + std::to_wstring(gone.bits), L"cannot create the object"}), RunProbe(gone));

        // The last build takes the shared keys with it.
        ASSERT_EQ(0u, UnregisterBuild(kept));
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            EXPECT_EQ(L"<none>", DefaultValue(L"CLSID\\" + clsid, view));
            EXPECT_EQ(L"<none>", DefaultValue(kProgId, view));
            EXPECT_EQ(L"<none>", DefaultValue(kAppIdByName, view));
            EXPECT_EQ(L"<none>", DefaultValue(kScriptProgId, view));
            EXPECT_EQ(L"<none>", DefaultValue(L"TypeLib\\" + GuidText(LIBID_QuimbelKovaLib), view));
        }
    }
}

// A stray copy of either build (the SDK unpacked in Downloads), unregistered with its own
// bitness's regsvr32 while both installed builds are registered: nothing of theirs goes, in
// either registry view.
TEST_F(SideBySideTest, UnregisteringAStrayCopyLeavesBothBuildsRegistrations) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"kova_stray_" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring clsid = GuidText(CLSID_KovaExtensions);
    for (const Build* build : {&x86_, &x64_}) {
        SCOPED_TRACE(build->name);
        const std::wstring strayFolder = folder + L"_" + std::to_wstring(build->bits);
        const std::wstring stray = strayFolder + L"\\QuimbelKovaExtensions.dll";
        ASSERT_TRUE(::CreateDirectoryW(strayFolder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(::CopyFileW(build->dll.c_str(), stray.c_str(), FALSE));

        EXPECT_EQ(0u, Regsvr32(*build, stray, L"/u"));
        for (const Build* installed : {&x86_, &x64_}) {
            EXPECT_EQ(installed->dll, DefaultValue(kClassServer, installed->view)) << installed->name;
            EXPECT_EQ(installed->dll, DefaultValue(kTypeLibVersion + L"\\409\\" + installed->typeLibPlatform, 0))
                << installed->name;
            EXPECT_EQ(WorkingProbe(*installed), RunProbe(*installed)) << installed->name;
        }
        EXPECT_EQ(clsid, DefaultValue(kProgId, 0));
        EXPECT_EQ(clsid, DefaultValue(kVersionedProgId, 0));
        EXPECT_NE(L"<none>", DefaultValue(kAppIdByName, 0));
        ::DeleteFileW(stray.c_str());
        ::RemoveDirectoryW(strayFolder.c_str());
    }
}

}  // namespace
