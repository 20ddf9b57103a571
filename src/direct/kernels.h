// The per-term tables handed to the point loops, the point loops of each
// instruction-set path, and the drivers that tie draws and loops together.
#ifndef QUORVAL_KERNELS_H
#define QUORVAL_KERNELS_H

#include "shared/draws.h"
#include "quorval.h"

#include <cstdint>

namespace quorval {

// Terms are drawn in chunks of this many into a table on the stack; every
// block of points then runs through the whole chunk with its outputs held in
// registers. A multiple of the widest vector (8 doubles), so that loops over
// the terms of a chunk can run in whole vectors.
constexpr int term_chunk = 32;

// Per-term values of the line series. Entries at and beyond `count` are
// zero-filled, never garbage, so whole-vector loops over terms stay finite.
struct line_terms {
    int count;
    double signed_arrival[term_chunk]; // s * Gamma: the signed frequency
    double log_arrival[term_chunk];    // log Gamma, for the damping
    double cos_phase[term_chunk];      // cos theta
    double sin_phase[term_chunk];      // sin theta
};

// Per-term values of the grid series.
struct grid_terms {
    int count;
    double log_arrival[term_chunk]; // log Gamma
    double dir_cos[term_chunk];     // cos theta1
    double dir_sin[term_chunk];     // sin theta1
    double radius[term_chunk];      // r = sqrt(Gamma / pi)
    double cos_phase[term_chunk];   // cos theta2
    double sin_phase[term_chunk];   // sin theta2
};

// Adds the chunk's terms to out[0..n_points), each point's terms in order;
// with `final_chunk`, doubles each value right after its last term.
using line_chunk_fn = void (*)(const line_terms &terms, const double *h, const double *t,
                               std::int64_t n_points, double *out, bool final_chunk);

// Adds the chunk's terms to every node of the n_x by n_y grid; with
// `final_chunk`, applies each node's factor 2*pi^((h+1)/2) right after its
// last term.
using grid_chunk_fn = void (*)(const grid_terms &terms, const double *h, const double *x,
                               const double *y, std::int64_t n_x, std::int64_t n_y,
                               double *out, bool final_chunk);

// The per-term values' logarithms and sines and cosines, n (a multiple of
// every path's width) at a time, with SLEEF's 1-ulp deterministic functions:
// the same bits on every path (the standard library's on the portable one).
using log_lanes_fn = void (*)(const double *in, double *out, int n);
using sincos_lanes_fn = void (*)(const double *in, double *sin_out, double *cos_out, int n);
// exp of any count n, the point loops' function (the fast sum's damping).
using exp_lanes_fn = void (*)(const double *in, double *out, int n);

// One instruction-set path. Each path's file builds its set with
// path_kernels (kernel_body.h), which fills every member by its name: the
// point loops of the series and the lane functions, two of which share one
// signature, can never land in one another's slot.
struct kernel_set {
    const char *name;
    const char *version; // "MAJOR.MINOR.PATCH (name)"
    bool (*cpu_supports)();
    line_chunk_fn line;
    grid_chunk_fn grid;
    log_lanes_fn log_lanes;
    sincos_lanes_fn sincos_lanes;
    exp_lanes_fn exp_lanes;
};

// Every path compiled into this build, best first; the baseline is last and
// runs on any x86-64 (or any CPU at all in the portable build).
extern const kernel_set *const kernel_sets_best_first[];
extern const int kernel_set_count;

// The best path this CPU supports, chosen on first use and kept.
const kernel_set &active_kernels();

// Draws `count` terms (3 draws each), advancing `arrival`, and fills the
// per-term tables.
void draw_line_terms(DrawSource &draws, double &arrival, int count, line_terms &terms);
// Takes the draws of `count` terms (at most one chunk) and advances `arrival`
// exactly as drawing them would, without their other values.
void skip_terms(DrawSource &draws, double &arrival, int count);
void draw_grid_terms(DrawSource &draws, double &arrival, int count, grid_terms &terms);
// The same in either draw mode, from a generator at a term's first draw
// (term_generator): the 15-bit law takes the DrawSource forms above.
void draw_line_terms(SplitMix64 &draws, draw_mode mode, double &arrival, int count,
                     line_terms &terms);
void draw_grid_terms(SplitMix64 &draws, draw_mode mode, double &arrival, int count,
                     grid_terms &terms);
void skip_terms(SplitMix64 &draws, draw_mode mode, double &arrival, int count);

// The series drivers behind every exported kernel: the draws come from
// `draws`, the point loops from `kernels`.
void simulate_line(const kernel_set &kernels, DrawSource &draws, const double *h,
                   const double *t, int n_terms, int n_points, double *out);
void simulate_grid(const kernel_set &kernels, DrawSource &draws, const double *h,
                   const double *x, const double *y, int n_terms, int n_x, int n_y,
                   double *out);
// The same on the stream of `key`'s seed and draw mode for each driver's own
// series, whichever series the key was made for.
void simulate_line(const kernel_set &kernels, const series_key &key, const double *h,
                   const double *t, int n_terms, int n_points, double *out);
void simulate_grid(const kernel_set &kernels, const series_key &key, const double *h,
                   const double *x, const double *y, int n_terms, int n_x, int n_y,
                   double *out);

} // namespace quorval

#endif
