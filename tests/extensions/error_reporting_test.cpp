// The error information and the error line of the class that clients get: what a failing call
// leaves on the caller's thread (through GetErrorInfo and through IDispatch), that a success
// clears it, and that the object's own calls leave a caller's pending information alone.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/failure_cause.h"
#include "base/trace_log.h"
#include "base/utf8.h"
#include "com/com_object.h"
#include "extensions/kova_extensions.h"
#include "interface/kova_client.h"
#include "extensions/state_table.h"
#include "tests/extensions/extensions_probe.h"
#include "tests/support/message_window.h"
#include "tests/support/paths.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/trace_capture.h"

namespace {

const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// A 64-bit build reads the 64-bit and then the 32-bit view of the registry, and says so.
const std::wstring kSearchedViews = sizeof(void*) == 8 ? L" (64-bit and 32-bit views)" : L"";
// When the key opens in neither view, the cause names the view tried last, which is the 32-bit one
// in a 64-bit build.
const std::wstring kLastView = sizeof(void*) == 8 ? L" (32-bit view)" : L"";

// The error information on this thread, taken (as a client's GetErrorInfo takes it).
struct ThreadErrorInfo {
    bool present = false;
    std::wstring source;
    std::wstring description;
    GUID guid{};
};

// GetErrorInfo hands the object over and clears it from the thread, so a second call finds
// nothing. A test that checks several fields must therefore keep the returned copy.
ThreadErrorInfo TakeThreadErrorInfo() {
    ThreadErrorInfo taken;
    IErrorInfo* info = nullptr;
    // With nothing on the thread GetErrorInfo returns S_FALSE, which SUCCEEDED would accept, hence
    // the comparison with S_OK.
    if (::GetErrorInfo(0, &info) != S_OK || !info) return taken;
    taken.present = true;
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetSource(&text)) && text) taken.source = text;
    ::SysFreeString(text);
    // The source string has just been freed; without the reset, a GetDescription that fails
    // without writing to `text` would have it freed a second time.
    text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text) taken.description = text;
    ::SysFreeString(text);
    info->GetGUID(&taken.guid);
    info->Release();
    return taken;
}

// Leaves error information of the client's own on the thread.
void SetClientErrorInfo(const wchar_t* description) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(S_OK, ::CreateErrorInfo(&create));
    create->SetDescription(const_cast<LPOLESTR>(description));
    IErrorInfo* info = nullptr;
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    ::SetErrorInfo(0, info);
    // SetErrorInfo holds a reference of its own, so both local ones can go while the information
    // stays on the thread.
    info->Release();
    create->Release();
}

// Builds the start of every expected description, "NAME: meaning", from the product's own table.
// The row is used unchecked, so pass only codes that the table holds.
std::wstring Described(HRESULT code) {
    const kova::CodeInfo* row = kova::DescribeReturnCode(code);
    return std::wstring(row->name) + L": " + row->meaning;
}

// Gives each test a new object that has not been initialised and a thread without error
// information, and clears the thread again afterwards, so no description passes from one test to
// the next.
class ErrorReportingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, ComObject<CKovaExtensions>::CreateInstance(&object_));
        // This is the fixture's own reference, which TearDown gives back.
        object_->AddRef();
        ::SetErrorInfo(0, nullptr);
    }
    void TearDown() override {
        // Null when a test has made the final release itself and reset the pointer.
        if (object_) object_->Release();
        ::SetErrorInfo(0, nullptr);
    }
    IKovaExtensions* Client() { return object_; }

    ComObject<CKovaExtensions>* object_ = nullptr;
};

