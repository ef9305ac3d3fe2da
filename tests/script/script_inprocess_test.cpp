// The script session in this process, without registration: the arguments that scripts hand in,
// the event window and its queue under a burst of posts from several threads, and a session
// whose component cannot be created. The session is made in this process; the component is
// not registered here, so only the members that need no component run.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "QuimbelKovaScriptLib.h"
#include "com/com_object.h"
#include "com/com_ptr.h"
#include "kova_client.h"
#include "script/event_queue.h"
#include "script/event_window.h"
#include "script/script_arguments.h"
#include "script/script_errors.h"
#include "script/script_session.h"
#include "tests/script/recording_sink.h"

namespace {

// A VARIANT owned by the test.
struct TestVariant {
    VARIANT v;
    TestVariant() { ::VariantInit(&v); }
    // VariantClear frees the BSTR that Text stored in v; for a number, a null or an error code it
    // only sets the type back to VT_EMPTY, so one destructor serves each of the factories below.
    ~TestVariant() { ::VariantClear(&v); }
    static TestVariant Text(const wchar_t* text) {
        TestVariant t;
        t.v.vt = VT_BSTR;
        t.v.bstrVal = ::SysAllocString(text);
        return t;
    }
    static TestVariant Number(LONG number) {
        TestVariant t;
        t.v.vt = VT_I4;
        t.v.lVal = number;
        return t;
    }
    // Only for types that own no data, such as VT_NULL, VT_EMPTY and VT_ERROR: asked for VT_BSTR,
    // it would leave VariantClear to free a pointer that nobody set.
    static TestVariant Of(VARTYPE type) {
        TestVariant t;
        t.v.vt = type;
        if (type == VT_ERROR) t.v.scode = DISP_E_PARAMNOTFOUND;  // a missing optional argument
        return t;
    }
    // The source is marked VT_EMPTY, so that its destructor frees nothing and the BSTR has one
    // owner. Declaring this constructor also removes the implicit copy, which would have made two
    // owners; the vector of cases further down can therefore only move its elements.
    TestVariant(TestVariant&& other) noexcept : v(other.v) { other.v.vt = VT_EMPTY; }
};

// A script's variable handed by reference, as VBScript does.
VARIANT ByReference(VARIANT* target) {
    VARIANT reference;
    ::VariantInit(&reference);
    // The result borrows `target` and owns nothing: it needs no VariantClear, but it must not be
    // used after the variable it points to is gone.
    reference.vt = VT_BYREF | VT_VARIANT;
    reference.pvarVal = target;
    return reference;
}

std::wstring ErrorDescription() {
    IErrorInfo* info = nullptr;
    if (::GetErrorInfo(0, &info) != S_OK || !info) return L"<none>";
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::wstring description = text ? text : L"";
    ::SysFreeString(text);
    info->Release();
    return description;
}

// Besides the names of the enumeration, the table holds two aliases (INTERNAL for LocalOnly,
// external for ExternalOnly) and a number written as text: L"3" must give Extended, as the number
// 3 does.
TEST(ScriptArgumentsTest, ScreenModesByNameInAnyCaseOrByNumber) {
    struct Case {
        const wchar_t* name;
        SM mode;
    } cases[] = {{L"Default", Default},   {L"localonly", LocalOnly},       {L"INTERNAL", LocalOnly},
                 {L"Clone", Clone},       {L"extended", Extended},         {L"ExternalOnly", ExternalOnly},
                 {L"external", ExternalOnly}, {L"3", Extended}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
        // No row of the table expects Invalid, so a call that returns S_OK without writing the
        // mode fails the comparison.
        SM mode = Invalid;
        TestVariant value = TestVariant::Text(c.name);
        EXPECT_EQ(S_OK, ScreenModeArgument(value.v, L"Connect", &mode));
        EXPECT_EQ(c.mode, mode);
    }
    // 0 to 4 is the whole accepted range, and each number comes back unchanged as the mode. The
    // next test covers both edges: -1 and 5 are refused.
    for (LONG number : {0, 1, 2, 3, 4}) {
        SM mode = Invalid;
        TestVariant value = TestVariant::Number(number);
        EXPECT_EQ(S_OK, ScreenModeArgument(value.v, L"Connect", &mode));
        EXPECT_EQ(number, static_cast<LONG>(mode));
    }
    TestVariant held = TestVariant::Text(L"Clone");
    // The argument's own type is VT_BYREF | VT_VARIANT, so ScreenModeArgument has to follow the
    // pointer before it can see the text.
    VARIANT reference = ByReference(&held.v);
    SM mode = Invalid;
    EXPECT_EQ(S_OK, ScreenModeArgument(reference, L"Connect", &mode));
    EXPECT_EQ(Clone, mode);
}

// The message shows a refused text in quotes, a number bare, and a value that has no text of its
// own as "this value".
TEST(ScriptArgumentsTest, RefusedScreenModesRaiseInvalidParameterNamingTheValue) {
    struct Case {
        TestVariant value;
        const wchar_t* shown;
    };
    std::vector<Case> cases;
    cases.push_back({TestVariant::Text(L"Sideways"), L"\"Sideways\""});
    cases.push_back({TestVariant::Text(L"Invalid"), L"\"Invalid\""});
    // The trailing blank makes this an unknown name, so names are not trimmed; the quotes in the
    // message let the reader see the blank.
    cases.push_back({TestVariant::Text(L"Extended "), L"\"Extended \""});
    // An empty text is an error and does not stand for Default.
    cases.push_back({TestVariant::Text(L""), L"\"\""});
    cases.push_back({TestVariant::Number(5), L"5"});
    cases.push_back({TestVariant::Number(-1), L"-1"});
    cases.push_back({TestVariant::Of(VT_NULL), L"this value"});
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.shown, c.shown + wcslen(c.shown)));
        SM mode = Default;
        EXPECT_EQ(kova::E_INVALID_PARAMETER, ScreenModeArgument(c.value.v, L"Connect", &mode));
        std::wstring description = ErrorDescription();
        // A position of 0 means that the description starts with the name of the code; finding it
        // further on would not do.
        EXPECT_EQ(0u, description.find(L"E_INVALID_PARAMETER: "))
            << std::string(description.begin(), description.end());
        EXPECT_NE(std::wstring::npos, description.find(std::wstring(L"Connect: unknown screen mode ") + c.shown));
    }
}

