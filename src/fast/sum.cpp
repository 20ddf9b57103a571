// The fast sum's driver: the low-rank components in passes that fit the
// memory budget, each pass spreading every term, one FFT and the read-back.
#include "fast_sum.h"

#include "fft.h"
#include "spreading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace quorval {
namespace fast {

bool fast_summation_available() { return fft_available; }

namespace {

// A budget for the oversampled grids of one pass over the terms: groups of
// components share a pass when they fit, otherwise one component per pass.
constexpr std::size_t default_group_budget_bytes = std::size_t(32) << 20;

double exponent_of(bool grid, double h) { return grid ? (h + 1.0) * 0.5 : 0.5 + h; }

bool all_equal(const double *v, std::int64_t count)
{
    return std::all_of(v, v + count, [&](double x) { return x == v[0]; });
}

fast_problem with_arrival_range(fast_problem problem, std::uint32_t seed, int n_terms)
{
    // Constant h needs no low rank, so no range of log Gamma either.
    if (!all_equal(problem.h, problem.n_x * problem.n_y))
        problem.arrivals = replay_arrivals(seed, direct_prefix_terms, n_terms);
    return problem;
}

} // namespace

prepared_sum::prepared_sum(std::uint32_t seed, int n_terms, const fast_problem &problem,
                           const options &settings)
    : memory_(settings.memory ? *settings.memory : default_allocator()),
      problem_(with_arrival_range(problem, seed, n_terms)), n_terms_(n_terms),
      force_fast_(settings.force_fast), ran_(settings.ran),
      sum_(problem_, memory_,
           settings.group_budget_bytes ? settings.group_budget_bytes : default_group_budget_bytes),
      work_(memory_)
{
}

double *prepared_sum::ready()
{
    if (!sum_.applies() || (!force_fast_ && !sum_.beats_direct(n_terms_)))
        return nullptr;
    const std::int64_t nodes = problem_.n_x * problem_.n_y;
    if (!work_.allocate(8 * static_cast<std::size_t>(nodes)) || !sum_.prepare())
        return nullptr;
    std::fill(work_.data(), work_.data() + nodes, 0.0);
    if (ran_)
        *ran_ = {sum_.rank(), sum_.group()};
    return work_.data();
}

// ----------------------------------------------------------- fast sum ----

struct fast_sum::impl {
    fast_problem problem;
    fine_axis ax, ay;
    std::int64_t nodes = 0, cells = 0;
    int group = 1;
    low_rank damping;
    kernel_table table;
    buffer grids, weights, hits, factor_x, factor_y, batch_memory;
    fft_plan plan;      // a pass of `group` components
    fft_plan last_plan; // the last pass, when fewer are left for it

    impl(const fast_problem &p, const allocator &m, const low_rank &d)
        : problem(p), ax(make_axis(p.n_x)), ay(make_axis(p.n_y)), nodes(p.n_x * p.n_y),
          cells(ax.fine * ay.fine), damping(d), grids(m), weights(m), hits(m), factor_x(m),
          factor_y(m), batch_memory(m)
    {
    }

    std::size_t grid_bytes() const { return component_grid_bytes(problem.n_x, problem.n_y); }
    std::size_t weight_bytes(int rank) const
    {
        return rank > 1 ? 9 * static_cast<std::size_t>(nodes) : 0;
    }

    bool allocate(int rank)
    {
        return grids.allocate(grid_bytes() * group) && batch_memory.allocate(term_batch::bytes()) &&
               factor_x.allocate(8 * static_cast<std::size_t>(problem.n_x)) &&
               factor_y.allocate(8 * static_cast<std::size_t>(problem.n_y)) &&
               (rank == 1 || (weights.allocate(8 * static_cast<std::size_t>(nodes)) &&
                              hits.allocate(static_cast<std::size_t>(nodes))));
    }

    // Per node: the low rank's coefficients at its exponent.
    void fill_weights()
    {
        double *weight = weights.data();
        auto *hit = reinterpret_cast<signed char *>(hits.data());
        for (std::int64_t j = 0; j < nodes; ++j) {
            const low_rank::coefficients c =
                damping.coefficients_at(exponent_of(problem.grid, problem.h[j]));
            weight[j] = c.scale;
            hit[j] = static_cast<signed char>(c.hit);
        }
    }

    double node_weight(int k, std::int64_t j) const
    {
        if (damping.rank() == 1)
            return 1.0;
        const low_rank::coefficients c{
            weights.data()[j], reinterpret_cast<const signed char *>(hits.data())[j]};
        return damping.coefficient(k, exponent_of(problem.grid, problem.h[j]), c);
    }

    // One pass over the terms for components [k0, k1). A pass lays out its
    // own components, k1 - k0 of them, interleaved per cell; its FFT plan
    // and its read-back take that same count.
    void spread_group(term_stream &terms, int k0, int k1, double *minus_one)
    {
        std::fill(grids.data(), grids.data() + 2 * cells * (k1 - k0), 0.0);
        std::fill(minus_one, minus_one + (k1 - k0), 0.0);
        terms.restart();
        term_batch batch;
        batch.attach(batch_memory.data());
        const bool two_axes = ax.taps > 1 && ay.taps > 1;
        auto flush = [&] {
            batch.sort();
            spread_batch(table, ax, ay, batch, damping.log_centre(), damping.nodes(), k0, k1,
                         grids.data(), minus_one);
            batch.count = 0;
        };
        fast_terms chunk;
        while (terms.next(chunk))
            for (int first = 0; first < chunk.count;) {
                first = batch.append(chunk, first, two_axes);
                if (batch.count == batch_terms)
                    flush();
            }
        if (batch.count > 0)
            flush();
    }

