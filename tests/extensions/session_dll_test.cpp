// The built DLL through its class object, whose objects use the product's own time-outs and
// pipe name: workers keep the module loaded until they have left it.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/extensions/stand_in_run.h"
#include "tests/support/paths.h"

namespace {

// The class object of the built DLL, whose objects use the product's own time-outs.
TEST(SessionLifetimeTest, TheDllStaysLoadedUntilItsLastWorkerHasLeft) {
    // The session provides the installed application, the scenario and the window; its own
    // object stays unused.
    StandInRun session(std::string(kThreeAdapters) + "response_delay_ms.START=400\n", SessionTestTimings(),
                        kKovaCommandPipeName);
    HMODULE dll = ::LoadLibraryW(KovaDllPath().c_str());
    ASSERT_NE(nullptr, dll);
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(::GetProcAddress(dll, "DllGetClassObject")));
    ASSERT_NE(nullptr, getClassObject);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, getClassObject(CLSID_KovaExtensions, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    IKovaExtensions* object = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IKovaExtensions, reinterpret_cast<void**>(&object)));
    factory->Release();

    // Released while initialising: the init worker goes on with the DLL's code, and once the
    // session has started it shuts the session down.
    MessageWindow& window = session.Window();
    ASSERT_EQ(S_SUCCESS, object->Initialize(window.HandleAsULong()));
    object->Release();
    ::FreeLibrary(dll);
    EXPECT_NE(nullptr, ::GetModuleHandleW(L"QuimbelKovaExtensions.dll"));

    bool unloaded = false;
    for (DWORD start = ::GetTickCount(); !unloaded && ::GetTickCount() - start < 20000;) {
        window.PumpFor(20);  // nothing else wakes the pump when the worker ends
        unloaded = ::GetModuleHandleW(L"QuimbelKovaExtensions.dll") == nullptr;
    }
    ASSERT_TRUE(unloaded);
    ASSERT_TRUE(session.WaitForApplicationEnd());
    EXPECT_EQ(1u, window.Count(WM_KOVA_INITIALIZED));
    EXPECT_EQ(Words({"START", "SHUTDOWN"}), session.Words());
}

}  // namespace
