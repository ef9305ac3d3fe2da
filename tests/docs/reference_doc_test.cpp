// docs/reference.md against the built type library: every method of IKovaExtensions has a
// section of its own, and every ReturnCode, ReasonCode and message appears in a table row with
// its value, every screen mode by name. The library is read from the .tlb itself (REGKIND_NONE),
// so nothing needs to be registered.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "tests/support/paths.h"
#include "tests/support/text_file.h"

namespace {

std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::wstring Quoted(const std::wstring& name) { return L"`" + name + L"`"; }

// One enumerator or method as the library declares it.
struct Member {
    std::wstring name;
    long value;
};

template <class T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
};

class ReferenceDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, ::LoadTypeLibEx(WinePathFromUnix(KOVA_TLB_PATH).c_str(), REGKIND_NONE, &library_.p));
        reference_ = ReadUtf8File(WinePathFromUnix(KOVA_REFERENCE_PATH));
        ASSERT_FALSE(reference_.empty()) << "docs/reference.md is missing or empty";
        lines_ = Lines(reference_);
    }

    // The members of the type named `typeName`: an enumeration's enumerators, or the own
    // methods of an interface (the vtable side of a dual one, without IUnknown and IDispatch).
    std::vector<Member> MembersOf(const wchar_t* typeName) {
        std::vector<Member> members;
        Released<ITypeInfo> info;
        for (UINT i = 0; i < library_.p->GetTypeInfoCount() && !info.p; ++i) {
            BSTR name = nullptr;
            library_.p->GetDocumentation(static_cast<INT>(i), &name, nullptr, nullptr, nullptr);
            if (name && std::wcscmp(name, typeName) == 0) library_.p->GetTypeInfo(i, &info.p);
            ::SysFreeString(name);
        }
        if (!info.p) return members;

        TYPEATTR* attributes = nullptr;
        if (FAILED(info.p->GetTypeAttr(&attributes))) return members;
        if (attributes->typekind == TKIND_DISPATCH && (attributes->wTypeFlags & TYPEFLAG_FDUAL)) {
            // The methods of a dual interface are read from its vtable side.
            HREFTYPE vtableSide = 0;
            Released<ITypeInfo> interfaceInfo;
            if (SUCCEEDED(info.p->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableSide)) &&
                SUCCEEDED(info.p->GetRefTypeInfo(vtableSide, &interfaceInfo.p))) {
                info.p->ReleaseTypeAttr(attributes);
                std::swap(info.p, interfaceInfo.p);
                if (FAILED(info.p->GetTypeAttr(&attributes))) return members;
            }
        }
        for (UINT i = 0; i < attributes->cVars; ++i) {
            VARDESC* variable = nullptr;
            if (FAILED(info.p->GetVarDesc(i, &variable))) continue;
            BSTR name = nullptr;
            info.p->GetDocumentation(variable->memid, &name, nullptr, nullptr, nullptr);
            long value = 0;
            if (variable->varkind == VAR_CONST && variable->lpvarValue) {
                VARIANT asLong;
                ::VariantInit(&asLong);
                if (SUCCEEDED(::VariantChangeType(&asLong, variable->lpvarValue, 0, VT_I4))) value = asLong.lVal;
            }
            members.push_back({name ? name : L"", value});
            ::SysFreeString(name);
            info.p->ReleaseVarDesc(variable);
        }
        for (UINT i = 0; i < attributes->cFuncs; ++i) {
            FUNCDESC* function = nullptr;
            if (FAILED(info.p->GetFuncDesc(i, &function))) continue;
            BSTR name = nullptr;
            info.p->GetDocumentation(function->memid, &name, nullptr, nullptr, nullptr);
            members.push_back({name ? name : L"", function->memid});
            ::SysFreeString(name);
            info.p->ReleaseFuncDesc(function);
        }
        info.p->ReleaseTypeAttr(attributes);
        return members;
    }

    // A Markdown table row that names `name` in backticks and holds `value` as one of its cells.
    bool HasTableRow(const std::wstring& name, const std::wstring& value) const {
        const std::wstring cell = L"| " + value + L" |";
        for (const std::wstring& line : lines_) {
            if (line.rfind(L"|", 0) == 0 && line.find(Quoted(name)) != std::wstring::npos &&
                line.find(cell) != std::wstring::npos) {
                return true;
            }
        }
        return false;
    }

    bool HasHeading(const std::wstring& name) const {
        for (const std::wstring& line : lines_) {
            if (line.rfind(L"#", 0) == 0 && line.find(Quoted(name)) != std::wstring::npos) return true;
        }
        return false;
    }

    Released<ITypeLib> library_;
    std::wstring reference_;
    std::vector<std::wstring> lines_;
};

std::wstring Format(const wchar_t* format, long value) {
    wchar_t text[32];
    std::swprintf(text, sizeof(text) / sizeof(text[0]), format, value);
    return text;
}

TEST_F(ReferenceDocTest, EveryMethodHasASectionOfItsOwn) {
    std::vector<Member> methods = MembersOf(L"IKovaExtensions");
    ASSERT_EQ(12u, methods.size());
    for (const Member& method : methods) {
        EXPECT_TRUE(HasHeading(method.name)) << "no heading names `" << std::string(method.name.begin(), method.name.end())
                                             << "`";
    }
}

// Each enumeration with the form its values take in the reference's tables.
struct EnumerationCase {
    const wchar_t* type;
    const wchar_t* valueFormat;
    size_t count;
};

TEST_F(ReferenceDocTest, EveryCodeReasonAndMessageIsInATableWithItsValue) {
    const EnumerationCase cases[] = {
        {L"ReturnCode", L"0x%08lX", 22},
        {L"ReasonCode", L"%ld", 18},
        {L"KovaMessages", L"0x%04lX", 9},
        {L"SM", L"%ld", 6},
    };
    for (const EnumerationCase& enumeration : cases) {
        std::vector<Member> members = MembersOf(enumeration.type);
        EXPECT_EQ(enumeration.count, members.size()) << std::string(enumeration.type, enumeration.type + std::wcslen(enumeration.type));
        for (const Member& member : members) {
            std::wstring value = Format(enumeration.valueFormat, member.value);
            EXPECT_TRUE(HasTableRow(member.name, value))
                << "no table row with `" << std::string(member.name.begin(), member.name.end()) << "` and "
                << std::string(value.begin(), value.end());
        }
    }
}

}  // namespace
