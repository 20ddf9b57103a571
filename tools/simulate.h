// Paths and fields through the library's public kernels, in bands on threads.
#ifndef QUORVAL_TOOLS_SIMULATE_H
#define QUORVAL_TOOLS_SIMULATE_H

#include "numbers.h"

#include <cstdint>
#include <vector>

namespace quorval_cli {

struct RunSettings {
    int terms;
    std::uint32_t seed;
    int threads;
    bool exact;   // the direct kernels even where a faster twin exists
    bool verbose; // names the kernel and the split on standard error
    bool series_only; // the series alone, without the remainder beyond it
    // QUORVAL_DRAWS_FULL, the arrival times at a double's full resolution
    // (right near h = 1), or QUORVAL_DRAWS_15, the 15-bit law (--draws 15).
    int draws;
};

// The default term count of a run at these points: the library's rule,
// quorval_default_terms (with the remainder the head the law and the cost
// choose; for the series alone 100/spacing on the line and pi/spacing^2 on
// the grid, the finer axis).
// Both throw UsageError naming --terms when that is more than INT_MAX.
int default_line_terms(const std::vector<double> &t, bool series_only);
int default_grid_terms(const std::vector<double> &x, const std::vector<double> &y,
                       bool series_only);

// The library function that simulate_paths and simulate_field call.
const char *line_kernel_name(const RunSettings &settings);
const char *grid_kernel_name(const RunSettings &settings);

// `paths` independent paths at the points t with exponents h; path p uses
// the seed settings.seed + p (modulo 2^32), with the remainder beyond the
// last term added unless settings.series_only. Throws std::runtime_error
// naming the reason where the remainder cannot be added, and naming the
// point where a value comes out NaN or infinite. Only the points in `points`
// are returned: a piece of the whole run (--range), whose values are those
// of the same points of the whole run. The series is summed at those points
// alone; the remainder, one Gaussian process over every point, is drawn
// over all of t (which the whole run's memory holds) before the piece's
// points are kept.
std::vector<std::vector<double>> simulate_paths(const RunSettings &settings,
                                                const std::vector<double> &h,
                                                const std::vector<double> &t, int paths,
                                                IndexRange points);

// A field on the grid x by y with exponents h, node (k, l) at k·n_y + l;
// only the rows `rows` of x (--rows), as for simulate_paths: h and x are the
// whole run's, the result holds rows.end − rows.first rows.
std::vector<double> simulate_field(const RunSettings &settings, const std::vector<double> &h,
                                   const std::vector<double> &x, const std::vector<double> &y,
                                   IndexRange rows);

} // namespace quorval_cli

#endif
