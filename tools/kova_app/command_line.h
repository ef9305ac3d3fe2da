// The program's arguments, as the command line gives them.
#pragma once

#include <string>
#include <vector>

// The arguments, the program's own name first; false when the command line cannot be read.
bool CommandArguments(std::vector<std::wstring>* args);
// An argument that is `option`, in any letter case ("/automation" is /Automation).
bool SameOption(const std::wstring& argument, const wchar_t* option);
