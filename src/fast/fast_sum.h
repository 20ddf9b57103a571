// The fast twins of the seeded kernels: the same series, evaluated on
// regular grids as a non-uniform Fourier sum (spreading onto an oversampled
// grid, one FFT, deconvolution), with the damping made low rank in the
// exponent. Shared pieces of the line and grid front ends.
#ifndef QUORVAL_FAST_SUM_H
#define QUORVAL_FAST_SUM_H

#include "kernels.h"
#include "memory.h"

#include <cstddef>
#include <cstdint>

namespace quorval {
namespace fast {

// The twins' working memory comes from an allocator; tests pass one that
// fails to check the fallback.
using quorval::allocator;
using quorval::buffer;
using quorval::default_allocator;

// Which evaluation ran.
enum class path { direct, fast };

struct options {
    // Take the fast summation whenever it applies, even where the direct
    // kernel would be quicker (tests reach tiny shapes this way).
    bool force_fast = false;
    const allocator *memory = nullptr; // null: default_allocator()
    // Bytes the oversampled grids of one pass may take (0: the default);
    // tests shrink it to reach every grouping of the low-rank components.
    std::size_t group_budget_bytes = 0;
    // When set, receives the rank and the components per pass of a fast run.
    struct shape {
        int rank = 0;
        int group = 0;
    } *ran = nullptr;
};

// True when the library was built with an FFT; without one the twins always
// run the direct kernels.
bool fast_summation_available();

// Points v[i] = start + i * step. An axis counts as regular when every point
// lies within regular_tolerance * max|v| of that line, the step taken from
// the end points; a single point is regular with step 0. Linspace-like
// constructions stay within a few units in the last place; a tolerance near
// rounding matters because a deviation d of a point shifts every term's phase
// by d * frequency, and frequencies reach the term count N.
constexpr double regular_tolerance = 8.0 * 2.220446049250313e-16;
struct axis {
    double start = 0.0;
    double step = 0.0;
    std::int64_t count = 0;
    double centre() const { return start + static_cast<double>(count / 2) * step; }
};
bool regular_axis(const double *v, std::int64_t count, axis &out);

// True when every value is finite.
bool all_finite(const double *v, std::int64_t count);

// The first terms sit at small arrival times, far from the rest in log Gamma;
// the direct kernel sums them, which keeps the low-rank range narrow.
constexpr int direct_prefix_terms = 2 * term_chunk;

// One chunk of terms as the fast sum sees them. A term contributes
// Re[(e^{i phase} - 1) e^{-i theta}] Gamma^-e; the phase at node (k, l) is
// centre_phase + (k - k_c) pos_x + (l - l_c) pos_y, the positions reduced
// to [-pi, pi].
struct fast_terms {
    int count = 0;
    double log_arrival[term_chunk];
    double cos_phase[term_chunk]; // cos theta, for the "-1" part
    double coef_re[term_chunk];   // e^{-i theta} e^{i centre_phase}
    double coef_im[term_chunk];
    double pos_x[term_chunk];
    double pos_y[term_chunk];
};

// Nodes whose phase bound at the first fast term, |t| Gamma (line) or
// (|x| + |y|) r (grid), is below this (a point at or next to the origin) are
// summed directly: there the terms nearly vanish, while the fast sum's
// rounding scales with the undamped sizes Gamma^-e.
constexpr double near_origin_phase = 1e-2;

// The nodes summed directly, their running sums and their indices. A node
// exactly at the origin receives exactly 0 from every term, so it only
// keeps what the direct prefix gave it (`origin`, -1 when there is none).
// However many there are, they ride along the first pass over the terms.
class near_origin {
public:
    explicit near_origin(const allocator &memory) : storage_(memory) {}

    // Room for `capacity` nodes; false when memory fails.
    bool reserve(std::int64_t capacity)
    {
        capacity_ = capacity;
        count = 0;
        if (capacity == 0)
            return true;
        if (!storage_.allocate(static_cast<std::size_t>(capacity) * 5 * sizeof(double)))
            return false;
        h = storage_.data();
        x = h + capacity;
        y = x + capacity;
        value = y + capacity;
        index = reinterpret_cast<std::int64_t *>(value + capacity);
        return true;
    }

    // Adds node j at (x_j, y_j) with exponent h_j, within the reserved room.
    void add(std::int64_t j, double h_j, double x_j, double y_j)
    {
        h[count] = h_j;
        x[count] = x_j;
        y[count] = y_j;
        index[count++] = j;
    }

    // Takes these nodes' sums of the direct prefix out of `series`, before
    // the fast pass; put_back returns their directly summed totals after it,
    // in place of what the fast pass added.
    void take_prefix(const double *series)
    {
        for (std::int64_t b = 0; b < count; ++b)
            value[b] = series[index[b]];
        if (origin >= 0)
            origin_value = series[origin];
    }
    void put_back(double *series) const
    {
        for (std::int64_t b = 0; b < count; ++b)
            series[index[b]] = value[b];
        if (origin >= 0)
            series[origin] = origin_value;
    }

    std::int64_t origin = -1;
    double origin_value = 0.0;
    std::int64_t count = 0;
    double *h = nullptr;
    double *x = nullptr; // t on the line
    double *y = nullptr;
    double *value = nullptr;
    std::int64_t *index = nullptr;

private:
    buffer storage_;
    std::int64_t capacity_ = 0;
};

// The fast terms of one call, replayable from the start (the low-rank
// components take one pass each, or one pass per group that fits in memory).
class term_stream {
public:
    virtual void restart() = 0;
    virtual bool next(fast_terms &chunk) = 0;

protected:
    ~term_stream() = default;
};

// Replays the draws of one call for the fast passes: every restart draws the
// direct prefix again, then next() draws one chunk of fast terms at a time.
// `Draw` is the kernel's own table builder, so the terms are the kernel's.
template <class Terms, void (*Draw)(DrawSource &, double &, int, Terms &)>
class term_replay {
public:
    term_replay(std::uint32_t seed, int n_terms) : seed_(seed), n_terms_(n_terms), draws_(seed) {}

