/*
 * Redraws one line on standard error through a carriage return, with finish() completing it only
 * if show() has drawn before.
 */
#include "progress.h"

#include <cstdio>
#include <string>

#include <unistd.h>

namespace quorval_cli {

bool stderr_is_terminal() { return isatty(fileno(stderr)) != 0; }

ProgressBar::ProgressBar(std::size_t total)
    : total_(total), enabled_(stderr_is_terminal()), start_(std::chrono::steady_clock::now())
{
}

void ProgressBar::show(std::size_t done)
{
    if (!enabled_ || std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1))
        return;
    constexpr std::size_t width = 40;
    // Rounds down: 3 of 8 bands give 3 * 40 / 8 = 15 marks. done must not exceed total_, or width
    // - filled would wrap around.
    const std::size_t filled = total_ == 0 ? width : done * width / total_;
    const std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
    std::fprintf(stderr, "\rquorval: [%s] %zu/%zu bands", bar.c_str(), done, total_);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish()
{
    if (!drawn_)
        return;
    show(total_);
    std::fputc('\n', stderr);
}

} // namespace quorval_cli
