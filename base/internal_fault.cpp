#include "base/internal_fault.h"

#include <atomic>
#include <cassert>

namespace {

std::atomic<InternalFaultHandler> g_handler{nullptr};

}  // namespace

void SetInternalFaultHandler(InternalFaultHandler handler) { g_handler = handler; }

void ReportInternalFault(TraceSession session, const wchar_t* what) {
    KOVA_TRACE_ERROR(session, L"%ls", what);
    const InternalFaultHandler handler = g_handler.load();
    if (handler) {
        handler(what);
        return;
    }
    assert(!"a fault that cannot happen");
}
