/*
 * Derives the figures shown beside a record-counting step: a clamped whole percent, a remaining
 * time, and a line that joins them and adds a rate once a quarter second of the step has passed.
 */
#include "fronts/progress_figures.h"

#include <cmath>
#include <cstdio>

namespace {

// The rate needs a little history before it means anything.
constexpr double kRateAfterSeconds = 0.25;

}  // namespace

int ProgressPercent(const ProgressState& p) {
    if (p.total <= 0) return 0;
    const double share = static_cast<double>(p.done) / p.total;
    // The share is clamped, then floored: 6248 of 6249 gives 99, and a done past the total gives
    // 100.
    return static_cast<int>(std::floor(100.0 * (share > 1 ? 1 : share < 0 ? 0 : share)));
}

std::string FormatEta(double seconds) {
    // NaN and negative values fail the >= test and show as unknown, as very large times do.
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    const long whole = std::lround(seconds);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

std::string ProgressFiguresText(const ProgressState& p, double stepSeconds, std::int32_t moved) {
    if (p.total <= 0) return {};
    std::string text = std::to_string(p.done) + "/" + std::to_string(p.total) + " records  " +
                       std::to_string(ProgressPercent(p)) + "%";
    if (stepSeconds >= kRateAfterSeconds && moved > 0) {
        const double rate = moved / stepSeconds;
        char tail[64];
        // Example: 500 records moved in 2 s is 250 rec/s, and 5049 records left gives 20.2 s,
        // shown as "0:20".
        std::snprintf(tail, sizeof tail, "  %.0f rec/s  ETA %s", rate,
                      FormatEta((p.total - p.done) / rate).c_str());
        text += tail;
    }
    return text;
}
