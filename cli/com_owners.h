// Owners of the COM resources kova holds: an automation string, an interface pointer, and the
// module of a DLL loaded with --dll. Each frees its resource once, when it goes.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <utility>

class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::wstring& text) : bstr_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { ::SysFreeString(bstr_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    // Takes a string handed over by the component (a message's lParam).
    static Bstr Adopt(BSTR owned) {
        Bstr result;
        result.bstr_ = owned;
        return result;
    }
    Bstr(Bstr&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}

    BSTR Get() const { return bstr_; }
    // For an out parameter: whatever was held is freed first.
    BSTR* Receive() {
        ::SysFreeString(std::exchange(bstr_, nullptr));
        return &bstr_;
    }
    std::wstring Text() const { return bstr_ ? std::wstring(bstr_, ::SysStringLen(bstr_)) : std::wstring(); }

private:
    BSTR bstr_ = nullptr;
};

template <class Interface>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    Interface* Get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    void** ReceiveVoid() {
        Reset();
        return reinterpret_cast<void**>(&pointer_);
    }
    void Reset() {
        if (pointer_) std::exchange(pointer_, nullptr)->Release();
    }

private:
    Interface* pointer_ = nullptr;
};

class LoadedModule {
public:
    LoadedModule() = default;
    explicit LoadedModule(HMODULE module) : module_(module) {}
    ~LoadedModule() {
        if (module_) ::FreeLibrary(module_);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    LoadedModule(LoadedModule&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
    LoadedModule& operator=(LoadedModule&& other) noexcept {
        std::swap(module_, other.module_);
        return *this;
    }

    HMODULE Get() const { return module_; }

private:
    HMODULE module_ = nullptr;
};