    void restart()
    {
        ++pass_;
        draws_ = SplitMix64(seed_);
        arrival_ = 0.0;
        for (drawn_ = 0; drawn_ < direct_prefix_terms; drawn_ += term_chunk)
            Draw(draws_, arrival_, term_chunk, terms_);
    }
    // The number of terms drawn into terms(); 0 once every term is drawn.
    int next()
    {
        if (drawn_ >= n_terms_)
            return 0;
        const int count = n_terms_ - drawn_ < term_chunk ? n_terms_ - drawn_ : term_chunk;
        Draw(draws_, arrival_, count, terms_);
        drawn_ += count;
        return count;
    }
    const Terms &terms() const { return terms_; }
    bool first_pass() const { return pass_ == 1; }

private:
    std::uint32_t seed_;
    int n_terms_;
    int pass_ = 0;
    SplitMix64 draws_;
    double arrival_ = 0.0;
    int drawn_ = 0;
    Terms terms_;
};

// Fills the first `count` terms of `chunk` from the terms' phases, damping
// logarithms and centre phases (term_chunk entries, padded with 0): the
// weight e^{-i theta} e^{i centre_phase} of each term.
void set_term_weights(fast_terms &chunk, int count, const double *centre_phase,
                      const double *log_arrival, const double *cos_phase,
                      const double *sin_phase);

// The arrival times around the fast terms: Gamma after `first` terms and
// after `total` terms, replaying only the increments of the generator.
struct arrival_range {
    double log_first;
    double log_last;
};
arrival_range replay_arrivals(std::uint32_t seed, std::int64_t first, std::int64_t total);

// The direct kernels round every phase to a double: t Gamma on the line,
// (cos th1 x + sin th1 y) r on the grid, each off by up to half a unit in the
// last place. The fast sum forms the same phases differently, so the two
// differ by those roundings, a random walk over the terms that grows with the
// phases themselves. This estimates, for the largest phase bound `extent`
// (max |t|, or max |x| + max |y|), N terms and damping exponent e, that walk
// over the agreement bound 1e-11 * 2 sum |term|. The twins take the fast sum
// only where it is well below 1, so the bound holds.
double rounding_over_bound(double extent, std::int64_t n_terms, double e, bool grid);
constexpr double rounding_limit = 0.05;
// True when the estimate stays within rounding_limit for every exponent of
// the `nodes` values h (damping h + 1/2 on the line, (h + 1)/2 on the grid).
bool within_rounding_domain(double extent, std::int64_t n_terms, const double *h,
                            std::int64_t nodes, bool grid);

// Reduces v to [-pi, pi] modulo 2 pi.
double reduce_angle(double v);

// The fast sum over n_x by n_y nodes (the line is 1 by n), added into `sum`.
// Construct (cheap: the rank and the grid sizes), check applies() and
// beats_direct(), then prepare() (allocations and tables; false when memory
// fails) and run().
struct fast_problem {
    std::int64_t n_x = 1, n_y = 1;
    const double *h = nullptr;  // n_x * n_y exponents
    bool grid = false;          // damping exponent (h+1)/2, else h + 1/2
    arrival_range arrivals{0.0, 0.0};
};

class fast_sum {
public:
    fast_sum(const fast_problem &problem, const allocator &memory, std::size_t group_budget_bytes);
    ~fast_sum();
    fast_sum(const fast_sum &) = delete;
    fast_sum &operator=(const fast_sum &) = delete;

    // False when the exponent range is too wide for the low rank.
    bool applies() const { return impl_ != nullptr; }
    // Estimated cost against the direct kernel's for the whole call.
    bool beats_direct(std::int64_t n_terms) const;
    bool prepare();
    int rank() const { return rank_; }
    // Components spread in one pass over the terms.
    int group() const;
    // Bytes that prepare() allocates.
    std::size_t working_bytes() const;
    // False when the FFT failed part way; `sum` is then incomplete.
    bool run(term_stream &terms, double *sum);

private:
    struct impl;
    impl *impl_ = nullptr;
    int rank_ = 0;
};

// The low-rank sum of one call with its working array, set up in the order
// the twins need: size the sum (replaying the arrival range only when h
// varies), check that it applies and beats the direct kernel, then allocate.
class prepared_sum {
public:
    prepared_sum(std::uint32_t seed, int n_terms, const fast_problem &problem,
                 const options &settings);
    // A zeroed working array of one double per node, or null when the direct
    // kernel should run instead.
    double *ready();
    bool run(term_stream &terms) { return sum_.run(terms, work_.data()); }

private:
    const allocator &memory_;
    fast_problem problem_;
    int n_terms_;
    bool force_fast_;
    options::shape *ran_;
    fast_sum sum_;
    buffer work_;
};

} // namespace fast

// The twins behind core_1d_fast and core_2d_fast, with the test seam.
fast::path fast_line(std::uint32_t seed, const double *h, const double *t, int n_terms,
                     int n_points, double *out, const fast::options &options = {});
fast::path fast_grid(std::uint32_t seed, const double *h, const double *x, const double *y,
                     int n_terms, int n_x, int n_y, double *out,
                     const fast::options &options = {});

} // namespace quorval

#endif
