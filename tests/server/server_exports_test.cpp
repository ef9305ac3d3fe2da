// The DLL's five exports and its class object, called as COM and regsvr32 call them: the DLL is
// loaded into this process, and every registration goes into a registry sandbox of its own.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "QuimbelKovaLib.h"
#include "base/file_paths.h"
#include "base/unique_resource.h"
#include "com/com_ptr.h"
#include "tests/server/component_registry.h"
#include "tests/server/registry_dump.h"
#include "tests/support/paths.h"
#include "tests/support/registry_sandbox.h"

namespace {

using Lines = std::vector<std::wstring>;

// The DLL, loaded afresh (so with a fresh module: per-user mode off, no class object yet) and
// unloaded at the end.
class LoadedServer {
public:
    explicit LoadedServer(const std::wstring& file = KovaDllPath()) : module_(::LoadLibraryW(file.c_str())) {
        if (!module_.IsValid()) return;
        getClassObject = reinterpret_cast<decltype(getClassObject)>(Export("DllGetClassObject"));
        canUnloadNow = reinterpret_cast<decltype(canUnloadNow)>(Export("DllCanUnloadNow"));
        registerServer = reinterpret_cast<decltype(registerServer)>(Export("DllRegisterServer"));
        unregisterServer = reinterpret_cast<decltype(unregisterServer)>(Export("DllUnregisterServer"));
        install = reinterpret_cast<decltype(install)>(Export("DllInstall"));
        path_ = ModuleFilePath(module_.Get());
    }

    bool IsLoaded() const {
        return module_.IsValid() && getClassObject && canUnloadNow && registerServer && unregisterServer && install;
    }
    // The path that registration writes as the server.
    const std::wstring& Path() const { return path_; }

    ComPtr<IClassFactory> ClassObject() {
        ComPtr<IClassFactory> factory;
        getClassObject(CLSID_KovaExtensions, IID_IClassFactory, factory.ReceiveVoid());
        return factory;
    }

    HRESULT(WINAPI* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(WINAPI* canUnloadNow)() = nullptr;
    HRESULT(WINAPI* registerServer)() = nullptr;
    HRESULT(WINAPI* unregisterServer)() = nullptr;
    HRESULT(WINAPI* install)(BOOL, const wchar_t*) = nullptr;

private:
    void* Export(const char* name) { return reinterpret_cast<void*>(::GetProcAddress(module_.Get(), name)); }

    UniqueHmodule module_;
    std::wstring path_;
};

bool IsDllLoaded() { return ::GetModuleHandleW(KovaDllPath().c_str()) != nullptr; }

std::wstring TypeLibKey() { return L"TypeLib\\" + GuidText(LIBID_QuimbelKovaLib); }
std::wstring InterfaceKey() { return L"Interface\\" + GuidText(IID_IKovaExtensions); }

class ServerExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(IsDllLoaded()) << "an earlier test left the DLL loaded";
        sandbox_.RedirectCurrentUser();
        server_ = std::make_unique<LoadedServer>();
        ASSERT_TRUE(server_->IsLoaded());
    }
    void TearDown() override {
        server_.reset();
        EXPECT_FALSE(IsDllLoaded()) << "the DLL did not unload";
    }

    RegistrySandbox sandbox_;
    std::unique_ptr<LoadedServer> server_;
};

TEST_F(ServerExportsTest, RegistrationWritesBothScriptsAndTheTypeLibraryAndRemovalLeavesTheRoots) {
    CreateRegistryKey(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-1111-2222-3333-444444444444}", L"another class");
    CreateRegistryKey(HKEY_CLASSES_ROOT, L"AppID\\Another.DLL", L"another AppID");
    const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
    ASSERT_TRUE(::SetThreadLocale(german));

    ASSERT_EQ(S_OK, server_->registerServer());
    EXPECT_EQ(german, ::GetThreadLocale());
    EXPECT_EQ(ExpectedComponentEntries(L"", server_->Path()), ComponentEntries(HKEY_CLASSES_ROOT, L""));
    const std::wstring platformKey = TypeLibKey() + L"\\1.0\\409\\" + kTypeLibPlatform;
    EXPECT_EQ((Lines{platformKey, platformKey + L":=" + server_->Path()}),
              DumpRegistryTree(HKEY_CLASSES_ROOT, platformKey));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, InterfaceKey()));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID"));

    ASSERT_EQ(S_OK, server_->unregisterServer());
    EXPECT_EQ(german, ::GetThreadLocale());
    EXPECT_EQ(Lines{}, ComponentEntries(HKEY_CLASSES_ROOT, L""));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, TypeLibKey()));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, InterfaceKey()));
    EXPECT_EQ((Lines{L"CLSID", L"CLSID\\{00000000-1111-2222-3333-444444444444}",
                     L"CLSID\\{00000000-1111-2222-3333-444444444444}:=another class"}),
              DumpRegistryTree(HKEY_CLASSES_ROOT, L"CLSID"));
    EXPECT_EQ((Lines{L"AppID", L"AppID\\Another.DLL", L"AppID\\Another.DLL:=another AppID"}),
              DumpRegistryTree(HKEY_CLASSES_ROOT, L"AppID"));

    // Removing what is not there succeeds.
    EXPECT_EQ(S_OK, server_->unregisterServer());
    ::SetThreadLocale(LOCALE_USER_DEFAULT);
}

