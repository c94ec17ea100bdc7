#pragma once

#include <cstdint>
#include <string>

#include "fronts/report_reading.h"

// The figures beside a step whose positions count records, as every front shows them.

// The share done, 0 to 100 (0 while the total is unknown).
int ProgressPercent(const ProgressState& progress);

// "1:05" or "1:02:05"; "--:--" when unknown.
std::string FormatEta(double seconds);

// "1200/6249 records  19%", and once the step has run long enough for a rate to mean something,
// "  250 rec/s  ETA 0:20". `stepSeconds` is the time since the step began and `moved` the
// records sent since then. Empty while the total is unknown.
std::string ProgressFiguresText(const ProgressState& progress, double stepSeconds,
                                std::int32_t moved);
