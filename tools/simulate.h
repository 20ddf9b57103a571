// Paths and fields through the library's public kernels, in bands on threads.
#ifndef QUORVAL_TOOLS_SIMULATE_H
#define QUORVAL_TOOLS_SIMULATE_H

#include <cstdint>
#include <vector>

namespace quorval_cli {

struct RunSettings {
    int terms;
    std::uint32_t seed;
    int threads;
    bool exact;   // the direct kernels even where a faster twin exists
    bool verbose; // names the kernel and the split on standard error
    // The points (or both axes) are evenly spaced, so the fast twins apply.
    bool evenly_spaced;
};

// The default number of terms: enough for a line whose points lie `spacing`
// apart (100/spacing: the top frequency reached is about the number of
// terms), and for a grid (pi/spacing^2: a frequency radius of 1/spacing).
// Both throw UsageError naming --terms when that is more than INT_MAX.
int default_line_terms(double spacing);
int default_grid_terms(double spacing);

// The library function that simulate_paths and simulate_field call.
const char *line_kernel_name(const RunSettings &settings);
const char *grid_kernel_name(const RunSettings &settings);

// `paths` independent paths at the points t with exponents h; path p uses
// the seed settings.seed + p (modulo 2^32).
std::vector<std::vector<double>> simulate_paths(const RunSettings &settings,
                                                const std::vector<double> &h,
                                                const std::vector<double> &t, int paths);

// A field on the grid x by y with exponents h, node (k, l) at k·n_y + l.
std::vector<double> simulate_field(const RunSettings &settings, const std::vector<double> &h,
                                   const std::vector<double> &x, const std::vector<double> &y);

} // namespace quorval_cli

#endif
