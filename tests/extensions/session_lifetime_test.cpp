// Releasing the object at any moment, from any thread: workers keep the object and the module
// alive until they end, and the last release (on whichever thread) ends the session.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/extensions/kova_session.h"
#include "tests/support/paths.h"

namespace {

TEST(SessionLifetimeTest, ReleasedWhileInitialisingTheInitWorkerEndsTheSession) {
    KovaSession session(std::string(kThreeAdapters) + "response_delay_ms.START=400\n");
    ASSERT_EQ(S_SUCCESS, session.Object().Initialize(session.Window().HandleAsULong()));
    session.ReleaseObject();
    // The worker posts its outcome, then gives up the last reference, which shuts down.
    ASSERT_TRUE(session.Window().WaitFor(WM_KOVA_INITIALIZED));
    ASSERT_TRUE(session.WaitForApplicationEnd());
    EXPECT_EQ(Words({"START", "SHUTDOWN"}), session.Words());
}

TEST(SessionLifetimeTest, ReleasedWhileScanningTheScanWorkerFinishesAndEndsTheSession) {
    KovaSession session(std::string(kThreeAdapters) + "notify_delay_ms=150\n");
    ASSERT_TRUE(session.Start());
    ASSERT_EQ(S_SUCCESS, session.Object().StartScanForAdapters());
    session.ReleaseObject();
    ASSERT_TRUE(session.WaitForApplicationEnd());
    ASSERT_EQ(1u, session.Window().Count(WM_KOVA_SCAN_COMPLETE));
    EXPECT_EQ(static_cast<WPARAM>(RC_SUCCESS), session.Window().Last(WM_KOVA_SCAN_COMPLETE)->wParam);
    EXPECT_EQ(3, session.Window().Last(WM_KOVA_SCAN_COMPLETE)->lParam);
    EXPECT_EQ(Words({"START", "SCAN", "SHUTDOWN"}), session.Words());
}

TEST(SessionLifetimeTest, ReleasedOnAnotherThreadWhileConnectedItDisconnectsAndShutsDown) {
    KovaSession session(kThreeAdapters);
    ASSERT_TRUE(session.Start());
    ASSERT_EQ(S_SUCCESS, session.Object().StartConnectionToAdapter(nullptr, 0, 0, Default));
    ASSERT_TRUE(session.Window().WaitFor(WM_KOVA_CONNECTED));
    std::thread releaser([&] { session.ReleaseObject(); });
    releaser.join();
    ASSERT_TRUE(session.WaitForApplicationEnd());
    EXPECT_EQ(Words({"START", "STATUS", "GETADAPTERLIST", "GETADAPTERINFO", "CONNECT", "DISCONNECT", "SHUTDOWN"}),
              session.Words());
    ASSERT_TRUE(session.Window().WaitFor(WM_KOVA_DISCONNECTED));
    EXPECT_EQ(static_cast<WPARAM>(RC_USER_DISCONNECTED), session.Window().Last(WM_KOVA_DISCONNECTED)->wParam);
}

// The class object of the built DLL, whose objects use the product's own time-outs.
TEST(SessionLifetimeTest, TheDllStaysLoadedUntilItsLastWorkerHasLeft) {
    // The session provides the installed application, the scenario and the window; its own
    // object stays unused.
    KovaSession session(std::string(kThreeAdapters) + "notify_delay_ms=300\n");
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

    MessageWindow& window = session.Window();
    ASSERT_EQ(S_SUCCESS, object->Initialize(window.HandleAsULong()));
    ASSERT_TRUE(window.WaitFor(WM_KOVA_INITIALIZED, 20000));
    ASSERT_EQ(S_SUCCESS, object->StartScanForAdapters());
    object->Release();
    ::FreeLibrary(dll);
    // The scan worker still runs the DLL's code.
    EXPECT_NE(nullptr, ::GetModuleHandleW(L"QuimbelKovaExtensions.dll"));

    bool unloaded = false;
    for (DWORD start = ::GetTickCount(); !unloaded && ::GetTickCount() - start < 20000;) {
        window.PumpFor(20);  // nothing else wakes the pump when the worker ends
        unloaded = ::GetModuleHandleW(L"QuimbelKovaExtensions.dll") == nullptr;
    }
    ASSERT_TRUE(unloaded);
    ASSERT_TRUE(session.WaitForApplicationEnd());
    EXPECT_EQ(1u, window.Count(WM_KOVA_SCAN_COMPLETE));
    EXPECT_EQ(3u, window.Count(WM_KOVA_ADAPTER_DISCOVERED));
    EXPECT_EQ(Words({"START", "SCAN", "SHUTDOWN"}), session.Words());
}

}  // namespace
