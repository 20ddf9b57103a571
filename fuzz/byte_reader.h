// Decoding a fuzzer's input into values, for the fuzz targets.
#ifndef QUORVAL_FUZZ_BYTE_READER_H
#define QUORVAL_FUZZ_BYTE_READER_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorval_fuzz {

// Reads the input front to back; past its end every byte reads as 0.
class byte_reader {
public:
    byte_reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | static_cast<std::uint32_t>(u16()) << 16; }

    // An integer in lo..hi.
    int count(int lo, int hi) { return lo + static_cast<int>(u16() % static_cast<unsigned>(hi - lo + 1)); }

    // A double in [0, 1], both ends reached exactly.
    double unit() { return u16() / 65535.0; }

    // A double in [centre - radius, centre + radius]; zero bytes give the
    // centre, and the ends are reached exactly.
    double symmetric(double centre, double radius)
    {
        int v = static_cast<std::int16_t>(u16());
        if (v < -32767)
            v = -32767;
        return centre + radius * (static_cast<double>(v) / 32767.0);
    }

    // A signed size from 1e-300 to 1e300, most often within a few decades
    // of 1.
    double magnitude()
    {
        const int decade = static_cast<std::int8_t>(byte()); // -128..127
        const double exponent = decade > 100 || decade < -100 ? decade * 3.0 : decade / 16.0;
        const double sign = byte() & 1 ? -1.0 : 1.0;
        return sign * (1.0 + unit()) * std::pow(10.0, std::fmax(-300.0, std::fmin(300.0, exponent)));
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Exponents for the fast sums' targets, over [-0.4, 1.5] so that h outside
// the usual range reaches the twins too: one constant, a ramp from one value
// to another, or every node its own.
inline std::vector<double> twin_exponents(byte_reader &in, std::size_t n)
{
    std::vector<double> h(n);
    const int mode = in.byte() % 3;
    const double low = -0.4 + 1.9 * in.unit(), high = -0.4 + 1.9 * in.unit();
    for (std::size_t j = 0; j < n; ++j)
        h[j] = mode == 0 ? low
               : mode == 1 ? low + (high - low) * static_cast<double>(j) / static_cast<double>(n)
                           : -0.4 + 1.9 * in.unit();
    return h;
}

inline bool finite(const std::vector<double> &v)
{
    for (double x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

} // namespace quorval_fuzz

#endif
