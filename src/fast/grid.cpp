// The grid twin: on an equally spaced grid the phase of node (k, l),
// (cos th1 x_k + sin th1 y_l) r, is a centre phase plus (k - n_x/2) and
// (l - n_y/2) times the reduced frequencies, a two-dimensional non-uniform
// Fourier sum over the terms.
#include "fast/fast_sum.h"

#include <algorithm>
#include <cmath>

namespace quorval {

namespace {

class grid_stream final : public fast::term_stream {
public:
    grid_stream(const kernel_set &kernels, const series_key &key, int n_terms,
                const axis &x, const axis &y, const fast::near_origin &near)
        : term_stream(key, n_terms), kernels_(kernels), x_(x), y_(y), near_(near)
    {
    }

    bool next(fast::term_cursor &cursor, fast::raw_chunk &raw,
              fast::fast_terms &chunk) const override
    {
        const int count = draw<grid_terms, draw_grid_terms>(cursor, raw.grid);
        if (count == 0)
            return false;
        const grid_terms &terms = raw.grid;
        const double x_centre = x_.centre(), y_centre = y_.centre();
        double centre_phase[term_chunk];
        for (int i = 0; i < term_chunk; ++i)
            centre_phase[i] = i < count ? (terms.dir_cos[i] * x_centre) * terms.radius[i] +
                                              (terms.dir_sin[i] * y_centre) * terms.radius[i]
                                        : 0.0;
        fast::set_term_weights(chunk, count, centre_phase, terms.log_arrival, terms.cos_phase,
                               terms.sin_phase);
        for (int i = 0; i < count; ++i) {
            const double r = terms.radius[i];
            chunk.pos_x[i] = fast::reduce_angle((terms.dir_cos[i] * x_.step) * r);
            chunk.pos_y[i] = fast::reduce_angle((terms.dir_sin[i] * y_.step) * r);
        }
        return true;
    }

    void near_terms(const fast::raw_chunk &raw, std::int64_t begin,
                    std::int64_t end) const override
    {
        for (std::int64_t b = begin; b < end; ++b)
            kernels_.grid(raw.grid, near_.h + b, near_.x + b, near_.y + b, 1, 1,
                          near_.value + b, false);
    }

private:
    const kernel_set &kernels_;
    axis x_, y_;
    const fast::near_origin &near_;
};

// The direct kernel's nanoseconds a node and term, taken for the threads:
// the dearer case, h varying.
constexpr double direct_cost = fast::fast_shape<grid_series>::direct_cost_varying;

// Nodes per band of the direct kernel: enough that drawing the terms again
// for each band costs little beside the band's own work.
constexpr std::int64_t band_nodes = 256;

// Bands of whole x rows, or of y columns when there is a single row (the
// nodes of a band must be contiguous). Band b of `count`.
struct grid_bands {
    bool by_columns;
    std::int64_t size, count;

