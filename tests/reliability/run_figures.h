// The figures every reliability program prints at its end: what the stand-ins read and chose,
// and what the process held at the start and at the end.
#pragma once

#include <cstdint>

#include "tests/reliability/chaos_application.h"
#include "tests/reliability/process_resources.h"
#include "tests/reliability/reliability_run.h"

void AddRunFigures(RunReport& report, const ChaosApplication& application, const ProcessResources& start,
                   const ProcessResources& end, uint64_t cycles);
