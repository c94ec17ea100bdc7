#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/device_result.h"
#include "fronts/progress_figures.h"
#include "fronts/report_reading.h"

// Shows how the units' operations advance. On a terminal each unit has one line that is
// redrawn in place (step, bar, records, percentage, rate, time left), at most ten times a
// second; otherwise it prints plain lines: each new step, every tenth of the image, the end.
class ProgressView {
  public:
    using Seconds = std::function<double()>;

    // `width`: the terminal's columns (0: unknown); a line never reaches the last column, since
    // a wrapped line would throw the redrawing off. `failures`: where the plain lines of units
    // that failed go (standard error; null: `out`); drawn in place, they stay in their block.
    ProgressView(std::ostream& out, bool terminal, Seconds now, std::size_t width = 0,
                 std::ostream* failures = nullptr);

    void update(const std::string& device, const ProgressState& progress);
    // The unit's operation has ended: its line says how.
    void finish(const DeviceResult& result);
    // A line of text above the progress lines (they are drawn again below it).
    void message(const std::string& text);
    // Leaves the block of lines; later output goes below it.
    void close();

  private:
    struct Line {
        std::string device;
        ProgressState progress;
        double stepStart = 0;       // when the current step began
        std::int32_t stepDone = 0;  // its position then
        int lastTenth = -1;         // plain lines: the last tenth printed
        std::string final;          // set when finished
    };

    Line& lineOf(const std::string& device);
    std::string render(const Line& line, double now) const;
    void redraw(bool force);

    std::ostream& out_;
    std::ostream* failures_;
    bool terminal_;
    Seconds now_;
    std::size_t width_;
    std::vector<Line> lines_;
    std::size_t drawn_ = 0;  // lines of the block on the screen
    double lastDraw_ = -1;
};

// The columns of the terminal on `fd`, 0 when it is none.
std::size_t TerminalWidth(int fd);

// Whether lines may be redrawn in place on `fd`: a terminal that understands cursor movement
// (TERM set and not "dumb"). Anything else (a pipe, a file, an editor's shell buffer) gets the
// plain lines. No colour is ever written, so NO_COLOR has nothing to turn off.
bool CanRedraw(int fd);
