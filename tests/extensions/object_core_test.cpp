// The object core as a client sees it: construction, GetAPIVersion, the two methods that need
// nothing else, and how messages reach the callback window.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "com/com_object.h"
#include "extensions/kova_extensions.h"
#include "tests/extensions/extensions_probe.h"
#include "tests/support/message_window.h"

namespace {

struct ObjectReleaser {
    void operator()(IUnknown* p) const { p->Release(); }
};

class ObjectCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, ComObject<CKovaExtensions>::CreateInstance(&object_));
        object_->AddRef();
    }
    void TearDown() override {
        if (object_) object_->Release();
    }
    ComObject<CKovaExtensions>* object_ = nullptr;
};

TEST_F(ObjectCoreTest, GetAPIVersionAnswersWithoutInitialisation) {
    EXPECT_EQ(E_INVALID_PARAMETER, object_->GetAPIVersion(nullptr));
    BSTR version = nullptr;
    ASSERT_EQ(S_SUCCESS, object_->GetAPIVersion(&version));
    EXPECT_STREQ(L"1.0", version);
    EXPECT_EQ(3u, ::SysStringLen(version));
    ::SysFreeString(version);
    EXPECT_EQ(0u, object_->State());
}

TEST_F(ObjectCoreTest, SupplyAuthenticationInputIsNotImplementedWhateverTheArgument) {
    BSTR key = ::SysAllocString(L"secret");
    EXPECT_EQ(E_NOT_IMPL, object_->SupplyAuthenticationInput(nullptr));
    EXPECT_EQ(E_NOT_IMPL, object_->SupplyAuthenticationInput(key));
    ::SysFreeString(key);
}

TEST_F(ObjectCoreTest, InterfaceSupportsErrorInfoOnlyForTheAutomationInterface) {
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(S_OK, object_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IKovaExtensions));
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
    support->Release();
}

TEST_F(ObjectCoreTest, QueryInterfaceAnswersItsFourInterfacesWithOneIdentity) {
    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, object_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    for (const IID* iid : {&IID_IDispatch, &IID_IKovaExtensions, &IID_ISupportErrorInfo}) {
        IUnknown* p = nullptr;
        ASSERT_EQ(S_OK, object_->QueryInterface(*iid, reinterpret_cast<void**>(&p)));
        IUnknown* again = nullptr;
        ASSERT_EQ(S_OK, p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)));
        EXPECT_EQ(identity, again);
        again->Release();
        p->Release();
    }
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(E_NOINTERFACE, object_->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&none)));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER, object_->QueryInterface(IID_IUnknown, nullptr));
    identity->Release();
}

TEST_F(ObjectCoreTest, LiveObjectsHoldTheModule) {
    LONG before = TheComModule().GetLockCount();
    ComObject<CKovaExtensions>* second = nullptr;
    ASSERT_EQ(S_OK, ComObject<CKovaExtensions>::CreateInstance(&second));
    second->AddRef();
    EXPECT_EQ(before + 1, TheComModule().GetLockCount());
    second->Release();
    EXPECT_EQ(before, TheComModule().GetLockCount());
}

TEST_F(ObjectCoreTest, NotifyClientAppliesTheChangeAndPostsInOrder) {
    MessageWindow window;
    CKovaExtensionsProbe::SetWindow(*object_, window.Handle());
    CKovaExtensionsProbe::Notify(*object_, WM_KOVA_INITIALIZED, RC_SUCCESS, 0, {0, ST_INITIALIZED | ST_SCANNING});
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED | ST_SCANNING), object_->State());
    CKovaExtensionsProbe::Notify(*object_, WM_KOVA_SCAN_COMPLETE, RC_SUCCESS, 3, {ST_SCANNING, 0});
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object_->State());
    CKovaExtensionsProbe::NotifyString(*object_, WM_KOVA_ADAPTER_DISCOVERED, ::SysAllocString(L"ADAPTER-0001-A"),
                                       kNoChange);

    ASSERT_TRUE(window.PumpUntil([&] { return window.Messages().size() == 3; }, 5000));
    EXPECT_EQ(static_cast<UINT>(WM_KOVA_INITIALIZED), window.Messages()[0].message);
    EXPECT_EQ(static_cast<UINT>(WM_KOVA_SCAN_COMPLETE), window.Messages()[1].message);
    EXPECT_EQ(3, window.Messages()[1].lParam);
    EXPECT_EQ(L"ADAPTER-0001-A", window.Messages()[2].text);

    CKovaExtensionsProbe::Notify(*object_, 0, 0, 0, kResetState);
    EXPECT_EQ(0u, object_->State());
}

TEST_F(ObjectCoreTest, NotifyClientWithoutAWindowStillChangesTheState) {
    MessageWindow window;
    HWND gone = window.Handle();
    window.Destroy();
    CKovaExtensionsProbe::SetWindow(*object_, gone);
    CKovaExtensionsProbe::Notify(*object_, WM_KOVA_INITIALIZED, RC_SUCCESS, 0, {0, ST_INITIALIZED});
    // The string of a message that is not posted is freed by the object (no receiver exists).
    CKovaExtensionsProbe::NotifyString(*object_, WM_KOVA_DISCONNECTED, ::SysAllocString(L"ADAPTER-0001-A"),
                                       {ST_CONNECTION_FLAGS, 0});
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object_->State());
    window.PumpFor(50);
    EXPECT_TRUE(window.Messages().empty());
    MSG msg;
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, 0x9000, 0x9008, PM_NOREMOVE));
    CKovaExtensionsProbe::Notify(*object_, 0, 0, 0, kResetState);
}

TEST(ReadinessTest, ReadyOnlyWhenInitialisedAndNotBusyStartingOrStopping) {
    struct Case {
        DWORD state;
        bool ready;
    } cases[] = {{0, false},
                 {ST_INITIALIZING, false},
                 {ST_INITIALIZED, true},
                 {ST_INITIALIZED | ST_SCANNING | ST_CONNECTING, true},
                 {ST_INITIALIZED | ST_CONNECTED, true},
                 {ST_INITIALIZED | ST_SHUTTING_DOWN, false},
                 {ST_INITIALIZED | ST_SHUTTING_DOWN | ST_DISCONNECTING, false}};
    for (const Case& c : cases) EXPECT_EQ(c.ready, IsReadyState(c.state)) << std::hex << c.state;
}

}  // namespace
