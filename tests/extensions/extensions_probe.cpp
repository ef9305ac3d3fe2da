/*
 * Reads and sets the private state of an object under test by passing each call on to the state's
 * own test functions. Nothing is kept here, so each answer is the state at the moment of the call.
 */
#include "tests/extensions/extensions_probe.h"

#include "extensions/object_state.h"

void CKovaExtensionsProbe::SetState(CKovaExtensions& object, const StateSnapshot& snapshot) {
    object.state_->SetForTest(snapshot);
}

StateSnapshot CKovaExtensionsProbe::Snapshot(CKovaExtensions& object) { return object.state_->SnapshotForTest(); }

std::wstring CKovaExtensionsProbe::AdapterId(CKovaExtensions& object) {
    // One snapshot serves both the flag and the id, so the two cannot come from different moments.
    const StateSnapshot snapshot = Snapshot(object);
    return snapshot.hasConnection ? snapshot.connection.adapterId : std::wstring();
}

RequestTicket CKovaExtensionsProbe::Ticket(CKovaExtensions& object) { return object.state_->CurrentTicketForTest(); }

DWORD CKovaExtensionsProbe::AppProcessId(CKovaExtensions& object) { return object.state_->AppProcessIdForTest(); }

LONG CKovaExtensionsProbe::Undelivered(CKovaExtensions& object) { return object.state_->UndeliveredForTest(); }

bool CKovaExtensionsProbe::WaitForLine(CKovaExtensions& object, size_t count, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    // The line is looked at before the clock, so a time-out of 0 still succeeds when enough
    // commands already wait.
    while (WaitingForTurn(object) < count) {
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(1);
    }
    return true;
}
