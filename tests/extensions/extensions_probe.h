// Reaches the object's state and its notification path, which no method exposes without a
// session.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "extensions/kova_extensions.h"

class CKovaExtensionsProbe {
public:
    // Puts the state in place as if events had led there; the posts go to `window`.
    static void SetState(CKovaExtensions& object, const StateSnapshot& snapshot) {
        object.state_.SetForTest(snapshot);
    }
    static StateSnapshot Snapshot(CKovaExtensions& object) { return object.state_.SnapshotForTest(); }
    // The id of the connection in place or being made or taken down; empty when there is none.
    static std::wstring AdapterId(CKovaExtensions& object) {
        const StateSnapshot snapshot = Snapshot(object);
        return snapshot.hasConnection ? snapshot.connection.adapterId : std::wstring();
    }
    // Applies an event as the object does: the transition, then its posts.
    static Decision Apply(CKovaExtensions& object, StateEvent event, RequestTicket& ticket,
                          EventInput input = EventInput()) {
        return object.Apply(event, ticket, std::move(input));
    }
    // The ticket of a request accepted now, for the current connection.
    static RequestTicket Ticket(CKovaExtensions& object) { return object.state_.CurrentTicketForTest(); }
    // The launched application's process id while the session is open; 0 otherwise.
    static DWORD AppProcessId(CKovaExtensions& object) { return object.state_.AppProcessIdForTest(); }
    // How many of the object's commands wait in line for the exchange turn.
    static size_t WaitingForTurn(CKovaExtensions& object) { return object.m_channel.WaitingForTurn(); }
    // How many of the object's commands wait for the notification that decides them.
    static size_t WaitingForNotification(CKovaExtensions& object) { return object.m_channel.WaitingForNotification(); }
    // How many workers run: each holds the object until it has ended, its outcome posted.
    static LONG Workers(CKovaExtensions& object) { return object.workerHolds_.load(); }
};
