// IKovaNotices against the stand-in: the notice of the application's end, which a client gets
// only when it asks, after every other message of the session and once the object is back at
// not initialised; and the event that says when nothing of the object can post any more.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unique_bstr.h"
#include "com/com_ptr.h"
#include "tests/extensions/stand_in_run.h"

namespace {

constexpr UINT kNotice = WM_APP + 0x42;

ComPtr<kova::IKovaNotices> NoticesOf(CKovaExtensions& object) {
    ComPtr<kova::IKovaNotices> notices;
    EXPECT_EQ(S_OK, static_cast<IKovaExtensions&>(object).QueryInterface(kova::IID_IKovaNotices, notices.ReceiveVoid()));
    return notices;
}

TEST(ApplicationEndNoticeTest, ComesLastOnceTheObjectIsResetAndInitializeOnReceiptStartsAgain) {
    struct Case {
        const char* what;
        const char* scenario;
        std::vector<UINT> before;  // after WM_KOVA_INITIALIZED, before the notice
    } cases[] = {
        {"idle", "", {}},
        {"connected", "", {WM_KOVA_CONNECTED, WM_KOVA_DISCONNECTED}},
        {"scanning", "notify_delay_ms=300\n", {WM_KOVA_ADAPTER_DISCOVERED, WM_KOVA_SCAN_COMPLETE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInRun session(std::string(kThreeAdapters) + c.scenario);
        CKovaExtensions& object = session.Object();
        MessageWindow& window = session.Window();
        window.AlsoRecord(kNotice);
        ASSERT_EQ(S_OK, NoticesOf(object)->SetApplicationEndedMessage(kNotice));
        ASSERT_TRUE(session.Start());
        if (c.before.size() == 2 && c.before[0] == WM_KOVA_CONNECTED) {
            UniqueBstr id(L"KOVA-7F3A-000001");
            ASSERT_EQ(S_SUCCESS, object.StartConnectionToAdapter(id.Get(), 0, 0, Default));
            ASSERT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
        } else if (!c.before.empty()) {
            ASSERT_EQ(S_SUCCESS, object.StartScanForAdapters());
            ASSERT_TRUE(window.WaitFor(WM_KOVA_ADAPTER_DISCOVERED));  // the others are 300 ms apart
        }
        session.RewriteScenario(kThreeAdapters);
        ASSERT_TRUE(session.TerminateApplication());
        ASSERT_TRUE(window.WaitFor(kNotice));
        EXPECT_EQ(S_SUCCESS, object.Initialize(window.HandleAsULong())) << "accepted on receipt";

        std::vector<UINT> expected = {WM_KOVA_INITIALIZED};
        expected.insert(expected.end(), c.before.begin(), c.before.end());
        expected.push_back(kNotice);
        EXPECT_EQ(expected, window.Sequence());
        EXPECT_EQ(0u, window.Last(kNotice)->wParam);
        EXPECT_EQ(0, window.Last(kNotice)->lParam);
        if (const PostedMessage* drop = window.Last(WM_KOVA_DISCONNECTED)) {
            EXPECT_EQ(static_cast<WPARAM>(RC_CONNECTION_DROPPED), drop->wParam);
        }
        if (const PostedMessage* scan = window.Last(WM_KOVA_SCAN_COMPLETE)) {
            EXPECT_EQ(static_cast<WPARAM>(RC_INTERNAL_ERROR), scan->wParam);
        }
        window.Clear();
        ASSERT_TRUE(window.WaitFor(WM_KOVA_INITIALIZED, 15000)) << "a new application and session";
    }
}

TEST(ApplicationEndNoticeTest, NoneWithoutAskingNorForShutdownAndOnlyMessagesOfTheClientsRange) {
    StandInRun session(kThreeAdapters);
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    window.AlsoRecord(kNotice);
    ComPtr<kova::IKovaNotices> notices = NoticesOf(object);
    struct Number {
        UINT message;
        HRESULT result;
    } numbers[] = {
        {WM_USER - 1, E_INVALIDARG},  {WM_USER, S_OK},         {0x8FFF, S_OK}, {0x9000, E_INVALIDARG},
        {0x9008, E_INVALIDARG},       {0x9009, S_OK},          {0xFFFF, S_OK}, {0x10000, E_INVALIDARG},
        {0, S_OK},
    };
    for (const Number& n : numbers) EXPECT_EQ(n.result, notices->SetApplicationEndedMessage(n.message)) << n.message;
    EXPECT_EQ(E_POINTER, notices->GetDestroyedEvent(nullptr));

    // Asked for: the client's own Shutdown is no end to tell of.
    ASSERT_EQ(S_OK, notices->SetApplicationEndedMessage(kNotice));
    ASSERT_TRUE(session.Start());
    EXPECT_EQ(S_SUCCESS, object.Shutdown());
    ASSERT_TRUE(session.WaitForApplicationEnd());

    // Not asked for (0 again): the end goes by without a notice.
    ASSERT_EQ(S_OK, notices->SetApplicationEndedMessage(0));
    window.Clear();
    ASSERT_TRUE(session.Start());
    ASSERT_TRUE(session.TerminateApplication());
    // Nothing is posted: the state is looked at every few milliseconds.
    for (DWORD start = ::GetTickCount(); object.State() != 0 && ::GetTickCount() - start < 5000;) window.PumpFor(5);
    ASSERT_EQ(0u, object.State());

    // Once the object has gone (its reader stopped, its last worker ended) nothing of it posts
    // any more: a notice of either session would be in the window by then.
    notices.Reset();
    session.ReleaseObject();
    ASSERT_TRUE(session.WaitForApplicationEnd());
    EXPECT_EQ((std::vector<UINT>{WM_KOVA_INITIALIZED}), window.Sequence());
}

// Released while a scan floods the window with discoveries: once the event is set, every
// message of the object is in the window's queue already, and nothing follows.
TEST(DestroyedEventTest, SetOnlyWhenNothingOfTheObjectCanPostAnyMore) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        StandInRun session("generate_adapters=2000\n");
        MessageWindow& window = session.Window();
        ASSERT_TRUE(session.Start());
        UniqueHandle destroyed;
        ASSERT_EQ(S_OK, NoticesOf(session.Object())->GetDestroyedEvent(destroyed.Receive()));
        ASSERT_EQ(S_SUCCESS, session.Object().StartScanForAdapters());
        ASSERT_TRUE(window.WaitFor(WM_KOVA_ADAPTER_DISCOVERED));
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(destroyed.Get(), 0));
        session.ReleaseObject();  // the scan worker may still hold the object
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(destroyed.Get(), 15000));
        window.PumpQueued();
        // A discovery that the reader posts while the closing ends the scan may come after the
        // scan's outcome (posts of different threads have no fixed order), but is in the queue.
        ASSERT_EQ(1u, window.Count(WM_KOVA_SCAN_COMPLETE));
        EXPECT_EQ(static_cast<LPARAM>(window.Count(WM_KOVA_ADAPTER_DISCOVERED)), window.Last(WM_KOVA_SCAN_COMPLETE)->lParam)
            << "every discovery counted was in the queue";
        const size_t messages = window.Messages().size();
        // Once the module is back to its locks before the object, no thread of the object runs:
        // anything it posted after the event would be in the queue then.
        ASSERT_TRUE(session.WaitForApplicationEnd());
        EXPECT_EQ(messages, window.Messages().size()) << "nothing posted after the event";
    }
}

}  // namespace
