// Late binding: IDispatch of the object driven by the type library of the component's own file,
// whatever the registry says; registrations go into a registry sandbox of this test process.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "tests/support/paths.h"

#include <string>

#include "base/unique_bstr.h"
#include "com/com_object.h"
#include "extensions/kova_extensions.h"
#include "tests/support/registry_sandbox.h"

namespace {

std::wstring DllPath() { return KovaDllPath(); }

DISPID IdOf(IDispatch* dispatch, const wchar_t* name, HRESULT* hr = nullptr) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    HRESULT result = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (hr) *hr = result;
    return id;
}

// The method's own result: a failing method reaches an IDispatch caller as DISP_E_EXCEPTION
// with its code in the exception information.
HRESULT CallWithOneArgument(IDispatch* dispatch, DISPID id, VARIANT* argument) {
    DISPPARAMS params{argument, nullptr, 1, 0};
    VARIANT result;
    ::VariantInit(&result);
    EXCEPINFO exception{};
    UINT argumentError = 0;
    HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &exception,
                                  &argumentError);
    ::VariantClear(&result);
    ::SysFreeString(exception.bstrSource);
    ::SysFreeString(exception.bstrDescription);
    ::SysFreeString(exception.bstrHelpFile);
    return hr == DISP_E_EXCEPTION ? exception.scode : hr;
}

// This program carries the classes itself: its type information comes from the built DLL's file,
// as the DLL's own comes from its file.
class OwnTypeLibrary {
public:
    OwnTypeLibrary() { KovaExtensionsTypeInfo().UseFileForTesting(DllPath()); }
    ~OwnTypeLibrary() { KovaExtensionsTypeInfo().UseFileForTesting(L""); }
};

TEST(DispatchTest, NamesResolveFromTheComponentsOwnFileAndOutArgumentsReachScripts) {
    OwnTypeLibrary ownFile;
    ComObject<CKovaExtensions>* object = nullptr;
    ASSERT_EQ(S_OK, ComObject<CKovaExtensions>::CreateInstance(&object));
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)));

    // No registration is needed: the library is the file's.
    RegistrySandbox sandbox;
    HRESULT hr = S_OK;
    struct Name {
        const wchar_t* name;
        DISPID id;
    } names[] = {{L"GetAPIVersion", 1},  {L"getapiversion", 1},        {L"GetHostCapability", 2},
                 {L"Initialize", 3},     {L"Shutdown", 4},             {L"StartScanForAdapters", 5},
                 {L"StartConnectionToAdapter", 6}, {L"DisconnectAdapter", 7}, {L"SetScreenMode", 8},
                 {L"GetHostStatus", 9},  {L"SupplyAuthenticationInput", 10}, {L"GetAdapterInformation", 11},
                 {L"GetAdapterList", 12}};
    for (const Name& n : names) EXPECT_EQ(n.id, IdOf(dispatch, n.name)) << n.name;
    IdOf(dispatch, L"NoSuchMethod", &hr);
    EXPECT_EQ(DISP_E_UNKNOWNNAME, hr);

    UINT count = 0;
    EXPECT_EQ(S_OK, dispatch->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(S_OK, dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info));
    info->Release();

    // A C++ caller passes the out string as VT_BYREF|VT_BSTR.
    BSTR version = nullptr;
    VARIANT byRefBstr;
    byRefBstr.vt = VT_BYREF | VT_BSTR;
    byRefBstr.pbstrVal = &version;
    EXPECT_EQ(S_SUCCESS, CallWithOneArgument(dispatch, 1, &byRefBstr));
    EXPECT_STREQ(L"1.0", version);
    ::SysFreeString(version);

    // A script host passes its variable as VT_BYREF|VT_VARIANT; whatever it held is replaced.
    VARIANT scriptVariable;
    scriptVariable.vt = VT_BSTR;
    scriptVariable.bstrVal = ::SysAllocString(L"old value");
    VARIANT byRefVariant;
    byRefVariant.vt = VT_BYREF | VT_VARIANT;
    byRefVariant.pvarVal = &scriptVariable;
    EXPECT_EQ(S_SUCCESS, CallWithOneArgument(dispatch, 1, &byRefVariant));
    ASSERT_EQ(VT_BSTR, scriptVariable.vt);
    EXPECT_STREQ(L"1.0", scriptVariable.bstrVal);
    ::VariantClear(&scriptVariable);

    // An [in] argument handed by reference reaches the method as its value.
    VARIANT key;
    key.vt = VT_BSTR;
    key.bstrVal = ::SysAllocString(L"anything");
    VARIANT byRefKey;
    byRefKey.vt = VT_BYREF | VT_VARIANT;
    byRefKey.pvarVal = &key;
    EXPECT_EQ(E_NOT_IMPL, CallWithOneArgument(dispatch, 10, &byRefKey));
    ::VariantClear(&key);

    dispatch->Release();
}

TEST(DispatchTest, ALibraryRegisteredForTheLibraryIdByAnotherFileSteersNothing) {
    OwnTypeLibrary ownFile;
    RegistrySandbox sandbox;
    ITypeLib* planted = nullptr;
    std::wstring plantedPath = WinePathFromUnix(KOVA_PLANTED_TLB);
    ASSERT_EQ(S_OK, ::LoadTypeLibEx(plantedPath.c_str(), REGKIND_NONE, &planted));
    ASSERT_EQ(S_OK, ::RegisterTypeLib(planted, &plantedPath[0], nullptr));
    planted->Release();
    UniqueBstr registered;
    ASSERT_EQ(S_OK, ::QueryPathOfRegTypeLib(LIBID_QuimbelKovaLib, 1, 0, 0x409, registered.Receive()));
    ASSERT_EQ(plantedPath, registered.Text()) << "the registry names the planted library";

    ComObject<CKovaExtensions>* object = nullptr;
    ASSERT_EQ(S_OK, ComObject<CKovaExtensions>::CreateInstance(&object));
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)));
    EXPECT_EQ(1, IdOf(dispatch, L"GetAPIVersion")) << "the planted library says 77";
    EXPECT_EQ(4, IdOf(dispatch, L"Shutdown"));
    EXPECT_EQ(3, IdOf(dispatch, L"Initialize")) << "the planted library has no Initialize";
    BSTR version = nullptr;
    VARIANT byRefBstr;
    byRefBstr.vt = VT_BYREF | VT_BSTR;
    byRefBstr.pbstrVal = &version;
    EXPECT_EQ(S_SUCCESS, CallWithOneArgument(dispatch, 1, &byRefBstr));
    EXPECT_STREQ(L"1.0", version);
    ::SysFreeString(version);
    dispatch->Release();
}

}  // namespace