// The version key of the type library is shared with the other bitness's build, which
// registers its own platform key beside this build's: removal takes only this build's key while
// the other is there. (The other build's class key lives in the other registry view, which the
// sandbox does not have: tests/server/side_by_side_test.cpp covers it in a 64-bit prefix.)
TEST_F(ServerExportsTest, RemovalLeavesTheTypeLibraryOfTheOtherPlatform) {
    const std::wstring other = kTypeLibPlatform == std::wstring(L"win32") ? L"win64" : L"win32";
    const std::wstring version = TypeLibKey() + L"\\1.0";
    ASSERT_EQ(S_OK, server_->registerServer());
    CreateRegistryKey(HKEY_CLASSES_ROOT, version + L"\\409\\" + other, L"C:\\other\\QuimbelKovaExtensions.dll");
    const Lines before = DumpRegistryTree(HKEY_CLASSES_ROOT, TypeLibKey());

    ASSERT_EQ(S_OK, server_->unregisterServer());
    Lines expected;
    const std::wstring own = version + L"\\409\\" + kTypeLibPlatform;
    for (const std::wstring& line : before) {
        if (line.compare(0, own.size(), own) != 0) expected.push_back(line);
    }
    EXPECT_EQ(expected, DumpRegistryTree(HKEY_CLASSES_ROOT, TypeLibKey()));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, version + L"\\FLAGS"));
    EXPECT_EQ(Lines{}, ComponentEntries(HKEY_CLASSES_ROOT, L"")) << "no other build registers the class";

    // Once the other platform's key is gone, removal takes the whole library again.
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, (version + L"\\409\\" + other).c_str());
    ASSERT_EQ(S_OK, server_->registerServer());
    ASSERT_EQ(S_OK, server_->unregisterServer());
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, TypeLibKey()));
}

TEST_F(ServerExportsTest, RegistrationRewritesTheClassKeyWithWhateverItHeld) {
    const std::wstring classKey = L"CLSID\\" + GuidText(CLSID_KovaExtensions);
    CreateRegistryKey(HKEY_CLASSES_ROOT, classKey + L"\\Stale\\Deeper", L"stale");
    CreateRegistryKey(HKEY_CLASSES_ROOT, classKey + L"\\Programmable\\Junk");
    CreateRegistryKey(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"C:\\old\\QuimbelKovaExtensions.dll");
    SetRegistryString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    SetRegistryString(HKEY_CLASSES_ROOT, classKey, L"Extra", L"extra");

    ASSERT_EQ(S_OK, server_->registerServer());
    EXPECT_EQ(ExpectedComponentEntries(L"", server_->Path()), ComponentEntries(HKEY_CLASSES_ROOT, L""));
    EXPECT_EQ(S_OK, server_->unregisterServer());
}

TEST_F(ServerExportsTest, FailedRegistrationTakesBackItsScriptAndFailedInstallTakesBackEverything) {
    // A volatile CLSID key refuses the lasting class key: the class script fails half-way.
    CreateRegistryKey(HKEY_CLASSES_ROOT, L"CLSID", nullptr, true);
    const HRESULT refused = HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE);

    EXPECT_EQ(refused, server_->registerServer());
    const std::wstring appId = kAppIdText;
    EXPECT_EQ(SortRegistryLines({L"AppID\\" + appId, L"AppID\\" + appId + L":=QuimbelKovaExtensions",
                                 L"AppID\\QuimbelKovaExtensions.DLL", L"AppID\\QuimbelKovaExtensions.DLL:AppID=" + appId}),
              ComponentEntries(HKEY_CLASSES_ROOT, L""))
        << "the class script's ProgIDs are taken back, the AppID script's keys stay";
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, TypeLibKey()));

    EXPECT_EQ(refused, server_->install(TRUE, nullptr));
    EXPECT_EQ(Lines{}, ComponentEntries(HKEY_CLASSES_ROOT, L""));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"AppID"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, TypeLibKey()));
}

