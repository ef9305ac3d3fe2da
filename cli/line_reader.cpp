#include "cli/line_reader.h"

#include "base/unique_resource.h"
#include "base/utf8.h"

struct LineReader::Shared {
    std::mutex lock;
    std::deque<std::string> lines;
    bool ended = false;
    UniqueHandle ready;  // manual-reset: set while lines or the end wait
    HANDLE input = nullptr;
    bool console = false;

    void Add(std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(std::move(line));
        ::SetEvent(ready.Get());
    }
    void End() {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        ::SetEvent(ready.Get());
    }
};

LineReader::LineReader() : shared_(std::make_shared<Shared>()) {
    shared_->ready.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    shared_->input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    console_ = shared_->console = ::GetConsoleMode(shared_->input, &mode) != FALSE;
    auto* held = new std::shared_ptr<Shared>(shared_);
    // The thread runs until the input ends; nothing waits for it.
    UniqueHandle thread(::CreateThread(nullptr, 0, &LineReader::ReadLoop, held, 0, nullptr));
    if (!thread.IsValid()) {
        delete held;
        shared_->End();
    }
}

LineReader::~LineReader() = default;

HANDLE LineReader::Ready() const { return shared_->ready.Get(); }

std::optional<std::string> LineReader::Take(bool& ended) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    ended = false;
    if (!shared_->lines.empty()) {
        std::string line = std::move(shared_->lines.front());
        shared_->lines.pop_front();
        if (shared_->lines.empty() && !shared_->ended) ::ResetEvent(shared_->ready.Get());
        return line;
    }
    ended = shared_->ended;
    if (!ended) ::ResetEvent(shared_->ready.Get());
    return std::nullopt;
}

DWORD WINAPI LineReader::ReadLoop(void* parameter) {
    std::unique_ptr<std::shared_ptr<Shared>> held(static_cast<std::shared_ptr<Shared>*>(parameter));
    Shared& shared = **held;
    std::string pending;
    for (;;) {
        std::string chunk;
        if (shared.console) {
            wchar_t buffer[512];
            DWORD read = 0;
            if (!::ReadConsoleW(shared.input, buffer, 512, &read, nullptr) || read == 0) break;
            chunk = Utf8FromWide(std::wstring(buffer, read));
            // Ctrl+Z at the start of a line ends console input, as for other console programs.
            if (pending.empty() && !chunk.empty() && chunk[0] == '\x1a') break;
        } else {
            char buffer[4096];
            DWORD read = 0;
            if (!::ReadFile(shared.input, buffer, sizeof buffer, &read, nullptr) || read == 0) break;
            chunk.assign(buffer, read);
        }
        pending += chunk;
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            shared.Add(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) shared.Add(pending);
    shared.End();
    return 0;
}