TEST(ScriptArgumentsTest, TextsAcceptStringsAndNumbersAndRefuseNullEmptyAndMissing) {
    UniqueBstr text;
    TestVariant id = TestVariant::Text(L"KOVA-7F3A-000001");
    // The first case goes through a reference, so TextArgument is shown to follow it just as
    // ScreenModeArgument does.
    VARIANT reference = ByReference(&id.v);
    EXPECT_EQ(S_OK, TextArgument(reference, L"Disconnect", L"the adapter id", &text));
    EXPECT_EQ(L"KOVA-7F3A-000001", text.Text());
    TestVariant empty = TestVariant::Text(L"");
    // An empty string is a legal text. The two checks below tell it from a null BSTR, which has
    // length 0 too but is not a valid string.
    EXPECT_EQ(S_OK, TextArgument(empty.v, L"Connect", L"the adapter id", &text));
    EXPECT_TRUE(text.IsValid());
    EXPECT_EQ(0u, text.Length());
    TestVariant number = TestVariant::Number(42);
    EXPECT_EQ(S_OK, TextArgument(number.v, L"HostStatus", L"the key", &text));
    EXPECT_EQ(L"42", text.Text());

    // Three ways for a script to hand in no value: Null, a variable never assigned, and an
    // optional argument left out. None of them is turned into an empty text.
    for (VARTYPE type : {VT_NULL, VT_EMPTY, VT_ERROR}) {
        SCOPED_TRACE(type);
        TestVariant refused = TestVariant::Of(type);
        EXPECT_EQ(kova::E_INVALID_PARAMETER, TextArgument(refused.v, L"HostStatus", L"the key", &text));
        // The message is built from the two names passed to the call, so it tells the script's
        // author which member and which argument were wrong.
        EXPECT_NE(std::wstring::npos, ErrorDescription().find(L"HostStatus: the key is"));
    }
}

TEST(ScriptArgumentsTest, NumbersDefaultWhenMissing) {
    // Starts at a value that is neither the default nor an expected result, so the 0 below proves
    // that the default was written.
    LONG value = -7;
    TestVariant missing = TestVariant::Of(VT_ERROR);
    EXPECT_EQ(S_OK, NumberArgument(missing.v, L"Connect", L"the source resolution", 0, &value));
    EXPECT_EQ(0, value);
    TestVariant text = TestVariant::Text(L"12");
    EXPECT_EQ(S_OK, NumberArgument(text.v, L"Connect", L"the source resolution", 0, &value));
    EXPECT_EQ(12, value);
    // The default covers only a missing argument. Text that is there but is no number is refused
    // and does not fall back to 0, whereas L"12" above is converted to 12.
    TestVariant word = TestVariant::Text(L"wide");
    EXPECT_EQ(kova::E_INVALID_PARAMETER, NumberArgument(word.v, L"Connect", L"the source resolution", 0, &value));
}

// Stands in for the component's answer to ISupportErrorInfo (the one thing that the session
// asks of it besides the call): whether its error information is to be believed.
class ErrorInfoSupport : public ISupportErrorInfo {
public:
    explicit ErrorInfoSupport(bool supports) : supports_(supports) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** result) override {
        // Only these two interfaces are answered, so a test fails if the code under test starts to
        // depend on another one.
        if (iid == IID_IUnknown || iid == IID_ISupportErrorInfo) {
            *result = static_cast<ISupportErrorInfo*>(this);
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the object lives on the test's stack: no Release may delete
    // it, and its lifetime is the scope it is declared in.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // S_FALSE is a success code, so the code under test has to compare with S_OK; SUCCEEDED would
    // take both answers for yes.
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID) override { return supports_ ? S_OK : S_FALSE; }

private:
    bool supports_;
};

void SetThreadErrorDescription(const wchar_t* description) {
    ICreateErrorInfo* create = nullptr;
    // ASSERT_EQ leaves only this helper, not the test that calls it; the test then goes on and
    // fails when it compares the description.
    ASSERT_EQ(S_OK, ::CreateErrorInfo(&create));
    create->SetDescription(const_cast<LPOLESTR>(description));
    IErrorInfo* info = nullptr;
    // SetErrorInfo keeps a reference of its own for the thread, so both pointers obtained here are
    // released below.
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    ::SetErrorInfo(0, info);
    info->Release();
    create->Release();
}

