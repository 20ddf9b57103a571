// Progress on standard error, for runs that take a while: a bar on a
// terminal, and with --progress plain lines for a batch job's log. Both
// count the tool's own tasks (bands of points or rows, paths, remainders);
// one long library call counts as one task, during which only the elapsed
// time moves (the library reports nothing from inside a call).
#ifndef QUORVAL_TOOLS_PROGRESS_H
#define QUORVAL_TOOLS_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

namespace quorval_cli {

bool stderr_is_terminal();

// --progress: log lines for the rest of the run (one run a process).
void log_progress(bool enabled);
// Whether any progress shows: a terminal, or --progress.
bool progress_shown();

// Counts finished tasks of one step (`what`: "series", "remainder"). The
// bar appears after the first second, so quick runs stay quiet, and only
// on a terminal; it shows the rate and the time left. The log lines come
// at most every 10 s, and one when the step ends.
class ProgressBar {
public:
    ProgressBar(std::string what, std::size_t total);
    void show(std::size_t done);
    void finish();

private:
    double elapsed() const;
    std::string counted(std::size_t done) const;

    std::string what_;
    std::size_t total_;
    bool bar_;
    bool log_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    double last_line_ = 0.0;
};

} // namespace quorval_cli

#endif
