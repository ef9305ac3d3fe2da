// The object end to end against the stand-in Kova application that Initialize launches: the
// order of the requests in the application's log, the messages that reach the window, and the
// results of the calls.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/scoped_bstr.h"
#include "tests/extensions/extensions_probe.h"
#include "tests/extensions/kova_session.h"

namespace {

using Words = std::vector<std::string>;

const char kThreeAdapters[] =
    "adapter=KOVA-7F3A-000001|Living Room TV|3.2.1|Available|AT_AUDIO_VIDEO|-42\n"
    "adapter=KOVA-7F3A-000002|Kitchen Speaker|2.0.4|Available|AT_AUDIO_ONLY|-70\n"
    "adapter=KOVA-7F3A-000003|Meeting Room Display|3.1.0|Available|AT_AUDIO_VIDEO|-61\n"
    "default_adapter=KOVA-7F3A-000001\n";

// GetHostStatus and GetHostCapability: a failed call stores nothing.
template <typename Call>
HRESULT Query(Call call, const wchar_t* key, std::wstring* value = nullptr) {
    ScopedBstr keyText(key);
    ScopedBstr result;
    HRESULT hr = call(keyText.Get(), result.Receive());
    if (value) *value = result.Text();
    if (hr != S_SUCCESS) {
        EXPECT_TRUE(result.IsNull()) << "an out value was stored on failure";
    }
    return hr;
}

HRESULT HostStatus(CKovaExtensions& object, const wchar_t* key, std::wstring* value = nullptr) {
    return Query([&](BSTR k, BSTR* v) { return object.GetHostStatus(k, v); }, key, value);
}

HRESULT HostCapability(CKovaExtensions& object, const wchar_t* key, std::wstring* value = nullptr) {
    return Query([&](BSTR k, BSTR* v) { return object.GetHostCapability(k, v); }, key, value);
}

std::wstring HostStatusValue(CKovaExtensions& object, const wchar_t* key) {
    std::wstring value;
    EXPECT_EQ(S_SUCCESS, HostStatus(object, key, &value)) << key;
    return value;
}

HRESULT Connect(CKovaExtensions& object, const wchar_t* id, SM mode = Extended) {
    ScopedBstr text;
    if (id) text.Reset(::SysAllocString(id));
    return object.StartConnectionToAdapter(text.Get(), 0, 0, mode);
}

HRESULT Disconnect(CKovaExtensions& object, const wchar_t* id) {
    ScopedBstr text;
    if (id) text.Reset(::SysAllocString(id));
    return object.DisconnectAdapter(text.Get());
}

TEST(ConnectionSessionTest, AnEmptyIdConnectsTheDefaultAdapterAndShutdownDisconnectsIt) {
    KovaSession session(kThreeAdapters);
    ASSERT_TRUE(session.Start());
    CKovaExtensions& object = session.Object();
    MessageWindow& window = session.Window();
    EXPECT_EQ(Words({"START"}), session.Words());
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED), object.State());

    ASSERT_EQ(S_SUCCESS, Connect(object, L"", Default));
    EXPECT_EQ(Words({"STATUS", "GETADAPTERLIST", "GETADAPTERINFO"}), session.Words(1));
    EXPECT_NE(std::string::npos, session.Requests()[3].find("AdapterId=KOVA-7F3A-000001,InfoItem=Media"));
    ASSERT_TRUE(window.WaitFor(WM_KOVA_CONNECTED));
    EXPECT_EQ(static_cast<WPARAM>(RC_SUCCESS), window.Last(WM_KOVA_CONNECTED)->wParam);
    EXPECT_EQ("CONNECT", session.Words(4).at(0));
    EXPECT_NE(std::string::npos, session.Requests()[4].find("AdapterId=KOVA-7F3A-000001"));
    EXPECT_EQ(static_cast<DWORD>(ST_INITIALIZED | ST_CONNECTED), object.State());
    EXPECT_EQ(0, session.Display().CallCount()) << "Default leaves the screens alone";

    // While connected: the status of the host, and what is refused without a request.
    EXPECT_EQ(L"Yes", HostStatusValue(object, L"KovaConnectionInUse"));
    EXPECT_EQ(L"KOVA-7F3A-000001", HostStatusValue(object, L"ConnectedAdapterID"));
    EXPECT_EQ(L"KOVA7F3A000001", HostStatusValue(object, L"DefaultAdapterID"));
    size_t requests = session.RequestCount();
    EXPECT_EQ(E_NO_SCAN_WHILE_CONNECTED, object.StartScanForAdapters());
    EXPECT_EQ(E_CONNECTED, Connect(object, L"KOVA-7F3A-000003"));
    EXPECT_EQ(E_ADAPTER_NOT_FOUND, Disconnect(object, L"kova-7f3a-000001"));
    EXPECT_EQ(E_ADAPTER_NOT_FOUND, Disconnect(object, L"KOVA-7F3A-000003"));
    EXPECT_EQ(requests, session.RequestCount());

    // Shutdown while connected: DISCONNECT, then SHUTDOWN.
    ASSERT_EQ(S_SUCCESS, object.Shutdown());
    EXPECT_EQ(Words({"DISCONNECT", "SHUTDOWN"}), session.Words(requests));
    EXPECT_EQ(0u, object.State());
    ASSERT_TRUE(window.WaitFor(WM_KOVA_DISCONNECTED));
    EXPECT_EQ(static_cast<WPARAM>(RC_USER_DISCONNECTED), window.Last(WM_KOVA_DISCONNECTED)->wParam);
    EXPECT_EQ(L"KOVA-7F3A-000001", window.Last(WM_KOVA_DISCONNECTED)->text);
    EXPECT_EQ(E_NOT_INITIALIZED, object.Shutdown());
    EXPECT_EQ(L"No", HostStatusValue(object, L"AgentLoaded"));
    EXPECT_EQ(0u, window.Count(WM_KOVA_DISCONNECT_FAILED));
}

}  // namespace
