/*
 * Sums a random series term by term at points of a line or nodes of a grid, in plain double
 * arithmetic. The summing loops are templates over a callable that supplies two uniforms per term
 * and advances the running arrival time, so the 15-bit and full draw modes share the same
 * arithmetic. Terms must be taken in order, since each arrival builds on the one before. Results
 * accumulate into the caller's array, which is scaled only during the last term.
 */
#include "literal.h"

#include <cmath>

namespace quorval_test {

using quorval::increment_draw;
using quorval::unit_draw;

namespace {

// One term's unit values, the arrival time advanced by its increment.
struct term_draws {
    double u1, u2;
};

// The 15-bit law: three integer draws a term.
struct fifteen_bit_terms {
    // Held by reference, so copying this struct still advances the caller's source, by three draws
    // a term.
    quorval::DrawSource &draws;
    term_draws operator()(double &arrival)
    {
        // Separate statements fix the order in which the three integers are consumed.
        const double u1 = unit_draw(draws.next());
        const double u2 = unit_draw(draws.next());
        const int q3 = draws.next();
        arrival = arrival - std::log(increment_draw(q3, arrival));
        return {u1, u2};
    }
};

__extension__ typedef unsigned __int128 u128;

// The full mode, from the SplitMix64 outputs themselves: term i's words are
// outputs 32 i + 1, 32 i + 2, ... of SplitMix64 started at the output mixer
// applied to (seed XOR salt). V is the binary fraction 0.w3 w4 ... cut to
// 53 significant bits, formed here on 128-bit integers.
struct full_terms {
    std::uint64_t start;
    std::int64_t term = 0;

