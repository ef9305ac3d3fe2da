#include "cli/kova_object.h"

#include <objbase.h>

#include <vector>

#include "base/file_paths.h"
#include "base/registry_key.h"
#include "base/system_library.h"
#include "base/unique_bstr.h"
#include "base/utf8.h"
#include "cli/pe_machine.h"
#include "cli/text.h"

namespace {

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

std::wstring HexText(HRESULT code) { return WideFromUtf8(HexCode(code)); }

// The registered server of a class: the default value of CLSID\{...}\InprocServer32, in this
// process's registry view or, with `otherView`, in the other bitness's.
std::wstring RegisteredServerPath(const CLSID& clsid, bool otherView = false) {
    wchar_t guid[64];
    if (::StringFromGUID2(clsid, guid, 64) == 0) return {};
    const std::wstring subKey = L"CLSID\\" + std::wstring(guid) + L"\\InprocServer32";
    REGSAM access = KEY_QUERY_VALUE;
    if (otherView) access |= OwnMachine() == IMAGE_FILE_MACHINE_AMD64 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    UniqueHkey key;
    if (OpenRegistryKey(HKEY_CLASSES_ROOT, subKey.c_str(), access, key) != ERROR_SUCCESS) return {};
    wchar_t path[MAX_PATH * 2];
    DWORD size = sizeof path;
    if (::RegGetValueW(key.Get(), nullptr, nullptr, RRF_RT_REG_SZ, nullptr, path, &size) != ERROR_SUCCESS) return {};
    return path;
}

// "bin\x86\QuimbelKovaExtensions.dll" of the SDK for a machine.
std::wstring SdkDllFor(WORD machine) { return L"bin\\" + ArchFolder(machine) + L"\\QuimbelKovaExtensions.dll"; }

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
        // A process loads only a DLL of its own bitness, registered in its own registry view.
        const std::wstring other = RegisteredServerPath(clsid, true);
        if (hr == REGDB_E_CLASSNOTREG && !other.empty() && RegisteredServerPath(clsid).empty()) {
            const WORD otherMachine = OwnMachine() == IMAGE_FILE_MACHINE_AMD64 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64;
            cause = L"The component is registered only for " + MachineName(otherMachine) + L" programs (" + other +
                    L"), and this kova is a " + MachineName(OwnMachine()) + L" program: register " + SdkDllFor(OwnMachine()) +
                    L" with the " + MachineName(OwnMachine()) + L" regsvr32 too, or run bin\\" + ArchFolder(otherMachine) +
                    L"\\kova.exe.";
        } else {
            cause = L"The registered component could not be created (CoCreateInstance " + HexText(hr) + L").";
        }
        return hr;
    }
    componentPath_ = RegisteredServerPath(clsid);
    return S_OK;
}

HRESULT KovaObject::CreateFromDll(const std::wstring& dllPath, std::wstring& cause) {
    // The full path, so that the one named is the one loaded; what it imports comes from the
    // system folder.
    std::wstring path = FullPathOf(dllPath);
    if (path.empty()) path = dllPath;

    UniqueHmodule module(::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!module.IsValid()) {
        DWORD error = ::GetLastError();
        const WORD machine = PeMachineOf(path);
        if (machine && machine != OwnMachine()) {
            const std::wstring folder = ArchFolder(machine);
            cause = L"The DLL " + path + L" is a " + MachineName(machine) + L" DLL, and this kova is a " +
                    MachineName(OwnMachine()) + L" program: it loads only " + MachineName(OwnMachine()) + L" DLLs. Give it " +
                    SdkDllFor(OwnMachine()) + (folder.empty() ? L"" : L", or run bin\\" + folder + L"\\kova.exe with this one") +
                    L" (error " + std::to_wstring(error) + L").";
        } else {
            cause = L"The DLL " + path + L" could not be loaded (error " + std::to_wstring(error) + L").";
        }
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

std::wstring KovaObject::TakeErrorDescription() const {
    if (!object_.Get()) return {};
    ComPtr<ISupportErrorInfo> support;
    if (FAILED(object_->QueryInterface(IID_ISupportErrorInfo, support.ReceiveVoid())) ||
        support->InterfaceSupportsErrorInfo(IID_IKovaExtensions) != S_OK) {
        return {};
    }
    ComPtr<IErrorInfo> info;
    if (::GetErrorInfo(0, info.Receive()) != S_OK || !info.Get()) return {};
    GUID source{};
    UniqueBstr description;
    if (FAILED(info->GetGUID(&source)) || source != IID_IKovaExtensions ||
        FAILED(info->GetDescription(description.Receive()))) {
        return {};
    }
    return description.Text();
}

std::wstring FileVersionOf(const std::wstring& path) {
    // version.dll is not one of the known DLLs: imported, it would be looked for beside kova.exe
    // first. Loaded here, it comes from the system folder.
    using SizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
    using InfoFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
    using QueryFunction = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
    const UniqueHmodule library = LoadSystemLibrary(L"version.dll");
    auto getSize = SystemFunction<SizeFunction>(library, "GetFileVersionInfoSizeW");
    auto getInfo = SystemFunction<InfoFunction>(library, "GetFileVersionInfoW");
    auto query = SystemFunction<QueryFunction>(library, "VerQueryValueW");
    if (!getSize || !getInfo || !query) return {};
    DWORD ignored = 0;
    DWORD size = getSize(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<BYTE> data(size);
    if (!getInfo(path.c_str(), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (!query(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) || !info) return {};
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) +
           L"." + std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionLS));
}