// The rows fix how a text left on the thread is used. One that already starts with the name of the
// code replaces the table's text; another, such as "the pipe was closed", follows the table's text
// in brackets. With no text, or when the component does not vouch for it, the table's text stands
// alone.
TEST(ScriptErrorsTest, TheComponentsOwnDescriptionGivesTheCauseWhenItVouchesForIt) {
    const std::wstring table = L"E_NOT_INITIALIZED: the object is not initialised: call Initialize and wait for "
                               L"WM_KOVA_INITIALIZED first";
    struct Case {
        bool supports;
        const wchar_t* left;  // null: none on the thread
        std::wstring expected;
    } cases[] = {
        {true, nullptr, table},
        {true, L"E_NOT_INITIALIZED: the object is not initialised (Shutdown ended the session)",
         L"E_NOT_INITIALIZED: the object is not initialised (Shutdown ended the session)"},
        {true, L"the pipe was closed", table + L" (the pipe was closed)"},
        {false, L"a stale text of an unrelated failure", table},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.left ? std::string(c.left, c.left + wcslen(c.left)) : "none"));
        ErrorInfoSupport inner(c.supports);
        ::SetErrorInfo(0, nullptr);
        // The line before cleared the thread's error, so a row with null really has none and no
        // row sees the text of the row before it.
        if (c.left) SetThreadErrorDescription(c.left);
        // The code passes through unchanged; only the description is worked out from the
        // component's answer.
        EXPECT_EQ(kova::E_NOT_INITIALIZED, RaiseInnerFailure(&inner, IID_IDispatch, kova::E_NOT_INITIALIZED));
        EXPECT_EQ(c.expected, ErrorDescription());
    }
}

TEST(EventQueueTest, TakeWaitsForItsTimeOutAndWakesOnAPush) {
    EventQueue queue;
    SessionEvent event;
    // A time-out of 0 looks once and returns, so an empty queue answers false without waiting.
    EXPECT_FALSE(queue.Take(0, &event));
    ULONGLONG start = ::GetTickCount64();
    EXPECT_FALSE(queue.Take(200, &event));
    // 190 and not 200, because GetTickCount64 advances in steps of 10 to 16 ms and the measured
    // span can read a little short of the real wait.
    EXPECT_GE(::GetTickCount64() - start, 190u) << "a lower bound: the wait lasted its time-out";

    bool waited = false;
    std::thread pusher([&queue, &waited] {
        // Once the Take below waits (looked at every millisecond): the push is what wakes it.
        for (int i = 0; i < 10000 && !waited; ++i) {
            // The Take on the test's thread is the only possible waiter, so a count of 1 means
            // that it is blocked inside the queue.
            waited = queue.Waiting() == 1;
            if (!waited) ::Sleep(1);
        }
        SessionEvent pushed;
        pushed.message = 0x9000;
        // Pushed even if the loop ran out, since the Take has no time limit and the test would
        // otherwise hang; the check of `waited` at the end reports that case as a failure.
        queue.Push(std::move(pushed));
    });
    EXPECT_TRUE(queue.Take(-1, &event)) << "a negative time-out waits without limit";
    EXPECT_EQ(0x9000u, event.message);
    // The join comes before `waited` is read, which is why a plain bool is enough to carry the
    // result between the threads.
    pusher.join();
    EXPECT_TRUE(waited) << "the Take never waited";
}

// Posts `count` WM_KOVA_ADAPTER_DISCOVERED messages, each with an id string that passes to the
// window, numbered `first` upwards.
void PostDiscoveries(HWND window, int first, int count) {
    // The window has to stay alive until the loop ends: a post to a destroyed window fails as a
    // post to a full queue does, and the retry does not tell them apart. A refused string stays
    // with this loop, so the same one is posted again.
    for (int i = first; i < first + count; ++i) {
        BSTR id = ::SysAllocString(std::to_wstring(i).c_str());
        while (!::PostMessageW(window, 0x9002, 0, reinterpret_cast<LPARAM>(id))) ::Sleep(1);  // queue full: retry
    }
}

// The window's events straight into a queue, as a session without sinks hands them on.
class QueueTarget : public EventTarget {
public:
    explicit QueueTarget(EventQueue& queue) : queue_(queue) {}
    // The event is moved on, so its strings belong to the queue from here and are freed with it or
    // with the event that Take hands out.
    void Take(SessionEvent event) override { queue_.Push(std::move(event)); }

private:
    // Held by reference: the tests declare the queue before the target and the window, so that it
    // is destroyed after both.
    EventQueue& queue_;
};

TEST(EventWindowTest, ABurstFromTwoThreadsArrivesWholeAndInEachSendersOrder) {
    EventQueue queue;
    QueueTarget target(queue);
    EventWindow window(&target);
    ASSERT_EQ(S_OK, window.Start());
    const int kEach = 3000;
    std::thread a(PostDiscoveries, window.Handle(), 0, kEach);
    // The second range starts far above the first one's last number, 2999, so the number alone
    // tells which thread sent an event.
    std::thread b(PostDiscoveries, window.Handle(), 100000, kEach);
    a.join();
    b.join();
    // Windows keeps the order of one thread's posts but promises nothing between two threads,
    // hence one counter for each. The sequence 0, 100000, 1, 100001 passes; 0, 2 fails at the 2,
    // as the first counter expects 1.
    int nextA = 0, nextB = 100000;
    for (int i = 0; i < 2 * kEach; ++i) {
        SessionEvent event;
        // A failed Take has to end the test here, because the event would have no number in its id
        // for std::stoi to read.
        ASSERT_TRUE(queue.Take(10000, &event)) << "event " << i << " of " << 2 * kEach;
        ASSERT_EQ(0x9002u, event.message);
        int number = std::stoi(event.adapterId.Text());
        if (number < 100000) {
            ASSERT_EQ(nextA++, number);
        } else {
            ASSERT_EQ(nextB++, number);
        }
    }
    SessionEvent none;
    // All 6000 events are taken by now, so one more would be a duplicate.
    EXPECT_FALSE(queue.Take(50, &none));
}

