#include "cli/kova_object.h"

#include <objbase.h>

#include <vector>

#include "base/file_paths.h"
#include "base/utf8.h"
#include "cli/text.h"

namespace {

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

std::wstring HexText(HRESULT code) { return WideFromUtf8(HexCode(code)); }

// The registered server of a class: the default value of CLSID\{...}\InprocServer32.
std::wstring RegisteredServerPath(const CLSID& clsid) {
    wchar_t guid[64];
    if (::StringFromGUID2(clsid, guid, 64) == 0) return {};
    std::wstring key = L"CLSID\\" + std::wstring(guid) + L"\\InprocServer32";
    wchar_t path[MAX_PATH * 2];
    DWORD size = sizeof path;
    if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path,
                       &size) != ERROR_SUCCESS) {
        return {};
    }
    return path;
}

}  // namespace

HRESULT KovaObject::Create(const std::wstring& dllPath, std::wstring& cause) {
    return dllPath.empty() ? CreateByProgId(cause) : CreateFromDll(dllPath, cause);
}

HRESULT KovaObject::CreateByProgId(std::wstring& cause) {
    CLSID clsid{};
    HRESULT hr = ::CLSIDFromProgID(kProgId, &clsid);
    if (FAILED(hr)) {
        cause = L"The component is not registered: no class for the ProgID " + std::wstring(kProgId) + L" (" +
                HexText(hr) + L"). Register it with regsvr32, or name the DLL with --dll.";
        return hr;
    }
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKovaExtensions, object_.ReceiveVoid());
    if (FAILED(hr)) {
        cause = L"The registered component could not be created (CoCreateInstance " + HexText(hr) + L").";
        return hr;
    }
    componentPath_ = RegisteredServerPath(clsid);
    return S_OK;
}

HRESULT KovaObject::CreateFromDll(const std::wstring& dllPath, std::wstring& cause) {
    // The full path, so that the one named is the one loaded.
    std::wstring path = FullPathOf(dllPath);
    if (path.empty()) path = dllPath;

    UniqueHmodule module(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module.IsValid()) {
        DWORD error = ::GetLastError();
        cause = L"The DLL " + path + L" could not be loaded (error " + std::to_wstring(error) + L").";
        return HRESULT_FROM_WIN32(error);
    }
    auto getClassObject =
        reinterpret_cast<GetClassObjectFunction>(reinterpret_cast<void*>(::GetProcAddress(module.Get(), "DllGetClassObject")));
    if (!getClassObject) {
        cause = L"The DLL " + path + L" exports no DllGetClassObject.";
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_KovaExtensions, IID_IClassFactory, factory.ReceiveVoid());
    if (FAILED(hr)) {
        cause = L"The DLL " + path + L" has no class object for KovaExtensions (" + HexText(hr) + L").";
        return hr;
    }
    hr = factory->CreateInstance(nullptr, IID_IKovaExtensions, object_.ReceiveVoid());
    if (FAILED(hr)) {
        cause = L"The DLL's class object could not create the object (" + HexText(hr) + L").";
        return hr;
    }
    module_ = std::move(module);
    componentPath_ = path;
    return S_OK;
}

std::wstring FileVersionOf(const std::wstring& path) {
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<BYTE> data(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) || !info) return {};
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) +
           L"." + std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionLS));
}
