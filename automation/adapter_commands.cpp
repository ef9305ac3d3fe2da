// The commands about remote display adapters: SCAN, GETADAPTERLIST, GETADAPTERINFO, CONNECT
// and DISCONNECT.
#include <algorithm>

#include "automation/automation_channel.h"
#include "base/ascii_case.h"

namespace {

bool DecideScan(const AutomationMessage& notification, CommandResult* decided) {
    if (notification.GetNotification() != NK_SCAN_COMPLETE) return false;
    const bool succeeded = EqualsIgnoringAsciiCase(notification.GetField(L"ReasonCode"), L"Success");
    *decided = succeeded ? static_cast<CommandResult>(RE_SUCCESS) : CR_OPERATION_FAILED;
    return true;
}

bool DecideConnect(const AutomationMessage& notification, CommandResult* decided) {
    switch (notification.GetNotification()) {
        case NK_CONNECTED: *decided = RE_SUCCESS; return true;
        case NK_CONNECTION_FAILED: *decided = CR_OPERATION_FAILED; return true;
        default: return false;
    }
}

bool DecideDisconnect(const AutomationMessage& notification, CommandResult* decided) {
    if (notification.GetNotification() != NK_DISCONNECTED) return false;
    *decided = RE_SUCCESS;
    return true;
}

}  // namespace

CommandOutcome AutomationChannel::SendScan(TraceSession number) {
    CommandOutcome failure;
    const SessionRef session = SessionFor(number, L"SCAN", &failure);
    if (!session) return failure;
    AutomationMessage request(MT_SCAN);
    request.SetField(L"SessionId", clientProcessId_);
    return RunNotifiedCommand(Prepare(session, request, Timings().scanResponseMs), request, Timings().scanRoundMs,
                              &DecideScan, CR_NO_RESPONSE);
}

CommandOutcome AutomationChannel::SendGetAdapterList(std::wstring& list) {
    AutomationMessage request(MT_GET_ADAPTER_LIST);
    request.SetField(L"SessionId", clientProcessId_);
    AutomationMessage response(MT_UNKNOWN);
    const CommandOutcome outcome = ExchangeRequest(
        Prepare(pipe_.CurrentSession(), request, Timings().adapterQueryResponseMs), request, &response);
    if (!outcome.Succeeded()) return outcome;
    // The application separates the ids with ";" inside the one field; callers get ",".
    std::wstring ids = response.GetField(L"AdapterIds");
    std::replace(ids.begin(), ids.end(), L';', L',');
    list = ids;
    return outcome;
}

CommandOutcome AutomationChannel::SendGetAdapterInfo(const std::wstring& adapterId, const std::wstring& item,
                                                     std::wstring& value) {
    AutomationMessage request(MT_GET_ADAPTER_INFO);
    request.SetField(L"SessionId", clientProcessId_);
    request.SetField(L"AdapterId", adapterId);
    request.SetField(L"InfoItem", item);
    AutomationMessage response(MT_UNKNOWN);
    const CommandOutcome outcome = ExchangeRequest(
        Prepare(pipe_.CurrentSession(), request, Timings().adapterQueryResponseMs), request, &response);
    if (!outcome.Succeeded()) return outcome;
    value = response.GetField(L"Value");
    return outcome;
}

CommandOutcome AutomationChannel::SendConnect(const std::wstring& adapterId, TraceSession number,
                                              WrittenCallback written, void* context) {
    CommandOutcome failure;
    const SessionRef session = SessionFor(number, L"CONNECT", &failure);
    if (!session) return failure;
    AutomationMessage request(MT_CONNECT);
    request.SetField(L"SessionId", clientProcessId_);
    request.SetField(L"AdapterId", adapterId);
    Exchange exchange = Prepare(session, request, Timings().connectResponseMs);
    exchange.adapterId = adapterId;
    exchange.written = written;
    exchange.context = context;
    return RunNotifiedCommand(exchange, request, Timings().connectRoundMs, &DecideConnect, CR_NO_RESPONSE);
}

CommandOutcome AutomationChannel::SendDisconnect(int timeoutMs, TraceSession number, ExchangeRole role,
                                                 const std::wstring& adapterId, bool waitForOutcome) {
    CommandOutcome failure;
    const SessionRef session = SessionFor(number, L"DISCONNECT", &failure);
    if (!session) return failure;
    AutomationMessage request(MT_DISCONNECT);
    request.SetField(L"SessionId", clientProcessId_);
    Exchange exchange = Prepare(session, request, timeoutMs, role);
    exchange.adapterId = adapterId;
    AutomationMessage response(MT_UNKNOWN);
    if (!waitForOutcome) {
        exchange.waitForAnswer = false;
        return ExchangeRequest(exchange, request, &response);
    }
    // Subscribed before the request goes, so that an answer however fast is never missed.
    Stream stream(session, &DecideDisconnect, role, adapterId);
    bool sent = false;
    CommandOutcome outcome = ExchangeRequest(exchange, request, &response, &sent);
    // A DISCONNECT that went and was neither refused nor confirmed may still be confirmed later:
    // that confirmation is its own, not a drop of whatever comes next.
    bool owed = sent && outcome.result == CR_NO_RESPONSE;
    if (outcome.Succeeded()) {
        // An application that does not confirm the disconnection has failed it. The one deciding
        // notification is the confirmation, so a wait that failed saw none: it is still owed.
        outcome = AwaitDecision(exchange, stream, timeoutMs / 2, &DecideDisconnect, CR_OPERATION_FAILED);
        owed = !outcome.Succeeded();
    }
    if (!stream.LeaveDecided() && owed) session->OweDisconnection(adapterId);
    return outcome;
}