TEST(EventWindowTest, StopTakesWhatIsStillPostedAndLaterPostsFail) {
    EventQueue queue;
    QueueTarget target(queue);
    EventWindow window(&target);
    ASSERT_EQ(S_OK, window.Start());
    HWND handle = window.Handle();
    PostDiscoveries(handle, 0, 500);
    // Without a handle there is no sender to wait for. The count is read right after the return,
    // with no further wait, so Stop must have handed all 500 events on by then.
    window.Stop(nullptr, 0);
    EXPECT_EQ(500u, queue.Count()) << "posted before the stop: every string is in the queue, none dropped";
    EXPECT_FALSE(::IsWindow(handle));
    BSTR late = ::SysAllocString(L"late");
    EXPECT_FALSE(::PostMessageW(handle, 0x9002, 0, reinterpret_cast<LPARAM>(late)));
    ::SysFreeString(late);  // refused, so still the sender's
    window.Stop(nullptr, 0);  // a second stop is harmless
}

// A stop while a sender floods the window, as the component's workers may post while the
// session is released: the window stays until the sender says it is gone, so every post that
// succeeds reaches the queue and the rest fail back to the sender. Counted over many stops.
TEST(EventWindowTest, AFloodWhileTheWindowStopsLosesNoStringAndLeaksNone) {
    const int kStops = 100;
    const int kPosts = 300;
    int made = 0, taken = 0, refused = 0;
    for (int round = 0; round < kStops; ++round) {
        EventQueue queue;
        QueueTarget target(queue);
        EventWindow window(&target);
        ASSERT_EQ(S_OK, window.Start());
        UniqueHandle gone(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        UniqueHandle started(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::atomic<int> posted{0}, failed{0};
        // The handle is read on this thread before Stop is called, so the sender never touches
        // `window` while it stops. The rest is captured by reference and stays valid because the
        // sender is joined within the round.
        std::thread sender([&, handle = window.Handle()] {
            for (int i = 0; i < kPosts; ++i) {
                BSTR id = ::SysAllocString(std::to_wstring(i).c_str());
                if (::PostMessageW(handle, 0x9002, 0, reinterpret_cast<LPARAM>(id))) {
                    ++posted;
                } else {
                    ::SysFreeString(id);  // refused: still the sender's
                    ++failed;
                }
                // Set after the eleventh post, so that Stop begins with messages already on their
                // way and up to 289 more to come.
                if (i == 10) ::SetEvent(started.Get());
            }
            ::SetEvent(gone.Get());  // after its last post, as the component's destruction
        });
        ::WaitForSingleObject(started.Get(), INFINITE);
        // The window must keep accepting posts until `gone` is set, for at most 10 seconds. Since
        // that happens after the sender's last post, no post should be refused.
        window.Stop(gone.Get(), 10000);  // while the sender still posts
        sender.join();
        made += kPosts;
        taken += static_cast<int>(queue.Count());
        refused += failed;
        // Compared after the join, when the sender's count is final: a string whose post succeeded
        // but that is not in the queue was lost.
        ASSERT_EQ(posted.load(), static_cast<int>(queue.Count())) << "round " << round << ": strings lost";
    }
    // With 100 rounds of 300 posts, 30000 strings are made, and all of them should have been
    // taken.
    EXPECT_EQ(made, taken + refused) << "every string taken by the queue or still the sender's";
    EXPECT_EQ(0, refused) << "the window outlived the sender's last post";
}

// A session made in this process, whose component is not registered here.
ComPtr<IScriptSession> NewSession() {
    ComPtr<IScriptSession> session;
    ComObject<CScriptSession>* object = nullptr;
    if (SUCCEEDED(ComObject<CScriptSession>::CreateInstance(&object))) {
        // This is the reference that the returned pointer owns; storing the raw pointer through
        // Receive adds none. If the creation fails, the pointer stays empty, which the tests check
        // first.
        object->AddRef();
        *session.Receive() = object;
    }
    return session;
}

// The cast holds only because NewSession hands out the object itself; a pointer to a proxy from
// another apartment must not be passed here.
HWND WindowOf(IScriptSession* session) { return static_cast<CScriptSession*>(session)->EventWindowHandle(); }

TEST(ScriptSessionInProcessTest, EventsCarryTheirMessageReasonAdapterAndCount) {
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    HWND window = WindowOf(session.Get());
    ::PostMessageW(window, 0x9002, 0, reinterpret_cast<LPARAM>(::SysAllocString(L"KOVA-7F3A-000001")));
    ::PostMessageW(window, 0x9003, 0, 1);
    ::PostMessageW(window, 0x9007, 5, reinterpret_cast<LPARAM>(::SysAllocString(L"KOVA-7F3A-000001")));
    ::PostMessageW(window, 0x9001, 7, 0);
    ::PostMessageW(window, WM_SCRIPT_APPLICATION_ENDED, 0, 0);
    // The rows follow the order of the posts. wParam carries the reason code: 5 comes out as
    // RC_CONNECTION_DROPPED. lParam depends on the message: for 0x9002 and 0x9007 it is a string
    // that the session takes over, for 0x9003 a plain number, so the 1 posted there becomes the
    // count.
    struct Expected {
        const wchar_t* name;
        LONG message;
        const wchar_t* reason;
        LONG reasonCode;
        const wchar_t* adapterId;
        LONG count;
    } expected[] = {
        {L"AdapterDiscovered", 0x9002, L"RC_SUCCESS", 0, L"KOVA-7F3A-000001", 0},
        {L"ScanComplete", 0x9003, L"RC_SUCCESS", 0, L"", 1},
        {L"Disconnected", 0x9007, L"RC_CONNECTION_DROPPED", 5, L"KOVA-7F3A-000001", 0},
        {L"InitializationFailed", 0x9001, L"RC_KOVA_FAILED_TO_START", 7, L"", 0},
        {L"ApplicationEnded", 0, L"", 0, L"", 0},  // no message of the component, no reason
    };
    for (const Expected& e : expected) {
        ComPtr<IDispatch> dispatch;
        ASSERT_EQ(S_OK, session->WaitForEvent(5000, dispatch.Receive()));
        ASSERT_TRUE(dispatch);
        ComPtr<IScriptEvent> event;
        ASSERT_EQ(S_OK, dispatch->QueryInterface(IID_IScriptEvent, event.ReceiveVoid()));
        UniqueBstr name, reason, adapterId;
        // The reason code and the count start at -1 because 0 is an expected value for both, and a
        // getter that wrote nothing would otherwise pass.
        LONG message = 0, reasonCode = -1, count = -1;
        EXPECT_EQ(S_OK, event->get_Name(name.Receive()));
        EXPECT_EQ(S_OK, event->get_Message(&message));
        EXPECT_EQ(S_OK, event->get_Reason(reason.Receive()));
        EXPECT_EQ(S_OK, event->get_ReasonCode(&reasonCode));
        EXPECT_EQ(S_OK, event->get_AdapterId(adapterId.Receive()));
        EXPECT_EQ(S_OK, event->get_Count(&count));
        EXPECT_EQ(e.name, name.Text());
        EXPECT_EQ(e.message, message);
        EXPECT_EQ(e.reason, reason.Text());
        EXPECT_EQ(e.reasonCode, reasonCode);
        EXPECT_EQ(e.adapterId, adapterId.Text());
        EXPECT_EQ(e.count, count);
    }
    LONG pending = -1;
    EXPECT_EQ(S_OK, session->get_PendingEvents(&pending));
    // Five posts and five events taken: a message that produced a second event would still be
    // counted here.
    EXPECT_EQ(0, pending);
}

TEST(ScriptSessionInProcessTest, ClearEventsEmptiesTheQueueAndReleaseWithEventsQueuedIsClean) {
    for (int round = 0; round < 20; ++round) {
        ComPtr<IScriptSession> session = NewSession();
        ASSERT_TRUE(session);
        PostDiscoveries(WindowOf(session.Get()), 0, 200);
        LONG pending = 0;
        // Posted messages reach the queue some time after the post, so this looks up to 500 times,
        // 5 ms apart, and goes on as soon as all 200 are there.
        for (int i = 0; i < 500 && pending < 200; ++i) {
            session->get_PendingEvents(&pending);
            if (pending < 200) ::Sleep(5);
        }
        ASSERT_EQ(200, pending);
        // Even rounds release the session while 50 new messages may be at any stage between post
        // and queue; odd rounds release it with 200 events settled in the queue.
        if (round % 2 == 0) {
            EXPECT_EQ(S_OK, session->ClearEvents());
            session->get_PendingEvents(&pending);
            EXPECT_EQ(0, pending);
            PostDiscoveries(WindowOf(session.Get()), 0, 50);  // some still on their way at the release
        }
        session.Reset();  // events queued, strings owned by the queue: all freed here
    }
}

TEST(ScriptSessionInProcessTest, WaitersOnSeveralThreadsTakeEveryEventExactlyOnce) {
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    const int kEvents = 2000;
    std::vector<int> seen(kEvents, 0);
    std::vector<std::thread> waiters;
    // One list for each waiter, so that they need no lock; the lists are read only after the
    // joins.
    std::vector<std::vector<int>> taken(3);
    for (int w = 0; w < 3; ++w) {
        waiters.emplace_back([&, w] {
            ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // "Both": called from the MTA too
            for (;;) {
                ComPtr<IDispatch> dispatch;
                // An elapsed wait is no failure but gives S_OK with a null object, so both have to
                // be tested. A waiter ends once 2 seconds pass without an event for it.
                if (FAILED(session->WaitForEvent(2000, dispatch.Receive())) || !dispatch) break;
                ComPtr<IScriptEvent> event;
                dispatch->QueryInterface(IID_IScriptEvent, event.ReceiveVoid());
                UniqueBstr id;
                event->get_AdapterId(id.Receive());
                taken[w].push_back(std::stoi(id.Text()));
            }
            ::CoUninitialize();
        });
    }
    PostDiscoveries(WindowOf(session.Get()), 0, kEvents);
    for (std::thread& waiter : waiters) waiter.join();
    for (const std::vector<int>& numbers : taken) {
        for (size_t i = 0; i < numbers.size(); ++i) {
            ++seen[numbers[i]];
            if (i > 0) {
                // The numbers a waiter gets may have gaps, as the others take events in between:
                // 0, 3, 4 is fine while 1 and 2 are elsewhere, but 3 before 0 is not.
                EXPECT_LT(numbers[i - 1], numbers[i]) << "each waiter sees the queue's order";
            }
        }
    }
    // A count of 0 is a lost event, a count of 2 one that was handed to two waiters.
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(1, seen[i]) << "event " << i;
}

TEST(ScriptSessionInProcessTest, WithoutTheComponentEveryMemberRaisesWhyAndEventsStillWork) {
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    UniqueBstr version;
    // The code from the failed creation reaches the script unchanged, and the description names
    // the class that could not be created.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, session->get_ApiVersion(version.Receive()));
    std::wstring description = ErrorDescription();
    EXPECT_NE(std::wstring::npos, description.find(L"QuimbelKovaExtensions.KovaExtensions cannot be created"))
        << std::string(description.begin(), description.end());
    LONG result = -1;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, session->Initialize(&result));

    // Arguments are judged before the component is needed.
    TestVariant key = TestVariant::Of(VT_NULL);
    UniqueBstr value;
    // With the component missing as well, this code and not REGDB_E_CLASSNOTREG shows which of the
    // two checks runs first.
    EXPECT_EQ(kova::E_INVALID_PARAMETER, session->HostStatus(key.v, value.Receive()));

    ComPtr<IDispatch> none;
    EXPECT_EQ(S_OK, session->WaitForEvent(0, none.Receive()));
    EXPECT_FALSE(none);
    IErrorInfo* info = reinterpret_cast<IErrorInfo*>(1);
    // The failed HostStatus above left its error on the thread and nobody has read it since, so
    // S_FALSE here shows that WaitForEvent cleared it. The odd start value of `info` is never
    // followed.
    EXPECT_EQ(S_FALSE, ::GetErrorInfo(0, &info)) << "a member that succeeds leaves no error information";
}

// ---- Events to sinks. The messages are posted to the session's window as the component
// posts them; the sinks are called from this thread's message loop (this test thread is a
// single-threaded apartment).

void PostSessionMessages(HWND window) {
    ::PostMessageW(window, 0x9000, 0, 0);
    ::PostMessageW(window, 0x9002, 0, reinterpret_cast<LPARAM>(::SysAllocString(L"KOVA-7F3A-000001")));
    ::PostMessageW(window, 0x9003, 0, 1);
    ::PostMessageW(window, 0x9006, 0, 0);
    ::PostMessageW(window, 0x9007, 4, reinterpret_cast<LPARAM>(::SysAllocString(L"KOVA-7F3A-000001")));
    ::PostMessageW(window, WM_SCRIPT_APPLICATION_ENDED, 0, 0);
}

// The names in the order in which PostSessionMessages posts their messages; the two have to be
// changed together, along with the counts of 6 in the tests.
const std::vector<std::wstring> kSessionEvents = {L"Initialized", L"AdapterDiscovered", L"ScanComplete",
                                                  L"Connected",   L"Disconnected",      L"ApplicationEnded"};

TEST(ScriptSessionEventsTest, EverySinkGetsEveryEventInOrderOnTheCreatingThreadAndTheQueueNone) {
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    RecordingSink first, second;
    ASSERT_NE(0u, AdviseSink(session.Get(), &first));
    ASSERT_NE(0u, AdviseSink(session.Get(), &second));
    std::thread poster(PostSessionMessages, WindowOf(session.Get()));  // as the component's threads
    poster.join();
    // The calls to the sinks need this thread's message loop, so the test must pump while it
    // waits; a plain sleep would let no event through.
    ASSERT_TRUE(PumpMessagesUntil([&] { return first.CallCount() == 6 && second.CallCount() == 6; }));
    EXPECT_EQ(kSessionEvents, first.Names());
    EXPECT_EQ(kSessionEvents, second.Names());
    // The numbers belong to the six names of kSessionEvents by position, for example 3 to
    // AdapterDiscovered and 8 to Disconnected. They have gaps because not every event of the
    // interface is posted here.
    const std::vector<DISPID> dispids = {1, 3, 4, 7, 8, 10};
    std::vector<SinkCall> calls = first.Calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(dispids[i], calls[i].dispid) << i;
        EXPECT_EQ(::GetCurrentThreadId(), calls[i].thread) << "called on the thread that created the session";
    }
    EXPECT_EQ(L"KOVA-7F3A-000001", calls[1].adapterId);
    EXPECT_EQ(1, calls[2].count);
    EXPECT_EQ(L"RC_USER_DISCONNECTED", calls[4].reason);
    LONG pending = -1;
    session->get_PendingEvents(&pending);
    EXPECT_EQ(0, pending) << "with sinks advised, events go to the sinks only";
}

