#include "tools/kova_app/app_output.h"

#include "base/utf8.h"

void PrintAppLine(FILE* stream, const std::wstring& text) {
    std::fputs(Utf8FromWide(L"KovaApp: " + text + L"\n").c_str(), stream);
    std::fflush(stream);
}
