// One owner for every kind of resource: a move-only value that frees what it holds exactly once,
// when it goes or is given another. The traits of a kind say what it holds, which values mean
// "nothing" and how to free one:
//
//   struct Traits {
//       using Type = ...;                  // what is held (a handle, a pointer, a VARIANT)
//       static Type None();                // the value an empty owner holds
//       static bool IsNone(const Type&);   // every value that means "nothing" (may be several)
//       static void Close(Type);           // frees a value that is not none
//   };
//
// Giving the resource up (Release) is [[nodiscard]], so a leak needs a deliberate act; Receive
// frees the old value before an out parameter is filled, so `Open(owner.Receive())` cannot leak.
// Freeing keeps the thread's last error: an owner that goes between a failed call and its
// GetLastError does not change the answer.
#pragma once

#include <windows.h>

template <class Traits>
class UniqueResource {
public:
    using Type = typename Traits::Type;

    UniqueResource() noexcept : value_(Traits::None()) {}
    // Takes `value` over.
    explicit UniqueResource(Type value) noexcept : value_(value) {}
    ~UniqueResource() { Reset(); }

    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    const Type& Get() const noexcept { return value_; }
    bool IsValid() const noexcept { return !Traits::IsNone(value_); }
    explicit operator bool() const noexcept { return IsValid(); }

    // Frees what is held and takes `value` over.
    void Reset(Type value = Traits::None()) noexcept {
        if (IsValid()) {
            const DWORD error = ::GetLastError();
            Traits::Close(value_);
            ::SetLastError(error);
        }
        value_ = value;
    }
    // Gives the resource up; the caller becomes its owner.
    [[nodiscard]] Type Release() noexcept {
        Type value = value_;
        value_ = Traits::None();
        return value;
    }
    // For an out parameter: what was held is freed first.
    Type* Receive() noexcept {
        Reset();
        return &value_;
    }

private:
    Type value_;
};

// A kernel handle. "No handle" is both NULL and INVALID_HANDLE_VALUE, as the functions that
// make handles answer one or the other.
struct HandleTraits {
    using Type = HANDLE;
    static Type None() noexcept { return nullptr; }
    static bool IsNone(Type handle) noexcept { return handle == nullptr || handle == INVALID_HANDLE_VALUE; }
    static void Close(Type handle) noexcept { ::CloseHandle(handle); }
};
using UniqueHandle = UniqueResource<HandleTraits>;

// An open registry key.
struct HkeyTraits {
    using Type = HKEY;
    static Type None() noexcept { return nullptr; }
    static bool IsNone(Type key) noexcept { return key == nullptr; }
    static void Close(Type key) noexcept { ::RegCloseKey(key); }
};
using UniqueHkey = UniqueResource<HkeyTraits>;

// A module loaded with LoadLibrary.
struct HmoduleTraits {
    using Type = HMODULE;
    static Type None() noexcept { return nullptr; }
    static bool IsNone(Type module) noexcept { return module == nullptr; }
    static void Close(Type module) noexcept { ::FreeLibrary(module); }
};
using UniqueHmodule = UniqueResource<HmoduleTraits>;
