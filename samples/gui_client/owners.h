// Small owners of what the component hands out: an automation string, a COM pointer, a handle.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <utility>

// Owns one automation string. Every out string of the component and every string in a message's
// lParam belongs to the receiver, which frees it with SysFreeString.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::wstring& text) : text_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { ::SysFreeString(text_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}

    // Takes over a string the component handed out (an lParam).
    static Bstr Adopt(BSTR text) {
        Bstr owner;
        owner.text_ = text;
        return owner;
    }

    BSTR Get() const { return text_; }
    // For an out parameter: frees what was held, then lends the slot.
    BSTR* Receive() {
        ::SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    std::wstring Text() const { return text_ ? std::wstring(text_, ::SysStringLen(text_)) : std::wstring(); }

private:
    BSTR text_ = nullptr;
};

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void** ReceiveVoid() {
        Reset();
        return reinterpret_cast<void**>(&p_);
    }
    void Reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }

private:
    T* p_ = nullptr;
};

class Handle {
public:
    Handle() = default;
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE Get() const { return handle_; }
    HANDLE* Receive() {
        Reset();
        return &handle_;
    }
    void Reset() {
        if (handle_) ::CloseHandle(std::exchange(handle_, nullptr));
    }

private:
    HANDLE handle_ = nullptr;
};
