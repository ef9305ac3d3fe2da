// docs/scripting.md against the built type library QuimbelKovaScriptLib: every member of
// IScriptSession, every property of IScriptEvent and every event method of IScriptSessionEvents
// has a row of its own in the page's tables
// ("| `Name`" or "| `Name(arguments)`"). The library is read from the .tlb itself, so nothing
// needs to be registered.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QuimbelKovaScriptLib.h"
#include "com/com_ptr.h"
#include "tests/support/paths.h"

namespace {

std::string ReadFile(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The names of the members of `iid` in the library, as their rows would begin.
std::vector<std::string> MemberNames(ITypeLib* library, const IID& iid) {
    std::vector<std::string> names;
    ComPtr<ITypeInfo> info;
    if (FAILED(library->GetTypeInfoOfGuid(iid, info.Receive()))) return names;
    TYPEATTR* attributes = nullptr;
    if (FAILED(info->GetTypeAttr(&attributes))) return names;
    WORD count = attributes->cFuncs;
    info->ReleaseTypeAttr(attributes);
    for (UINT i = 0; i < count; ++i) {
        FUNCDESC* function = nullptr;
        if (FAILED(info->GetFuncDesc(i, &function))) continue;
        BSTR name = nullptr;
        UINT got = 0;
        if (function->memid >= 1 && function->memid < 0x60000000 &&  // not IUnknown's or IDispatch's
            SUCCEEDED(info->GetNames(function->memid, &name, 1, &got)) && name) {
            std::string text;
            for (const wchar_t* c = name; *c; ++c) text += static_cast<char>(*c);
            names.push_back(text);
        }
        ::SysFreeString(name);
        info->ReleaseFuncDesc(function);
    }
    return names;
}

bool HasRow(const std::string& page, const std::string& name) {
    return page.find("\n| `" + name + "`") != std::string::npos || page.find("\n| `" + name + "(") != std::string::npos;
}

TEST(ScriptingDocTest, EveryMemberOfTheSessionAndTheEventHasItsRow) {
    std::string page = ReadFile(WinePathFromUnix(KOVA_SCRIPTING_DOC));
    ASSERT_FALSE(page.empty());
    ComPtr<ITypeLib> library;
    ASSERT_EQ(S_OK, ::LoadTypeLibEx(WinePathFromUnix(KOVA_SCRIPT_TLB).c_str(), REGKIND_NONE, library.Receive()));
    struct Interface {
        const IID* iid;
        size_t members;
    } interfaces[] = {{&IID_IScriptSession, 14}, {&IID_IScriptEvent, 6}, {&DIID_IScriptSessionEvents, 10}};
    for (const Interface& each : interfaces) {
        std::vector<std::string> names = MemberNames(library.Get(), *each.iid);
        EXPECT_EQ(each.members, names.size());
        for (const std::string& name : names) {
            EXPECT_TRUE(HasRow(page, name)) << name << " has no row in docs/scripting.md";
        }
    }
}

}  // namespace