TEST_F(ErrorReportingTest, AFailedInitializeSaysWhyTheApplicationWasNotFound) {
    // Each case gets one check further than the one before: no key, a key without a matching name,
    // a matching name without a version, and a version that is refused. Version 2.0 is refused
    // here, while the launch test below gets past this check with 2.1.
    struct Case {
        const char* name;
        void (*install)(HKEY machine);
        std::wstring cause;
    } cases[] = {
        {"no Uninstall key", [](HKEY) {},
         L"RegOpenKeyExW(HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall" + kLastView +
             L") failed with error 2"},
        {"another program's entry only",
         [](HKEY machine) { SetRegistryString(machine, std::wstring(kUninstall) + L"\\Other", L"DisplayName", L"Other"); },
         L"no entry under HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall" + kSearchedViews +
             L" has the DisplayName \"Quimbel(R) Kova\" or \"Quimbel(R) Sendora\""},
        {"an entry without a version",
         [](HKEY machine) {
             SetRegistryString(machine, std::wstring(kUninstall) + L"\\Kova", L"DisplayName", L"Quimbel(R) Kova");
         },
         L"the Uninstall entry of the Kova application has no REG_DWORD VersionMajor"},
        {"version 2.0",
         [](HKEY machine) {
             SetRegistryString(machine, std::wstring(kUninstall) + L"\\Kova", L"DisplayName", L"Quimbel(R) Kova");
             SetRegistryDword(machine, std::wstring(kUninstall) + L"\\Kova", L"VersionMajor", 2);
             SetRegistryDword(machine, std::wstring(kUninstall) + L"\\Kova", L"VersionMinor", 0);
         },
         L"the installed Kova application is version 2.0"},
    };
    MessageWindow window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture and the sandbox are new for each case, so the line count below covers this
        // case's call alone and no entry is left from the case before.
        TraceCapture log;
        RegistrySandbox sandbox;
        c.install(sandbox.MachineRoot());

        // The version is checked before Initialize returns, so this failure is the return value
        // and leaves its description on the calling thread; no window message is involved.
        ASSERT_EQ(E_INVALID_KOVAVERSION, Client()->Initialize(window.HandleAsULong()));
        ThreadErrorInfo info = TakeThreadErrorInfo();
        ASSERT_TRUE(info.present);
        EXPECT_EQ(L"QuimbelKovaExtensions.KovaExtensions", info.source);
        EXPECT_TRUE(::IsEqualGUID(IID_IKovaExtensions, info.guid));
        // The cause follows the code's description in parentheses; the log line below carries the
        // same cause, but ends it with the code's name.
        EXPECT_EQ(Described(E_INVALID_KOVAVERSION) + L" (" + c.cause + L")", info.description);

        std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(1u, lines.size()) << log.Text();
        EXPECT_NE(std::string::npos, lines[0].find(" ERROR Initialize(0x")) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find(") failed: " + Utf8FromWide(c.cause) + " -> E_INVALID_KOVAVERSION"))
            << lines[0];
    }
}

