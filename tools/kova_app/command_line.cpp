#include "tools/kova_app/command_line.h"

#include <windows.h>
#include <shellapi.h>

bool CommandArguments(std::vector<std::wstring>* args) {
    int count = 0;
    LPWSTR* raw = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (raw == nullptr) return false;
    args->assign(raw, raw + count);
    ::LocalFree(raw);
    return true;
}

bool SameOption(const std::wstring& argument, const wchar_t* option) {
    return ::CompareStringOrdinal(argument.c_str(), -1, option, -1, TRUE) == CSTR_EQUAL;
}