    grid_bands(int n_x, int n_y, int threads)
        : by_columns(n_x == 1),
          size(by_columns ? std::max<std::int64_t>(
                                band_nodes, fast::blocks_of(n_y, 4 * std::int64_t(threads)))
                          : std::max<std::int64_t>(fast::blocks_of(band_nodes, n_y),
                                                   fast::blocks_of(n_x, 4 * std::int64_t(threads)))),
          count(fast::blocks_of(by_columns ? n_y : n_x, size))
    {
    }
};

// The seeded kernel on every node, band by band on the threads: each band
// is a call of its own, whose nodes get exactly the whole call's bits.
void direct_grid(const kernel_set &kernels, const series_key &key, const double *h, const double *x,
                 const double *y, int n_terms, int n_x, int n_y, double *out,
                 const fast::options &options)
{
    const double nodes = static_cast<double>(n_x) * n_y;
    const int threads = fast::threads_for(direct_cost * nodes * std::max(n_terms, 0), options);
    const grid_bands bands(n_x, n_y, threads);
    auto work = [&](int, thread_team &team) {
        std::int64_t b;
        while (team.take(bands.count, b)) {
            if (bands.by_columns) {
                const std::int64_t l0 = b * bands.size, l1 = std::min<std::int64_t>(n_y, l0 + bands.size);
                simulate_grid(kernels, key, h + l0, x, y + l0, n_terms, 1,
                              static_cast<int>(l1 - l0), out + l0);
            } else {
                const std::int64_t k0 = b * bands.size, k1 = std::min<std::int64_t>(n_x, k0 + bands.size);
                simulate_grid(kernels, key, h + k0 * n_y, x + k0, y, n_terms,
                              static_cast<int>(k1 - k0), n_y, out + k0 * n_y);
            }
        }
    };
    thread_team::run(bands.count > 1 ? threads : 1, work);
}

} // namespace

fast::path fast_grid(const series_key &given, const double *h, const double *x, const double *y,
                     int n_terms, int n_x, int n_y, double *out, const fast::options &options)
{
    const series_key key = given.for_series<grid_series>();
    if (n_x <= 0 || n_y <= 0)
        return fast::path::direct; // no output, so no draws to take
    const kernel_set &kernels = active_kernels();
    auto direct = [&] {
        direct_grid(kernels, key, h, x, y, n_terms, n_x, n_y, out, options);
        return fast::path::direct;
    };
    axis x_axis, y_axis;
    const std::int64_t nodes = static_cast<std::int64_t>(n_x) * n_y;
    const int prefix = fast::direct_prefix_terms;
    if (!fast::fast_summation_available() || n_terms <= prefix || n_x <= 0 ||
        n_y <= 0 || !regular_axis(x, n_x, x_axis) || !regular_axis(y, n_y, y_axis))
        return direct();
    if (!all_finite(h, nodes))
        return direct();
    const double extent = std::max(std::fabs(x[0]), std::fabs(x[n_x - 1])) +
                          std::max(std::fabs(y[0]), std::fabs(y[n_y - 1]));
    if (!fast::within_rounding_domain<grid_series>(extent, n_terms, h, nodes))
        return direct();

    // Nodes where every fast term's phase is tiny are summed directly.
    const double first_fast_arrival =
        std::exp(fast::replay_arrivals(key, prefix - 1, prefix).log_first);
    const double first_fast_radius = grid_series::frequency_radius(first_fast_arrival);
    const double threshold =
        fast::near_origin_threshold<grid_series>(extent, n_terms, h, nodes, first_fast_arrival);
    auto near_origin = [&](int k, int l) {
        // As on the line, the estimate only for nodes whose first fast term
        // is below the share already.
        const double reach = std::fabs(x[k]) + std::fabs(y[l]);
        const std::int64_t j = static_cast<std::int64_t>(k) * n_y + l;
        return reach * first_fast_radius < threshold &&
               fast::near_origin_node<grid_series>(reach, grid_series::damping_exponent(h[j]),
                                                   first_fast_arrival, n_terms, threshold);
    };
    auto at_origin = [&](int k, int l) { return x[k] == 0.0 && y[l] == 0.0; };
    // A node's reach is at least its row's |x|, so rows beyond the threshold
    // hold none of these nodes: scanning every node of a large grid would
    // cost time before its threads start.
    auto row_may_hold = [&](int k) {
        return x[k] == 0.0 || std::fabs(x[k]) * first_fast_radius < threshold;
    };
    std::int64_t near_count = 0;
    for (int k = 0; k < n_x; ++k)
        if (row_may_hold(k))
            for (int l = 0; l < n_y; ++l)
                near_count += near_origin(k, l) && !at_origin(k, l);
    fast::near_origin near(options.memory ? *options.memory : fast::default_allocator());
    if (!near.reserve(near_count))
        return direct();
    for (int k = 0; k < n_x; ++k) {
        if (!row_may_hold(k))
            continue;
        for (int l = 0; l < n_y; ++l) {
            const std::int64_t j = static_cast<std::int64_t>(k) * n_y + l;
            if (at_origin(k, l))
                near.origin = j;
            else if (near_origin(k, l))
                near.add(j, h[j], x[k], y[l]);
        }
    }

    fast::prepared_sum sum(
        key, n_terms,
        {n_x, n_y, h, fast::facts_of<grid_series>(), prefix, {0.0, 0.0},
         options.y_reach > 0.0 ? options.y_reach : fast::position_bound(n_terms, y_axis.step)},
        options);
    if (!sum.worth_it())
        return direct();
    const double prefix_cost = direct_cost * prefix * static_cast<double>(nodes);
    const int threads = fast::threads_for(sum.cost() + prefix_cost, options);
    double *series = sum.ready(threads, near.count);
    if (!series)
        return direct();

    const grid_stream stream(kernels, key, n_terms, x_axis, y_axis, near);
    const grid_bands bands(n_x, n_y, threads);
    bool completed = true;
    auto work = [&](int member, thread_team &team) {
        std::int64_t b;
        // The first terms, summed directly into the working array, band by
        // band (the nodes of a band get the bits of a whole call).
        while (team.take(bands.count, b)) {
            const std::int64_t first = bands.by_columns ? b * bands.size : b * bands.size * n_y;
            const std::int64_t size = bands.by_columns ? std::min<std::int64_t>(bands.size, n_y - first)
                                                       : std::min<std::int64_t>(bands.size, n_x - b * bands.size);
            const std::int64_t rows = bands.by_columns ? 1 : size, columns = bands.by_columns ? size : n_y;
            std::fill(series + first, series + first + rows * columns, 0.0);
            SplitMix64 draws = term_generator(key, 0);
            double arrival = 0.0;
            grid_terms terms;
            for (int chunk = 0; chunk < prefix; chunk += term_chunk) {
                draw_grid_terms(draws, key.mode, arrival, term_chunk, terms);
                if (bands.by_columns)
                    kernels.grid(terms, h + first, x, y + first, 1, columns, series + first, false);
                else
                    kernels.grid(terms, h + first, x + b * bands.size, y, rows, columns,
                                 series + first, false);
            }
        }
        if (!sum.run_beside(team, member, stream, near)) {
            if (member == 0)
                completed = false;
            return; // every member returns here
        }
        while (team.take(fast::blocks_of(nodes, 4096), b)) {
            // The final factor 2 pi^e, as pi^e times the doubled sum; runs
            // of equal h share one power.
            double factor_h = NAN, factor = 0.0;
            for (std::int64_t j = b * 4096; j < std::min<std::int64_t>(nodes, (b + 1) * 4096); ++j) {
                if (!(h[j] == factor_h)) {
                    factor_h = h[j];
                    factor = std::pow(pi, grid_series::final_factor_exponent(h[j]));
                }
                const double total = out[j] + series[j];
                out[j] = factor * (total + total);
            }
        }
    };
    thread_team::run(threads, work);
    if (!completed)
        return direct();
    return fast::path::fast;
}

} // namespace quorval
