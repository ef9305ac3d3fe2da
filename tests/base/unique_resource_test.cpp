// The owner template through its aliases, each with a real resource of its kind: what counts as
// none, that Reset frees and keeps the thread's last error, that a move hands the resource on and
// an assignment frees what it replaces, that Release gives it up and Receive frees the old one.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_bstr.h"
#include "base/unique_resource.h"
#include "base/unique_variant.h"
#include "com/com_ptr.h"
#include "tests/support/paths.h"

namespace {

constexpr DWORD kCallersError = 0x2A2A;

// A COM object that knows when it has gone, and whose last Release changes the thread's last
// error as a real one may.
class Counted final : public IUnknown {
public:
    static IUnknown* Make() { return new Counted(); }
    static bool IsAlive(IUnknown* object) { return Alive().count(object) != 0; }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        *object = iid == IID_IUnknown ? this : nullptr;
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            Alive().erase(this);
            delete this;
            ::SetLastError(ERROR_INVALID_HANDLE);
        }
        return left;
    }

private:
    Counted() { Alive().insert(this); }
    static std::set<IUnknown*>& Alive() {
        static std::set<IUnknown*> alive;
        return alive;
    }
    ULONG references_ = 1;
};

// One alias: how to make a fresh resource of its kind, how to see whether it is still there, and
// the values that mean none.
struct HandleCase {
    using Owner = UniqueHandle;
    static HANDLE Make() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    static bool IsOpen(HANDLE handle) {
        DWORD flags = 0;
        return ::GetHandleInformation(handle, &flags) != FALSE;
    }
    static void Free(HANDLE handle) { ::CloseHandle(handle); }
    static std::vector<HANDLE> Nones() { return {nullptr, INVALID_HANDLE_VALUE}; }
};

struct HkeyCase {
    using Owner = UniqueHkey;
    static HKEY Make() {
        HKEY key = nullptr;
        ::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key);
        return key;
    }
    static bool IsOpen(HKEY key) {
        DWORD subKeys = 0;
        return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }
    static void Free(HKEY key) { ::RegCloseKey(key); }
    static std::vector<HKEY> Nones() { return {nullptr}; }
};

// The component's DLL loaded as data (it is not loaded as code in this program): each load maps a
// view of its own, there as long as the module is not freed.
struct HmoduleCase {
    using Owner = UniqueHmodule;
    static HMODULE Make() { return ::LoadLibraryExW(KovaDllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE); }
    static bool IsOpen(HMODULE module) {
        // The handle of a data file is the view's address with its low bits marked.
        const auto view = reinterpret_cast<const void*>(reinterpret_cast<ULONG_PTR>(module) & ~ULONG_PTR{3});
        MEMORY_BASIC_INFORMATION info{};
        return module && ::VirtualQuery(view, &info, sizeof(info)) == sizeof(info) && info.State == MEM_COMMIT;
    }
    static void Free(HMODULE module) { ::FreeLibrary(module); }
    static std::vector<HMODULE> Nones() { return {nullptr}; }
};

struct ComPtrCase {
    using Owner = ComPtr<IUnknown>;
    static IUnknown* Make() { return Counted::Make(); }
    static bool IsOpen(IUnknown* object) { return Counted::IsAlive(object); }
    static void Free(IUnknown* object) { object->Release(); }
    static std::vector<IUnknown*> Nones() { return {nullptr}; }
};

// A VARIANT holds its interface: clearing it releases the object.
struct VariantCase {
    using Owner = UniqueVariant;
    static VARIANT Make() {
        VARIANT value;
        ::VariantInit(&value);
        value.vt = VT_UNKNOWN;
        value.punkVal = Counted::Make();
        return value;
    }
    static bool IsOpen(const VARIANT& value) { return value.vt == VT_UNKNOWN && Counted::IsAlive(value.punkVal); }
    static void Free(VARIANT value) { ::VariantClear(&value); }
    static std::vector<VARIANT> Nones() {
        VARIANT empty;
        ::VariantInit(&empty);
        return {empty};
    }
};

template <class Case>
class UniqueResourceTest : public ::testing::Test {};

