// The automation contract as the built DLL carries it: its embedded type library read back
// through the platform's ITypeLib, and its string and version resources.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "tests/support/paths.h"

#include <string>
#include <vector>

#include "QuimbelKovaLib.h"

namespace {

struct ComPtrRelease {
    template <class T>
    void operator()(T* p) const { if (p) p->Release(); }
};

std::wstring DllPath() { return KovaDllPath(); }

class TypeLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, ::LoadTypeLibEx(DllPath().c_str(), REGKIND_NONE, &library_));
    }
    void TearDown() override {
        if (library_) library_->Release();
    }

    std::wstring Name(UINT index) {
        BSTR name = nullptr;
        library_->GetDocumentation(static_cast<INT>(index), &name, nullptr, nullptr, nullptr);
        std::wstring result = name ? name : L"";
        ::SysFreeString(name);
        return result;
    }
    ITypeInfo* Info(UINT index) {
        ITypeInfo* info = nullptr;
        library_->GetTypeInfo(index, &info);
        return info;
    }
    ITypeInfo* InfoByName(const std::wstring& wanted) {
        for (UINT i = 0; i < library_->GetTypeInfoCount(); ++i) {
            if (Name(i) == wanted) return Info(i);
        }
        return nullptr;
    }

    ITypeLib* library_ = nullptr;
};

std::wstring HelpString(ITypeInfo* info, MEMBERID member) {
    BSTR doc = nullptr;
    info->GetDocumentation(member, nullptr, &doc, nullptr, nullptr);
    std::wstring result = doc ? doc : L"";
    ::SysFreeString(doc);
    return result;
}

TEST_F(TypeLibraryTest, LibraryAttributes) {
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, library_->GetLibAttr(&attributes));
    EXPECT_EQ(LIBID_QuimbelKovaLib, attributes->guid);
    EXPECT_EQ(1, attributes->wMajorVerNum);
    EXPECT_EQ(0, attributes->wMinorVerNum);
    EXPECT_EQ(0x409u, attributes->lcid);
    library_->ReleaseTLibAttr(attributes);

    BSTR name = nullptr, doc = nullptr;
    ASSERT_EQ(S_OK, library_->GetDocumentation(-1, &name, &doc, nullptr, nullptr));
    EXPECT_STREQ(L"QuimbelKovaLib", name);
    EXPECT_STREQ(L"Quimbel Kova Extensions 1.0 Type Library", doc);
    ::SysFreeString(name);
    ::SysFreeString(doc);
}

TEST_F(TypeLibraryTest, DeclarationOrderKindsAndGuids) {
    struct Expected {
        const wchar_t* name;
        TYPEKIND kind;
        const GUID* guid;  // null: no GUID
    };
    static const GUID kReturnCode = {0x0851BB8B, 0x2DDD, 0x4346, {0xAA, 0xB7, 0xD3, 0xD3, 0x75, 0xA7, 0x44, 0x9F}};
    static const GUID kReasonCode = {0x49A567A6, 0x888E, 0x489A, {0x8C, 0x4A, 0xCC, 0x6F, 0x69, 0x25, 0xEA, 0xA3}};
    static const GUID kKovaMessages = {0xE4E0D1A8, 0x0627, 0x46C2, {0xB2, 0xDF, 0x1A, 0x3E, 0x02, 0x46, 0x50, 0xD4}};
    const Expected expected[] = {
        {L"ReturnCode", TKIND_ENUM, &kReturnCode},
        {L"ReasonCode", TKIND_ENUM, &kReasonCode},
        {L"KovaMessages", TKIND_ENUM, &kKovaMessages},
        {L"KovaExtensions", TKIND_COCLASS, &CLSID_KovaExtensions},
        {L"IKovaExtensions", TKIND_DISPATCH, &IID_IKovaExtensions},
        {L"SM", TKIND_ENUM, nullptr},
    };
    ASSERT_EQ(std::size(expected), library_->GetTypeInfoCount());
    for (UINT i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].name, Name(i));
        TYPEKIND kind;
        ASSERT_EQ(S_OK, library_->GetTypeInfoType(i, &kind));
        EXPECT_EQ(expected[i].kind, kind);
        ITypeInfo* info = Info(i);
        TYPEATTR* attributes = nullptr;
        ASSERT_EQ(S_OK, info->GetTypeAttr(&attributes));
        EXPECT_EQ(expected[i].guid ? *expected[i].guid : GUID_NULL, attributes->guid);
        info->ReleaseTypeAttr(attributes);
        info->Release();
    }
}

