// How much the application can make the component hold or walk through. Whatever it sends, no
// queue, list walk or count of reported adapters grows past this bound: it stays above the
// largest installations we serve (the 1000-adapter benchmark) and below the 10 000 messages that
// a window's posted-message queue holds, so the client's queue never overflows on our account.
#pragma once

#include <cstddef>

constexpr size_t kMaxApplicationItems = 4096;
