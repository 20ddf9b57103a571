// The fast twins of the seeded kernels: the same series, evaluated on
// regular grids as a non-uniform Fourier sum (spreading onto an oversampled
// grid, one FFT, deconvolution), with the damping made low rank in the
// exponent. Shared pieces of the line and grid front ends.
#ifndef QUORVAL_FAST_SUM_H
#define QUORVAL_FAST_SUM_H

#include "direct/kernels.h"
#include "fast/shape.h"
#include "shared/inputs.h"
#include "shared/memory.h"
#include "shared/threads.h"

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

// At most this many low-rank components share a pass by default where both
// axes spread: a term's footprint on a tile of the fine grid grows with
// them, and beyond about 8 it no longer stays in a core's L2, which costs
// more than a further pass. A line's footprint is one row: its components
// all share one pass, since there a further pass costs more.
constexpr int most_components_per_pass = 8;

// From this many batches of terms on (2^21 terms), the fast sum takes them
// in strided order (see sum.cpp).
constexpr std::int64_t strided_batches_default = 512;

struct options {
    // Take the fast summation whenever it applies, even where the direct
    // kernel would be quicker (tests reach tiny shapes this way).
    bool force_fast = false;
    const allocator *memory = nullptr; // null: default_allocator()
    // Bytes the oversampled grids of one pass may take (0: the default,
    // which also takes at most most_components_per_pass a pass); tests set
    // it to reach every grouping of the low-rank components.
    std::size_t group_budget_bytes = 0;
    // Batches from which they are summed in strided order (0: the default,
    // strided_batches_default); tests set it low to reach that order.
    std::int64_t strided_from_batches = 0;
    // The largest |y position| the grid's rows are sized for (0: the bound
    // position_bound gives); tests set it below the terms' reach to take the
    // way out for a term beyond it.
    double y_reach = 0.0;
    // When set, receives the rank and the components per pass of a fast run,
    // its batches of terms and how many its passes spread in all (later
    // passes skip the batches whose terms need none of their components).
    struct shape {
        int rank = 0;
        int group = 0;
        std::int64_t batches = 0, batches_spread = 0;
        // On half rows, the columns of the half the passes touched, of all
        // of them (both 0 otherwise).
        std::int64_t live_columns = 0, half_columns = 0;
    } *ran = nullptr;
    // Threads of the call: exactly this many (tests reach every split of
    // tiny shapes this way), or 0 for the process-wide setting,
    // fast_threads(), of which a call takes fewer where its work is small.
    int threads = 0;
};

// True when the library was built with an FFT; without one the twins always
// run the direct kernels.
bool fast_summation_available();

// The first terms sit at small arrival times, where their undamped sizes
// Gamma^-e are the series' largest while their phases are tiny, so the fast
// sum would spend its rounding on them: one chunk of them is summed
// directly (on a grid by the direct kernel, on a line by add_line_prefix).
// When h varies, a second chunk would narrow the low-rank range a little,
// but its direct sum over every point costs more than the component it can
// save.
constexpr int direct_prefix_terms = term_chunk;

// Adds the chunk `terms` into out[begin, end) of a regular line of `step`
// (t holds the whole line), as the direct kernel would within a few dozen
// ulps of each term: exact phases at every 16th point of the line, turned
// term by term in between, each point corrected for its distance from the
// fitted line; the direct kernel itself near the origin and for terms whose
// phases stay small. A point's value does not depend on `begin`.
void add_line_prefix(const kernel_set &kernels, const line_terms &terms, const double *h,
                     const double *t, double step, std::int64_t begin, std::int64_t end,
                     double *out);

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

// The fast sum's error at a node scales with the fast terms' undamped
// sizes, sum Gamma^-e, while the bound scales with the node's own terms,
// which nearly vanish at and next to the origin: a term's size is about
// min(1, phase) Gamma^-e, its phase bound |t| Gamma on the line and
// (|x| + |y|) r, r = sqrt(Gamma / pi), on the grid. A node whose terms sum to
// less than a share of the undamped sizes is summed directly (see
// near_origin): at least this share, for the fast sum's own rounding. Where
// every term lands within one cell of the fine grid (a line or grid whose
// phases all stay small), the kernel's small errors add up instead of
// averaging out, and with 1e-2 the nodes just above it missed the bound by
// up to three times (200 points over [0, 0.011], N = 100: 1.1e-11 of the
// bound's scale at a share of 0.011, 1.2e-12 at 0.035, 3.5e-13 at 0.07).
constexpr double near_origin_share = 5e-2;
// That share for a node of phase bound `reach` times the frequency
// (fast_shape), damping exponent e, over the fast terms from
// `first_arrival` to Gamma_N, taken as N: the sums as integrals in Gamma.
template <class Series>
double fast_term_share(double reach, double e, double first_arrival, std::int64_t n_terms);
// The share below which a node is summed directly: near_origin_share, or
// more where the grid reaches far from the origin. The fast sum forms a
// node's phases from the centre's, so their rounding is that of the largest
// phases (rounding_walk) at every node, also where the node's own phases,
// and so its terms, are tiny: at 2.7e-4 on a line reaching 103 the node's
// 33 fast terms missed the bound by 1.3 times. For the exponents at both
// ends of the range of h, at most 1.
template <class Series>
double near_origin_threshold(double extent, std::int64_t n_terms, const double *h,
                             std::int64_t nodes, double first_arrival);
