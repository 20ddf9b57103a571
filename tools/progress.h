// A progress bar on standard error, for runs that take a while.
#ifndef QUORVAL_TOOLS_PROGRESS_H
#define QUORVAL_TOOLS_PROGRESS_H

#include <chrono>
#include <cstddef>

namespace quorval_cli {

bool stderr_is_terminal();

// Counts finished bands. It draws nothing during the first second, so quick
// runs stay quiet, and nothing at all when standard error is not a terminal.
class ProgressBar {
public:
    explicit ProgressBar(std::size_t total);
    void show(std::size_t done);
    void finish();

private:
    std::size_t total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
};

} // namespace quorval_cli

#endif
