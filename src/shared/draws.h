// Random input shared by both kernels: the generator, the mapping of an
// integer draw to [0, 1], and the running arrival time.
#ifndef QUORVAL_DRAWS_H
#define QUORVAL_DRAWS_H

#include <cstdint>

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

    std::uint64_t next_u64()
    {
        state_ += increment;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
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

// Gamma after `total` terms of the seeded kernels' SplitMix64(seed) draws (0
// for total <= 0), bit for bit the kernels' own, replayed from the
// increments alone: only every third draw is mixed, and the logarithms go
// through the vector lanes. Where at_mark is given, it receives Gamma after
// term `mark` (counting from 0) when total > mark. Long replays share the
// logarithms among up to fast_threads() threads (replay_on_team).
double replay_arrival(std::uint32_t seed, std::int64_t total, std::int64_t mark = -1,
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
void replay_on_team(thread_team &team, int member, std::uint32_t seed,
                    const std::int64_t *marks, std::int64_t count, double *at, double *logs,
                    std::int64_t window);

// The clock seed: the low 32 bits of the calendar time in whole seconds.
std::uint32_t clock_seed();

} // namespace quorval

#endif
