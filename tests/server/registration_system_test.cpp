// Registration through the real regsvr32 of the prefix, then activation as clients do it: COM by
// class id and by both ProgIDs, and late binding from VBScript and JScript through cscript.
// These tests change the prefix's own registry (CTest runs them under a resource lock) and
// leave the component unregistered. regsvr32 and cscript are found as a client of this
// bitness finds them; every run shows that it was of this bitness.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuimbelKovaLib.h"
#include "com/com_ptr.h"
#include "interface/kova_client.h"
#include "tests/server/child_process.h"
#include "tests/server/component_registry.h"
#include "tests/server/registry_dump.h"
#include "tests/support/paths.h"

namespace {

using Lines = std::vector<std::wstring>;

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

DWORD Regsvr32(const std::wstring& switches) {
    ChildResult run = RunChild(L"regsvr32.exe /s " + switches + L" " + Quoted(KovaDllPath()));
    EXPECT_EQ(kOwnBits, run.bits) << run.Describe();
    EXPECT_TRUE(run.failure.empty()) << run.Describe();
    return run.exitCode;
}

Lines RunScript(const wchar_t* name) {
    ChildResult run = RunChild(L"cscript.exe //nologo " + Quoted(WinePathFromUnix(KOVA_SERVER_SCRIPTS) + L"\\" + name));
    EXPECT_EQ(kOwnBits, run.bits) << run.Describe();
    EXPECT_TRUE(run.failure.empty()) << run.Describe();
    return run.lines;
}

std::wstring VersionOf(IKovaExtensions* object) {
    BSTR version = nullptr;
    if (FAILED(object->GetAPIVersion(&version))) return L"<failed>";
    std::wstring text = version ? version : L"";
    ::SysFreeString(version);
    return text;
}

class RegistrationSystemTest : public ::testing::Test {
protected:
    // Whatever happens, the prefix is left without the component.
    void SetUp() override { Unregister(); }
    void TearDown() override { Unregister(); }
    static void Unregister() {
        Regsvr32(L"/u");
        Regsvr32(L"/u /i:user /n");
    }
};

TEST_F(RegistrationSystemTest, Regsvr32RegistersMachineWideAndClientsCreateTheObject) {
    ComPtr<IKovaExtensions> object;
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              ::CoCreateInstance(CLSID_KovaExtensions, nullptr, CLSCTX_INPROC_SERVER, IID_IKovaExtensions,
                                 object.ReceiveVoid()));
    EXPECT_EQ(Lines{}, RunScript(L"activation.vbs")) << "a script that cannot create the object stops silently";

    ASSERT_EQ(0u, Regsvr32(L""));
    EXPECT_EQ(ExpectedComponentEntries(L"", KovaDllPath()), ComponentEntries(HKEY_CLASSES_ROOT, L""));

    ASSERT_EQ(S_OK, ::CoCreateInstance(CLSID_KovaExtensions, nullptr, CLSCTX_INPROC_SERVER, IID_IKovaExtensions,
                                       object.ReceiveVoid()));
    EXPECT_EQ(L"1.0", VersionOf(object.Get()));
    for (const wchar_t* progId : {L"QuimbelKovaExtensions.KovaExtensions", L"QuimbelKovaExtensions.KovaExtensions.1"}) {
        SCOPED_TRACE(testing::Message() << std::string(progId, progId + wcslen(progId)));
        CLSID clsid{};
        ASSERT_EQ(S_OK, ::CLSIDFromProgID(progId, &clsid));
        EXPECT_TRUE(::IsEqualCLSID(CLSID_KovaExtensions, clsid));
        ComPtr<IKovaExtensions> byProgId;
        ASSERT_EQ(S_OK, ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKovaExtensions, byProgId.ReceiveVoid()));
        EXPECT_EQ(L"1.0", VersionOf(byProgId.Get()));
    }
    object.Reset();

    EXPECT_EQ((Lines{L"GetAPIVersion 1.0", L"versioned GetAPIVersion 1.0", L"SupplyAuthenticationInput 80049009",
                     L"done"}),
              RunScript(L"activation.vbs"));
    EXPECT_EQ((Lines{L"SupplyAuthenticationInput 80049009", L"versioned SupplyAuthenticationInput 80049009", L"done"}),
              RunScript(L"activation.js"));

    ASSERT_EQ(0u, Regsvr32(L"/u"));
    EXPECT_EQ(Lines{}, ComponentEntries(HKEY_CLASSES_ROOT, L""));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"AppID"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\" + GuidText(LIBID_QuimbelKovaLib)));
    CLSID clsid{};
    EXPECT_EQ(CO_E_CLASSSTRING, ::CLSIDFromProgID(L"QuimbelKovaExtensions.KovaExtensions", &clsid));
}

// Scripts read Err.Description and e.description from the error information of the call.
TEST_F(RegistrationSystemTest, ScriptsSeeTheDescriptionOfAFailedCall) {
    ASSERT_EQ(0u, Regsvr32(L""));
    auto described = [](HRESULT code) {
        const kova::CodeInfo* row = kova::DescribeReturnCode(code);
        return std::wstring(row->name) + L": " + row->meaning;
    };
    const std::wstring source = L"QuimbelKovaExtensions.KovaExtensions";
    const std::wstring noWindow =
        L" (hCallbackWindow 0x00000000 is not a window: give a window that this process made (a message-only window will do))";
    EXPECT_EQ((Lines{L"Shutdown 80049001 " + source + L" | " + described(kova::E_NOT_INITIALIZED),
                     L"GetAPIVersion 0 1.0 |",
                     L"Initialize 80049006 " + source + L" | " + described(kova::E_INVALID_PARAMETER) + noWindow, L"done"}),
              RunScript(L"error_description.vbs"));
    EXPECT_EQ((Lines{L"Shutdown 80049001 | " + described(kova::E_NOT_INITIALIZED),
                     L"Initialize 80049006 | " + described(kova::E_INVALID_PARAMETER) + noWindow, L"done"}),
              RunScript(L"error_description.js"));
}

// Wine does not merge HKCU\Software\Classes into HKCR, so per-user activation cannot be seen
// here: the keys written are what this test checks.
TEST_F(RegistrationSystemTest, Regsvr32InstallUserRegistersForTheCurrentUserOnly) {
    const std::wstring userClasses = L"Software\\Classes\\";
    ASSERT_EQ(0u, Regsvr32(L"/i:user /n"));
    EXPECT_EQ(ExpectedComponentEntries(userClasses, KovaDllPath()), ComponentEntries(HKEY_CURRENT_USER, userClasses));
    EXPECT_EQ(Lines{}, ComponentEntries(HKEY_CLASSES_ROOT, L""));

    ASSERT_EQ(0u, Regsvr32(L"/u /i:user /n"));
    EXPECT_EQ(Lines{}, ComponentEntries(HKEY_CURRENT_USER, userClasses));
    const std::wstring typeLib = L"TypeLib\\" + GuidText(LIBID_QuimbelKovaLib);
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, userClasses + typeLib));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, typeLib));
}

}  // namespace
