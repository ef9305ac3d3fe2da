// The registry-script registrar on scripts of its own, in a registry sandbox of this process.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/registrar.h"
#include "tests/server/registry_dump.h"
#include "tests/support/registry_sandbox.h"

namespace {

using Lines = std::vector<std::wstring>;

class RegistrarTest : public ::testing::Test {
protected:
    RegistrarTest() {
        sandbox_.RedirectCurrentUser();
        registrar_.AddReplacement(L"MODULE", L"C:\\Program Files\\It's here\\x.dll");
        registrar_.AddReplacement(L"APPID", L"{94F493F8-DB78-45D6-B283-9D2768A9AB04}");
    }

    RegistrySandbox sandbox_;
    Registrar registrar_;
};

TEST_F(RegistrarTest, RegistrationWritesKeysAndValuesAsTheScriptSays) {
    struct Case {
        const char* what;
        const wchar_t* script;
        Lines expected;  // HKCR\Test after registration
    } cases[] = {
        {"nested keys with default and named values",
         L"HKCR { Test = s 'top' { Child = s 'c' { val Name = s 'v' val Count = d '42' } Empty } }",
         {L"Test", L"Test:=top", L"Test\\Child", L"Test\\Child:=c", L"Test\\Child:Count=#42", L"Test\\Child:Name=v",
          L"Test\\Empty"}},
        {"quoting: doubled quote, blanks, braces in bare and quoted names",
         L"HKCR\r\n{\r\n\tTest\r\n\t{\r\n\t\t'two words' = s 'it''s'\r\n\t\t{AB-12} = s '{x}'\r\n\t}\r\n}",
         {L"Test", L"Test\\two words", L"Test\\two words:=it's", L"Test\\{AB-12}", L"Test\\{AB-12}:={x}"}},
        {"replacements ignore case, are inserted as they stand, %% is one %",
         L"HKCR { Test { '%appid%' = s '%MODULE%' val Percent = s '100%%' } }",
         {L"Test", L"Test:Percent=100%", L"Test\\{94F493F8-DB78-45D6-B283-9D2768A9AB04}",
          L"Test\\{94F493F8-DB78-45D6-B283-9D2768A9AB04}:=C:\\Program Files\\It's here\\x.dll"}},
        {"keywords ignore case; a quoted keyword is a name; hexadecimal numbers",
         L"hkey_classes_root { Test { NOREMOVE Kept FORCEREMOVE Forced 'val' VAL Hex = D '0xFFFFFFFF' } }",
         {L"Test", L"Test:Hex=#4294967295", L"Test\\Forced", L"Test\\Kept", L"Test\\val"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(S_OK, registrar_.Register(c.script));
        EXPECT_EQ(c.expected, DumpRegistryTree(HKEY_CLASSES_ROOT, L"Test"));
        EXPECT_EQ(S_OK, registrar_.Unregister(c.script));
        EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"Test"));
    }
}

TEST_F(RegistrarTest, ScriptsThatDoNotParseWriteAndRemoveNothing) {
    const wchar_t* scripts[] = {
        L"HKCR { Test { A = s 'unterminated } }",
        L"HKCR { Test { A = s '%NOSUCH%' } }",
        L"HKCR { Test { A = s '50%' } }",
        L"HKCR { Test { A = s 'x' }",
        L"HKCR { Test { val A } }",
        L"HKCR { Test { val A = s 'x' { B } } }",
        L"HKCR { Test { A = m 'multi' } }",
        L"HKCR { Test { A = d '12x' } }",
        L"HKCR { Test { A = d '0x100000000' } }",
        L"HKCR { Test { Delete A } }",
        L"HKCR { Test { '' } }",
        L"HKCR { Test { It's } }",
        L"HKEY_NOWHERE { Test }",
        L"Test { A }",
    };
    CreateRegistryKey(HKEY_CLASSES_ROOT, L"Test\\Existing", L"kept");
    const Lines before = DumpRegistryTree(HKEY_CLASSES_ROOT, L"Test");
    for (const wchar_t* script : scripts) {
        SCOPED_TRACE(testing::Message() << std::string(script, script + wcslen(script)));
        EXPECT_EQ(REGISTRAR_E_SYNTAX, registrar_.Register(script));
        EXPECT_EQ(REGISTRAR_E_SYNTAX, registrar_.Unregister(script));
        EXPECT_EQ(before, DumpRegistryTree(HKEY_CLASSES_ROOT, L"Test"));
    }
}

TEST_F(RegistrarTest, ForceRemoveRewritesTheKeyWhileOtherKeysKeepWhatTheyHeld) {
    CreateRegistryKey(HKEY_CLASSES_ROOT, L"Test\\Forced\\Stale\\Deeper", L"old");
    CreateRegistryKey(HKEY_CLASSES_ROOT, L"Test\\Forced", L"old default");
    CreateRegistryKey(HKEY_CLASSES_ROOT, L"Test\\Plain\\Other", L"other");
    SetRegistryString(HKEY_CLASSES_ROOT, L"Test\\Plain", L"Extra", L"extra");

    ASSERT_EQ(S_OK, registrar_.Register(L"HKCR { Test { ForceRemove Forced = s 'new' { Fresh } Plain = s 'p' } }"));
    EXPECT_EQ((Lines{L"Test", L"Test\\Forced", L"Test\\Forced:=new", L"Test\\Forced\\Fresh", L"Test\\Plain",
                     L"Test\\Plain:=p", L"Test\\Plain:Extra=extra", L"Test\\Plain\\Other", L"Test\\Plain\\Other:=other"}),
              DumpRegistryTree(HKEY_CLASSES_ROOT, L"Test"));
}

TEST_F(RegistrarTest, RemovalKeepsNoRemoveKeysAndTakesOnlyWhatTheScriptNamesBelowThem) {
    const wchar_t* script =
        L"HKCR { NoRemove Shared = s 'shared' { Ours = s 'o' { Deep } val Mine = s 'm' NoRemove Inner { Leaf } } }";
    ASSERT_EQ(S_OK, registrar_.Register(script));
    CreateRegistryKey(HKEY_CLASSES_ROOT, L"Shared\\Theirs", L"t");
    CreateRegistryKey(HKEY_CLASSES_ROOT, L"Shared\\Ours\\Unnamed");  // goes with the key that holds it
    SetRegistryString(HKEY_CLASSES_ROOT, L"Shared", L"TheirValue", L"tv");

    EXPECT_EQ(S_OK, registrar_.Unregister(script));
    EXPECT_EQ((Lines{L"Shared", L"Shared:=shared", L"Shared:TheirValue=tv", L"Shared\\Inner", L"Shared\\Theirs",
                     L"Shared\\Theirs:=t"}),
              DumpRegistryTree(HKEY_CLASSES_ROOT, L"Shared"));

    // What is gone already is no failure, nor is a NoRemove key that is not there.
    EXPECT_EQ(S_OK, registrar_.Unregister(script));
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Shared");
    EXPECT_EQ(S_OK, registrar_.Unregister(script));
}

TEST_F(RegistrarTest, FailedRegistrationIsUndoneByTheSameScriptInRemovalMode) {
    // A volatile key refuses lasting children, so the write of Second\Child fails half-way.
    CreateRegistryKey(HKEY_CLASSES_ROOT, L"Second", nullptr, true);
    CreateRegistryKey(HKEY_CLASSES_ROOT, L"Unrelated", L"u");
    const wchar_t* script = L"HKCR { First = s 'f' { Sub } NoRemove Second { Child } Third }";

    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE), registrar_.Register(script));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"First"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"Second"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"Third"));
    EXPECT_EQ((Lines{L"Unrelated", L"Unrelated:=u"}), DumpRegistryTree(HKEY_CLASSES_ROOT, L"Unrelated"));
}

TEST_F(RegistrarTest, PerUserModeWritesTheClassesRootUnderTheCurrentUser) {
    const wchar_t* script = L"HKCR { Test = s 'x' { val V = s 'v' } } HKLM { Software { MachineTest } }";
    registrar_.SetPerUser(true);

    ASSERT_EQ(S_OK, registrar_.Register(script));
    EXPECT_EQ((Lines{L"Software\\Classes\\Test", L"Software\\Classes\\Test:=x", L"Software\\Classes\\Test:V=v"}),
              DumpRegistryTree(HKEY_CURRENT_USER, L"Software\\Classes\\Test"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"Test"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, L"Software\\MachineTest"));  // only HKCR moves

    EXPECT_EQ(S_OK, registrar_.Unregister(script));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\Test"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, L"Software\\MachineTest"));
}

}  // namespace
