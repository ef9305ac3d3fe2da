#include "automation/pipe_client.h"

PipeClient::PipeClient(const ChannelTimings& timings) : timings_(timings) {}
PipeClient::~PipeClient() = default;
bool PipeClient::Open(const std::wstring&, PipeMessageCallback, void*, DWORD) { return false; }
void PipeClient::Close() {}
bool PipeClient::Write(const std::wstring&) { return false; }
std::wstring PipeClient::WaitForResponse(int) { return {}; }
void PipeClient::SetTimings(const ChannelTimings& timings) { timings_ = timings; }
void PipeClient::SetExpectedServer(const std::wstring&) {}
