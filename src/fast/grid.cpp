// The grid twin: on an equally spaced grid the phase of node (k, l),
// (cos th1 x_k + sin th1 y_l) r, is a centre phase plus (k - n_x/2) and
// (l - n_y/2) times the reduced frequencies, a two-dimensional non-uniform
// Fourier sum over the terms.
#include "fast_sum.h"

#include <algorithm>
#include <cmath>

namespace quorval {

namespace {

class grid_stream final : public fast::term_stream {
public:
    grid_stream(const kernel_set &kernels, std::uint32_t seed, int n_terms, const fast::axis &x,
                const fast::axis &y, fast::near_origin &near)
        : kernels_(kernels), replay_(seed, n_terms), x_(x), y_(y), near_(near)
    {
    }

    void restart() override { replay_.restart(); }

    bool next(fast::fast_terms &chunk) override
    {
        const int count = replay_.next();
        if (count == 0)
            return false;
        const grid_terms &terms = replay_.terms();
        // The nodes near the origin take these terms directly, once.
        if (replay_.first_pass())
            for (std::int64_t b = 0; b < near_.count; ++b)
                kernels_.grid(terms, near_.h + b, near_.x + b, near_.y + b, 1, 1,
                              near_.value + b, false);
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

private:
    const kernel_set &kernels_;
    fast::term_replay<grid_terms, draw_grid_terms> replay_;
    fast::axis x_, y_;
    fast::near_origin &near_;
};

} // namespace

fast::path fast_grid(std::uint32_t seed, const double *h, const double *x, const double *y,
                     int n_terms, int n_x, int n_y, double *out, const fast::options &options)
{
    if (n_x <= 0 || n_y <= 0)
        return fast::path::direct; // no output, so no draws to take
    const kernel_set &kernels = active_kernels();
    auto direct = [&] {
        SplitMix64 draws(seed);
        simulate_grid(kernels, draws, h, x, y, n_terms, n_x, n_y, out);
        return fast::path::direct;
    };
    fast::axis x_axis, y_axis;
    if (!fast::fast_summation_available() || n_terms <= fast::direct_prefix_terms || n_x <= 0 ||
        n_y <= 0 || !fast::regular_axis(x, n_x, x_axis) || !fast::regular_axis(y, n_y, y_axis))
        return direct();
    const std::int64_t nodes = static_cast<std::int64_t>(n_x) * n_y;
    if (!fast::all_finite(h, nodes))
        return direct();
    const double extent = std::max(std::fabs(x[0]), std::fabs(x[n_x - 1])) +
                          std::max(std::fabs(y[0]), std::fabs(y[n_y - 1]));
    if (!fast::within_rounding_domain(extent, n_terms, h, nodes, true))
        return direct();

    // Nodes where every fast term's phase is tiny are summed directly.
    const double first_fast_radius = std::sqrt(
        std::exp(fast::replay_arrivals(seed, fast::direct_prefix_terms - 1,
                                       fast::direct_prefix_terms).log_first) / pi);
    auto near_origin = [&](int k, int l) {
        return (std::fabs(x[k]) + std::fabs(y[l])) * first_fast_radius <= fast::near_origin_phase;
    };
    auto at_origin = [&](int k, int l) { return x[k] == 0.0 && y[l] == 0.0; };
    std::int64_t near_count = 0;
    for (int k = 0; k < n_x; ++k)
        for (int l = 0; l < n_y; ++l)
            near_count += near_origin(k, l) && !at_origin(k, l);
    fast::near_origin near(options.memory ? *options.memory : fast::default_allocator());
    if (!near.reserve(near_count))
        return direct();
    for (int k = 0; k < n_x; ++k)
        for (int l = 0; l < n_y; ++l) {
            const std::int64_t j = static_cast<std::int64_t>(k) * n_y + l;
            if (at_origin(k, l))
                near.origin = j;
            else if (near_origin(k, l))
                near.add(j, h[j], x[k], y[l]);
        }

    fast::prepared_sum sum(seed, n_terms, {n_x, n_y, h, true}, options);
    double *series = sum.ready();
    if (!series)
        return direct();

    // The first terms, summed directly into the working array.
    SplitMix64 draws(seed);
    double arrival = 0.0;
    grid_terms terms;
    for (int first = 0; first < fast::direct_prefix_terms; first += term_chunk) {
        draw_grid_terms(draws, arrival, term_chunk, terms);
        kernels.grid(terms, h, x, y, n_x, n_y, series, false);
    }
    near.take_prefix(series);
    grid_stream stream(kernels, seed, n_terms, x_axis, y_axis, near);
    if (!sum.run(stream))
        return direct();
    near.put_back(series);
    for (std::int64_t j = 0; j < nodes; ++j) {
        const double total = out[j] + series[j];
        out[j] = std::pow(pi, (h[j] + 1.0) * 0.5) * (total + total);
    }
    return fast::path::fast;
}

} // namespace quorval
