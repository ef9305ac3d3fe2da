// Points the trace log of this test process at a file of its own (QUIMBEL_KOVA_LOG, and the
// level) for the capture's lifetime, so that tests running in parallel never share a log.
#pragma once

#include <string>
#include <vector>

class TraceCapture {
public:
    // `level` as QUIMBEL_KOVA_LOG_LEVEL takes it ("error", "debug").
    explicit TraceCapture(const wchar_t* level = L"error");
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    const std::wstring& Path() const { return path_; }
    // The file's text (UTF-8 as written) and its log lines without their line ends.
    std::string Text() const;
    std::vector<std::string> Lines() const;
    // Whether some line contains `text`.
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    std::wstring path_;
};

// A token of this process's run: Wine gives out the same small process ids again from run to
// run, so a name made from the process id alone can meet what an earlier run left behind.
const std::wstring& ProcessRunToken();
// A path for a test's own file in the temporary folder, unique in the process and across
// processes.
std::wstring UniqueTempPath(const wchar_t* stem, const wchar_t* suffix);
// The lines of a log file's text without their line ends, the file's own first line left out.
std::vector<std::string> TraceLinesOf(const std::string& fileText);
// The whole content of a file, empty when it cannot be read.
std::string ReadWholeFile(const std::wstring& path);
