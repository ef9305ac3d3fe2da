// Registration through the real regsvr32 of the prefix, then activation as clients do it: COM by
// class id and by both ProgIDs, and late binding from VBScript and JScript through cscript.
// These tests change the prefix's own registry (CTest runs them under a resource lock) and
// leave the component unregistered.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuimbelKovaLib.h"
#include "base/scoped_handle.h"
#include "com/com_ptr.h"
#include "interface/kova_client.h"
#include "tests/server/component_registry.h"
#include "tests/server/registry_dump.h"
#include "tests/support/paths.h"

namespace {

using Lines = std::vector<std::wstring>;

struct ProgramResult {
    DWORD exitCode = 0xFFFFFFFF;
    Lines lines;  // standard output, one entry a line
};

// Runs `commandLine` with its standard output captured, waiting at most 30 s.
ProgramResult RunProgram(std::wstring commandLine) {
    ProgramResult result;
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE readRaw = nullptr, writeRaw = nullptr;
    if (!::CreatePipe(&readRaw, &writeRaw, &inheritable, 0)) return result;
    ScopedHandle read(readRaw), write(writeRaw);
    ::SetHandleInformation(read.Get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write.Get();
    startup.hStdError = write.Get();
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return result;
    }
    ScopedHandle processHandle(process.hProcess), threadHandle(process.hThread);
    write.Close();  // the child holds the only writing end now

    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(read.Get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) output.append(buffer, got);
    if (::WaitForSingleObject(processHandle.Get(), 30000) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(processHandle.Get(), &result.exitCode);
    }
    std::wstring line;
    for (char c : output) {
        if (c == '\r') continue;
        if (c == '\n') {
            result.lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<wchar_t>(static_cast<unsigned char>(c));
        }
    }
    if (!line.empty()) result.lines.push_back(line);
    return result;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

DWORD Regsvr32(const std::wstring& switches) {
    return RunProgram(L"regsvr32.exe /s " + switches + L" " + Quoted(KovaDllPath())).exitCode;
}

Lines RunScript(const wchar_t* name) {
    return RunProgram(L"cscript.exe //nologo " + Quoted(WinePathFromUnix(KOVA_SERVER_SCRIPTS) + L"\\" + name)).lines;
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
    EXPECT_EQ((Lines{L"Shutdown 80049001 " + source + L" | " + described(kova::E_NOT_INITIALIZED),
                     L"GetAPIVersion 0 1.0 |",
                     L"Initialize 80049006 " + source + L" | " + described(kova::E_INVALID_PARAMETER), L"done"}),
              RunScript(L"error_description.vbs"));
    EXPECT_EQ((Lines{L"Shutdown 80049001 | " + described(kova::E_NOT_INITIALIZED),
                     L"Initialize 80049006 | " + described(kova::E_INVALID_PARAMETER), L"done"}),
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
