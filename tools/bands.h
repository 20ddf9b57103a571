// Splitting a run into bands of points or grid rows, run on several threads.
//
// Each point (node) depends only on its own inputs and on the draws of the
// seed, so a band computed by its own seeded kernel call holds exactly the
// bits that one call over everything would give: the split changes speed,
// never the result.
#ifndef QUORVAL_TOOLS_BANDS_H
#define QUORVAL_TOOLS_BANDS_H

#include <cstddef>
#include <functional>
#include <vector>

namespace quorval_cli {

// A contiguous run of points (line) or of rows of the first axis (grid).
struct Band {
    std::size_t first;
    std::size_t count;
};

// How many bands to cut `units` into for `threads` threads. Every kernel
// call pays for its own per-term tables, so a band should hold at least
// `min_band` units; finer bands (several a thread) only pay off when a
// progress bar shows them.
std::size_t choose_band_count(std::size_t units, std::size_t min_band, int threads,
                              bool progress_shown);

// `band_count` bands covering [0, units), sizes differing by at most one.
std::vector<Band> split_into_bands(std::size_t units, std::size_t band_count);

// Runs task(i) for every i in [0, count) on up to `threads` threads and
// shows the progress of the step `what` on standard error.
void run_tasks(const char *what, std::size_t count, int threads,
               const std::function<void(std::size_t)> &task);

} // namespace quorval_cli

#endif