// Each case loads the DLL afresh, since "user" switches the module to per-user registration
// for as long as it stays loaded.
class InstallCommandLineTest : public ::testing::TestWithParam<std::pair<const wchar_t*, bool>> {};

TEST_P(InstallCommandLineTest, OnlyTheWholeWordUserRegistersForTheCurrentUser) {
    const wchar_t* commandLine = GetParam().first;
    const bool perUser = GetParam().second;
    ASSERT_FALSE(IsDllLoaded());
    RegistrySandbox sandbox;
    sandbox.RedirectCurrentUser();
    {
        LoadedServer server;
        ASSERT_TRUE(server.IsLoaded());
        const std::wstring userClasses = L"Software\\Classes\\";
        HKEY written = perUser ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT;
        HKEY untouched = perUser ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER;
        const std::wstring writtenPrefix = perUser ? userClasses : L"";
        const std::wstring untouchedPrefix = perUser ? L"" : userClasses;

        ASSERT_EQ(S_OK, server.install(TRUE, commandLine));
        EXPECT_EQ(ExpectedComponentEntries(writtenPrefix, server.Path()), ComponentEntries(written, writtenPrefix));
        EXPECT_EQ(Lines{}, ComponentEntries(untouched, untouchedPrefix));
        // Wine's RegisterTypeLibForUser registers machine-wide, so per user the library may be in
        // either place; on Windows it is under HKCU\Software\Classes.
        EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, TypeLibKey()) ||
                    RegistryKeyExists(HKEY_CURRENT_USER, userClasses + TypeLibKey()));
        if (!perUser) {
            EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, userClasses + TypeLibKey()));
        }

        // The mode holds for the plain exports too, for the rest of the DLL's life.
        ASSERT_EQ(S_OK, server.unregisterServer());
        EXPECT_EQ(Lines{}, ComponentEntries(written, writtenPrefix));
        ASSERT_EQ(S_OK, server.registerServer());
        EXPECT_EQ(ExpectedComponentEntries(writtenPrefix, server.Path()), ComponentEntries(written, writtenPrefix));

        EXPECT_EQ(S_OK, server.install(FALSE, commandLine));
        EXPECT_EQ(Lines{}, ComponentEntries(written, writtenPrefix));
        EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, TypeLibKey()));
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, userClasses + TypeLibKey()));
    }
    EXPECT_FALSE(IsDllLoaded());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, InstallCommandLineTest,
                         ::testing::Values(std::make_pair(L"user", true), std::make_pair(L"USER", true),
                                           std::make_pair(L"uSeR", true), std::make_pair(L"userx", false),
                                           std::make_pair(L"user ", false), std::make_pair(L"use", false),
                                           std::make_pair(L"", false),
                                           std::make_pair(static_cast<const wchar_t*>(nullptr), false)));

TEST_F(ServerExportsTest, ClassObjectIsCachedAndAnswersOnlyItsClass) {
    void* result = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, server_->getClassObject(IID_IKovaExtensions, IID_IClassFactory, &result));
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ(E_POINTER, server_->getClassObject(CLSID_KovaExtensions, IID_IClassFactory, nullptr));

    ComPtr<IClassFactory> first = server_->ClassObject();
    ComPtr<IClassFactory> second = server_->ClassObject();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Get(), second.Get());
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, server_->getClassObject(CLSID_KovaExtensions, IID_IUnknown, unknown.ReceiveVoid()));
    EXPECT_EQ(static_cast<IUnknown*>(first.Get()), unknown.Get());
    ComPtr<IDispatch> notThere;
    EXPECT_EQ(E_NOINTERFACE, server_->getClassObject(CLSID_KovaExtensions, IID_IDispatch, notThere.ReceiveVoid()));
    EXPECT_FALSE(notThere);

    EXPECT_EQ(E_POINTER, first->CreateInstance(nullptr, IID_IKovaExtensions, nullptr));
    ComPtr<IKovaExtensions> object;
    ASSERT_EQ(S_OK, first->CreateInstance(nullptr, IID_IKovaExtensions, object.ReceiveVoid()));
    BSTR version = nullptr;
    EXPECT_EQ(S_SUCCESS, object->GetAPIVersion(&version));
    EXPECT_STREQ(L"1.0", version);
    ::SysFreeString(version);
    ComPtr<IClassFactory> unsupported;
    EXPECT_EQ(E_NOINTERFACE, first->CreateInstance(nullptr, IID_IClassFactory, unsupported.ReceiveVoid()));
    EXPECT_FALSE(unsupported);
}