TEST_F(TypeLibraryTest, ClassIsCreatableWithDefaultInterface) {
    ITypeInfo* info = InfoByName(L"KovaExtensions");
    ASSERT_NE(nullptr, info);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attributes));
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_EQ(1, attributes->cImplTypes);
    info->ReleaseTypeAttr(attributes);
    INT flags = 0;
    ASSERT_EQ(S_OK, info->GetImplTypeFlags(0, &flags));
    EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
    EXPECT_EQ(L"KovaExtensions Class", HelpString(info, MEMBERID_NIL));
    info->Release();
}

struct EnumValue {
    const wchar_t* name;
    LONG value;
};

void ExpectEnum(ITypeInfo* info, const std::vector<EnumValue>& values) {
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attributes));
    ASSERT_EQ(values.size(), attributes->cVars);
    info->ReleaseTypeAttr(attributes);
    for (UINT i = 0; i < values.size(); ++i) {
        VARDESC* var = nullptr;
        ASSERT_EQ(S_OK, info->GetVarDesc(i, &var));
        BSTR name = nullptr;
        UINT count = 0;
        info->GetNames(var->memid, &name, 1, &count);
        EXPECT_STREQ(values[i].name, name);
        EXPECT_EQ(values[i].value, var->lpvarValue->lVal) << values[i].name;
        ::SysFreeString(name);
        info->ReleaseVarDesc(var);
    }
}

TEST_F(TypeLibraryTest, EnumeratorsInOrderWithTheirValues) {
    std::vector<EnumValue> returnCodes = {{L"S_SUCCESS", 0}, {L"S_ALREADY_INITIALIZED", 1}};
    const wchar_t* failures[] = {L"E_NOT_INITIALIZED", L"E_KOVA_AGENT_NOT_FOUND", L"E_NOT_CONNECTED",
                                 L"E_ADAPTER_NOT_FOUND", L"E_INTERNAL_ERROR", L"E_INVALID_PARAMETER",
                                 L"E_CONNECTED", L"E_KEY_NOT_SUPPORTED", L"E_NOT_IMPL",
                                 L"E_NO_SCAN_WHILE_CONNECTED", L"E_MUST_SCAN", L"E_ALREADY_INITIALIZED",
                                 L"E_INVALID_KOVAVERSION", L"E_SCAN_IN_PROGRESS", L"E_UNABLE_TO_START_SCAN",
                                 L"E_NO_DEFAULT_ADAPTER", L"E_KOVA_APPLICATION_ERROR", L"E_INITIALIZING",
                                 L"E_ADAPTER_TYPE", L"E_INVALID_DISPLAY_TOPOLOGY"};
    for (LONG i = 0; i < LONG(std::size(failures)); ++i) {
        returnCodes.push_back({failures[i], static_cast<LONG>(0x80049001u + i)});
    }
    const wchar_t* reasons[] = {L"RC_SUCCESS", L"RC_UNKNOWN", L"RC_ADAPTER_NOT_FOUND", L"RC_CONNECTION_CANCELLED",
                                L"RC_USER_DISCONNECTED", L"RC_CONNECTION_DROPPED", L"RC_KOVA_APP_NOT_FOUND",
                                L"RC_KOVA_FAILED_TO_START", L"RC_KOVA_FAILED_TO_CONNECT",
                                L"RC_KOVA_FAILED_TO_DISCONNECT", L"RC_ALREADY_CONNECTED", L"RC_NOT_CONNECTED",
                                L"RC_SCAN_IN_PROGRESS", L"RC_UNABLE_TO_START_SCAN", L"RC_NO_DEFAULT_ADAPTER",
                                L"RC_KOVA_APPLICATION_ERROR", L"RC_CONNECT_CANCELLED_SCAN", L"RC_INTERNAL_ERROR"};
    std::vector<EnumValue> reasonCodes;
    for (LONG i = 0; i < LONG(std::size(reasons)); ++i) reasonCodes.push_back({reasons[i], i});
    const wchar_t* messages[] = {L"WM_KOVA_INITIALIZED", L"WM_KOVA_INITIALIZATION_FAILED",
                                 L"WM_KOVA_ADAPTER_DISCOVERED", L"WM_KOVA_SCAN_COMPLETE",
                                 L"WM_KOVA_NEEDS_AUTH_INPUT", L"WM_KOVA_CONNECTION_FAILED", L"WM_KOVA_CONNECTED",
                                 L"WM_KOVA_DISCONNECTED", L"WM_KOVA_DISCONNECT_FAILED"};
    std::vector<EnumValue> kovaMessages;
    for (LONG i = 0; i < LONG(std::size(messages)); ++i) kovaMessages.push_back({messages[i], 0x9000 + i});
    std::vector<EnumValue> screenModes = {{L"Default", 0},  {L"LocalOnly", 1},    {L"Clone", 2},
                                          {L"Extended", 3}, {L"ExternalOnly", 4}, {L"Invalid", 5}};

    struct Case {
        const wchar_t* name;
        const std::vector<EnumValue>* values;
    } cases[] = {{L"ReturnCode", &returnCodes}, {L"ReasonCode", &reasonCodes},
                 {L"KovaMessages", &kovaMessages}, {L"SM", &screenModes}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ITypeInfo* info = InfoByName(c.name);
        ASSERT_NE(nullptr, info);
        ExpectEnum(info, *c.values);
        info->Release();
    }
    // The generated C++ declarations agree.
    EXPECT_EQ(static_cast<LONG>(0x80049014u), static_cast<LONG>(E_INVALID_DISPLAY_TOPOLOGY));
    EXPECT_EQ(17, RC_INTERNAL_ERROR);
    EXPECT_EQ(0x9008, WM_KOVA_DISCONNECT_FAILED);
    EXPECT_EQ(5, Invalid);
}