TEST(ScriptSessionEventsTest, UnadviseStopsDeliveryAndTheQueueServesAgain) {
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    RecordingSink kept, dropped;
    const DWORD keptCookie = AdviseSink(session.Get(), &kept);
    const DWORD droppedCookie = AdviseSink(session.Get(), &dropped);
    ASSERT_TRUE(keptCookie && droppedCookie);
    EXPECT_NE(keptCookie, droppedCookie);

    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, session->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid()));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID_IScriptSessionEvents, point.Receive()));
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(S_OK, point->EnumConnections(connections.Receive()));
    CONNECTDATA listed[3] = {};
    ULONG fetched = 0;
    // Three are asked for and two exist: S_FALSE means fewer than asked, and the two delivered
    // entries are valid, in the order of their Advise calls.
    EXPECT_EQ(S_FALSE, connections->Next(3, listed, &fetched));
    ASSERT_EQ(2u, fetched);
    EXPECT_EQ(keptCookie, listed[0].dwCookie);
    EXPECT_EQ(droppedCookie, listed[1].dwCookie);
    // Next gives a reference with each entry. Without these releases the count of the dropped sink
    // could not fall to 0 below.
    for (ULONG i = 0; i < fetched; ++i) listed[i].pUnk->Release();
    connections.Reset();  // it holds the sinks it lists

    EXPECT_EQ(S_OK, UnadviseSink(session.Get(), droppedCookie));
    // A cookie is good for one Unadvise; the second try must be refused and must not touch the
    // sink that remains.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, UnadviseSink(session.Get(), droppedCookie));
    EXPECT_EQ(0u, dropped.References()) << "an unadvised sink is let go";
    ::PostMessageW(WindowOf(session.Get()), 0x9000, 0, 0);
    ASSERT_TRUE(PumpMessagesUntil([&] { return kept.CallCount() == 1; }));
    EXPECT_EQ(0u, dropped.CallCount());

    // With the last sink gone, the next event goes to the queue again, where WaitForEvent finds
    // it.
    EXPECT_EQ(S_OK, UnadviseSink(session.Get(), keptCookie));
    ::PostMessageW(WindowOf(session.Get()), 0x9003, 0, 0);
    ComPtr<IDispatch> queued;
    ASSERT_EQ(S_OK, session->WaitForEvent(5000, queued.Receive()));
    EXPECT_TRUE(queued) << "without sinks, the queue has it";
    EXPECT_EQ(1u, kept.CallCount());
}

