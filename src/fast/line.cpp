// The line twin: an equally spaced line t_j = t_c + (j - n/2) delta turns
// every term's phase t_j s Gamma into a centre phase plus j times the
// reduced frequency delta s Gamma, a non-uniform Fourier sum over the terms.
#include "fast/fast_sum.h"
#include "fast/scattered_line.h"

#include <algorithm>
#include <cmath>

namespace quorval {

namespace {

class line_stream final : public fast::term_stream {
public:
    line_stream(const kernel_set &kernels, const series_key &key, int n_terms,
                const axis &points, const fast::near_origin &near)
        : term_stream(key, n_terms), kernels_(kernels), points_(points), near_(near)
    {
    }

    bool next(fast::term_cursor &cursor, fast::raw_chunk &raw,
              fast::fast_terms &chunk) const override
    {
        const int count = draw<line_terms, draw_line_terms>(cursor, raw.line);
        if (count == 0)
            return false;
        const line_terms &terms = raw.line;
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

    std::int64_t near_block() const override { return 8; }

    void near_terms(const fast::raw_chunk &raw, std::int64_t begin,
                    std::int64_t end) const override
    {
        if (end > begin)
            kernels_.line(raw.line, near_.h + begin, near_.x + begin, end - begin,
                          near_.value + begin, false);
    }

private:
    const kernel_set &kernels_;
    axis points_;
    const fast::near_origin &near_;
};

// The direct kernel's nanoseconds a point and term, taken for the threads.
constexpr double direct_cost = fast::fast_shape<line_series>::direct_cost;

// Points per band of the direct kernel: enough that drawing the terms again
// for each band costs little beside the band's own work.
constexpr std::int64_t band_points = 256;

std::int64_t band_size(int n_points, int threads)
{
    return std::max<std::int64_t>(band_points, fast::blocks_of(n_points, 4 * std::int64_t(threads)));
}

// The seeded kernel on every point, band by band on the threads: each band
// is a call of its own, whose points get exactly the whole call's bits.
void direct_line(const kernel_set &kernels, const series_key &key, const double *h, const double *t,
                 int n_terms, int n_points, double *out, const fast::options &options)
{
    const int threads = fast::threads_for(
        direct_cost * n_points * static_cast<double>(std::max(n_terms, 0)), options);
    const std::int64_t size = band_size(n_points, threads);
    const std::int64_t bands = fast::blocks_of(n_points, size);
    auto work = [&](int, thread_team &team) {
        std::int64_t b;
        while (team.take(bands, b)) {
            const std::int64_t j0 = b * size, j1 = std::min<std::int64_t>(n_points, j0 + size);
            simulate_line(kernels, key, h + j0, t + j0, n_terms, static_cast<int>(j1 - j0),
                          out + j0);
        }
    };
    thread_team::run(bands > 1 ? threads : 1, work);
}

} // namespace

fast::path fast_line(const series_key &key, const double *h, const double *t, int n_terms,
                     int n_points, double *out, const fast::options &options)
{
    if (n_points <= 0)
        return fast::path::direct; // no output, so no draws to take
    const kernel_set &kernels = active_kernels();
    auto direct = [&] {
        direct_line(kernels, key, h, t, n_terms, n_points, out, options);
        return fast::path::direct;
    };
    axis points;
    const int prefix = fast::direct_prefix_terms;
    if (!fast::fast_summation_available() || n_terms <= prefix ||
        n_points <= 0 || !all_finite(h, n_points))
        return direct();
    if (!regular_axis(t, n_points, points))
        return fast::scattered_line(key, h, t, n_terms, n_points, out, options) == fast::path::fast
                   ? fast::path::fast
                   : direct();
    const double extent = std::max(std::fabs(t[0]), std::fabs(t[n_points - 1]));
    if (!fast::within_rounding_domain<line_series>(extent, n_terms, h, n_points))
        return direct();

    // Points where every fast term's phase is tiny are summed directly.
    const double first_fast_arrival =
        std::exp(fast::replay_arrivals(key, prefix - 1, prefix).log_first);
    const double threshold =
        fast::near_origin_threshold<line_series>(extent, n_terms, h, n_points, first_fast_arrival);
    auto near_origin = [&](int j) {
        // Every fast term of a node beyond the first test is at least that
        // share of its undamped size, so only the few nodes within it need
        // the estimate.
        const double reach = std::fabs(t[j]);
        return reach * first_fast_arrival < threshold &&
               fast::near_origin_node<line_series>(reach, line_series::damping_exponent(h[j]),
                                                   first_fast_arrival, n_terms, threshold);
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

    fast::prepared_sum sum(key, n_terms, {1, n_points, h, fast::facts_of<line_series>(), prefix},
                           options);
    if (!sum.worth_it())
        return direct();
    const double prefix_cost = direct_cost * prefix * static_cast<double>(n_points);
    const int threads = fast::threads_for(sum.cost() + prefix_cost, options);
    double *series = sum.ready(threads, near.count);
    if (!series)
        return direct();

    const line_stream stream(kernels, key, n_terms, points, near);
    const std::int64_t size = band_size(n_points, threads);
    const std::int64_t bands = fast::blocks_of(n_points, size);
    bool completed = true;
    auto work = [&](int member, thread_team &team) {
        std::int64_t b;
        // The first terms, summed directly into the working array, band by
        // band (the points of a band get the bits of a whole call).
        while (team.take(bands, b)) {
            const std::int64_t j0 = b * size, j1 = std::min<std::int64_t>(n_points, j0 + size);
            std::fill(series + j0, series + j1, 0.0);
            SplitMix64 draws = term_generator(key, 0);
            double arrival = 0.0;
            line_terms terms;
            for (int chunk = 0; chunk < prefix; chunk += term_chunk) {
                draw_line_terms(draws, key.mode, arrival, term_chunk, terms);
                fast::add_line_prefix(kernels, terms, h, t, points.step, j0, j1, series);
            }
        }
        if (!sum.run_beside(team, member, stream, near)) {
            if (member == 0)
                completed = false;
            return; // every member returns here
        }
        while (team.take(bands, b))
            for (std::int64_t j = b * size; j < std::min<std::int64_t>(n_points, (b + 1) * size);
                 ++j) {
                const double total = out[j] + series[j];
                out[j] = line_series::final_factor(h[j]) * total;
            }
    };
    thread_team::run(threads, work);
    if (!completed)
        return direct();
    return fast::path::fast;
}

} // namespace quorval
