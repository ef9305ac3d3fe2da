#include "automation/automation_channel.h"

const wchar_t kKovaCommandPipeName[] = L"KovaAppCommandPipe";

AutomationChannel::AutomationChannel(ChannelEventCallback, void*, const ChannelTimings& timings) : PipeClient(timings) {}
AutomationChannel::~AutomationChannel() = default;
std::wstring AutomationChannel::WaitForNotification(int) { return {}; }
void AutomationChannel::OnPipeMessage(void*, const std::wstring&) {}
void AutomationChannel::DispatchNotification(const std::wstring&) {}
CommandResult AutomationChannel::SendStart() { return CR_PIPE_UNAVAILABLE; }
CommandResult AutomationChannel::SendStatus(HostStatus&) { return CR_NO_RESPONSE; }
CommandResult AutomationChannel::SendShutdown() { return CR_NOT_STARTED; }
CommandResult AutomationChannel::SendScan() { return CR_NOT_STARTED; }
CommandResult AutomationChannel::SendGetAdapterList(std::wstring&) { return CR_NO_RESPONSE; }
CommandResult AutomationChannel::SendGetAdapterInfo(const std::wstring&, const std::wstring&, std::wstring&) { return CR_NO_RESPONSE; }
CommandResult AutomationChannel::SendConnect(const std::wstring&) { return CR_NOT_STARTED; }
CommandResult AutomationChannel::SendDisconnect(int) { return CR_NOT_STARTED; }
bool AutomationChannel::IsStarted() const { return started_; }
const std::wstring& AutomationChannel::SessionId() const { return sessionId_; }
