// The line twin at scattered points: the series at points in any order, with
// repeats, as a non-uniform transform from the terms' frequencies s Gamma to
// the points (type 3). The terms are spread onto a grid in frequency, whose
// transform, deconvolved, is interpolated at the points with the same kernel
// (a regular grid in between, so both sides spread around one FFT); the
// damping is low rank in h as on a regular line. Cost about
// N (k + taps) + K M log M + K n taps for M = 2 (span) Gamma_N / pi cells,
// not N n.
#ifndef QUORVAL_SCATTERED_LINE_H
#define QUORVAL_SCATTERED_LINE_H

#include "fast/fast_sum.h"

#include <cstddef>
#include <cstdint>

namespace quorval {
namespace fast {

// The sizes that choose how the work is cut; tests set them small to reach
// every branch at small sizes (0: the default).
struct scattered_seams {
    // Terms drawn, damped and spread at a time (at most batch_terms).
    int batch = 0;
    // At most this many low-rank components share a pass (by default as
    // many as fit 128 MiB of frequency grids).
    int most_per_pass = 0;
    // Points a task of the per-point steps (direct prefix, read-back) takes.
    std::int64_t point_block = 0;
    // When set, receives what the run did.
    struct shape {
        int rank = 0, group = 0, passes = 0;
        std::int64_t batches = 0, cells = 0, near = 0;
    } *ran = nullptr;
};

// Adds the series at the points into out (out = 2 (out + S)), as fast_line
// does on a regular line, and returns path::fast; returns path::direct with
// out untouched where the fast sum does not apply or would be slower (the
// caller then runs the direct kernel): non-finite h or t, N at most the
// direct prefix, phases beyond the rounding domain, a range of h too wide
// for the low rank, no FFT or no memory.
path scattered_line(const series_key &key, const double *h, const double *t, int n_terms,
                    int n_points, double *out, const options &settings,
                    const scattered_seams &seams = {});

} // namespace fast
} // namespace quorval

#endif
