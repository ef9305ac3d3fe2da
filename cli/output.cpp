#include "cli/output.h"

#include <cwctype>

#include "QuimbelKovaLib.h"
#include "base/utf8.h"
#include "cli/progress.h"
#include "cli/text.h"
#include "cli/visible_text.h"
#include "kova_client.h"

namespace {

// The component's description starts with the code's name ("E_ADAPTER_NOT_FOUND: ..."): in words
// the number goes beside the name, as everywhere else.
std::wstring ComponentErrorInWords(HRESULT code, const std::wstring& description) {
    const std::wstring name = kova::ReturnCodeName(code, L"");
    const std::wstring hex = WideFromUtf8(HexCode(code));
    if (!name.empty() && description.compare(0, name.size() + 2, name + L": ") == 0) {
        return name + L" (" + hex + L"): " + description.substr(name.size() + 2);
    }
    return CodeInWords(code) + L" (" + description + L")";
}

}  // namespace

void WriteStream(DWORD which, const std::wstring& raw) {
    if (Progress* progress = CurrentProgress()) progress->Clear();
    HANDLE stream = ::GetStdHandle(which);
    if (!stream || stream == INVALID_HANDLE_VALUE) return;
    // Whatever a line holds, the terminal shows it and acts on none of it.
    const std::wstring text = VisibleLines(raw);
    DWORD mode = 0, written = 0;
    if (::GetConsoleMode(stream, &mode)) {
        ::WriteConsoleW(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    std::string bytes = Utf8FromWide(text);
    ::WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring CodeInWords(HRESULT code) {
    std::wstring hex = WideFromUtf8(HexCode(code));
    const kova::CodeInfo* row = kova::DescribeReturnCode(code);
    if (!row) return hex + L" (not a code of the component)";
    return std::wstring(row->name) + L" (" + hex + L"): " + row->meaning;
}

std::wstring ReasonInWords(long reason) {
    const kova::CodeInfo* row = kova::DescribeReason(reason);
    if (!row) return L"reason " + std::to_wstring(reason) + L" (not a reason of the component)";
    return std::wstring(row->name) + L" (" + std::to_wstring(reason) + L"): " + row->meaning;
}

Json CodeJson(HRESULT code) {
    const kova::CodeInfo* row = kova::DescribeReturnCode(code);
    Json json = Json::object();
    json["name"] = row ? Utf8FromWide(row->name) : HexCode(code);
    json["value"] = static_cast<unsigned long>(code);
    return json;
}

std::string ReasonName(long reason) { return Utf8FromWide(kova::ReasonName(reason, L"RC_UNKNOWN_VALUE")); }

std::string EventName(UINT message) {
    // WM_KOVA_ADAPTER_DISCOVERED gives adapter_discovered.
    std::wstring name = kova::MessageName(message, L"WM_KOVA_UNKNOWN");
    std::string result;
    for (wchar_t c : name.substr(8)) result += static_cast<char>(std::towlower(c));
    return result;
}

void Output::WriteJson(const Json& line) {
    // Invalid UTF-8 cannot come from our own conversions; replace rather than throw regardless.
    WriteStream(STD_OUTPUT_HANDLE,
                JsonWithEscapedControls(WideFromUtf8(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) +
                    L"\n");
}

void Output::Event(const KovaEvent& event, const Json& extra, bool sessionEvent) {
    if (mode_.quiet) return;
    if (mode_.json) {
        Json line = Json::object();
        line["type"] = "event";
        line["event"] = EventName(event.message);
        line["message"] = Utf8FromWide(kova::MessageName(event.message));
        line["reason"] = ReasonName(event.reason);
        if (event.hasAdapter) line["adapter"] = Utf8FromWide(event.adapter);
        if (event.hasCount) line["count"] = event.count;
        line.update(extra);
        WriteJson(line);
        return;
    }
    if (sessionEvent && !mode_.verbose) return;
    std::wstring line = std::wstring(kova::MessageName(event.message)) + L": " + ReasonInWords(event.reason);
    if (event.hasAdapter) line += L"; adapter " + VisibleText(event.adapter);
    if (event.hasCount) line += L"; " + std::to_wstring(event.count) + L" adapter(s)";
    WriteStream(STD_OUTPUT_HANDLE, line + L"\n");
}

Json Output::ResultJson(const Result& result) const {
    Json line = Json::object();
    line["type"] = "result";
    line["command"] = result.command;
    if (!result.step.empty()) line["step"] = result.step;
    line["code"] = CodeJson(result.code);
    line["ok"] = result.ok;
    if (result.reason) line["reason"] = ReasonName(*result.reason);
    if (!result.failedStep.empty()) line["failed_step"] = result.failedStep;
    line.update(result.fields);
    if (!result.error.empty()) line["error"] = Utf8FromWide(result.error);
    if (!result.hint.empty()) line["hint"] = Utf8FromWide(result.hint);
    if (!result.warning.empty()) line["warning"] = Utf8FromWide(result.warning);
    return line;
}

void Output::PrintFailureInWords(const Result& result) {
    const std::wstring where = WideFromUtf8(!result.failedStep.empty() ? result.failedStep
                                            : !result.step.empty()     ? result.step
                                                                       : result.command);
    if (result.errorFromComponent) {
        WriteStream(STD_ERROR_HANDLE, L"kova: " + where + L": " + ComponentErrorInWords(result.code, result.error) + L"\n");
    } else if (result.code != S_OK && !kova::DescribeReturnCode(result.code) && !result.error.empty()) {
        // Not a code of the component (a load or COM activation failure): the sentence says it all.
        WriteStream(STD_ERROR_HANDLE, L"kova: " + result.error + L"\n");
    } else if (result.code != S_OK) {
        std::wstring line = where + L": " + CodeInWords(result.code);
        if (result.reason) line += L"; " + ReasonInWords(*result.reason);
        WriteStream(STD_ERROR_HANDLE, L"kova: " + line + L"\n");
        if (!result.error.empty()) WriteStream(STD_ERROR_HANDLE, L"kova: " + result.error + L"\n");
    } else if (!result.error.empty()) {
        // The reason, if any, was in the event line already.
        WriteStream(STD_ERROR_HANDLE, L"kova: " + result.error + L"\n");
    } else if (result.reason) {
        WriteStream(STD_ERROR_HANDLE, L"kova: " + where + L": " + ReasonInWords(*result.reason) + L"\n");
    }
    if (!result.hint.empty()) WriteStream(STD_ERROR_HANDLE, L"kova: " + result.hint + L"\n");
}

void Output::Print(const Result& result) {
    if (mode_.json) {
        WriteJson(ResultJson(result));
        return;
    }
    if (!result.text.empty()) {
        WriteStream(STD_OUTPUT_HANDLE, result.text + L"\n");
    } else if (result.ok && !mode_.quiet && !result.dataInWords) {
        std::wstring words = WideFromUtf8(result.step.empty() ? result.command : result.step) + L": " + CodeInWords(result.code);
        if (result.reason) words += L"; " + ReasonInWords(*result.reason);
        WriteStream(STD_OUTPUT_HANDLE, words + L"\n");
    }
    if (!result.ok) PrintFailureInWords(result);
    if (!result.warning.empty()) WriteStream(STD_ERROR_HANDLE, L"kova: " + result.warning + L"\n");
}

void Output::Finish(const Result& result) {
    if (mode_.json) {
        WriteJson(ResultJson(result));
        return;
    }
    if (!result.ok && result.shownInWords) return;
    if (!result.text.empty()) WriteStream(STD_OUTPUT_HANDLE, result.text + L"\n");
    if (!result.ok) PrintFailureInWords(result);
    if (!result.warning.empty()) WriteStream(STD_ERROR_HANDLE, L"kova: " + result.warning + L"\n");
}

void Output::Data(const std::wstring& line) {
    if (!mode_.json) WriteStream(STD_OUTPUT_HANDLE, VisibleText(line) + L"\n");
}

void Output::Note(const std::wstring& line) {
    if (!mode_.json && !mode_.quiet) WriteStream(STD_OUTPUT_HANDLE, line + L"\n");
}

void Output::Error(const std::wstring& sentence) {
    if (mode_.json) {
        Json line = Json::object();
        line["error"] = Utf8FromWide(sentence);
        WriteStream(STD_ERROR_HANDLE, JsonWithEscapedControls(WideFromUtf8(line.dump())) + L"\n");
        return;
    }
    WriteStream(STD_ERROR_HANDLE, L"kova: " + sentence + L"\n");
}
