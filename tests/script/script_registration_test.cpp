// Registration of QuimbelKovaScript.dll as regsvr32 performs it (DllRegisterServer,
// DllUnregisterServer, DllInstall with "user"), into a registry sandbox of this process: its
// own ProgIDs, class key, AppID and type library, and nothing of them after removal.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuimbelKovaScriptLib.h"
#include "base/file_paths.h"
#include "base/unique_resource.h"
#include "tests/server/registry_dump.h"
#include "tests/support/paths.h"
#include "tests/support/registry_sandbox.h"

namespace {

using Lines = std::vector<std::wstring>;

const wchar_t kAppId[] = L"{832CA2D0-F9BD-4E30-B74B-5CA87707900A}";
const wchar_t kProgId[] = L"QuimbelKovaExtensions.ScriptSession.1";
const wchar_t kIndependentProgId[] = L"QuimbelKovaExtensions.ScriptSession";

// Braced registry form, 38 characters and a terminator, so 40 is enough. The buffer starts zeroed:
// if the call wrote nothing, the result would be an empty string.
std::wstring GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return text;
}

// Every key that the two scripts name, with all below them, under `prefix` of `root`.
Lines CompanionEntries(HKEY root, const std::wstring& prefix) {
    // `prefix` is either empty or ends in a backslash, since the key names are appended to it
    // directly. The type library's own key is not among these; TypeLibraryRegistered covers it.
    Lines lines;
    for (const std::wstring& key : {prefix + L"CLSID\\" + GuidText(CLSID_ScriptSession), prefix + kProgId,
                                    prefix + kIndependentProgId, prefix + L"AppID\\" + kAppId,
                                    prefix + L"AppID\\QuimbelKovaScript.DLL"}) {
        // The tests compare with an empty list after removal, so a key that does not exist has to
        // add no line here.
        Lines tree = DumpRegistryTree(root, key);
        lines.insert(lines.end(), tree.begin(), tree.end());
    }
    // Sorted as in ExpectedEntries, so that neither the order of the keys above nor that of
    // enumeration affects the comparison.
    return SortRegistryLines(std::move(lines));
}

// The full dump expected after registration: a bare path stands for a key, `path:=text` for its
// default value and `path:name=text` for a named one. With an empty prefix the first two lines are
// `QuimbelKovaExtensions.ScriptSession.1` and the same with `:=ScriptSession Class`. The lists are
// compared whole, so a surplus key or value fails as a missing one does.
Lines ExpectedEntries(const std::wstring& prefix, const std::wstring& module) {
    const std::wstring clsid = GuidText(CLSID_ScriptSession);
    const std::wstring classKey = prefix + L"CLSID\\" + clsid;
    const std::wstring progId = prefix + kProgId;
    const std::wstring independent = prefix + kIndependentProgId;
    const std::wstring appId = prefix + L"AppID\\" + kAppId;
    const std::wstring dllKey = prefix + L"AppID\\QuimbelKovaScript.DLL";
    return SortRegistryLines({
        progId, progId + L":=ScriptSession Class", progId + L"\\CLSID", progId + L"\\CLSID:=" + clsid,
        independent, independent + L":=ScriptSession Class", independent + L"\\CLSID",
        independent + L"\\CLSID:=" + clsid, independent + L"\\CurVer", independent + L"\\CurVer:=" + kProgId,
        classKey, classKey + L":=ScriptSession Class", classKey + L"\\ProgID", classKey + L"\\ProgID:=" + kProgId,
        classKey + L"\\VersionIndependentProgID", classKey + L"\\VersionIndependentProgID:=" + kIndependentProgId,
        classKey + L"\\Programmable", classKey + L"\\InprocServer32", classKey + L"\\InprocServer32:=" + module,
        classKey + L"\\InprocServer32:ThreadingModel=Both", classKey + L"\\TypeLib",
        classKey + L"\\TypeLib:=" + GuidText(LIBID_QuimbelKovaScriptLib),
        appId, appId + L":=QuimbelKovaScript", dllKey, dllKey + L":AppID=" + kAppId,
    });
}

