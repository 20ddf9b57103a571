// Random input shared by both kernels: the generator, the mapping of an
// integer draw to [0, 1], and the running arrival time.
#ifndef QUORVAL_DRAWS_H
#define QUORVAL_DRAWS_H

#include "shared/series.h"

#include <cstdint>
#include <cstring>

namespace quorval {

class thread_team;

// Integer draws are uniform on 0..draw_max inclusive (15 bits).
constexpr int draw_max = 32767;

// 2*pi and pi exactly as the series defines them.
constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// A source of integer draws in 0..draw_max. The exported kernels use
// SplitMix64; tests script the draws through this seam.
class DrawSource {
public:
    virtual int next() = 0;

protected:
    ~DrawSource() = default;
};

// SplitMix64 over a 32-bit seed, the top 15 bits of each output.
// Streams of consecutive seeds are unrelated, unlike a 15-bit LCG whose first
// draw barely moves when the seed goes up by one.
class SplitMix64 final : public DrawSource {
public:
    explicit SplitMix64(std::uint32_t seed) : state_(seed) {}
    // The generator after `skip` draws of SplitMix64(seed): its state only
    // counts up by a constant.
    SplitMix64(std::uint32_t seed, std::uint64_t skip) : state_(seed + skip * increment) {}
    // The generator after `skip` draws from a full 64-bit start state.
    static SplitMix64 from_state(std::uint64_t state, std::uint64_t skip)
    {
        SplitMix64 g(0);
        g.state_ = state + skip * increment;
        return g;
    }

