#include "base/module_thread.h"

#include <new>

#include "base/failure_cause.h"

namespace {

struct ThreadStart {
    LPTHREAD_START_ROUTINE proc;
    void* param;
    HMODULE module;
};

DWORD WINAPI ModuleThreadTrampoline(void* raw) {
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    DWORD result = start.proc(start.param);
    // A cause noted on this thread and never taken goes with it.
    ClearFailureCause();
    // Leave the module's code before its last reference can go.
    ::FreeLibraryAndExitThread(start.module, result);
    return result;
}

}  // namespace

HANDLE CreateModuleThread(LPTHREAD_START_ROUTINE proc, void* param) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(&ModuleThreadTrampoline), &module)) {
        return nullptr;
    }
    auto* start = new (std::nothrow) ThreadStart{proc, param, module};
    if (!start) {
        ::FreeLibrary(module);
        return nullptr;
    }
    HANDLE thread = ::CreateThread(nullptr, 0, &ModuleThreadTrampoline, start, 0, nullptr);
    if (!thread) {
        delete start;
        ::FreeLibrary(module);
    }
    return thread;
}

HMODULE CurrentModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&CurrentModule), &module);
    return module;
}