using Cases = ::testing::Types<HandleCase, HkeyCase, HmoduleCase, ComPtrCase, VariantCase>;
TYPED_TEST_SUITE(UniqueResourceTest, Cases);

TYPED_TEST(UniqueResourceTest, NoneIsNotValid) {
    typename TypeParam::Owner empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_FALSE(empty);
    for (const auto& none : TypeParam::Nones()) {
        typename TypeParam::Owner owner;
        owner.Reset(none);
        EXPECT_FALSE(owner.IsValid());
    }
}

TYPED_TEST(UniqueResourceTest, ResetFreesAndKeepsTheLastError) {
    typename TypeParam::Owner owner;
    owner.Reset(TypeParam::Make());
    ASSERT_TRUE(owner.IsValid());
    const auto raw = owner.Get();
    ASSERT_TRUE(TypeParam::IsOpen(raw));

    ::SetLastError(kCallersError);
    owner.Reset();
    EXPECT_EQ(kCallersError, ::GetLastError());
    EXPECT_FALSE(TypeParam::IsOpen(raw));
    EXPECT_FALSE(owner.IsValid());
}

TYPED_TEST(UniqueResourceTest, AMoveHandsOnAndAnAssignmentFreesWhatItReplaces) {
    typename TypeParam::Owner first;
    first.Reset(TypeParam::Make());
    const auto raw = first.Get();

    typename TypeParam::Owner second(std::move(first));
    EXPECT_FALSE(first.IsValid());
    EXPECT_TRUE(TypeParam::IsOpen(second.Get()));

    typename TypeParam::Owner third;
    third.Reset(TypeParam::Make());
    const auto replaced = third.Get();
    third = std::move(second);
    EXPECT_FALSE(second.IsValid());
    EXPECT_FALSE(TypeParam::IsOpen(replaced));
    EXPECT_TRUE(TypeParam::IsOpen(raw));

    third.Reset();
    EXPECT_FALSE(TypeParam::IsOpen(raw));
}

TYPED_TEST(UniqueResourceTest, ReleaseGivesTheResourceUp) {
    auto raw = TypeParam::Make();
    {
        typename TypeParam::Owner owner;
        owner.Reset(raw);
        raw = owner.Release();
        EXPECT_FALSE(owner.IsValid());
    }
    EXPECT_TRUE(TypeParam::IsOpen(raw));
    TypeParam::Free(raw);
}

TYPED_TEST(UniqueResourceTest, ReceiveFreesTheOldValueFirst) {
    typename TypeParam::Owner owner;
    owner.Reset(TypeParam::Make());
    const auto old = owner.Get();

    auto* out = owner.Receive();
    EXPECT_FALSE(TypeParam::IsOpen(old));
    EXPECT_FALSE(owner.IsValid()) << "the out parameter starts as none";
    *out = TypeParam::Make();
    EXPECT_TRUE(owner.IsValid());
    EXPECT_TRUE(TypeParam::IsOpen(owner.Get()));
}

// A close that fails sets its own error; the caller's is what stays.
TEST(UniqueHandleTest, AFailingCloseKeepsTheCallersLastError) {
    UniqueHandle owner(HandleCase::Make());
    ASSERT_TRUE(::CloseHandle(owner.Get()));  // behind the owner's back: its close now fails
    ::SetLastError(kCallersError);
    owner.Reset();
    EXPECT_EQ(kCallersError, ::GetLastError());
}

TEST(UniqueBstrTest, CopiesLengthAndText) {
    const std::wstring withNul(L"ab\0cd", 5);
    UniqueBstr counted = UniqueBstr::FromText(withNul);
    ASSERT_TRUE(counted.IsValid());
    EXPECT_EQ(5u, counted.Length()) << "FromText keeps what follows a NUL";
    EXPECT_EQ(L"ab", counted.Text()) << "Text ends at the first NUL";

    UniqueBstr copied(withNul.c_str());
    EXPECT_EQ(2u, copied.Length()) << "the constructor copies a C string";

    UniqueBstr none(nullptr);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(0u, none.Length());
    EXPECT_EQ(L"", none.Text());

    UniqueBstr empty(L"");
    EXPECT_TRUE(empty.IsValid()) << "an empty string is a string";
}

}  // namespace