TEST_F(ServerExportsTest, ConcurrentFirstCallsShareOneClassObject) {
    std::vector<IClassFactory*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([this, &seen, i] {
            server_->getClassObject(CLSID_KovaExtensions, IID_IClassFactory, reinterpret_cast<void**>(&seen[i]));
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (IClassFactory* factory : seen) {
        EXPECT_EQ(seen[0], factory);
        if (factory) factory->Release();
    }
}

// An outer object that aggregates the component and counts its own references.
class Outer : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** result) override {
        if (iid == IID_IUnknown) {
            *result = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (inner) return inner->QueryInterface(iid, result);
        *result = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }

    IUnknown* inner = nullptr;
    ULONG references = 1;
};

TEST_F(ServerExportsTest, ClassCanBeAggregatedThroughItsIUnknownOnly) {
    ComPtr<IClassFactory> factory = server_->ClassObject();
    ASSERT_TRUE(factory);
    Outer outer;
    void* refused = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_IKovaExtensions, &refused));
    EXPECT_EQ(nullptr, refused);

    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
    EXPECT_EQ(1u, outer.references);
    factory.Reset();
    EXPECT_EQ(S_FALSE, server_->canUnloadNow());
    {
        // Interfaces of the inner object speak for the outer one.
        ComPtr<IKovaExtensions> extensions;
        ASSERT_EQ(S_OK, outer.QueryInterface(IID_IKovaExtensions, extensions.ReceiveVoid()));
        EXPECT_EQ(2u, outer.references);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(S_OK, extensions->QueryInterface(IID_IUnknown, identity.ReceiveVoid()));
        EXPECT_EQ(static_cast<IUnknown*>(&outer), identity.Get());
        ComPtr<ISupportErrorInfo> errorInfo;
        EXPECT_EQ(S_OK, extensions->QueryInterface(IID_ISupportErrorInfo, errorInfo.ReceiveVoid()));
        BSTR version = nullptr;
        EXPECT_EQ(S_SUCCESS, extensions->GetAPIVersion(&version));
        EXPECT_STREQ(L"1.0", version);
        ::SysFreeString(version);
    }
    EXPECT_EQ(1u, outer.references);
    EXPECT_EQ(0u, outer.inner->Release());
    outer.inner = nullptr;
    EXPECT_EQ(S_OK, server_->canUnloadNow());
}

TEST_F(ServerExportsTest, CanUnloadOnlyWithoutLiveObjectsHeldClassObjectsAndServerLocks) {
    EXPECT_EQ(S_OK, server_->canUnloadNow());
    ComPtr<IClassFactory> factory = server_->ClassObject();
    ASSERT_TRUE(factory);
    EXPECT_EQ(S_FALSE, server_->canUnloadNow()) << "a client's reference to the class object";

    ComPtr<IKovaExtensions> first, second;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IKovaExtensions, first.ReceiveVoid()));
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IKovaExtensions, second.ReceiveVoid()));
    factory.Reset();
    EXPECT_EQ(S_FALSE, server_->canUnloadNow());
    first.Reset();
    EXPECT_EQ(S_FALSE, server_->canUnloadNow());
    second.Reset();
    EXPECT_EQ(S_OK, server_->canUnloadNow()) << "the module's own cached class object does not count";

    struct Step {
        BOOL lock;
        HRESULT afterwards;  // with the class object released again
    } steps[] = {{TRUE, S_FALSE}, {TRUE, S_FALSE}, {FALSE, S_FALSE}, {FALSE, S_OK}};
    for (const Step& step : steps) {
        factory = server_->ClassObject();
        ASSERT_TRUE(factory);
        EXPECT_EQ(S_OK, factory->LockServer(step.lock));
        factory.Reset();
        EXPECT_EQ(step.afterwards, server_->canUnloadNow()) << "LockServer(" << step.lock << ")";
    }
}