TEST(ScriptSessionEventsTest, ASinkThatFailsOrHasGoneDoesNotStopTheOthers) {
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    RecordingSink failing([](const SinkCall&) { return DISP_E_EXCEPTION; });
    RecordingSink gone([](const SinkCall&) { return RPC_E_DISCONNECTED; });  // a proxy whose object went
    RecordingSink working;
    // The two failing sinks are advised before the working one, so a failure that ended the round
    // would keep the events from it.
    for (RecordingSink* sink : {&failing, &gone, &working}) ASSERT_NE(0u, AdviseSink(session.Get(), sink));
    PostSessionMessages(WindowOf(session.Get()));
    ASSERT_TRUE(PumpMessagesUntil([&] { return working.CallCount() == 6; }));
    EXPECT_EQ(kSessionEvents, working.Names());
    // A sink that fails is still called for each later event, even after RPC_E_DISCONNECTED; the
    // session does not drop it by itself. The sink records a call before its handler runs, so
    // failed calls count as well.
    EXPECT_EQ(6u, failing.CallCount());
    EXPECT_EQ(6u, gone.CallCount());
}

TEST(ScriptSessionEventsTest, ASinkMayCallTheSessionAndLetItGoFromItsHandler) {
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    // A plain pointer without a reference of its own: after the smart pointer lets go below, the
    // handler's Release is the one that ends the session.
    IScriptSession* raw = session.Get();
    HWND window = WindowOf(raw);
    LONG pendingInside = -1;
    RecordingSink sink([&](const SinkCall& call) {
        raw->get_PendingEvents(&pendingInside);  // re-entry: the session answers from the handler
        // ScanComplete is the third of six events, so three messages are still to come when the
        // session goes. The pending count is read before this line because `raw` may not be used
        // after it.
        if (call.name == L"ScanComplete") raw->Release();  // the client's last reference
        return S_OK;
    });
    ASSERT_NE(0u, AdviseSink(raw, &sink));
    (void)session.Release();  // handed to the handler
    PostSessionMessages(window);
    // No pointer to the session is left to ask, so the end of its window is the sign that it has
    // been torn down.
    ASSERT_TRUE(PumpMessagesUntil([&] { return !::IsWindow(window); }));
    EXPECT_EQ(0, pendingInside);
    EXPECT_EQ((std::vector<std::wstring>{L"Initialized", L"AdapterDiscovered", L"ScanComplete"}), sink.Names())
        << "nothing after the session's release";
    EXPECT_EQ(0u, sink.References()) << "the released session let its sink go";
    // Pumps for another 100 ms with a condition that never holds, to give a late call the chance
    // to show up before the count is checked again.
    PumpMessagesUntil([] { return false; }, 100);
    EXPECT_EQ(3u, sink.CallCount());
}

