/*
 * Draws each device's progress either as a block of lines rewritten in place with ANSI cursor
 * moves, or as plain lines appended one after another. update and finish find or create a device's
 * Line through lineOf and record its state. They then either redraw the whole block or print only
 * what changed. message writes above the block and redraws it; close leaves the block and forgets
 * every line. drawn_ counts the rows the block now takes, so each redraw can first move back up to
 * its top.
 */
#include "cli/progress_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "cli/exit_codes.h"
#include "fronts/progress_figures.h"
#include "history/history_entry.h"

namespace {

// The bar has twenty cells: at 45%, 45*20/100 = 9 are filled and 11 empty.
constexpr int kBarWidth = 20;
// Redraws less than a tenth of a second apart are skipped unless forced.
constexpr double kRedrawSeconds = 0.1;

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Cut to fewer than `width` columns (0: no cut), a column per character, never inside a
// UTF-8 sequence.
std::string FitWidth(std::string text, std::size_t width) {
    // A column is counted at each byte that starts a character, and the text is cut before the
    // character that reaches width, so at most width-1 columns remain: width 5 keeps four
    // characters.
    if (width == 0) return text;
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (++columns == width) {
            text.resize(i);
            break;
        }
    }
    return text;
}

}  // namespace

// failures_ falls back to out, so finish can always write through it.
ProgressView::ProgressView(std::ostream& out, bool terminal, Seconds now, std::size_t width,
                           std::ostream* failures)
    : out_(out),
      failures_(failures ? failures : &out),
      terminal_(terminal),
      now_(std::move(now)),
      width_(width) {}

// 0 when the ioctl fails, as on a descriptor that is not a terminal.
std::size_t TerminalWidth(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool CanRedraw(int fd) {
    if (isatty(fd) == 0) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// Lines keep the order in which devices first appear; a new line starts its step clock now and has
// no final text.
ProgressView::Line& ProgressView::lineOf(const std::string& device) {
    for (Line& line : lines_)
        if (line.device == device) return line;
    lines_.push_back(Line{device, {}, now_(), 0, -1, {}});
    return lines_.back();
}

void ProgressView::update(const std::string& device, const ProgressState& progress) {
    Line& line = lineOf(device);
    // A change of step takes the time and position afresh, so the rate and time left cover only
    // the current step.
    const bool newStep = progress.step != line.progress.step;
    if (newStep) {
        line.stepStart = now_();
        line.stepDone = progress.done;
    }
    line.progress = progress;
    if (terminal_) {
        redraw(newStep);
        return;
    }
    // Plain output prints the step name once when it changes, then one line each time the
    // percentage enters a new tenth: 12% prints, 13% does not, 20% prints again.
    if (newStep && !progress.step.empty())
        out_ << PrintableText(device) << ": " << progress.step << '\n';
    if (progress.total > 0 && progress.done > 0) {
        const int tenth = ProgressPercent(progress) / 10;
        if (tenth != line.lastTenth) {
            line.lastTenth = tenth;
            out_ << PrintableText(device) << ": " << progress.done << "/" << progress.total << " ("
                 << ProgressPercent(progress) << "%)\n";
        }
    }
    out_.flush();
}

void ProgressView::finish(const DeviceResult& result) {
    Line& line = lineOf(result.device);
    line.final = std::string(OutcomeName(result.exitCode)) + ": " + FirstLine(result.message);
    if (terminal_) {
        redraw(true);
        return;
    }
    // A failed unit's closing line goes to the failures stream; when drawn in place, it stays in
    // the block on out.
    std::ostream& to = UnitFailed(result.exitCode) ? *failures_ : out_;
    to << PrintableText(result.device) << ": " << line.final << '\n';
    to.flush();
}

void ProgressView::message(const std::string& text) {
    // With no block drawn there is nothing to draw around, so the text is simply printed.
    if (!terminal_ || drawn_ == 0) {
        out_ << text << '\n';
        out_.flush();
        return;
    }
    // Over the first line of the block; the block follows below it.
    if (drawn_ > 1) out_ << "\x1b[" << (drawn_ - 1) << 'A';
    // A long text may wrap: only rows above the block, which are never drawn again.
    out_ << '\r' << text << "\x1b[K\n";
    drawn_ = 1;  // the cursor now stands on the block's old second line (or a fresh one)
    redraw(true);
}

// Ends the block with a newline so that later output starts below its last row; clearing lines_
// makes the next update start a fresh block.
void ProgressView::close() {
    if (terminal_ && drawn_ > 0) {
        out_ << '\n';
        out_.flush();
    }
    drawn_ = 0;
    lines_.clear();
}

std::string ProgressView::render(const Line& line, double now) const {
    std::string text = PrintableText(line.device) + "  ";
    if (!line.final.empty()) return text + line.final;
    const ProgressState& p = line.progress;
    text += p.step.empty() ? "Starting" : p.step;
    // A step with no known total shows only its name, with no bar.
    if (p.total <= 0) return text;
    const int filled = ProgressPercent(p) * kBarWidth / 100;
    text += "  [" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]  ";
    // Rate and time left come from the time and records since the step began.
    text += ProgressFiguresText(p, now - line.stepStart, p.done - line.stepDone);
    return text;
}

void ProgressView::redraw(bool force) {
    const double now = now_();
    // lastDraw_ starts below zero, so the first redraw is never throttled.
    if (!force && lastDraw_ >= 0 && now - lastDraw_ < kRedrawSeconds) return;
    lastDraw_ = now;
    // Back to the top of the block, then every line rewritten and cleared to its end.
    if (drawn_ > 1) out_ << "\x1b[" << (drawn_ - 1) << 'A';
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // Each row is cut to the width and cleared to its end with ESC[K, so a shorter row leaves
        // nothing of a longer one behind. No newline follows the last row, so the cursor stays on
        // it and moving up drawn_-1 rows returns to the top.
        out_ << '\r' << FitWidth(render(lines_[i], now), width_) << "\x1b[K";
        if (i + 1 < lines_.size()) out_ << '\n';
    }
    drawn_ = lines_.size();
    out_.flush();
}
