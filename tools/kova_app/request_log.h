// The log of every request the application read, one line each, written through at once so a
// test can read it while the application runs.
#pragma once

#include <string>

#include "base/unique_resource.h"

class RequestLog {
public:
    // Opens (or creates) the file for appending; false when it cannot be opened.
    bool Open(const std::wstring& path);
    bool IsOpen() const { return file_.IsValid(); }
    void Append(const std::wstring& request);

private:
    UniqueHandle file_;
};