struct Parameter {
    const wchar_t* name;
    VARTYPE type;  // VT_PTR|VT_BSTR written as VT_BYREF|VT_BSTR here
    USHORT flags;
};
struct Method {
    MEMBERID id;
    const wchar_t* name;
    const wchar_t* help;
    std::vector<Parameter> parameters;
};

VARTYPE FlatType(const TYPEDESC& type) {
    if (type.vt == VT_PTR) return VT_BYREF | type.lptdesc->vt;
    return type.vt;
}

TEST_F(TypeLibraryTest, InterfaceMethodsDispidsParametersAndHelpStrings) {
    ITypeInfo* dispatch = InfoByName(L"IKovaExtensions");
    ASSERT_NE(nullptr, dispatch);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, dispatch->GetTypeAttr(&attributes));
    EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE, attributes->wTypeFlags);
    dispatch->ReleaseTypeAttr(attributes);
    EXPECT_EQ(L"IKovaExtensions Interface", HelpString(dispatch, MEMBERID_NIL));

    // The vtable side: derived from IDispatch, twelve methods after IUnknown and IDispatch.
    HREFTYPE reference = 0;
    ASSERT_EQ(S_OK, dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference));
    ITypeInfo* vtable = nullptr;
    ASSERT_EQ(S_OK, dispatch->GetRefTypeInfo(reference, &vtable));
    ASSERT_EQ(S_OK, vtable->GetTypeAttr(&attributes));
    EXPECT_EQ(TKIND_INTERFACE, attributes->typekind);
    EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
              attributes->wTypeFlags);
    ASSERT_EQ(12, attributes->cFuncs);
    EXPECT_EQ(1, attributes->cImplTypes);
    vtable->ReleaseTypeAttr(attributes);
    HREFTYPE baseReference = 0;
    ASSERT_EQ(S_OK, vtable->GetRefTypeOfImplType(0, &baseReference));
    ITypeInfo* base = nullptr;
    ASSERT_EQ(S_OK, vtable->GetRefTypeInfo(baseReference, &base));
    BSTR baseName = nullptr;
    base->GetDocumentation(MEMBERID_NIL, &baseName, nullptr, nullptr, nullptr);
    EXPECT_STREQ(L"IDispatch", baseName);
    ::SysFreeString(baseName);
    base->Release();

    const USHORT in = PARAMFLAG_FIN, out = PARAMFLAG_FOUT;
    const VARTYPE outBstr = VT_BYREF | VT_BSTR;
    const std::vector<Method> methods = {
        {1, L"GetAPIVersion", L"Gets the API version for the library", {{L"bsVersionNumber", outBstr, out}}},
        {2, L"GetHostCapability", L"Gets the capbilities of the system",
         {{L"bsKey", VT_BSTR, in}, {L"pbsValue", outBstr, out}}},
        {3, L"Initialize", L"Initializes Kova Extensions API", {{L"hCallbackWindow", VT_UI4, in}}},
        {4, L"Shutdown", L"Shuts down the Kova Extensions API and terminates any current connections", {}},
        {5, L"StartScanForAdapters",
         L"Starts scanning for adapters. AdapterDiscovered and AdapterDiscoveryComplete events will be fired as "
         L"necessary",
         {}},
        {6, L"StartConnectionToAdapter",
         L"Starts connecting to the adapter identified by bsAdapterId if that adapter is still available",
         {{L"bsAdapterId", VT_BSTR, in}, {L"nSrcScreenRes", VT_I4, in}, {L"nTgtScreenRes", VT_I4, in},
          {L"Mode", VT_USERDEFINED, in}}},
        {7, L"DisconnectAdapter", L"Disconnects the adapter identified by bsAdapterId provided that it is currently connected",
         {{L"bsAdapterId", VT_BSTR, in}}},
        {8, L"SetScreenMode", L"Sets the screen to a specific mode such as Clone Display, Extended Display, etc",
         {{L"nScreenMode", VT_USERDEFINED, in}}},
        {9, L"GetHostStatus", L"Gets the current status of the library",
         {{L"bsKey", VT_BSTR, in}, {L"pbsValue", outBstr, out}}},
        {10, L"SupplyAuthenticationInput",
         L"Supplys the authentication information to the connection - not currently implemented ",
         {{L"bsKey", VT_BSTR, in}}},
        {11, L"GetAdapterInformation", L"Provides additional information about a given adapter  ",
         {{L"bsAdapterId", VT_BSTR, in}, {L"bsKey", VT_BSTR, in}, {L"pbsValue", outBstr, out}}},
        {12, L"GetAdapterList", L"Provides a list of the available adapters ",
         {{L"bsFilter", VT_BSTR, in}, {L"bsType", VT_BSTR, in}, {L"pbsAdapterList", outBstr, out}}},
    };
    for (UINT index = 0; index < methods.size(); ++index) {
        const Method& method = methods[index];
        SCOPED_TRACE(method.name);
        FUNCDESC* function = nullptr;
        ASSERT_EQ(S_OK, vtable->GetFuncDesc(index, &function));
        EXPECT_EQ(method.id, function->memid);
        EXPECT_EQ(FUNC_PUREVIRTUAL, function->funckind);
        EXPECT_EQ(INVOKE_FUNC, function->invkind);
        EXPECT_EQ(static_cast<SHORT>((7 + index) * sizeof(void*)), function->oVft);  // after IUnknown, IDispatch
        EXPECT_EQ(VT_HRESULT, function->elemdescFunc.tdesc.vt);
        ASSERT_EQ(method.parameters.size(), static_cast<size_t>(function->cParams));
        BSTR names[8] = {};
        UINT count = 0;
        vtable->GetNames(function->memid, names, 8, &count);
        ASSERT_EQ(method.parameters.size() + 1, count);
        EXPECT_STREQ(method.name, names[0]);
        for (size_t p = 0; p < method.parameters.size(); ++p) {
            const ELEMDESC& element = function->lprgelemdescParam[p];
            EXPECT_STREQ(method.parameters[p].name, names[p + 1]);
            EXPECT_EQ(method.parameters[p].type, FlatType(element.tdesc)) << method.parameters[p].name;
            // Plain in or plain out: never retval.
            EXPECT_EQ(method.parameters[p].flags, element.paramdesc.wParamFlags) << method.parameters[p].name;
            if (element.tdesc.vt == VT_USERDEFINED) {
                ITypeInfo* user = nullptr;
                ASSERT_EQ(S_OK, vtable->GetRefTypeInfo(element.tdesc.hreftype, &user));
                BSTR userName = nullptr;
                user->GetDocumentation(MEMBERID_NIL, &userName, nullptr, nullptr, nullptr);
                EXPECT_STREQ(L"SM", userName);
                ::SysFreeString(userName);
                user->Release();
            }
        }
        for (UINT n = 0; n < count; ++n) ::SysFreeString(names[n]);
        EXPECT_EQ(method.help, HelpString(vtable, function->memid));
        vtable->ReleaseFuncDesc(function);
    }
    vtable->Release();
    dispatch->Release();
}

