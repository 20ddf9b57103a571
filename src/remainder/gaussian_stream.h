// The remainder's Gaussian draws: their own SplitMix64 stream, so the series'
// draws (and so the head's terms) are not disturbed by adding a remainder.
#ifndef QUORVAL_REMAINDER_GAUSSIAN_STREAM_H
#define QUORVAL_REMAINDER_GAUSSIAN_STREAM_H

#include <cstdint>

namespace quorval {
namespace remainder {

// SplitMix64 steps (state += golden, then the output mixer) from a start
// state derived from the seed: the mixer applied to (seed XOR gaussian_tag) + lane * 2^32.
// The series' generator starts at the bare 32-bit seed on the same 2^64
// cycle; the mixed start lands at an unrelated point of it, so the streams
// could only meet if it fell within the few billion states a call uses, a
// chance of about 2^-30 or less per seed.
class gaussian_stream {
public:
    static constexpr std::uint64_t gaussian_tag = 0x52454D41494E4445u; // "REMAINDE"

    // Lane 0 drives the FFT bins, lane 1 the line's low-frequency nodes.
    explicit gaussian_stream(std::uint32_t seed, std::uint64_t lane = 0)
        : state_(mix((seed ^ gaussian_tag) + (lane << 32)))
    {
    }

    // A circular complex normal with E|z|^2 = 1 (Box-Muller: |z|^2 is a
    // standard exponential, the angle uniform). Drawn a block at a time
    // through the kernels' vector log and sincos (deterministic on every
    // CPU), handed out in order: normal i takes the stream's uniforms 2i and
    // 2i + 1 however the draws are split.
    void complex_normal(double &re, double &im)
    {
        if (next_ == buffered_)
            refill();
        re = re_[next_];
        im = im_[next_];
        ++next_;
    }

    // A standard real normal: the real part of a complex normal, scaled.
    double real_normal()
    {
        double re, im;
        complex_normal(re, im);
        return 1.4142135623730951 * re;
    }

    // Moves past `draws` normals, real or complex (each takes two uniforms),
    // so that threads can each start where their share of the draws begins.
    void skip(std::uint64_t draws)
    {
        const std::uint64_t left = static_cast<std::uint64_t>(buffered_ - next_);
        if (draws <= left) {
            next_ += static_cast<int>(draws);
            return;
        }
        state_ += 2 * (draws - left) * step;
        next_ = buffered_ = 0;
    }

private:
    static constexpr std::uint64_t step = 0x9E3779B97F4A7C15u; // SplitMix64's golden gamma
    static constexpr int block = 64; // a whole number of every path's lanes

    static std::uint64_t mix(std::uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    // Uniform on (0, 1): 53 bits and half a step, never 0, so log is finite.
    double open_unit()
    {
        state_ += step;
        return (static_cast<double>(mix(state_) >> 11) + 0.5) * 0x1.0p-53;
    }

    // The next block of normals (gaussian_stream.cpp).
    void refill();

    std::uint64_t state_;
    alignas(64) double re_[block], im_[block];
    int next_ = 0, buffered_ = 0;
};

// A stream's normals read back from a table of its draws, in the order
// gaussian_stream gave them: one double for a real normal, two for a
// complex one.
struct tabulated_noise {
    const double *next;
    double real_normal() { return *next++; }
    void complex_normal(double &re, double &im)
    {
        re = next[0];
        im = next[1];
        next += 2;
    }
};

} // namespace remainder
} // namespace quorval

#endif
