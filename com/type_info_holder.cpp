#include "com/type_info_holder.h"

#include <oleauto.h>

#include <vector>

#include "base/unique_bstr.h"
#include "com/com_ptr.h"
#include "com/dll_module.h"
#include "com/module.h"

namespace {

// Publishes `value` into `slot` if the slot is still empty; the loser releases its copy.
void PublishOnce(ITypeInfo* volatile* slot, ITypeInfo* value) {
    value->AddRef();
    if (::InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(slot), value, nullptr) != nullptr) {
        value->Release();
    }
}

bool IsOutBstrPointer(const ELEMDESC& element) {
    const TYPEDESC& type = element.tdesc;
    USHORT flags = element.paramdesc.wParamFlags;
    return type.vt == VT_PTR && type.lptdesc && type.lptdesc->vt == VT_BSTR && (flags & PARAMFLAG_FOUT) &&
           !(flags & PARAMFLAG_FIN);
}

bool IsByValue(const ELEMDESC& element) {
    VARTYPE vt = element.tdesc.vt;
    return vt != VT_PTR && vt != VT_VARIANT && vt != VT_USERDEFINED;
}

// Script hosts hand variables by reference as VT_BYREF|VT_VARIANT. The platform's Invoke does
// not coerce those for an [out] BSTR* parameter (Wine does not), so such an argument is given
// to it as a BSTR slot of our own and copied back into the script's variant after the call.
// A VT_BYREF|VT_VARIANT for a by-value parameter is handed on as the variant it points to.
class ScriptArguments {
public:
    ScriptArguments(const FUNCDESC& function, const DISPPARAMS& params) : adapted_(params) {
        if (params.cNamedArgs != 0 || params.cArgs > static_cast<UINT>(function.cParams)) return;
        arguments_.assign(params.rgvarg, params.rgvarg + params.cArgs);
        outSlots_.resize(params.cArgs);
        targets_.assign(params.cArgs, nullptr);
        for (UINT i = 0; i < params.cArgs; ++i) {
            VARIANT& argument = arguments_[i];
            if (argument.vt != (VT_BYREF | VT_VARIANT) || !argument.pvarVal) continue;
            const ELEMDESC& element = function.lprgelemdescParam[params.cArgs - 1 - i];  // reverse order
            if (IsOutBstrPointer(element)) {
                targets_[i] = argument.pvarVal;
                argument.vt = VT_BYREF | VT_BSTR;
                argument.pbstrVal = outSlots_[i].Receive();
            } else if (IsByValue(element) && !(argument.pvarVal->vt & VT_BYREF)) {
                argument = *argument.pvarVal;  // shallow: the callee does not own [in] arguments
            }
        }
        adapted_.rgvarg = arguments_.data();
    }
    DISPPARAMS* Params() { return &adapted_; }

    // Moves each out string into the script's variant, replacing what it held.
    void CopyBack() {
        for (size_t i = 0; i < targets_.size(); ++i) {
            if (!targets_[i] || !outSlots_[i].IsValid()) continue;
            ::VariantClear(targets_[i]);
            targets_[i]->vt = VT_BSTR;
            targets_[i]->bstrVal = outSlots_[i].Release();
        }
    }

private:
    DISPPARAMS adapted_;
    std::vector<VARIANT> arguments_;
    std::vector<UniqueBstr> outSlots_;  // their addresses are handed out: the vector never grows
    std::vector<VARIANT*> targets_;
};

}  // namespace

HRESULT TypeInfoHolder::Load() {
    if (interfaceInfo_ && dispatchInfo_) return S_OK;

    std::wstring file = fileForTesting_;
    HRESULT hr = file.empty() ? GetModulePath(TheComModule().Instance(), &file) : S_OK;
    if (FAILED(hr)) return hr;
    ComPtr<ITypeLib> library;
    hr = ::LoadTypeLibEx(file.c_str(), REGKIND_NONE, library.Receive());
    if (FAILED(hr)) return hr;
    // The file's library must be the one that this holder describes.
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) return hr;
    const bool expected = ::IsEqualGUID(attributes->guid, libid_) && attributes->wMajorVerNum == major_ &&
                          attributes->wMinorVerNum == minor_ && attributes->lcid == libraryLocale_;
    library->ReleaseTLibAttr(attributes);
    if (!expected) return TYPE_E_LIBNOTREGISTERED;
    ComPtr<ITypeInfo> info;
    hr = library->GetTypeInfoOfGuid(iid_, info.Receive());
    if (FAILED(hr)) return hr;

    // For a dual interface the library hands out the dispatch side; its vtable side is the
    // implemented type -1.
    ComPtr<ITypeInfo> vtableSide;
    HREFTYPE reference = 0;
    if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference))) {
        info->GetRefTypeInfo(reference, vtableSide.Receive());
    }
    PublishOnce(&dispatchInfo_, info.Get());
    PublishOnce(&interfaceInfo_, vtableSide ? vtableSide.Get() : info.Get());
    return S_OK;
}

HRESULT TypeInfoHolder::GetTypeInfo(ITypeInfo** typeInfo) {
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    HRESULT hr = Load();
    if (FAILED(hr)) return hr;
    *typeInfo = dispatchInfo_;
    (*typeInfo)->AddRef();
    return S_OK;
}

HRESULT TypeInfoHolder::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) {
    HRESULT hr = Load();
    if (FAILED(hr)) return hr;
    return interfaceInfo_->GetIDsOfNames(names, count, ids);
}

HRESULT TypeInfoHolder::Invoke(IDispatch* self, DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* exception, UINT* argumentError) {
    HRESULT hr = Load();
    if (FAILED(hr)) return hr;
    ITypeInfo* info = interfaceInfo_;

    // Find the function by walking the descriptions: GetFuncIndexOfMemId is not reliable on the
    // dispatch side of a dual interface.
    TYPEATTR* attributes = nullptr;
    if (params && params->cArgs > 0 && SUCCEEDED(info->GetTypeAttr(&attributes))) {
        WORD functionCount = attributes->cFuncs;
        info->ReleaseTypeAttr(attributes);
        for (UINT index = 0; index < functionCount; ++index) {
            FUNCDESC* function = nullptr;
            if (FAILED(info->GetFuncDesc(index, &function))) continue;
            bool matches = function->memid == member && function->invkind == INVOKE_FUNC;
            if (matches) {
                ScriptArguments arguments(*function, *params);
                hr = info->Invoke(self, member, flags, arguments.Params(), result, exception, argumentError);
                info->ReleaseFuncDesc(function);
                if (SUCCEEDED(hr)) arguments.CopyBack();
                return hr;
            }
            info->ReleaseFuncDesc(function);
        }
    }
    return info->Invoke(self, member, flags, params, result, exception, argumentError);
}

void TypeInfoHolder::Clear() {
    if (ITypeInfo* info = static_cast<ITypeInfo*>(
            ::InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&dispatchInfo_), nullptr))) {
        info->Release();
    }
    if (ITypeInfo* info = static_cast<ITypeInfo*>(
            ::InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&interfaceInfo_), nullptr))) {
        info->Release();
    }
}

void TypeInfoHolder::UseFileForTesting(const std::wstring& file) {
    Clear();
    fileForTesting_ = file;
}