TEST(DllResources, ProjectNameAndVersion) {
    HMODULE module = ::LoadLibraryExW(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module);
    wchar_t text[64] = {};
    ASSERT_GT(::LoadStringW(module, 100, text, 64), 0);
    EXPECT_STREQ(L"QuimbelKovaExtensions", text);
    EXPECT_NE(nullptr, ::FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB"));
    ::FreeLibrary(module);

    DWORD handle = 0;
    DWORD size = ::GetFileVersionInfoSizeW(DllPath().c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(::GetFileVersionInfoW(DllPath().c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(MAKELONG(0, 1), fixed->dwFileVersionMS);
    EXPECT_EQ(MAKELONG(9, 0), fixed->dwFileVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);
    EXPECT_EQ(static_cast<DWORD>(VOS__WINDOWS32), fixed->dwFileOS);

    struct {
        const wchar_t* key;
        const wchar_t* value;
    } strings[] = {{L"FileVersion", L"1.0.0.9"},
                   {L"ProductVersion", L"1.0.0.9"},
                   {L"InternalName", L"QuimbelKovaExtensions.dll"},
                   {L"OriginalFilename", L"QuimbelKovaExtensions.dll"},
                   {L"FileDescription", L"Quimbel(R) Kova Extensions SDK"},
                   {L"ProductName", L"Quimbel(R) Kova Extensions SDK"}};
    for (const auto& s : strings) {
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904E4\\") + s.key;
        wchar_t* value = nullptr;
        ASSERT_TRUE(::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << query;
        EXPECT_STREQ(s.value, value);
    }
    DWORD* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    EXPECT_EQ(MAKELONG(0x0409, 1252), *translation);
}

}  // namespace
