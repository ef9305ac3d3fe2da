// Two bounds of the channel shown on purpose rather than left to chance: a query whose answer
// came at once, however malformed (an oversized RESPONSE included), ends at once; and a request
// that the application never reads (its write stays pending) fails at its time-out, after which
// Shutdown and the final release come back too.
#pragma once

#include <cstdint>

#include "tests/reliability/chaos_application.h"
#include "tests/reliability/reliability_run.h"
#include "tests/support/fake_display.h"

void CheckAnswersAtOnce(ChaosApplication& application, FakeDisplay& display, RunReport& report, uint64_t seed);
void CheckStuckWrite(ChaosApplication& application, FakeDisplay& display, RunReport& report, uint64_t seed);
