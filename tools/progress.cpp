/*
 * Progress goes to standard error in two independent forms: a bar redrawn in place on a terminal,
 * and plain lines for a log. A ProgressBar reads both switches once, in its constructor, so
 * log_progress has to run before the bar is made. show() takes the number of finished tasks and
 * finish() closes the display; both measure time from construction. The object holds no lock
 * around its drawing state, so calls on one bar must not overlap.
 */
#include "progress.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace quorval_cli {
namespace {

std::atomic<bool> progress_lines{false};

constexpr double quiet_seconds = 1.0;   // before the bar appears
constexpr double line_seconds = 10.0;   // between two log lines

std::string seconds_text(double seconds)
{
    char text[32];
    if (seconds < 100)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else {
        // Rounding to whole seconds before splitting keeps the seconds part below 60: 119.6
        // becomes 120 and prints "2 min 00 s".
        const long whole = std::lround(seconds);
        std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    }
    return text;
}

} // namespace

bool stderr_is_terminal() { return isatty(fileno(stderr)) != 0; }

void log_progress(bool enabled) { progress_lines.store(enabled); }

bool progress_shown() { return stderr_is_terminal() || progress_lines.load(); }

ProgressBar::ProgressBar(std::string what, std::size_t total)
    : what_(std::move(what)), total_(total), bar_(stderr_is_terminal()),
      log_(progress_lines.load()), start_(std::chrono::steady_clock::now())
{
}

double ProgressBar::elapsed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// "3/16 tasks, 0.25/s, about 52 s left", or for one task the time so far:
// the time left is the mean time of a finished task times those left.
std::string ProgressBar::counted(std::size_t done) const
{
    const double seconds = elapsed();
    std::string text = std::to_string(done) + "/" + std::to_string(total_) +
                       (total_ == 1 ? " task" : " tasks") + ", " + seconds_text(seconds);
    // With nothing done the mean would divide by zero, and with everything done no time is left.
    // For 3 of 16 after 12 s: 4 s a task times 13 gives 52 s.
    if (done > 0 && done < total_) {
        char rate[32];
        std::snprintf(rate, sizeof rate, ", %.3g/s", static_cast<double>(done) / seconds);
        text += rate;
        text += ", about " +
                seconds_text(seconds / static_cast<double>(done) *
                             static_cast<double>(total_ - done)) +
                " left";
    }
    return text;
}

void ProgressBar::show(std::size_t done)
{
    const double seconds = elapsed();
    if (log_ && seconds - last_line_ >= line_seconds && done < total_) {
        last_line_ = seconds;
        // A drawn bar leaves the cursor on its own line, so a newline goes first.
        std::fprintf(stderr, "%squorval: %s: %s\n", drawn_ ? "\n" : "", what_.c_str(),
                     counted(done).c_str());
    }
    if (!bar_ || seconds < quiet_seconds)
        return;
    constexpr std::size_t width = 30;
    // An empty step shows a full bar instead of dividing by zero. done must not exceed total_, or
    // width - filled would wrap around; 3 of 16 fills 3·30/16 = 5 cells.
    const std::size_t filled = total_ == 0 ? width : done * width / total_;
    const std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
    std::fprintf(stderr, "\r\033[Kquorval: %s [%s] %s", what_.c_str(), bar.c_str(),
                 counted(done).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish()
{
    if (drawn_) {
        // drawn_ implies the quiet time has passed, so this call does redraw the bar, now full.
        show(total_);
        std::fputc('\n', stderr);
    }
    if (log_)
        std::fprintf(stderr, "quorval: %s: %zu %s done in %s\n", what_.c_str(), total_,
                     total_ == 1 ? "task" : "tasks", seconds_text(elapsed()).c_str());
}

} // namespace quorval_cli