// True when a node at that reach is summed directly.
template <class Series>
bool near_origin_node(double reach, double e, double first_arrival, std::int64_t n_terms,
                      double threshold)
{
    return fast_term_share<Series>(reach, e, first_arrival, n_terms) < threshold;
}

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

// The per-term tables of one chunk as the kernel draws them.
union raw_chunk {
    line_terms line;
    grid_terms grid;
};

// Where a replay of the call's draws stands: the generator, the arrival
// time and the index of the next term.
struct term_cursor {
    SplitMix64 draws{0};
    double arrival = 0.0;
    std::int64_t term = 0;
};

// The terms of one call, replayable from any chunk: the low-rank components
// take one pass each (or one per group that fits in memory), and within a
// pass the threads draw separate batches of terms. Drawing is const, so
// members may draw concurrently, each with its own cursor.
class term_stream {
public:
    term_stream(const series_key &key, std::int64_t n_terms) : key_(key), n_terms_(n_terms) {}

    std::int64_t terms() const { return n_terms_; }
    const series_key &key() const { return key_; }
    // A cursor at term `term` (a multiple of term_chunk) whose arrival time
    // Gamma_term is `arrival`: SplitMix64 jumps to any draw, while the
    // arrival time is a running sum that only a replay can give.
    term_cursor at(std::int64_t term, double arrival) const
    {
        return {term_generator(key_, term), arrival, term};
    }
    // Draws the chunk at the cursor (term_chunk terms, fewer at the end)
    // into `raw` and fills `chunk` from it; false when no term is left.
    virtual bool next(term_cursor &cursor, raw_chunk &raw, fast_terms &chunk) const = 0;
    // The near-origin nodes [begin, end) (see near_origin) add the terms of
    // `raw` directly into their running sums.
    virtual void near_terms(const raw_chunk &raw, std::int64_t begin, std::int64_t end) const = 0;
    // Near-origin nodes a task takes at a time: any split gives the same
    // sums, but the line's kernel takes points by whole vectors.
    virtual std::int64_t near_block() const { return 1; }

protected:
    ~term_stream() = default;
    // Draws the next count = min(term_chunk, N - term) terms; 0 at the end.
    template <class Terms, void (*Draw)(SplitMix64 &, draw_mode, double &, int, Terms &)>
    int draw(term_cursor &cursor, Terms &raw) const
    {
        if (cursor.term >= n_terms_)
            return 0;
        const int count = static_cast<int>(
            n_terms_ - cursor.term < term_chunk ? n_terms_ - cursor.term : term_chunk);
        Draw(cursor.draws, key_.mode, cursor.arrival, count, raw);
        cursor.term += count;
        return count;
    }

private:
    series_key key_;
    std::int64_t n_terms_;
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
arrival_range replay_arrivals(const series_key &key, std::int64_t first, std::int64_t total);

// The direct kernels round every phase to a double: t Gamma on the line,
// (cos th1 x + sin th1 y) r on the grid, each off by up to half a unit in the
// last place. The fast sum forms the same phases differently, so the two
// differ by those roundings, a random walk over the terms that grows with the
// phases themselves. For the largest phase bound `extent` (max |t|, or
// max |x| + max |y|), N terms and damping exponent e, terms.cpp estimates
// that walk (rounding_walk) and its ratio to the agreement bound
// 1e-11 * 2 sum |term| (rounding_over_bound). The twins take the fast sum
// only where that ratio is well below 1, so the bound holds: true when it
// stays within rounding_limit for the damping exponent of every one of the
// `nodes` values h.
constexpr double rounding_limit = 0.05;
template <class Series>
bool within_rounding_domain(double extent, std::int64_t n_terms, const double *h,
                            std::int64_t nodes);

// Reduces v to [-pi, pi] modulo 2 pi.
double reduce_angle(double v);

// The members worth starting for `cost` (threads_for), exactly
// options::threads where that is set.
inline int threads_for(double cost, const options &settings)
{
    return quorval::threads_for(cost, settings.threads);
}
// Blocks of `block` in `count`.
inline std::int64_t blocks_of(std::int64_t count, std::int64_t block)
{
    return (count + block - 1) / block;
}

// The largest |position| on a grid's axis of step `step` that n_terms terms
// may reach: the radius of the last arrival time, sqrt(Gamma_N / pi), times
// the step, from a bound on Gamma_N. A sum of N unit exponentials exceeds a N
// with probability at most exp(-N (a - 1 - ln a)), below e^-100 for the a
// taken here. Above it the call finds a term beyond its columns as it draws
// it and takes the direct kernel instead (never a wrong sum).
double position_bound(std::int64_t n_terms, double step);

// The fast sum's problem: n_x by n_y nodes (the line is 1 by n) of one
// series.
struct fast_problem {
    std::int64_t n_x = 1, n_y = 1;
    const double *h = nullptr;  // n_x * n_y exponents
    shape_facts shape{};        // facts_of<Series>() of the problem's series
    int prefix_terms = direct_prefix_terms; // summed directly
    arrival_range arrivals{0.0, 0.0};
    // The largest |y position| the fast terms may take (position_bound);
    // pi: any.
    double y_reach = pi;
};

// The fast sum of a problem, added into `sum`. Construct (cheap: the rank
// and the grid sizes), check applies() and beats_direct(), then prepare()
// (allocations and tables; false when memory fails) and run().
class fast_sum {
public:
    // Passes of as many components as fit group_budget_bytes, at most
    // most_per_pass; batches in strided order from strided_from_batches (0:
    // strided_batches_default).
    fast_sum(const fast_problem &problem, const allocator &memory, std::size_t group_budget_bytes,
             int most_per_pass, std::int64_t strided_from_batches = 0);
    ~fast_sum();
    fast_sum(const fast_sum &) = delete;
    fast_sum &operator=(const fast_sum &) = delete;