// These failures come after Initialize has returned S_SUCCESS, so the caller learns of them only
// through the window message, with a reason code, and the cause goes to the log.
TEST_F(ErrorReportingTest, AFailedLaunchWritesTheReasonAndItsCause) {
    // The folder exists but is empty, so the launch gets as far as CreateProcessW, which fails
    // with error 2 because the file is not there.
    const std::wstring emptyFolder = UniqueTempPath(L"kova_no_application", L"");
    ASSERT_TRUE(::CreateDirectoryW(emptyFolder.c_str(), nullptr));
    const std::wstring entry = std::wstring(kUninstall) + L"\\Kova";
    // In the first case the name "Quimbel(R) Sendora" is enough for the version check, which
    // accepts either display name, but not for finding the program, which looks for "Quimbel(R)
    // Kova" alone. That is why Initialize succeeds and the start then fails.
    struct Case {
        const char* name;
        const wchar_t* displayName;
        std::wstring installLocation;  // empty: none
        ReasonCode reason;
        std::wstring cause;
    } cases[] = {
        {"only the long display name", L"Quimbel(R) Sendora", emptyFolder + L"\\", RC_KOVA_APP_NOT_FOUND,
         L"no entry under HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall" + kSearchedViews +
             L" has the DisplayName \"Quimbel(R) Kova\""},
        {"no install location", L"Quimbel(R) Kova", L"", RC_KOVA_APP_NOT_FOUND,
         L"the Uninstall entry named \"Quimbel(R) Kova\" has no InstallLocation"},
        {"a quotation mark in the install location", L"Quimbel(R) Kova", L"C:\\Kova\" /x\\", RC_KOVA_APP_NOT_FOUND,
         L"the InstallLocation \"C:\\Kova\" /x\\\" is not used: it contains a quotation mark"},
        {"a folder without the program", L"Quimbel(R) Kova", emptyFolder + L"\\", RC_KOVA_FAILED_TO_START,
         L"CreateProcessW(" + emptyFolder + L"\\KovaApp.exe) failed with error 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture log;
        RegistrySandbox sandbox;
        SetRegistryString(sandbox.MachineRoot(), entry, L"DisplayName", c.displayName);
        // Version 2.1 satisfies the check made inside Initialize, so what fails is the launch.
        SetRegistryDword(sandbox.MachineRoot(), entry, L"VersionMajor", 2);
        SetRegistryDword(sandbox.MachineRoot(), entry, L"VersionMinor", 1);
        // An empty location means that the value is not written at all, which is the case the
        // expected cause describes.
        if (!c.installLocation.empty()) {
            SetRegistryString(sandbox.MachineRoot(), entry, L"InstallLocation", c.installLocation);
        }
        MessageWindow window;
        // One object goes through all the cases, so a failed start must also leave it able to
        // initialise again.
        ASSERT_EQ(S_SUCCESS, Client()->Initialize(window.HandleAsULong()));
        // The call itself succeeded, so the thread must hold nothing, although the start is about
        // to fail.
        EXPECT_FALSE(TakeThreadErrorInfo().present);
        ASSERT_TRUE(window.WaitFor(WM_KOVA_INITIALIZATION_FAILED, 5000));
        EXPECT_EQ(static_cast<WPARAM>(c.reason), window.Last(WM_KOVA_INITIALIZATION_FAILED)->wParam);
        // The line end is part of the text looked for, so nothing may follow the reason's name.
        EXPECT_TRUE(log.Contains(" ERROR the initialisation failed: " + Utf8FromWide(c.cause) + " -> " +
                                 Utf8FromWide(kova::ReasonName(c.reason)) + "\r\n"))
            << log.Text();
    }
    ::RemoveDirectoryW(emptyFolder.c_str());
}

TEST_F(ErrorReportingTest, AFailureWithoutACauseDescribesTheCodeAlone) {
    // A cause noted by an earlier failure that nobody reported is not this call's.
    NoteFailureCause(L"left over from elsewhere");
    // Shutdown on an object that was never initialised gives no cause of its own. If the one noted
    // above were still pending, it would appear in parentheses after the description.
    ASSERT_EQ(E_NOT_INITIALIZED, Client()->Shutdown());
    ThreadErrorInfo info = TakeThreadErrorInfo();
    ASSERT_TRUE(info.present);
    EXPECT_EQ(Described(E_NOT_INITIALIZED), info.description);
}

// An argument that the method does not take is named, with its value and what is taken.
TEST_F(ErrorReportingTest, AnArgumentThatIsNotTakenIsNamedWithItsValue) {
    // Shared with the capability case, whose failing call must leave it null; this is checked
    // after the loop.
    BSTR value = nullptr;
    // The calls are kept as functions and made inside the loop, so each description is taken from
    // the thread before the next call can replace it. The object is never initialised here, so the
    // screen mode and connection cases also show that a bad argument is reported ahead of
    // E_NOT_INITIALIZED.
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT code;
        std::wstring cause;
    } const cases[] = {
        {"null out pointer", [&] { return Client()->GetAPIVersion(nullptr); }, E_INVALID_PARAMETER,
         L"bsVersionNumber is a null pointer: give the address of a BSTR variable (set to null) for the answer"},
        {"no window", [&] { return Client()->Initialize(0x1234); }, E_INVALID_PARAMETER,
         L"hCallbackWindow 0x00001234 is not a window: give a window that this process made (a message-only window will do)"},
        {"capability key", [&] {
             BSTR key = ::SysAllocString(L"Colour");
             // The result is kept so that the key can be freed before returning.
             HRESULT hr = Client()->GetHostCapability(key, &value);
             ::SysFreeString(key);
             return hr;
         },
         E_KEY_NOT_SUPPORTED, L"bsKey \"Colour\" is not a host capability: use KovaSupported or KovaVersion"},
        {"screen mode", [&] { return Client()->SetScreenMode(static_cast<SM>(7)); }, E_INVALID_PARAMETER,
         L"the screen mode 7 cannot be set: use Default (0), LocalOnly (1), Clone (2), Extended (3) or ExternalOnly (4)"},
        {"source resolution", [&] { return Client()->StartConnectionToAdapter(nullptr, 1024, 0, Default); }, E_INVALID_PARAMETER,
         L"nSrcScreenRes, the source screen resolution, is 1024: the component takes only 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.code, c.call());
        EXPECT_EQ(Described(c.code) + L" (" + c.cause + L")", TakeThreadErrorInfo().description);
    }
    EXPECT_EQ(nullptr, value);
}

TEST_F(ErrorReportingTest, ASuccessLeavesNoErrorInformation) {
    BSTR version = nullptr;
    // Leaves a description on the thread on purpose and does not take it, so that the success on
    // the next line has something to clear.
    ASSERT_EQ(E_INVALID_PARAMETER, Client()->GetAPIVersion(nullptr));
    ASSERT_EQ(S_SUCCESS, Client()->GetAPIVersion(&version));
    ::SysFreeString(version);
    EXPECT_FALSE(TakeThreadErrorInfo().present) << "the earlier failure's description is gone";

    // Nor a stale description that something else left on the thread.
    SetClientErrorInfo(L"an unrelated earlier failure");
    BSTR key = ::SysAllocString(L"KovaVersion");
    BSTR value = nullptr;
    // Keeps the answer independent of what is installed on the machine; with no application entry
    // the query still succeeds.
    RegistrySandbox sandbox;
    ASSERT_EQ(S_SUCCESS, Client()->GetHostCapability(key, &value));
    ::SysFreeString(value);
    ::SysFreeString(key);
    EXPECT_FALSE(TakeThreadErrorInfo().present);
}

// A client may release the object while it still means to read an earlier error. The Shutdown that
// runs inside the last Release fails, but no client called it, so it may neither replace that
// information nor be logged as a failed call.
TEST_F(ErrorReportingTest, TheFinalReleaseLeavesTheCallersErrorInformationAlone) {
    TraceCapture log;
    // Marked initialised without a session: the release runs Shutdown, whose SHUTDOWN fails.
    StateSnapshot ready;
    ready.life = Life::kReady;
    CKovaExtensionsProbe::SetState(*object_, ready);
    // Set after the probe and directly before the release, so only the release could disturb it.
    SetClientErrorInfo(L"the client's own");
    object_->Release();
    // The object is gone; without this TearDown would release it again.
    object_ = nullptr;
    ThreadErrorInfo info = TakeThreadErrorInfo();
    ASSERT_TRUE(info.present);
    EXPECT_EQ(L"the client's own", info.description);
    EXPECT_EQ(std::string::npos, log.Text().find("Shutdown() failed")) << log.Text();
}

TEST_F(ErrorReportingTest, TheAuthenticationInputIsNeverWrittenToTheLog) {
    // At debug level the check covers the detailed lines as well as the errors.
    TraceCapture log(L"debug");
    BSTR secret = ::SysAllocString(L"PIN-73519");
    EXPECT_EQ(E_NOT_IMPL, Client()->SupplyAuthenticationInput(secret));
    ::SysFreeString(secret);
    // The description is the code's alone, while the log line fills the place of the cause with
    // "the method is not implemented".
    EXPECT_EQ(Described(E_NOT_IMPL), TakeThreadErrorInfo().description);
    EXPECT_TRUE(log.Contains("SupplyAuthenticationInput((input withheld)) failed: the method is not implemented -> "
                             "E_NOT_IMPL"))
        << log.Text();
    // Looks for the digits alone, so a secret written only in part, without its "PIN-" prefix,
    // would be found too.
    EXPECT_FALSE(log.Contains("73519")) << log.Text();
}

TEST_F(ErrorReportingTest, ALogThatCannotBeWrittenChangesNoResult) {
    // The folder is never created, so the log file in it cannot be opened.
    const std::wstring missing = UniqueTempPath(L"kova_missing_folder", L"") + L"\\kova.log";
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", missing.c_str());
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG_LEVEL", L"debug");
    EXPECT_EQ(E_INVALID_PARAMETER, Client()->Initialize(0));  // Initialize reads the settings again
    // A search backwards from position 0 can only match at the start, so 0 means that the
    // description begins with this text. The rest of the cause is checked elsewhere.
    EXPECT_EQ(0u, TakeThreadErrorInfo().description.rfind(Described(E_INVALID_PARAMETER) + L" (hCallbackWindow 0x00000000 ", 0));
    BSTR version = nullptr;
    EXPECT_EQ(S_SUCCESS, Client()->GetAPIVersion(&version));
    EXPECT_STREQ(L"1.0", version);
    ::SysFreeString(version);
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", nullptr);
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG_LEVEL", nullptr);
    // Clearing the variables changes nothing until the settings are read again; without this the
    // missing path could stay in force for later tests.
    RefreshTraceSettings();
}

TEST_F(ErrorReportingTest, ChangedLogSettingsTakeEffectAtTheNextInitialize) {
    TraceCapture first;
    const std::wstring second = UniqueTempPath(L"kova_trace_second", L".log");
    ::SetEnvironmentVariableW(L"QUIMBEL_KOVA_LOG", second.c_str());
    // A line costs no reading of the settings: until Initialize, lines go where they went.
    EXPECT_EQ(E_INVALID_PARAMETER, Client()->GetAPIVersion(nullptr));
    EXPECT_TRUE(first.Contains("GetAPIVersion() failed: ")) << first.Text();
    // The call fails on its null window, but it has read the settings by then, so its own error
    // line already goes to the second file and not to the first.
    EXPECT_EQ(E_INVALID_PARAMETER, Client()->Initialize(0));
    EXPECT_FALSE(first.Contains("Initialize(")) << first.Text();
    EXPECT_NE(std::string::npos, ReadWholeFile(second).find("Initialize(0x00000000) failed: "));
    ::DeleteFileW(second.c_str());
}

TEST_F(ErrorReportingTest, ThroughIDispatchTheDescriptionReachesTheExceptionInformation) {
    // This program carries the class itself: the type library comes from the built DLL's file.
    KovaExtensionsTypeInfo().UseFileForTesting(KovaDllPath());

    IDispatch* dispatch = nullptr;
    ASSERT_EQ(S_OK, object_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)));
    // One failure without a cause and one with a cause, so that both forms of the description are
    // seen through Invoke.
    struct Case {
        DISPID member;  // Shutdown, Initialize
        UINT argumentCount;
        HRESULT expected;
        std::wstring cause;
    } cases[] = {{4, 0, kova::E_NOT_INITIALIZED, L""},
                 {3, 1, kova::E_INVALID_PARAMETER,
                  L" (hCallbackWindow 0x00000000 is not a window: give a window that this process made (a message-only "
                  L"window will do))"}};
    for (const Case& c : cases) {
        VARIANT argument;
        // A window handle of zero, for Initialize. Shutdown is called with a count of 0, so the
        // argument is ignored there although `params` points to it.
        argument.vt = VT_I4;
        argument.lVal = 0;
        DISPPARAMS params{&argument, nullptr, c.argumentCount, 0};
        EXCEPINFO exception{};
        UINT argumentError = 0;
        // Invoke answers every failing method with the same DISP_E_EXCEPTION; the method's own
        // code is in `scode`, and the texts that GetErrorInfo would give are in the exception's
        // strings, which the caller must free.
        EXPECT_EQ(DISP_E_EXCEPTION, dispatch->Invoke(c.member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                                     nullptr, &exception, &argumentError));
        EXPECT_EQ(c.expected, exception.scode);
        EXPECT_STREQ(L"QuimbelKovaExtensions.KovaExtensions", exception.bstrSource);
        // A missing description is compared as empty text, since a wide string cannot be built
        // from a null pointer.
        EXPECT_EQ(Described(c.expected) + c.cause, exception.bstrDescription ? exception.bstrDescription : L"");
        ::SysFreeString(exception.bstrSource);
        ::SysFreeString(exception.bstrDescription);
        ::SysFreeString(exception.bstrHelpFile);
    }
    dispatch->Release();
    // The type information is shared by the whole process, so the file chosen above must not stay
    // set for other tests.
    KovaExtensionsTypeInfo().UseFileForTesting(L"");
}

}  // namespace
