// Everything kova prints: in words for people (codes and reasons by name and meaning), or with
// --json one JSON object a line for scripts. Every line has a `type`: "event" (a window message
// of the object: `event`, `message`, `reason`, and `adapter`/`count` where they apply) or
// "result" (`command`, `code` with its name and number, `ok`, ...). The last line of a run is
// the command's own result.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/event_pump.h"

using Json = nlohmann::ordered_json;

struct OutputMode {
    bool json = false;
    bool quiet = false;    // no events, no notes: the results and the data only
    bool verbose = false;  // also the session's own events (initialised)
};

// The outcome of one step or of a whole command.
struct Result {
    explicit Result(std::string command_, std::string step_ = "", HRESULT code_ = S_OK, bool ok_ = true,
                    std::optional<long> reason_ = std::nullopt)
        : command(std::move(command_)), step(std::move(step_)), code(code_), ok(ok_), reason(reason_) {}

    std::string command;  // "scan"
    std::string step;     // "Shutdown", "KovaSupported"; empty for the command's own result
    HRESULT code = S_OK;  // the ReturnCode of the deciding call
    bool ok = true;
    std::optional<long> reason;  // when a posted message decided the outcome
    std::string failedStep;      // the call or step that failed ("StartConnectionToAdapter")
    Json fields = Json::object();  // the data, in JSON
    std::wstring text;     // the data in words; empty: the code (and reason) in words
    std::wstring error;    // what went wrong, when it did
    bool errorFromComponent = false;  // `error` is the component's own error information
    std::wstring hint;     // what to do about it
    std::wstring warning;  // a caveat of a result that is still ok
    std::wstring advice;   // the command's own result only: the last line, how to learn more
    bool shownInWords = false;  // the failure was already printed in words by a step line
    bool dataInWords = false;   // in words the data lines were all there was to say
};

class Output {
public:
    explicit Output(const OutputMode& mode) : mode_(mode) {}

    const OutputMode& Mode() const { return mode_; }

    // A message of the object; `extra` adds fields to its JSON line. A session event (the object
    // initialised) shows in words only with --verbose.
    void Event(const KovaEvent& event, const Json& extra = Json::object(), bool sessionEvent = false);
    // A step's result, or a shell step's, as it happens.
    void Print(const Result& result);
    // The command's own result, the last line of the run. In words it adds only what no step
    // said: its text, or a failure that no step line showed.
    void Finish(const Result& result);
    // A line of data in words (an adapter id of `list`); JSON output carries it in the result.
    void Data(const std::wstring& line);
    // A line for people only (what is happening); neither with --json nor with --quiet.
    void Note(const std::wstring& line);
    // A sentence on standard error, in words; with --json it goes to stderr as {"error": ...}.
    void Error(const std::wstring& sentence);

private:
    void WriteJson(const Json& line);
    Json ResultJson(const Result& result) const;
    void PrintFailureInWords(const Result& result);
    OutputMode mode_;
};

// A code's name: the component's, a Windows code's ("REGDB_E_CLASSNOTREG",
// "HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)", "HRESULT_FROM_WIN32(1234)"), else its number.
std::wstring CodeName(HRESULT code);
// "E_ADAPTER_NOT_FOUND (0x80049004): the Kova application does not know that adapter, ...";
// a Windows code with the system's text.
std::wstring CodeInWords(HRESULT code);
// "E_ACCESSDENIED: access is denied", for a sentence about a Windows call.
std::wstring SystemCodeInWords(HRESULT code);
// "RC_NO_DEFAULT_ADAPTER (14): the Kova application has no default adapter"
std::wstring ReasonInWords(long reason);
Json CodeJson(HRESULT code);
std::string ReasonName(long reason);
// "connected" for WM_KOVA_CONNECTED.
std::string EventName(UINT message);

// Writes to standard output or error: wide to a console, UTF-8 to a file or pipe.
void WriteStream(DWORD which, const std::wstring& text);
// Blanks the first `width` characters of the console's current line and puts the cursor at its
// start (kova's own prompt, so that a line can take its place); false when the stream is no
// console.
bool EraseConsoleLine(DWORD which, size_t width);