    // False when the exponent range is too wide for the low rank.
    bool applies() const { return impl_ != nullptr; }
    // Estimated cost against the direct kernel's for the whole call.
    bool beats_direct(std::int64_t n_terms) const;
    // The estimated cost of the fast sum in nanoseconds on one thread.
    double cost(std::int64_t n_terms) const;
    // Allocations and tables for a team of up to `threads` members, for
    // n_terms terms and `near_nodes` nodes summed directly near the origin.
    bool prepare(int threads, std::int64_t n_terms, std::int64_t near_nodes);
    int rank() const { return rank_; }
    // Components spread in one pass over the terms.
    int group() const;
    // Bytes that prepare() allocates.
    std::size_t working_bytes() const;
    // Batches of terms a round draws, as prepare() sized them for `threads`.
    int slots() const;
    // The call's batches of terms, and how many the last run's passes spread.
    std::int64_t batches() const;
    std::int64_t batches_spread() const;
    // On half rows, the columns of the half the last run touched, and all of
    // them (0 and 0 otherwise).
    std::int64_t live_columns() const;
    std::int64_t half_columns() const;
    // Run by every member of the team: adds the fast terms (those beyond the
    // direct prefix) into `sum`. False on every member when the FFT failed
    // part way; `sum` is then incomplete. The result does not depend on the
    // team's size.
    bool run(thread_team &team, int member, const term_stream &terms, double *sum);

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
    prepared_sum(const series_key &key, int n_terms, const fast_problem &problem,
                 const options &settings);
    // True when the fast sum applies and beats the direct kernel.
    bool worth_it() const;
    // A working array of one double per node (not cleared), or null when
    // the direct kernel should run instead; sized for a team of `threads`.
    double *ready(int threads, std::int64_t near_nodes);
    bool run(thread_team &team, int member, const term_stream &terms)
    {
        const bool done = sum_.run(team, member, terms, work_.data());
        if (ran_ && member == 0) {
            ran_->batches = sum_.batches();
            ran_->batches_spread = sum_.batches_spread();
            ran_->live_columns = sum_.live_columns();
            ran_->half_columns = sum_.half_columns();
        }
        return done;
    }
    // run() on the working array with the near-origin nodes' prefix sums
    // taken out before it and their direct totals put back after it (by
    // member 0, between barriers). False on every member when run() fails.
    bool run_beside(thread_team &team, int member, const term_stream &terms, near_origin &near)
    {
        team.sync();
        if (member == 0)
            near.take_prefix(work_.data());
        team.sync();
        if (!run(team, member, terms))
            return false;
        if (member == 0)
            near.put_back(work_.data());
        team.sync();
        return true;
    }
    // The estimated cost of the fast sum on one thread, in nanoseconds.
    double cost() const { return sum_.cost(n_terms_); }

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

// The twins behind core_1d_fast and core_2d_fast, with the test seam; the
// key's draw mode picks the seeded kernel they reproduce (a grid's key is
// made a grid's here, whatever it says).
fast::path fast_line(const series_key &key, const double *h, const double *t, int n_terms,
                     int n_points, double *out, const fast::options &options = {});
fast::path fast_grid(const series_key &key, const double *h, const double *x, const double *y,
                     int n_terms, int n_x, int n_y, double *out,
                     const fast::options &options = {});

} // namespace quorval

#endif
