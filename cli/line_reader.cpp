#include "cli/line_reader.h"

#include "base/unique_resource.h"
#include "base/utf8.h"

struct LineReader::Shared {
    std::mutex lock;
    std::deque<std::string> lines;
    bool ended = false;
    bool reading = false;  // console: a line was asked for and has not come yet
    UniqueHandle ready;    // manual-reset: set while lines or the end wait
    UniqueHandle wanted;   // auto-reset: console: read the next line
    HANDLE input = nullptr;
    bool console = false;

    void Add(std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(std::move(line));
        reading = false;
        ::SetEvent(ready.Get());
    }
    void End() {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        reading = false;
        ::SetEvent(ready.Get());
    }
};

namespace {

// Line input as cmd has it: the console edits the line, echoes it, and Ctrl+C is a signal.
constexpr DWORD kLineModes = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;

}  // namespace

LineReader::LineReader() : shared_(std::make_shared<Shared>()) {
    shared_->ready.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    shared_->wanted.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    input_ = shared_->input = ::GetStdHandle(STD_INPUT_HANDLE);
    console_ = shared_->console = ::GetConsoleMode(input_, &savedMode_) != FALSE;
    if (console_ && (savedMode_ & kLineModes) != kLineModes) ::SetConsoleMode(input_, savedMode_ | kLineModes);
    auto* held = new std::shared_ptr<Shared>(shared_);
    // The thread runs until the input ends; nothing waits for it.
    UniqueHandle thread(::CreateThread(nullptr, 0, &LineReader::ReadLoop, held, 0, nullptr));
    if (!thread.IsValid()) {
        delete held;
        shared_->End();
    }
}

LineReader::~LineReader() {
    if (console_ && (savedMode_ & kLineModes) != kLineModes) ::SetConsoleMode(input_, savedMode_);
}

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

bool LineReader::KeyWaiting() {
    if (!console_) return false;
    INPUT_RECORD records[64];
    DWORD count = 0;
    if (!::PeekConsoleInputW(input_, records, 64, &count) || count == 0) return false;
    for (DWORD i = 0; i < count; ++i) {
        if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) return true;
    }
    // Mouse, focus, size and key-up records alone start no line; left there they would keep the
    // handle signalled.
    ::ReadConsoleInputW(input_, records, count, &count);
    return false;
}

void LineReader::Request() {
    if (!console_) return;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->reading || shared_->ended) return;
        shared_->reading = true;
    }
    ::SetEvent(shared_->wanted.Get());
}

bool LineReader::Reading() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->reading;
}

DWORD WINAPI LineReader::ReadLoop(void* parameter) {
    std::unique_ptr<std::shared_ptr<Shared>> held(static_cast<std::shared_ptr<Shared>*>(parameter));
    Shared& shared = **held;
    std::string pending;
    for (bool over = false; !over;) {
        if (shared.console) {
            // One line when asked; a long line comes in several reads.
            ::WaitForSingleObject(shared.wanted.Get(), INFINITE);
            do {
                wchar_t buffer[512];
                DWORD read = 0;
                if (!::ReadConsoleW(shared.input, buffer, 512, &read, nullptr) || read == 0) {
                    over = true;
                    break;
                }
                std::string chunk = Utf8FromWide(std::wstring(buffer, read));
                // Ctrl+Z at the start of a line ends console input, as for other console programs.
                if (pending.empty() && !chunk.empty() && chunk[0] == '\x1a') {
                    over = true;
                    break;
                }
                pending += chunk;
            } while (pending.find('\n') == std::string::npos);
        } else {
            char buffer[4096];
            DWORD read = 0;
            if (!::ReadFile(shared.input, buffer, sizeof buffer, &read, nullptr) || read == 0) break;
            pending.append(buffer, read);
        }
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            shared.Add(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) shared.Add(pending);
    shared.End();
    return 0;
}
