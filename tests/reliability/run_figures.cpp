#include "tests/reliability/run_figures.h"

#include <string>

void AddRunFigures(RunReport& report, const ChaosApplication& application, const ProcessResources& start,
                   const ProcessResources& end, uint64_t cycles) {
    const ChaosApplication::Tally tally = application.TallyChaosLog();
    report.SetFigure("cycles", std::to_string(cycles));
    report.SetFigure("sessions", std::to_string(tally.sessions));
    report.SetFigure("exchanges", std::to_string(tally.exchanges));
    for (const auto& action : tally.actions) report.SetFigure("chaos." + action.first, std::to_string(action.second));
    report.SetFigure("handles.start", std::to_string(start.handles));
    report.SetFigure("handles.end", std::to_string(end.handles));
    report.SetFigure("threads.start", std::to_string(start.threads));
    report.SetFigure("threads.end", std::to_string(end.threads));
    report.SetFigure("private_kib.start", std::to_string(start.privateBytes / 1024));
    report.SetFigure("private_kib.end", std::to_string(end.privateBytes / 1024));
    report.SetFigure("heap_blocks.start", std::to_string(start.heapBlocks));
    report.SetFigure("heap_blocks.end", std::to_string(end.heapBlocks));
    report.SetFigure("strays", std::to_string(CountChildStandIns()));
}