// The DLL loaded afresh (per-user mode off) and freed at the end.
class LoadedCompanion {
public:
    LoadedCompanion() : module_(::LoadLibraryW(WinePathFromUnix(KOVA_SCRIPT_DLL_PATH).c_str())) {
        // Read back from the loaded module, because this is the text that InprocServer32 is
        // expected to hold; it stays empty when the load failed.
        if (module_.IsValid()) path_ = ModuleFilePath(module_.Get());
    }

    // To be checked before the calls below, which look their export up in the module and call it
    // at once.
    bool Loaded() const { return module_.IsValid(); }
    const std::wstring& Path() const { return path_; }
    HRESULT Register() { return Call<HRESULT(STDAPICALLTYPE*)()>("DllRegisterServer")(); }
    HRESULT Unregister() { return Call<HRESULT(STDAPICALLTYPE*)()>("DllUnregisterServer")(); }
    HRESULT Install(BOOL install, const wchar_t* commandLine) {
        return Call<HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR)>("DllInstall")(install, commandLine);
    }

private:
    // `Function` must repeat the export's exact signature and calling convention, as the cast
    // through `void*` leaves the compiler nothing to check.
    template <class Function>
    Function Call(const char* name) {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module_.Get(), name)));
    }

    UniqueHmodule module_;
    std::wstring path_;
};

// Asks OLE Automation for version 1.0 of the library. Only success matters; the path is freed
// unread, and SysFreeString accepts the null left by a failure.
bool TypeLibraryRegistered() {
    BSTR path = nullptr;
    HRESULT hr = ::QueryPathOfRegTypeLib(LIBID_QuimbelKovaScriptLib, 1, 0, LOCALE_NEUTRAL, &path);
    ::SysFreeString(path);
    return SUCCEEDED(hr);
}

TEST(ScriptRegistrationTest, MachineWideRegistrationWritesItsOwnKeysAndRemovalLeavesTheRoots) {
    // Declared before the companion, so it is in place before anything is registered and outlasts
    // the loaded DLL.
    RegistrySandbox sandbox;
    LoadedCompanion companion;
    ASSERT_TRUE(companion.Loaded());
    ASSERT_EQ(S_OK, companion.Register());
    EXPECT_EQ(ExpectedEntries(L"", companion.Path()), CompanionEntries(HKEY_CLASSES_ROOT, L""));
    EXPECT_TRUE(TypeLibraryRegistered());
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"QuimbelKovaExtensions.KovaExtensions"))
        << "the component's own entries are not the companion's to write";

    ASSERT_EQ(S_OK, companion.Unregister());
    EXPECT_EQ(Lines{}, CompanionEntries(HKEY_CLASSES_ROOT, L""));
    // The shared parents must survive: deleting CLSID or AppID whole would also satisfy the empty
    // comparison above.
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"AppID"));
    EXPECT_FALSE(TypeLibraryRegistered());
}

TEST(ScriptRegistrationTest, InstallWithUserWritesUnderTheCurrentUsersClassesOnly) {
    RegistrySandbox sandbox;
    // Has to precede Install, whose per-user entries go under HKEY_CURRENT_USER.
    sandbox.RedirectCurrentUser();
    LoadedCompanion companion;
    ASSERT_TRUE(companion.Loaded());
    const std::wstring userClasses = L"Software\\Classes\\";
    // Upper case here and lower case at removal: both spellings must select the per-user mode.
    ASSERT_EQ(S_OK, companion.Install(TRUE, L"USER"));
    EXPECT_EQ(ExpectedEntries(userClasses, companion.Path()), CompanionEntries(HKEY_CURRENT_USER, userClasses));
    // Shows that the per-user install did not also write the machine-wide entries.
    EXPECT_EQ(Lines{}, CompanionEntries(HKEY_CLASSES_ROOT, L""));
    ASSERT_EQ(S_OK, companion.Install(FALSE, L"user"));
    EXPECT_EQ(Lines{}, CompanionEntries(HKEY_CURRENT_USER, userClasses));
}

}  // namespace
