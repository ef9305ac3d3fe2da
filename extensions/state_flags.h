// The state word of the interface: flags derived from the object's state (nothing stores it).
#pragma once

#include <windows.h>

// Flags of the state word; 0 means not initialised. Bit 0x10 is not used.
enum StateFlags : DWORD {
    ST_INITIALIZING = 0x01,
    ST_INITIALIZED = 0x02,
    ST_SCANNING = 0x04,
    ST_CONNECTING = 0x08,
    ST_CONNECTED = 0x20,
    ST_DISCONNECTING = 0x40,
    ST_SHUTTING_DOWN = 0x80,
};
constexpr DWORD ST_CONNECTION_FLAGS = ST_CONNECTING | ST_CONNECTED | ST_DISCONNECTING;

// The readiness test of a state word: initialised, and neither initialising nor shutting down.
inline bool IsReadyState(DWORD word) { return word != 0 && !(word & (ST_INITIALIZING | ST_SHUTTING_DOWN)); }
