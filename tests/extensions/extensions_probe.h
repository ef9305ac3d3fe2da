// Reaches the object's state and its notification path, which no method exposes without a
// session.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "extensions/kova_extensions.h"

// The state as the table names it (extensions/state_table.h, which the tests that build
// states include themselves).
struct StateSnapshot;

class CKovaExtensionsProbe {
public:
    // Puts the state in place as if events had led there; the posts go to `window`.
    static void SetState(CKovaExtensions& object, const StateSnapshot& snapshot);
    static StateSnapshot Snapshot(CKovaExtensions& object);
    // The id of the connection in place or being made or taken down; empty when there is none.
    static std::wstring AdapterId(CKovaExtensions& object);
    // Applies an event as the object does: the transition, then its posts.
    static Decision Apply(CKovaExtensions& object, StateEvent event, RequestTicket& ticket,
                          EventInput input = EventInput()) {
        return object.Apply(event, ticket, std::move(input));
    }
    // The ticket of a request accepted now, for the current connection.
    static RequestTicket Ticket(CKovaExtensions& object);
    // The launched application's process id while the session is open; 0 otherwise.
    static DWORD AppProcessId(CKovaExtensions& object);
    // How many outcomes the client is still owed (accepted requests and decided posts).
    static LONG Undelivered(CKovaExtensions& object);
    // How many of the object's commands wait in line for the exchange turn.
    static size_t WaitingForTurn(CKovaExtensions& object) { return object.m_channel.WaitingForTurn(); }
    // Until `count` commands wait in line, at most `timeoutMs`. The line has no event of its
    // own, so this looks every millisecond.
    static bool WaitForLine(CKovaExtensions& object, size_t count, DWORD timeoutMs = 5000);
    // How many answers the application owes the object's session.
    static size_t OwedAnswers(CKovaExtensions& object) {
        return object.m_channel.Pipe().CurrentSession()->OwedAnswers();
    }
    // How many of the object's commands wait for the notification that decides them.
    static size_t WaitingForNotification(CKovaExtensions& object) { return object.m_channel.WaitingForNotification(); }
    // How many workers run: each holds the object until it has ended, its outcome posted.
    static LONG Workers(CKovaExtensions& object) { return object.workerHolds_.load(); }
};