    // Re[w_jk (F_k(j) - Z_k)] into every node, F_k from the transformed
    // grids (component k at offset g of the `stride` within each cell).
    void gather(int k, int g, int stride, double minus_one, double *sum) const
    {
        const double *fx = factor_x.data();
        const double *fy = factor_y.data();
        for (std::int64_t kx = 0; kx < problem.n_x; ++kx) {
            std::int64_t mx = kx - problem.n_x / 2;
            if (mx < 0)
                mx += ax.fine;
            const double *line = grids.data() + 2 * (mx * ay.fine * stride + g);
            for (std::int64_t ly = 0; ly < problem.n_y; ++ly) {
                std::int64_t my = ly - problem.n_y / 2;
                if (my < 0)
                    my += ay.fine;
                const std::int64_t j = kx * problem.n_y + ly;
                const double mode = line[2 * my * stride] * fx[kx] * fy[ly];
                sum[j] += node_weight(k, j) * (mode - minus_one);
            }
        }
    }
};

fast_sum::fast_sum(const fast_problem &problem, const allocator &memory,
                   std::size_t group_budget_bytes)
{
    double e_min = exponent_of(problem.grid, problem.h[0]), e_max = e_min;
    const std::int64_t nodes = problem.n_x * problem.n_y;
    for (std::int64_t j = 1; j < nodes; ++j) {
        const double e = exponent_of(problem.grid, problem.h[j]);
        e_min = std::min(e_min, e);
        e_max = std::max(e_max, e);
    }
    const arrival_range &r = problem.arrivals;
    const int rank = low_rank::rank_for(r.log_first, r.log_last, e_min, e_max);
    if (rank == 0)
        return;
    const low_rank damping(rank, e_min, e_max, 0.5 * (r.log_first + r.log_last));
    // impl holds 64-byte aligned tables, beyond what malloc promises.
    static_assert(alignof(impl) <= memory_alignment, "impl fits the allocator's alignment");
    void *place = default_allocator().allocate(sizeof(impl));
    if (!place)
        return;
    impl_ = new (place) impl(problem, memory, damping);
    rank_ = rank;
    impl_->group = static_cast<int>(std::clamp<std::size_t>(
        group_budget_bytes / impl_->grid_bytes(), 1, static_cast<std::size_t>(rank)));
}

fast_sum::~fast_sum()
{
    if (impl_) {
        impl_->~impl();
        default_allocator().release(impl_);
    }
}

int fast_sum::group() const { return impl_->group; }

std::size_t fast_sum::working_bytes() const
{
    const impl &s = *impl_;
    return s.grid_bytes() * s.group + s.weight_bytes(rank_) + term_batch::bytes() +
           8 * static_cast<std::size_t>(s.problem.n_x + s.problem.n_y);
}

bool fast_sum::prepare()
{
    impl &s = *impl_;
    const int last = rank_ % s.group;
    if (!s.allocate(rank_) || !s.plan.create(s.ax.fine, s.ay.fine, s.group, s.grids.data()) ||
        (last > 0 && rank_ > s.group &&
         !s.last_plan.create(s.ax.fine, s.ay.fine, last, s.grids.data())))
        return false;
    // Refitted per call (tens of microseconds) rather than kept in a static,
    // whose guarded initialisation would tie the Windows DLL to a threads DLL.
    fit_kernel(s.table);
    deconvolution(s.ax, s.factor_x.data());
    deconvolution(s.ay, s.factor_y.data());
    if (rank_ > 1)
        s.fill_weights();
    return true;
}

bool fast_sum::beats_direct(std::int64_t n_terms) const
{
    // Rough costs in nanoseconds on one current x86-64 core (AVX2), from the
    // benchmarks. The direct kernels: a point-term on the line (a vector
    // sincos, plus an exp when h varies), a node-term on the grid (angle
    // addition, plus an exp when h varies). The fast sum: a fixed set-up, a
    // term drawn and placed per pass, a term per component, a spread cell
    // per component, an FFT cell per log2 of the size, a node gathered.
    const impl &s = *impl_;
    const bool varying = rank_ > 1;
    const double direct_node_term = s.problem.grid ? (varying ? 3.5 : 0.6) : (varying ? 12.0 : 9.0);
    const double set_up = 2e5, per_term = 250.0, per_component_term = 10.0, per_cell = 0.7,
                 per_fft_cell = 1.0, per_node = 3.0;
    const double terms = static_cast<double>(n_terms);
    const double nodes = static_cast<double>(s.nodes);
    const double passes = std::ceil(static_cast<double>(rank_) / s.group);
    const double spread_cells = static_cast<double>(s.ax.taps) * s.ay.taps;
    const double cells = static_cast<double>(s.cells);
    const double fast = set_up + direct_prefix_terms * nodes * direct_node_term +
                        passes * terms * per_term +
                        rank_ * (terms * (per_component_term + spread_cells * per_cell) +
                                 cells * std::log2(cells + 1.0) * per_fft_cell + nodes * per_node);
    return fast < terms * nodes * direct_node_term;
}

bool fast_sum::run(term_stream &terms, double *sum)
{
    impl &s = *impl_;
    double minus_one[low_rank::max_rank];
    for (int k0 = 0; k0 < rank_; k0 += s.group) {
        const int k1 = std::min(rank_, k0 + s.group);
        const int count = k1 - k0;
        s.spread_group(terms, k0, k1, minus_one);
        const fft_plan &plan = count == s.group ? s.plan : s.last_plan;
        if (!plan.execute(s.grids.data()))
            return false;
        for (int k = k0; k < k1; ++k)
            s.gather(k, k - k0, count, minus_one[k - k0], sum);
    }
    return true;
}

} // namespace fast
} // namespace quorval
