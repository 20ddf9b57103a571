// The line twin: an equally spaced line t_j = t_c + (j - n/2) delta turns
// every term's phase t_j s Gamma into a centre phase plus j times the
// reduced frequency delta s Gamma, a non-uniform Fourier sum over the terms.
#include "fast_sum.h"

#include <algorithm>
#include <cmath>

namespace quorval {

namespace {

class line_stream final : public fast::term_stream {
public:
    line_stream(const kernel_set &kernels, std::uint32_t seed, int n_terms,
                const fast::axis &points, fast::near_origin &near)
        : kernels_(kernels), replay_(seed, n_terms), points_(points), near_(near)
    {
    }

    void restart() override { replay_.restart(); }

    bool next(fast::fast_terms &chunk) override
    {
        const int count = replay_.next();
        if (count == 0)
            return false;
        const line_terms &terms = replay_.terms();
        // The points near the origin take these terms directly, once.
        if (replay_.first_pass() && near_.count > 0)
            kernels_.line(terms, near_.h, near_.x, static_cast<int>(near_.count), near_.value,
                          false);
        const double centre = points_.centre();
        double centre_phase[term_chunk];
        for (int i = 0; i < term_chunk; ++i)
            centre_phase[i] = i < count ? centre * terms.signed_arrival[i] : 0.0;
        fast::set_term_weights(chunk, count, centre_phase, terms.log_arrival, terms.cos_phase,
                               terms.sin_phase);
        for (int i = 0; i < count; ++i) {
            chunk.pos_x[i] = 0.0;
            chunk.pos_y[i] = fast::reduce_angle(points_.step * terms.signed_arrival[i]);
        }
        return true;
    }

private:
    const kernel_set &kernels_;
    fast::term_replay<line_terms, draw_line_terms> replay_;
    fast::axis points_;
    fast::near_origin &near_;
};

} // namespace

fast::path fast_line(std::uint32_t seed, const double *h, const double *t, int n_terms,
                     int n_points, double *out, const fast::options &options)
{
    if (n_points <= 0)
        return fast::path::direct; // no output, so no draws to take
    const kernel_set &kernels = active_kernels();
    auto direct = [&] {
        SplitMix64 draws(seed);
        simulate_line(kernels, draws, h, t, n_terms, n_points, out);
        return fast::path::direct;
    };
    fast::axis points;
    if (!fast::fast_summation_available() || n_terms <= fast::direct_prefix_terms ||
        n_points <= 0 || !fast::regular_axis(t, n_points, points) ||
        !fast::all_finite(h, n_points))
        return direct();
    const double extent = std::max(std::fabs(t[0]), std::fabs(t[n_points - 1]));
    if (!fast::within_rounding_domain(extent, n_terms, h, n_points, false))
        return direct();

    // Points where every fast term's phase is tiny are summed directly.
    const double first_fast_arrival =
        std::exp(fast::replay_arrivals(seed, fast::direct_prefix_terms - 1,
                                       fast::direct_prefix_terms).log_first);
    auto near_origin = [&](int j) {
        return std::fabs(t[j]) * first_fast_arrival <= fast::near_origin_phase;
    };
    std::int64_t near_count = 0;
    for (int j = 0; j < n_points; ++j)
        near_count += near_origin(j) && t[j] != 0.0;
    fast::near_origin near(options.memory ? *options.memory : fast::default_allocator());
    if (!near.reserve(near_count))
        return direct();
    for (int j = 0; j < n_points; ++j) {
        if (t[j] == 0.0)
            near.origin = j;
        else if (near_origin(j))
            near.add(j, h[j], t[j], 0.0);
    }

    fast::prepared_sum sum(seed, n_terms, {1, n_points, h, false}, options);
    double *series = sum.ready();
    if (!series)
        return direct();

    // The first terms, summed directly into the working array.
    SplitMix64 draws(seed);
    double arrival = 0.0;
    line_terms terms;
    for (int first = 0; first < fast::direct_prefix_terms; first += term_chunk) {
        draw_line_terms(draws, arrival, term_chunk, terms);
        kernels.line(terms, h, t, n_points, series, false);
    }
    near.take_prefix(series);
    line_stream stream(kernels, seed, n_terms, points, near);
    if (!sum.run(stream))
        return direct();
    near.put_back(series);
    for (int j = 0; j < n_points; ++j) {
        const double total = out[j] + series[j];
        out[j] = total + total;
    }
    return fast::path::fast;
}

} // namespace quorval