    static std::uint64_t mix(std::uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    std::uint64_t word(int k) const
    {
        // Indexing by counter replaces a running state: term 0, k = 0 gives output 1 and term 1, k
        // = 0 gives output 33. At most k = 17 is read, so terms never share a word.
        return mix(start + (32 * static_cast<std::uint64_t>(term) + k + 1) * 0x9E3779B97F4A7C15u);
    }
    term_draws operator()(double &arrival)
    {
        const double u1 = std::ldexp(static_cast<double>(word(0) >> 11), -53);
        const double u2 = std::ldexp(static_cast<double>(word(1) >> 11), -53);
        int k = 2;
        // Zero words only lower the exponent of V. If words 2 to 16 are all zero, V is below
        // 2^-960 and the midpoint 2^-961 stands in, which keeps the increment above 0.
        while (word(k) == 0 && k < 16)
            ++k;
        double v = std::ldexp(1.0, -961);
        if (word(k) != 0) {
            u128 bits = (static_cast<u128>(word(k)) << 64) | word(k + 1);
            int shift = 0;
            // Ends within 63 shifts, because the upper word is non-zero.
            while (!(bits >> 127)) {
                bits <<= 1;
                ++shift;
            }
            const auto top = static_cast<std::uint64_t>(bits >> 75); // 53 bits
            // With word(2) = 1 the shift is 63 and top is at least 2^52, so v is about 2^(52 - 53
            // - 63) = 2^-64, as the binary fraction requires.
            v = std::ldexp(static_cast<double>(top), -53 - shift - 64 * (k - 2));
        }
        // log1p keeps a tiny v that 1 - v would round away; truncation keeps v below 1, so the
        // result is finite.
        arrival = arrival - std::log1p(-v);
        ++term;
        return {u1, u2};
    }
};

template <class Terms>
void line_series(Terms next, const double *h, const double *t, int n_terms, int n_points,
                 double *out, double *abs_sum)
{
    double arrival = 0.0;
    for (int i = 0; i < n_terms; ++i) {
        const term_draws drawn = next(arrival);
        const double u1 = drawn.u1, u2 = drawn.u2;
        const double s = u2 < 0.5 ? -1.0 : 1.0;
        // Tested after the draw, so the source advances equally when there are no points.
        if (n_points <= 0)
            continue;
        const double theta = u1 * quorval::two_pi;
        const double cos_theta = std::cos(theta);
        const double sin_theta = std::sin(theta);
        for (int j = 0; j < n_points; ++j) {
            const double a = (t[j] * arrival) * s;
            // b is -a, so the numerator below equals cos(a - theta) - cos(theta), at most 2 in
            // size.
            const double b = ((-t[j]) * arrival) * s;
            const double c = std::cos(a);
            const double d = std::sin(b);
            const double p = std::pow(arrival, h[j] + 0.5);
            const double term = ((c - 1.0) * cos_theta - d * sin_theta) / p;
            out[j] = term + out[j];
            if (abs_sum)
                abs_sum[j] += std::fabs(term);
            // Doubles whatever out held on entry too: 0.125 plus a sum S ends as 2 (0.125 + S).
            // abs_sum stays undoubled, and n_terms of 0 leaves out untouched.
            if (i == n_terms - 1)
                out[j] = out[j] + out[j];
        }
    }
}

template <class Terms>
void grid_series(Terms next, const double *h, const double *x, const double *y, int n_terms,
                 int n_x, int n_y, double *out, double *abs_sum)
{
    const double pi = quorval::pi;
    double arrival = 0.0;
    for (int i = 0; i < n_terms; ++i) {
        const term_draws drawn = next(arrival);
        const double u1 = drawn.u1, u2 = drawn.u2;
        // Runs over nodes with y fastest, j = k n_y + l, and restarts for every term.
        std::int64_t j = 0;
        for (int k = 0; k < n_x; ++k) {
            const double r = std::sqrt(arrival / pi);
            for (int l = 0; l < n_y; ++l) {
                const double theta1 = u1 * quorval::two_pi;
                const double phi = (std::cos(theta1) * x[k] + std::sin(theta1) * y[l]) * r;
                const double theta2 = u2 * quorval::two_pi;
                const double p = std::pow(arrival, (h[j] + 1.0) * 0.5);
                const double term =
                    ((std::cos(phi) - 1.0) * std::cos(theta2) + std::sin(theta2) * std::sin(phi)) / p;
                out[j] = term + out[j];
                if (abs_sum)
                    abs_sum[j] += std::fabs(term);
                // The normalising factor depends on the node's own h; at h = 1 it is pi, so out
                // becomes 2 pi times its total.
                if (i == n_terms - 1)
                    out[j] = std::pow(pi, (h[j] + 1.0) * 0.5) * (out[j] + out[j]);
                ++j;
            }
        }
    }
}

} // namespace

void literal_line(quorval::DrawSource &draws, const double *h, const double *t, int n_terms,
                  int n_points, double *out, double *abs_sum)
{
    line_series(fifteen_bit_terms{draws}, h, t, n_terms, n_points, out, abs_sum);
}

void literal_grid(quorval::DrawSource &draws, const double *h, const double *x, const double *y,
                  int n_terms, int n_x, int n_y, double *out, double *abs_sum)
{
    grid_series(fifteen_bit_terms{draws}, h, x, y, n_terms, n_x, n_y, out, abs_sum);
}

void literal_line_full(std::uint32_t seed, const double *h, const double *t, int n_terms,
                       int n_points, double *out, double *abs_sum)
{
    // The line and grid constants differ and mix is invertible, so one seed gives the two kernels
    // different starting states.
    line_series(full_terms{full_terms::mix(seed ^ 0x46554C4C4C494E45u)}, h, t, n_terms, n_points,
                out, abs_sum);
}

void literal_grid_full(std::uint32_t seed, const double *h, const double *x, const double *y,
                       int n_terms, int n_x, int n_y, double *out, double *abs_sum)
{
    grid_series(full_terms{full_terms::mix(seed ^ 0x46554C4C47524944u)}, h, x, y, n_terms, n_x,
                n_y, out, abs_sum);
}

void literal_line_seeded(const double *h, const double *t, int n_terms, int n_points,
                         double *out, std::uint32_t seed)
{
    quorval::SplitMix64 draws(seed);
    literal_line(draws, h, t, n_terms, n_points, out);
}

void literal_grid_seeded(const double *h, const double *x, const double *y, int n_terms,
                         int n_x, int n_y, double *out, std::uint32_t seed)
{
    quorval::SplitMix64 draws(seed);
    literal_grid(draws, h, x, y, n_terms, n_x, n_y, out);
}

double damping_bound(std::uint32_t seed, int n_terms, double e)
{
    quorval::SplitMix64 draws(seed);
    double arrival = 0.0, total = 0.0;
    for (int i = 0; i < n_terms; ++i) {
        // The two uniforms are discarded to keep the third draw of each term aligned with the
        // series.
        draws.next();
        draws.next();
        arrival = arrival - std::log(quorval::increment_draw(draws.next(), arrival));
        total += std::pow(arrival, -e);
    }
    // The 2 is the largest possible numerator of a term; the final scaling of out is not included.
    return 2.0 * total;
}

} // namespace quorval_test
