#include "shared/draws.h"
#include "direct/kernels.h"
#include "shared/memory.h"
#include "shared/series.h"
#include "shared/threads.h"

#include <algorithm>
#include <ctime>

namespace quorval {

std::uint32_t clock_seed()
{
    // time() is the 64-bit calendar time on every supported platform; the
    // seed keeps its low 32 bits.
    const std::int64_t seconds = static_cast<std::int64_t>(std::time(nullptr));
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
}

namespace {

// The raw values of one chunk: unit draws, arrival times and angles.
struct chunk_draws {
    alignas(16) double u1[term_chunk];
    alignas(16) double u2[term_chunk];
    alignas(16) double arrival[term_chunk];
    alignas(16) double log_arrival[term_chunk];
};

// Takes the three draws of `count` terms, in order: the unit values of the
// first two into u1 and u2 (0 beyond `count`), the logarithms of the
// increments into log_increment (0 beyond `count`). The increment draw never
// reaches 0 and never leaves the first arrival at 0, so the arrival time
// stays positive and finite; after the first term of a call it is positive,
// so only that term can need the second mend.
void draw_increments(DrawSource &draws, double arrival, int count, double *u1, double *u2,
                     double *log_increment)
{
    for (int i = 0; i < term_chunk; ++i) {
        u1[i] = u2[i] = 0.0;
        log_increment[i] = 1.0;
        if (i >= count)
            continue;
        const int q1 = draws.next();
        const int q2 = draws.next();
        const int q3 = draws.next();
        u1[i] = unit_draw(q1);
        u2[i] = unit_draw(q2);
        log_increment[i] = increment_draw(q3, i == 0 ? arrival : 1.0);
    }
    active_kernels().log_lanes(log_increment, log_increment, term_chunk);
}

// The arrival times of a chunk from its increments' logarithms, and their
// own logarithms.
void finish_chunk(const double *log_increment, double &arrival, int count, chunk_draws &chunk)
{
    for (int i = 0; i < term_chunk; ++i) {
        if (i < count)
            arrival = arrival - log_increment[i];
        chunk.arrival[i] = i < count ? arrival : 1.0;
    }
    active_kernels().log_lanes(chunk.arrival, chunk.log_arrival, term_chunk);
}

// The full mode's draws of `count` terms: the phase and sign (direction)
// uniforms into u1 and u2, and log1p(-V) into log_increment, so that
// Gamma - log_increment advances the arrival time exactly as in the 15-bit
// law. Entries beyond `count` as for draw_increments.
void draw_full_increments(SplitMix64 &draws, int count, double *u1, double *u2,
                          double *log_increment)
{
    alignas(16) double v[term_chunk], rest[term_chunk];
    for (int i = 0; i < term_chunk; ++i) {
        u1[i] = u2[i] = v[i] = 0.0;
        rest[i] = 1.0;
        if (i >= count)
            continue;
        const full_term d = draw_full_term(draws);
        u1[i] = d.u1;
        u2[i] = d.u2;
        v[i] = d.v;
        rest[i] = 1.0 - d.v;
    }
    active_kernels().log_lanes(rest, log_increment, term_chunk);
    for (int i = 0; i < count; ++i)
        log_increment[i] = log1p_minus(v[i], rest[i], log_increment[i]);
}

// Takes the draws of `count` terms, in order, and advances `arrival`.
// Lanes at and beyond `count` hold u = 0 and Gamma = 1 (log Gamma = 0).
void draw_chunk(DrawSource &draws, double &arrival, int count, chunk_draws &chunk)
{
    alignas(16) double log_increment[term_chunk];
    draw_increments(draws, arrival, count, chunk.u1, chunk.u2, log_increment);
    finish_chunk(log_increment, arrival, count, chunk);
}

void draw_chunk(SplitMix64 &draws, draw_mode mode, double &arrival, int count,
                chunk_draws &chunk)
{
    if (mode == draw_mode::bits15)
        return draw_chunk(static_cast<DrawSource &>(draws), arrival, count, chunk);
    alignas(16) double log_increment[term_chunk];
    draw_full_increments(draws, count, chunk.u1, chunk.u2, log_increment);
    finish_chunk(log_increment, arrival, count, chunk);
}

void scale_to_angles(double *u)
{
    for (int i = 0; i < term_chunk; ++i)
        u[i] = u[i] * two_pi;
}

} // namespace

namespace {

// Terms whose logarithms a team makes while member 0 adds up the window
// before (two windows, 1 MiB).
constexpr std::int64_t replay_window = std::int64_t{256} * replay_batch;

// The logarithms of the increments of terms [first, first + count), count
// at most a batch, the lanes beyond set to 1: term i's draws are 3i .. 3i +
// 2 of the stream, its increment the last of them.
void replay_logs(std::uint32_t seed, std::int64_t first, int count, double *logs)
{
    SplitMix64 draws(seed, 3 * static_cast<std::uint64_t>(first));
    for (int i = 0; i < replay_batch; ++i) {
        if (i >= count) {
            logs[i] = 1.0;
            continue;
        }
        draws.skip(2);
        // Only the very first term starts at arrival time 0.
        logs[i] = increment_draw(draws.next(), first + i == 0 ? 0.0 : 1.0);
    }
    active_kernels().log_lanes(logs, logs, replay_batch);
}

// The same in the full mode: log1p(-V) of each term, whose V words follow
// its two phase words; only those are mixed.
void replay_full_logs(const series_key &key, std::int64_t first, int count, double *logs)
{
    alignas(64) double v[replay_batch];
    SplitMix64 draws = term_generator(key, first);
    for (int i = 0; i < replay_batch; ++i) {
        v[i] = 0.0;
        logs[i] = 1.0;
        if (i >= count)
            continue;
        draws.skip(2);
        int used = 2;
        v[i] = full_resolution_uniform(draws, used);
        logs[i] = 1.0 - v[i];
        draws.skip(static_cast<std::uint64_t>(full_words_per_term - used));
    }
    active_kernels().log_lanes(logs, logs, replay_batch);
    for (int i = 0; i < count; ++i)
        logs[i] = log1p_minus(v[i], 1.0 - v[i], logs[i]);
}

void replay_logs(const series_key &key, std::int64_t first, int count, double *logs)
{
    if (key.mode == draw_mode::full)
        replay_full_logs(key, first, count, logs);
    else
        replay_logs(key.seed, first, count, logs);
}

// A member for every half millisecond of logarithms (the members only make
// logarithms, which need no memory of their own, so a small share is worth
// starting a member for). The constant is the replay's cost per term on one
// core, in nanoseconds, and only sizes the team: the bits never depend on it.
int replay_members(std::int64_t total)
{
    const double cost = 7.4 * static_cast<double>(total);
    return static_cast<int>(std::clamp(cost / 5e5, 1.0, static_cast<double>(fast_threads())));
}

} // namespace

void replay_on_team(thread_team &team, int member, const series_key &key,
                    const std::int64_t *marks, std::int64_t count, double *at, double *logs,
                    std::int64_t window)
{
    const std::int64_t total = count > 0 ? marks[count - 1] : 0;
    const std::int64_t windows = (total + window - 1) / window;
    double arrival = 0.0; // member 0's
    std::int64_t k = 0;   // member 0's next mark
    // Member 0: window w's increments subtracted in order, each mark taken
    // when its term count is reached.
    const auto add_window = [&](std::int64_t w) {
        const double *l = logs + (w % 2) * window;
        const std::int64_t first = w * window, n = std::min(window, total - first);
        for (std::int64_t i = 0; i < n; ++i) {
            for (; k < count && marks[k] == first + i; ++k)
                at[k] = arrival;
            arrival = arrival - l[i];
        }
    };
    for (std::int64_t w = 0; w < windows; ++w) {
        if (member == 0 && w > 0)
            add_window(w - 1);
        const std::int64_t first = w * window;
        const std::int64_t batches =
            (std::min(window, total - first) + replay_batch - 1) / replay_batch;
        std::int64_t task;
        while (team.take(batches, task)) {
            const std::int64_t term = first + task * replay_batch;
            const int in_batch =
                static_cast<int>(std::min<std::int64_t>(replay_batch, total - term));
            replay_logs(key, term, in_batch, logs + (w % 2) * window + task * replay_batch);
        }
        team.sync();
    }
    // The last window while the others go on to their next phase.
    if (member != 0)
        return;
    if (windows > 0)
        add_window(windows - 1);
    for (; k < count; ++k)
        at[k] = arrival;
}

double replay_arrival(const series_key &key, std::int64_t total, std::int64_t mark,
                      double *at_mark)
{
    double arrival = 0.0;
    const int members = total > replay_window ? replay_members(total) : 1;
    buffer windows(default_allocator());
    if (members == 1 || !windows.allocate(16 * static_cast<std::size_t>(replay_window))) {
        alignas(64) double logs[replay_batch];
        for (std::int64_t first = 0; first < total; first += replay_batch) {
            const int count = static_cast<int>(std::min<std::int64_t>(replay_batch, total - first));
            replay_logs(key, first, count, logs);
            for (int i = 0; i < count; ++i) {
                arrival = arrival - logs[i];
                if (at_mark && first + i == mark)
                    *at_mark = arrival;
            }
        }
        return arrival;
    }
    // Gamma after term `mark` is Gamma after mark + 1 terms.
    const bool marked = at_mark && mark >= 0 && mark < total;
    const std::int64_t marks[2] = {mark + 1, total};
    double at[2];
    auto work = [&](int member, thread_team &team) {
        replay_on_team(team, member, key, marked ? marks : marks + 1, marked ? 2 : 1,
                       marked ? at : at + 1, windows.data(), replay_window);
    };
    thread_team::run(members, work);
    if (marked)
        *at_mark = at[0];
    return at[1];
}

void skip_terms(DrawSource &draws, double &arrival, int count)
{
    alignas(16) double u1[term_chunk], u2[term_chunk], log_increment[term_chunk];
    draw_increments(draws, arrival, count, u1, u2, log_increment);
    for (int i = 0; i < count; ++i)
        arrival = arrival - log_increment[i];
}

void skip_terms(SplitMix64 &draws, draw_mode mode, double &arrival, int count)
{
    if (mode == draw_mode::bits15)
        return skip_terms(static_cast<DrawSource &>(draws), arrival, count);
    alignas(16) double u1[term_chunk], u2[term_chunk], log_increment[term_chunk];
    draw_full_increments(draws, count, u1, u2, log_increment);
    for (int i = 0; i < count; ++i)
        arrival = arrival - log_increment[i];
}

SplitMix64 term_generator(const series_key &key, std::int64_t term)
{
    const auto position = static_cast<std::uint64_t>(term);
    if (key.mode == draw_mode::bits15)
        return SplitMix64(key.seed, 3 * position);
    // Salted starts: unrelated to the 15-bit stream of the same seed, and one
    // series' to another's. The streams are stretches of SplitMix64's one
    // cycle of 2^64 states; mixed starts put them far apart.
    const std::uint64_t start = SplitMix64::mix(key.seed ^ key.full_stream_salt);
    return SplitMix64::from_state(start, full_words_per_term * position);
}

namespace {

void fill_line_terms(chunk_draws &chunk, int count, line_terms &terms)
{
    terms.count = count;
    for (int i = 0; i < term_chunk; ++i) {
        const double sign = chunk.u2[i] < 0.5 ? -1.0 : 1.0;
        // (t * Gamma) * s equals t * (s * Gamma) bit for bit: s = +-1 only
        // flips signs, and rounding to nearest is symmetric.
        terms.signed_arrival[i] = i < count ? chunk.arrival[i] * sign : 0.0;
        terms.log_arrival[i] = chunk.log_arrival[i];
    }
    scale_to_angles(chunk.u1);
    active_kernels().sincos_lanes(chunk.u1, terms.sin_phase, terms.cos_phase, term_chunk);
}

void fill_grid_terms(chunk_draws &chunk, int count, grid_terms &terms)
{
    terms.count = count;
    for (int i = 0; i < term_chunk; ++i) {
        terms.log_arrival[i] = chunk.log_arrival[i];
        terms.radius[i] = i < count ? grid_series::frequency_radius(chunk.arrival[i]) : 0.0;
    }
    scale_to_angles(chunk.u1);
    scale_to_angles(chunk.u2);
    active_kernels().sincos_lanes(chunk.u1, terms.dir_sin, terms.dir_cos, term_chunk);
    active_kernels().sincos_lanes(chunk.u2, terms.sin_phase, terms.cos_phase, term_chunk);
}

} // namespace

void draw_line_terms(DrawSource &draws, double &arrival, int count, line_terms &terms)
{
    chunk_draws chunk;
    draw_chunk(draws, arrival, count, chunk);
    fill_line_terms(chunk, count, terms);
}

void draw_line_terms(SplitMix64 &draws, draw_mode mode, double &arrival, int count,
                     line_terms &terms)
{
    chunk_draws chunk;
    draw_chunk(draws, mode, arrival, count, chunk);
    fill_line_terms(chunk, count, terms);
}

void draw_grid_terms(DrawSource &draws, double &arrival, int count, grid_terms &terms)
{
    chunk_draws chunk;
    draw_chunk(draws, arrival, count, chunk);
    fill_grid_terms(chunk, count, terms);
}

void draw_grid_terms(SplitMix64 &draws, draw_mode mode, double &arrival, int count,
                     grid_terms &terms)
{
    chunk_draws chunk;
    draw_chunk(draws, mode, arrival, count, chunk);
    fill_grid_terms(chunk, count, terms);
}

namespace {

// The series in chunks: draw(arrival, count, terms) fills each chunk's
// tables, add(terms, final_chunk) adds them to the points.
template <class Terms, class Draw, class Add>
void run_series(int n_terms, Draw draw, Add add)
{
    double arrival = 0.0;
    Terms terms;
    // 64-bit so that the chunk start cannot overflow near INT_MAX terms.
    for (std::int64_t first = 0; first < n_terms; first += term_chunk) {
        const int count = static_cast<int>(std::min<std::int64_t>(term_chunk, n_terms - first));
        draw(arrival, count, terms);
        add(terms, first + count == n_terms);
    }
}

} // namespace

void simulate_line(const kernel_set &kernels, DrawSource &draws, const double *h,
                   const double *t, int n_terms, int n_points, double *out)
{
    run_series<line_terms>(
        n_terms,
        [&](double &arrival, int count, line_terms &terms) {
            draw_line_terms(draws, arrival, count, terms);
        },
        [&](const line_terms &terms, bool final_chunk) {
            if (n_points > 0)
                kernels.line(terms, h, t, n_points, out, final_chunk);
        });
}

void simulate_grid(const kernel_set &kernels, DrawSource &draws, const double *h,
                   const double *x, const double *y, int n_terms, int n_x, int n_y,
                   double *out)
{
    run_series<grid_terms>(
        n_terms,
        [&](double &arrival, int count, grid_terms &terms) {
            draw_grid_terms(draws, arrival, count, terms);
        },
        [&](const grid_terms &terms, bool final_chunk) {
            if (n_x > 0 && n_y > 0)
                kernels.grid(terms, h, x, y, n_x, n_y, out, final_chunk);
        });
}

void simulate_line(const kernel_set &kernels, const series_key &key, const double *h,
                   const double *t, int n_terms, int n_points, double *out)
{
    SplitMix64 draws = term_generator(key.for_series<line_series>(), 0);
    run_series<line_terms>(
        n_terms,
        [&](double &arrival, int count, line_terms &terms) {
            draw_line_terms(draws, key.mode, arrival, count, terms);
        },
        [&](const line_terms &terms, bool final_chunk) {
            if (n_points > 0)
                kernels.line(terms, h, t, n_points, out, final_chunk);
        });
}

void simulate_grid(const kernel_set &kernels, const series_key &key, const double *h,
                   const double *x, const double *y, int n_terms, int n_x, int n_y,
                   double *out)
{
    SplitMix64 draws = term_generator(key.for_series<grid_series>(), 0);
    run_series<grid_terms>(
        n_terms,
        [&](double &arrival, int count, grid_terms &terms) {
            draw_grid_terms(draws, key.mode, arrival, count, terms);
        },
        [&](const grid_terms &terms, bool final_chunk) {
            if (n_x > 0 && n_y > 0)
                kernels.grid(terms, h, x, y, n_x, n_y, out, final_chunk);
        });
}

} // namespace quorval