TEST(ScriptSessionEventsTest, ReleaseWithSinksAdvisedAndEventsOnTheirWayReleasesTheSinks) {
    for (int round = 0; round < 10; ++round) {
        ComPtr<IScriptSession> session = NewSession();
        ASSERT_TRUE(session);
        RecordingSink first, second;
        ASSERT_NE(0u, AdviseSink(session.Get(), &first));
        ASSERT_NE(0u, AdviseSink(session.Get(), &second));
        PostDiscoveries(WindowOf(session.Get()), 0, 50);
        // Odd rounds wait for the first delivery, so the release falls into the middle of the
        // burst; even rounds release before this thread has pumped at all.
        if (round % 2 == 1) PumpMessagesUntil([&] { return first.CallCount() > 0; });
        session.Reset();  // events delivered, waiting for this thread, and still posted
        // Checked right after the release and before any pumping: the session must let its sinks
        // go at once, without relying on this thread's message loop.
        EXPECT_EQ(0u, first.References());
        EXPECT_EQ(0u, second.References());
        const size_t delivered = first.CallCount();
        PumpMessagesUntil([] { return false; }, 20);
        EXPECT_EQ(delivered, first.CallCount()) << "nothing is delivered after the release";
    }
}

// A session made in the multithreaded apartment calls its sinks on a thread of its own, in
// that apartment, without any message loop of the caller's. A sink there may let the session
// go: the window thread then stops itself.
TEST(ScriptSessionEventsTest, AMultithreadedCreatorGetsEventsOnAThreadOfTheSession) {
    // Results are copied out of the client thread, as its sink does not outlive it. A failed
    // ASSERT inside the lambda leaves only the lambda; the start values here then make the checks
    // after the join fail.
    std::vector<SinkCall> calls;
    bool windowGone = false;
    ULONG referencesLeft = 1;
    DWORD creator = 0;
    std::thread client([&] {
        ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        creator = ::GetCurrentThreadId();
        {
            ComPtr<IScriptSession> session = NewSession();
            ASSERT_TRUE(session);
            IScriptSession* raw = session.Get();
            HWND window = WindowOf(raw);
            UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
            RecordingSink sink([&](const SinkCall& call) {
                if (call.name == L"ApplicationEnded") {
                    raw->Release();  // the last reference, on the session's own thread
                    ::SetEvent(done.Get());
                }
                return S_OK;
            });
            ASSERT_NE(0u, AdviseSink(raw, &sink));
            (void)session.Release();
            PostSessionMessages(window);
            // The client blocks here without pumping messages, so the events can only arrive on
            // another thread.
            ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(done.Get(), 15000));
            // `done` is set while the handler still runs, and the window goes only later, so its
            // end is looked for every 10 ms for up to 5 seconds.
            for (int i = 0; i < 500 && ::IsWindow(window); ++i) ::Sleep(10);
            windowGone = !::IsWindow(window);
            calls = sink.Calls();
            referencesLeft = sink.References();
        }
        ::CoUninitialize();
    });
    client.join();
    ASSERT_EQ(6u, calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(kSessionEvents[i], calls[i].name);
        EXPECT_NE(creator, calls[i].thread);
        // Events spread over several threads could overtake each other; a single calling thread is
        // what keeps them in the order of the posts.
        EXPECT_EQ(calls[0].thread, calls[i].thread) << "one thread, in order";
        EXPECT_EQ(APTTYPE_MTA, calls[i].apartment);
    }
    EXPECT_TRUE(windowGone);
    EXPECT_EQ(0u, referencesLeft);
}

