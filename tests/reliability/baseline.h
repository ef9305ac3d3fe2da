// The heap checker's baseline: what a program does besides calling the component (its sandbox,
// a window, a stand-in started by hand), so that heap warnings of Wine itself and of the test
// code are known before the real run.
#pragma once

#include "tests/reliability/chaos_application.h"

int RunBaseline(ChaosApplication& application);