TEST_F(ServerExportsTest, LateBindingTakesTheTypeLibraryFromTheDllsOwnFile) {
    ComPtr<IClassFactory> factory = server_->ClassObject();
    ASSERT_TRUE(factory);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IDispatch, dispatch.ReceiveVoid()));
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"GetAPIVersion")};
    DISPID id = 0;
    // Before any registration: the library is the file's own, not the registry's.
    ASSERT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(1, id);
    BSTR version = nullptr;
    VARIANT argument;
    argument.vt = VT_BYREF | VT_BSTR;
    argument.pbstrVal = &version;
    DISPPARAMS params{&argument, nullptr, 1, 0};
    EXPECT_EQ(S_OK, dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                                     nullptr));
    EXPECT_STREQ(L"1.0", version);
    ::SysFreeString(version);
    dispatch.Reset();
}

// Another copy of the DLL, registered (the installed one), beside the one loaded here (a stray
// copy: the SDK unpacked in Downloads). What the installed copy registered is all of it
// (the class, the ProgIDs, the AppID, the type library), machine-wide and per user.
class StrayCopyTest : public ServerExportsTest {
protected:
    void SetUp() override {
        ServerExportsTest::SetUp();
        folder_ = UniqueFolder();
        installed_ = folder_ + L"\\QuimbelKovaExtensions.dll";
        ASSERT_TRUE(::CopyFileW(server_->Path().c_str(), installed_.c_str(), TRUE));
    }
    void TearDown() override {
        ServerExportsTest::TearDown();
        ::DeleteFileW(installed_.c_str());
        ::RemoveDirectoryW(folder_.c_str());
    }
    static std::wstring UniqueFolder() {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        std::wstring folder = std::wstring(temp) + L"kova_installed_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                              std::to_wstring(::GetTickCount());
        ::CreateDirectoryW(folder.c_str(), nullptr);
        return folder;
    }
    // Everything of the component under `root` and `prefix`, the type library and interface too.
    static Lines Everything(HKEY root, const std::wstring& prefix) {
        Lines lines = ComponentEntries(root, prefix);
        for (const std::wstring& key : {TypeLibKey(), InterfaceKey()}) {
            for (const std::wstring& line : DumpRegistryTree(root, prefix + key)) lines.push_back(line);
        }
        return lines;
    }

    std::wstring folder_;
    std::wstring installed_;
};

TEST_F(StrayCopyTest, UnregisteringAStrayCopyLeavesTheInstalledCopysRegistration) {
    {
        LoadedServer installed(installed_);
        ASSERT_TRUE(installed.IsLoaded());
        ASSERT_EQ(S_OK, installed.registerServer());
    }
    const Lines before = Everything(HKEY_CLASSES_ROOT, L"");
    ASSERT_EQ(ExpectedComponentEntries(L"", installed_), ComponentEntries(HKEY_CLASSES_ROOT, L""));
    ASSERT_FALSE(DumpRegistryTree(HKEY_CLASSES_ROOT, TypeLibKey()).empty());

    EXPECT_EQ(S_OK, server_->unregisterServer()) << "nothing of its own to remove is no failure";
    EXPECT_EQ(before, Everything(HKEY_CLASSES_ROOT, L""));

    // The installed copy still removes its own.
    LoadedServer installed(installed_);
    ASSERT_EQ(S_OK, installed.unregisterServer());
    EXPECT_EQ(Lines{}, ComponentEntries(HKEY_CLASSES_ROOT, L""));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, TypeLibKey()));
}

TEST_F(StrayCopyTest, UnregisteringAStrayCopyPerUserLeavesTheInstalledCopysPerUserRegistration) {
    const std::wstring userClasses = L"Software\\Classes\\";
    {
        LoadedServer installed(installed_);
        ASSERT_EQ(S_OK, installed.install(TRUE, L"user"));
    }
    // Wine's RegisterTypeLibForUser writes machine-wide: the library is looked for in both.
    const Lines before = Everything(HKEY_CURRENT_USER, userClasses);
    const Lines machineBefore = Everything(HKEY_CLASSES_ROOT, L"");
    ASSERT_EQ(ExpectedComponentEntries(userClasses, installed_), ComponentEntries(HKEY_CURRENT_USER, userClasses));

    EXPECT_EQ(S_OK, server_->install(FALSE, L"user"));
    EXPECT_EQ(before, Everything(HKEY_CURRENT_USER, userClasses));
    EXPECT_EQ(machineBefore, Everything(HKEY_CLASSES_ROOT, L""));

    LoadedServer installed(installed_);
    ASSERT_EQ(S_OK, installed.install(FALSE, L"user"));
    EXPECT_EQ(Lines{}, ComponentEntries(HKEY_CURRENT_USER, userClasses));
}

}  // namespace