TEST(ScriptSessionEventsTest, TheConnectionPointAndTheClassInformationNameTheEventsInterface) {
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, session->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid()));
    ComPtr<IConnectionPoint> point;
    // IDispatch is the base of the events' interface but is not itself offered as a source, so
    // only the exact interface id finds the point.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IDispatch, point.Receive()));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID_IScriptSessionEvents, point.Receive()));
    IID iid{};
    EXPECT_EQ(S_OK, point->GetConnectionInterface(&iid));
    EXPECT_TRUE(::IsEqualGUID(DIID_IScriptSessionEvents, iid));
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(S_OK, point->GetConnectionPointContainer(back.Receive()));
    EXPECT_EQ(container.Get(), back.Get());

    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(S_OK, container->EnumConnectionPoints(points.Receive()));
    IConnectionPoint* listed[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(S_FALSE, points->Next(2, listed, &fetched));
    ASSERT_EQ(1u, fetched);
    // Both ways, by id and by enumeration, must lead to the same object. The enumerator gives a
    // reference with it, which is released next.
    EXPECT_EQ(point.Get(), listed[0]);
    listed[0]->Release();

    // An object that does not answer the events' interface is no sink.
    DWORD cookie = 7;
    // The enumerator serves as an object that is certainly no sink. The cookie starts at 7, so the
    // 0 below shows that a refused Advise clears it and leaves no stale value to unadvise with.
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(points.Get(), &cookie));
    EXPECT_EQ(0u, cookie);

    ComPtr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(S_OK, session->QueryInterface(IID_IProvideClassInfo2, classInfo.ReceiveVoid()));
    GUID source{};
    EXPECT_EQ(S_OK, classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
    EXPECT_TRUE(::IsEqualGUID(DIID_IScriptSessionEvents, source));
    // A kind other than the default source interface is refused and not answered with the same id.
    EXPECT_EQ(E_INVALIDARG, classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID + 1, &source));

    // The point keeps its session: released last, it is still usable until then.
    container.Reset();
    back.Reset();
    session.Reset();
    EXPECT_EQ(S_OK, point->GetConnectionInterface(&iid));
}

TEST(ScriptSessionInProcessTest, AnswersErrorInformationForItsInterfaceOnly) {
    ComPtr<IScriptSession> session = NewSession();
    ASSERT_TRUE(session);
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(S_OK, session->QueryInterface(IID_ISupportErrorInfo, support.ReceiveVoid()));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IScriptSession));
    // S_FALSE is the answer for no. Clients ask this before they read the thread's error object,
    // so a yes for IScriptSession is what makes its descriptions count.
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));
}

}  // namespace
