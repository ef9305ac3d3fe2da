// The object core as a client sees it: construction, GetAPIVersion, the two methods that need
// nothing else, and how messages reach the callback window.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <utility>

#include "com/com_object.h"
#include "extensions/kova_extensions.h"
#include "extensions/state_table.h"
#include "tests/extensions/extensions_probe.h"
#include "tests/support/message_window.h"

namespace {

struct ObjectReleaser {
    void operator()(IUnknown* p) const { p->Release(); }
};

// Each test gets an object of its own, and the fixture holds exactly one reference to it for the
// length of the test body.
class ObjectCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks the pointer for null before releasing.
        ASSERT_EQ(S_OK, ComObject<CKovaExtensions>::CreateInstance(&object_));
        // CreateInstance hands the object over without a reference for the caller, so this AddRef
        // is what the single Release in TearDown balances.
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
    // The wide string comparison stops at the first terminator; the BSTR's own length also proves
    // that nothing follows the three characters.
    EXPECT_EQ(3u, ::SysStringLen(version));
    ::SysFreeString(version);
    // Asking for the version must not start a session, so no state bit may be set afterwards.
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
    // The object does answer QueryInterface for IDispatch, yet rich error information is promised
    // for its own interface alone.
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
    support->Release();
}

TEST_F(ObjectCoreTest, QueryInterfaceAnswersItsFourInterfacesWithOneIdentity) {
    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, object_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    // COM identifies an object by its IUnknown pointer, so asking through whichever interface must
    // give the same address. Holding each one as IUnknown* works because every COM interface
    // begins with IUnknown's methods.
    for (const IID* iid : {&IID_IDispatch, &IID_IKovaExtensions, &IID_ISupportErrorInfo}) {
        IUnknown* p = nullptr;
        ASSERT_EQ(S_OK, object_->QueryInterface(*iid, reinterpret_cast<void**>(&p)));
        IUnknown* again = nullptr;
        ASSERT_EQ(S_OK, p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)));
        EXPECT_EQ(identity, again);
        again->Release();
        p->Release();
    }
    // Starts as a non-null value so that the null check below proves that a refused query clears
    // the output.
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(E_NOINTERFACE, object_->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&none)));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER, object_->QueryInterface(IID_IUnknown, nullptr));
    identity->Release();
}

TEST_F(ObjectCoreTest, LiveObjectsHoldTheModule) {
    // Counts are compared with this starting value because the fixture's own object already exists
    // and other holders may too.
    LONG before = TheComModule().GetLockCount();
    ComObject<CKovaExtensions>* second = nullptr;
    ASSERT_EQ(S_OK, ComObject<CKovaExtensions>::CreateInstance(&second));
    second->AddRef();
    EXPECT_EQ(before + 1, TheComModule().GetLockCount());
    // This drops the last reference, so the object is destroyed within the call and the count can
    // be checked at once.
    second->Release();
    EXPECT_EQ(before, TheComModule().GetLockCount());
}

// A scan as its events reach the state: accepted, a discovery from the reader, the worker's
// end. Each decision's posts reach the window in order, with the change made first.
TEST_F(ObjectCoreTest, DecisionsChangeTheStateThenPostInOrder) {
    // Places the object in the ready state directly, with no Initialize and no application; the
    // window handle in the snapshot is where its messages go.
    MessageWindow window;
    StateSnapshot ready;
    ready.life = Life::kReady;
    ready.window = window.Handle();
    CKovaExtensionsProbe::SetState(*object_, ready);

    // An empty ticket suits the accepting event, since the request begins there; the decision
    // returns the ticket that the scan's end must present below.
    RequestTicket none;
    Decision accepted = CKovaExtensionsProbe::Apply(*object_, StateEvent::kScanAccepted, none);
    ASSERT_TRUE(accepted.taken);
    // Checked before any message is pumped, so the state change cannot depend on the window having
    // received something.
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED | ST_SCANNING), object_->State());
    CKovaExtensions::OnChannelEvent(object_, NK_ADAPTER_DISCOVERED, L"ADAPTER-0001-A");
    EventInput ended;
    ended.succeeded = true;
    CKovaExtensionsProbe::Apply(*object_, StateEvent::kScanEnded, accepted.ticket, std::move(ended));
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object_->State());

    // Both posts wait in this thread's queue until the pump runs. Discovery was raised before the
    // scan's end, so it must be message 0 and the completion message 1, whose lParam of 1 reflects
    // the succeeded flag.
    ASSERT_TRUE(window.PumpUntil([&] { return window.Messages().size() == 2; }, 5000));
    EXPECT_EQ(static_cast<UINT>(WM_KOVA_ADAPTER_DISCOVERED), window.Messages()[0].message);
    EXPECT_EQ(L"ADAPTER-0001-A", window.Messages()[0].text);
    EXPECT_EQ(static_cast<UINT>(WM_KOVA_SCAN_COMPLETE), window.Messages()[1].message);
    EXPECT_EQ(1, window.Messages()[1].lParam);
    // The local window is destroyed before TearDown releases the object, so the state is emptied
    // first and no longer names that window.
    CKovaExtensionsProbe::SetState(*object_, StateSnapshot());
}

TEST_F(ObjectCoreTest, AWindowThatIsGoneGetsNothingAndTheStateStillChanges) {
    MessageWindow window;
    StateSnapshot connected;
    connected.life = Life::kReady;
    connected.window = window.Handle();
    connected.hasConnection = true;
    connected.connection.state = ConnectionState::kConnected;
    connected.connection.adapterId = L"ADAPTER-0001-A";
    CKovaExtensionsProbe::SetState(*object_, connected);
    // The snapshot copied the handle earlier, so the object now holds one that no longer names a
    // window.
    window.Destroy();
    // The string of a message that is not posted is freed by the object (no receiver exists).
    CKovaExtensions::OnChannelEvent(object_, NK_DISCONNECTED, nullptr);
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object_->State());
    MSG msg;
    // A null window handle makes the peek cover this thread's windows and also messages posted to
    // the thread itself, so a post that lost its target would show up here.
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, 0x9000, 0x9008, PM_NOREMOVE));
    CKovaExtensionsProbe::SetState(*object_, StateSnapshot());
}

}  // namespace
