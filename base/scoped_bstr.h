// Owner of one automation string (BSTR).
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

class ScopedBstr {
public:
    ScopedBstr() = default;
    explicit ScopedBstr(const wchar_t* text) : bstr_(text ? ::SysAllocString(text) : nullptr) {}
    ~ScopedBstr() { Reset(); }

    ScopedBstr(const ScopedBstr&) = delete;
    ScopedBstr& operator=(const ScopedBstr&) = delete;
    ScopedBstr(ScopedBstr&& other) noexcept : bstr_(other.bstr_) { other.bstr_ = nullptr; }
    ScopedBstr& operator=(ScopedBstr&& other) noexcept {
        if (this != &other) {
            Reset();
            bstr_ = other.bstr_;
            other.bstr_ = nullptr;
        }
        return *this;
    }

    // A copy of `text` (length-counted, embedded NULs kept); null when it cannot be allocated.
    static ScopedBstr FromText(const std::wstring& text) {
        ScopedBstr result;
        result.bstr_ = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return result;
    }

    BSTR Get() const { return bstr_; }
    bool IsNull() const { return bstr_ == nullptr; }
    UINT Length() const { return ::SysStringLen(bstr_); }
    // The text up to the first NUL; empty for a null string.
    std::wstring Text() const { return bstr_ ? std::wstring(bstr_) : std::wstring(); }

    void Reset(BSTR bstr = nullptr) {
        if (bstr_ != bstr && bstr_) ::SysFreeString(bstr_);
        bstr_ = bstr;
    }
    // Gives the string up; the caller becomes its owner.
    [[nodiscard]] BSTR Release() {
        BSTR bstr = bstr_;
        bstr_ = nullptr;
        return bstr;
    }
    // For out parameters: frees the old string so that `Foo(s.Receive())` cannot leak.
    BSTR* Receive() {
        Reset();
        return &bstr_;
    }

private:
    BSTR bstr_ = nullptr;
};