    // The output mixer on its own: it maps a seed to an unrelated start state.
    static std::uint64_t mix(std::uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    std::uint64_t next_u64()
    {
        state_ += increment;
        return mix(state_);
    }

    int next() override { return static_cast<int>(next_u64() >> 49); }
    // Passes over `count` draws without mixing them.
    void skip(std::uint64_t count) { state_ += count * increment; }

private:
    static constexpr std::uint64_t increment = 0x9E3779B97F4A7C15u;
    std::uint64_t state_;
};

// The unit value of a draw: q / 32767 formed in single precision and only
// then widened, so u takes the 32768 values k/32767 rounded to float,
// 0 and 1 among them.
inline double unit_draw(int q)
{
    return static_cast<double>(static_cast<float>(q) / 32767.0f);
}

// The unit value used for the arrival increment -log(u).
// q = 0 would make the increment infinite and every later term NaN, so it
// maps to half the smallest step instead. While the arrival time is still 0,
// q = draw_max would keep it at 0 and make the term 0/0, so it maps to half a
// step below 1. Every other draw, including a zero increment once the arrival
// time is positive, keeps the plain mapping.
inline double increment_draw(int q, double arrival)
{
    if (q == 0)
        return static_cast<double>(0.5f / 32767.0f);
    if (q == draw_max && arrival == 0.0)
        return static_cast<double>(32766.5f / 32767.0f);
    return unit_draw(q);
}

// How a seeded call draws its terms.
//  - bits15: three 15-bit draws a term through unit_draw, the clock-seeded
//    kernels' law. Gamma_1 takes only 32 768 values, the smallest 1.5e-5,
//    and for h near 1 a term's variance, which grows like Gamma^(1 - 2h)
//    near 0, comes largely from the small Gamma that this cannot reach.
//  - full: each term's increment -log1p(-V) with V uniform at the full
//    resolution of a double (full_resolution_uniform), the phase and sign
//    (line) or direction and phase (grid) from 53-bit uniforms. Term i's
//    words sit at positions [full_words_per_term i, full_words_per_term
//    (i + 1)) of its own SplitMix64 stream, so any term can be jumped to
//    although a term takes a varying number of them (3 nearly always).
enum class draw_mode { bits15, full };

// The draw mode an export's `draws` argument names (QUORVAL_DRAWS_FULL 0,
// QUORVAL_DRAWS_15 15); false for any other value.
inline bool draw_mode_of(int draws, draw_mode &mode)
{
    if (draws != 0 && draws != 15)
        return false;
    mode = draws == 15 ? draw_mode::bits15 : draw_mode::full;
    return true;
}

// The stream of one seeded call: the seed, the draw mode, and the series
// whose stream it is. In the 15-bit law the line and the grid of one seed
// share their draws (as the clock-seeded kernels of one second do); in the
// full mode each series' stream starts at its own salt (series.h), so a line
// and a grid of one seed are independent. A bare seed is the line's stream
// in the 15-bit law.
struct series_key {
    series_key(std::uint32_t seed_, draw_mode mode_ = draw_mode::bits15)
        : seed(seed_), mode(mode_), full_stream_salt(line_series::full_stream_salt)
    {
    }
    // The same seed and draw mode on the stream of `Series`.
    template <class Series>
    series_key for_series() const
    {
        series_key key = *this;
        key.full_stream_salt = Series::full_stream_salt;
        return key;
    }
    std::uint32_t seed;
    draw_mode mode;
    std::uint64_t full_stream_salt; // the series' own, read by the full mode only
};

// Stream positions a term owns in the full mode: two for the phase and
// sign (or direction), at most full_exponent_words + 1 for V.
constexpr int full_words_per_term = 32;
constexpr int full_exponent_words = 15;

// The generator at the first draw of term `term` (counting from 0).
SplitMix64 term_generator(const series_key &key, std::int64_t term);

// A uniform double in [0, 1) from the top 53 bits of a word.
inline double unit53(std::uint64_t word)
{
    return static_cast<double>(word >> 11) * 0x1.0p-53;
}

// The leading zero bits of a word other than 0. A loop over the bits
// would mispredict a branch nearly every draw (the count is geometric).
inline int leading_zeros(std::uint64_t word)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_clzll(word);
#else
    int lead = 0;
    while (!(word & (std::uint64_t{1} << 63 >> lead)))
        ++lead;
    return lead;
#endif
}

// V uniform on (0, 1) at the full resolution of a double: the binade
// [2^-k-1, 2^-k) with probability 2^-k-1, read from the leading zeros of up
// to full_exponent_words words (a plain 53-bit draw would stop at 2^-53,
// which still leaves -2 % of Var X(1) at h = 0.95 on the line), then 52
// mantissa bits from the bits after the leading one, with one more word
// when fewer than 52 of them are left (probability 2^-12). All 960 bits
// zero (probability 2^-960) gives 2^-961. V is never 0, so -log1p(-V) is
// positive, and at most 1 - 2^-53, so it stays below 37. `used` counts the
// words taken.
template <class Words>
double full_resolution_uniform(Words &words, int &used)
{
    int zeros = 0;
    std::uint64_t word = 0;
    for (int k = 0; k < full_exponent_words; ++k) {
        word = words.next_u64();
        ++used;
        if (word != 0)
            break;
        zeros += 64;
    }
    if (word == 0)
        return 0x1.0p-961;
    const int lead = leading_zeros(word);
    zeros += lead;
    // The bits after the leading one, at the top: 63 - lead of them.
    const int left = 63 - lead;
    std::uint64_t after = left == 0 ? 0 : word << (lead + 1);
    if (left < 52) {
        after |= words.next_u64() >> left;
        ++used;
    }
    const std::uint64_t bits =
        static_cast<std::uint64_t>(1023 - (zeros + 1)) << 52 | after >> 12;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// One term's draws in the full mode, the generator then at the next term.
struct full_term {
    double u1, u2, v;
};
template <class Words>
full_term draw_full_term(Words &words)
{
    full_term d;
    d.u1 = unit53(words.next_u64());
    d.u2 = unit53(words.next_u64());
    int used = 2;
    d.v = full_resolution_uniform(words, used);
    words.skip(static_cast<std::uint64_t>(full_words_per_term - used));
    return d;
}

// log1p(-v) for v in (0, 1) from a logarithm `log_rest` of rest = 1 - v
// (rounded): log(rest) * v / (1 - rest) corrects the rounding of 1 - v to
// a few units in the last place (1 - rest is exact: Sterbenz, or rest = 1
// - v exactly when v >= 1/2), and where 1 - v rounds to 1, log1p(-v) = -v to
// within v^2 / 2. Only IEEE operations after the logarithm, so the lanes'
// bits stay the same on every path.
inline double log1p_minus(double v, double rest, double log_rest)
{
    return rest == 1.0 ? -v : log_rest * (v / (1.0 - rest));
}

// Gamma after `total` terms of the seeded kernels' SplitMix64(seed) draws (0
// for total <= 0), bit for bit the kernels' own, replayed from the
// increments alone: only every third draw is mixed, and the logarithms go
// through the vector lanes. Where at_mark is given, it receives Gamma after
// term `mark` (counting from 0) when total > mark. Long replays share the
// logarithms among up to fast_threads() threads (replay_on_team).
// `key` gives the stream and its draw mode.
double replay_arrival(const series_key &key, std::int64_t total, std::int64_t mark = -1,
                      double *at_mark = nullptr);

// The same replay on a team already running, which every member calls with
// the same arguments: at[k] receives Gamma after marks[k] terms, for `count`
// marks in increasing order (Gamma after 0 terms is 0). The members make the
// increments' logarithms `window` terms at a time (a multiple of
// replay_batch) into `logs`, room for two windows, while member 0 subtracts
// the window before, one after another as the kernels do. Member 0 returns
// once it has written every at[k], the others while it adds up the last
// window: the marks are for after the team's next sync (or its end).
constexpr int replay_batch = 256; // a multiple of every path's width
void replay_on_team(thread_team &team, int member, const series_key &key,
                    const std::int64_t *marks, std::int64_t count, double *at, double *logs,
                    std::int64_t window);

// The clock seed: the low 32 bits of the calendar time in whole seconds.
std::uint32_t clock_seed();

} // namespace quorval

#endif
