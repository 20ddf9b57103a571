// The law of the simulated values against the cumulants of the Poisson sum:
// the excess kurtosis of X(1) on the line and of X(1, 0) on the grid, and of
// an increment at a small lag, over many seeds, next to the closed forms.
//
//   quorval_law_moments [SEEDS]      (default 1000000 seeds per row)
//
// X is a sum over the points of a unit-rate Poisson process, so its
// cumulants are integrals of powers of one term over the process' intensity.
// Averaged over the phase, one term on the line has E[g^2] = 2 sin^2(t g/2)
// / g^(2h+1) and E[g^4] = 6 sin^4(t g/2) / g^(4h+2), which give
//   Var X(t) = 8 (|t|/2)^(2h) I2,   k4 = 96 (|t|/2)^(4h+1) I4,
//   I2 = int_0^inf sin^2 u u^(-2h-1) du = -2^(2h-1) Gamma(-2h) cos(pi h),
//   I4 = int_0^inf sin^4 u u^(-4h-2) du = 2^(4h-1) (2 - 2^(4h)) Gamma(-1-4h) sin(2 pi h),
// I4 finite for h < 3/4 only. On the grid the frequencies form a unit-rate
// Poisson process in the plane, and with A(p) = int_0^2pi |cos a|^p da,
//   Var X(x) = 8 (|x|/2)^(2h) A(2h) I2,   k4 = 96 (|x|/2)^(4h+2) A(4h+2) J4,
//   J4 = int_0^inf sin^4 u u^(-4h-3) du = 2^(4h+1) (1 - 2^(4h)) Gamma(-2-4h) cos(2 pi h),
// J4 finite for h < 1/2 only. Stopping after N terms lowers the variance
// (see tests/statistics_test.cpp) and barely the fourth cumulant, whose
// integral lives at low frequencies, so the truncated series' excess
// kurtosis is k4 / Var_N^2.
#include "quorval.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;

double line_i2(double h) { return -std::pow(2.0, 2 * h - 1) * std::tgamma(-2 * h) * std::cos(pi * h); }

double line_i4(double h)
{
    return std::pow(2.0, 4 * h - 1) * (2 - std::pow(2.0, 4 * h)) * std::tgamma(-1 - 4 * h) *
           std::sin(2 * pi * h);
}

double grid_j4(double h)
{
    return std::pow(2.0, 4 * h + 1) * (1 - std::pow(2.0, 4 * h)) * std::tgamma(-2 - 4 * h) *
           std::cos(2 * pi * h);
}

double circle_moment(double p)
{
    return 2 * std::sqrt(pi) * std::tgamma((p + 1) / 2) / std::tgamma(p / 2 + 1);
}

struct law {
    double variance, fourth_cumulant;
};

law line_law(double h, double lag)
{
    const double half = std::fabs(lag) / 2;
    return {8 * std::pow(half, 2 * h) * line_i2(h), 96 * std::pow(half, 4 * h + 1) * line_i4(h)};
}

law grid_law(double h, double distance)
{
    const double half = distance / 2;
    return {8 * std::pow(half, 2 * h) * circle_moment(2 * h) * line_i2(h),
            96 * std::pow(half, 4 * h + 2) * circle_moment(4 * h + 2) * grid_j4(h)};
}

// The variance the first N terms leave out (tests/statistics_test.cpp).
double line_missing_variance(double h, int n_terms) { return (2 / h) * std::pow(n_terms, -2 * h); }

double grid_missing_variance(double h, int n_terms)
{
    return 4 * pi * std::pow(std::sqrt(n_terms / pi), -2 * h) / h;
}

enum class shape { line_at_one, line_increment, grid_at_one };

// One seeded value: X(1), X(0.51) - X(0.5), or X(1, 0).
double sample(shape kind, double h, int n_terms, int seed)
{
    if (kind == shape::grid_at_one) {
        const double x = 1.0, y = 0.0;
        const int one = 1;
        double out = 0.0;
        core_2d_seeded(&h, &x, &y, &n_terms, &one, &one, &out, &seed);
        return out;
    }
    if (kind == shape::line_at_one) {
        const double t = 1.0;
        const int one = 1;
        double out = 0.0;
        core_1d_seeded(&h, &t, &n_terms, &one, &out, &seed);
        return out;
    }
    const double hs[2] = {h, h}, ts[2] = {0.5, 0.51};
    const int two = 2;
    double out[2] = {0.0, 0.0};
    core_1d_seeded(hs, ts, &n_terms, &two, out, &seed);
    return out[1] - out[0];
}

struct sums {
    double second = 0, fourth = 0;
};

double excess_kurtosis(shape kind, double h, int n_terms, int seeds)
{
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<sums> partial(threads);
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k)
        pool.emplace_back([&, k] {
            for (int seed = 1 + static_cast<int>(k); seed <= seeds; seed += static_cast<int>(threads)) {
                const double v = sample(kind, h, n_terms, seed);
                partial[k].second += v * v;
                partial[k].fourth += v * v * v * v;
            }
        });
    for (auto &thread : pool)
        thread.join();
    sums total;
    for (const sums &s : partial) {
        total.second += s.second;
        total.fourth += s.fourth;
    }
    const double m2 = total.second / seeds, m4 = total.fourth / seeds;
    return m4 / (m2 * m2) - 3;
}

void row(const char *what, shape kind, double h, int n_terms, int seeds)
{
    const bool grid = kind == shape::grid_at_one;
    const double lag = kind == shape::line_increment ? 0.01 : 1.0;
    const law full = grid ? grid_law(h, lag) : line_law(h, lag);
    const double finite_limit = grid ? 0.5 : 0.75;
    const double measured = excess_kurtosis(kind, h, n_terms, seeds);
    if (h >= finite_limit) {
        std::printf("%-22s h = %.2f  N = %7d  %8.3f   infinite\n", what, h, n_terms, measured);
        return;
    }
    // An increment whose lag spans many of the highest periods (lag * N >> 1)
    // misses the same variance as a value.
    const double missing = grid ? grid_missing_variance(h, n_terms) : line_missing_variance(h, n_terms);
    const double truncated = full.variance - missing;
    std::printf("%-22s h = %.2f  N = %7d  %8.3f   %8.4f  (full series %.4f)\n", what, h, n_terms,
                measured, full.fourth_cumulant / (truncated * truncated),
                full.fourth_cumulant / (full.variance * full.variance));
}

} // namespace

int main(int argc, char **argv)
{
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 1000000;
    if (seeds < 2) {
        std::fprintf(stderr, "usage: quorval_law_moments [SEEDS >= 2]\n");
        return 2;
    }
    std::printf("excess kurtosis over seeds 1..%d     measured   cumulants\n", seeds);
    for (double h : {0.3, 0.7})
        for (int n_terms : {1000, 10000, 100000})
            row("line X(1)", shape::line_at_one, h, n_terms, n_terms > 10000 ? seeds / 5 : seeds);
    row("line X(0.51)-X(0.5)", shape::line_increment, 0.3, 10000, seeds);
    for (double h : {0.3, 0.6})
        for (int n_terms : {1000, 10000})
            row("grid X(1, 0)", shape::grid_at_one, h, n_terms, seeds);
    return 0;
}
