// The term count the tool and the packages take by default: one rule, here,
// so that a run from any of them sums the same series.
//
// With the remainder every head is right in covariance; the head need only
// carry the series' own law where the Gaussian stand-in would lose it, and
// past that it is chosen by what the complete field costs. The series alone
// must reach the spacing itself.
#include "quorval.h"

#include "remainder/lattice.h"
#include "shared/series.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr double two_pi = 6.283185307179586;

// The excess kurtosis the stand-in may drop, at any lag, from the increment
// the untruncated series has there.
constexpr double dropped_kurtosis_bound = 0.01;

// The remainder's time per point of its FFT lattice, in units of the head's
// time per term, read once on one core (avx512 path) from the complete
// field's times over a sweep of heads (the floor benchmark's
// --head-terms): the line's from the tool's runs of 65 536 points; the
// grid's puts the cheapest head where the sweep found it at 1024^2 and
// 2048^2 (about 5e4 to 1e5 and 1.5e5 to 2e5 terms), with h constant and
// along a ramp alike. Only the speed depends on them, never the law: the
// law's floor below holds whatever they are.
constexpr double line_lattice_point_cost = 0.5;
constexpr double grid_lattice_point_cost = 0.3;

// Steps of the search along the head: 2^(1/32), about 2 % apart.
constexpr double search_step = 1.0219013654602675;

// The fewest terms that keep the dropped kurtosis within the bound. The
// tail's fourth cumulant over the variance squared is at most C / Gamma_N
// at every lag (C the series' dropped_kurtosis_times_arrival), and Gamma_N,
// a sum of N unit exponentials, has E[1 / Gamma_N] = 1 / (N - 1).
double law_terms(double dropped_kurtosis_times_arrival)
{
    return 1.0 + dropped_kurtosis_times_arrival / dropped_kurtosis_bound;
}

// The fewest terms N whose arrival time Gamma_N, a sum of N unit
// exponentials, stays above `arrival` but once in 10^12 runs: by Chernoff's
// bound P(Gamma_N < x N) <= (x e^(1 - x))^N, so N (x - 1 - log x) >= 12
// log 10. The lattice's floor needs this margin, for its cut-off is the
// seed's own Gamma_N: a head that falls short of it leaves a band to the
// quadrature nodes, which a window far from the origin cannot take (the
// remainder refuses it), and 466 terms on a 32^2 window [10, 11]^2 fell
// short about half the time.
double terms_beyond(double arrival)
{
    const double log_odds = 12.0 * 2.302585092994046;
    const auto enough = [&](double n) {
        const double x = arrival / n;
        return x < 1.0 && n * (x - 1.0 - std::log(x)) >= log_odds;
    };
    // Past a double's range the count is refused anyway (terms_for).
    if (!(arrival <= 1e300))
        return arrival;
    double low = 0.0, high = std::max(1.0, 2.0 * arrival);
    while (!enough(high)) {
        low = high;
        high *= 2.0;
    }
    for (int step = 0; step < 60; ++step) {
        const double mid = 0.5 * (low + high);
        (enough(mid) ? high : low) = mid;
    }
    return high;
}

// (max - min) / (n - 1), or 0 where there is none: fewer than two values, no
// range, or a NaN or infinity among them.
double mean_spacing(const double *v, int n)
{
    if (n < 2)
        return 0.0;
    double low = v[0], high = v[0];
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i]))
            return 0.0;
        low = std::min(low, v[i]);
        high = std::max(high, v[i]);
    }
    const double spacing = (high - low) / static_cast<double>(n - 1);
    return std::isfinite(spacing) && spacing > 0.0 ? spacing : 0.0;
}

// Terms a rule asks for, at least one; 0 past the largest count, which a
// caller must then refuse rather than clamp (a clamped count of the series
// alone would resolve a coarser spacing than the points have).
int terms_for(double terms)
{
    const double whole = std::ceil(terms);
    if (!(whole <= static_cast<double>(INT_MAX)))
        return 0;
    return static_cast<int>(std::max(whole, 1.0));
}

// The line's complete path costs N terms plus its lattice, the points and a
// pad of line_cutoff_periods wavelengths of the cut-off Gamma_N ~ N: N +
// k (n + 2 pi p / (N delta)), least at N = sqrt(2 pi p k / delta). Below
// one wavelength over the span the lattice stops and quadrature nodes at
// every point take the band, so the head reaches it (terms_beyond).
double line_complete_terms(double spacing, int count)
{
    using quorval::line_series;
    const double span = spacing * std::max(count, 1);
    const double cheapest = std::sqrt(two_pi * quorval::remainder::line_cutoff_periods *
                                      line_lattice_point_cost / spacing);
    return std::max({law_terms(line_series::dropped_kurtosis_times_arrival),
                     terms_beyond(line_series::lowest_lattice_frequency(span)), cheapest});
}

// One axis of the grid's lattice: its nodes and the pad of
// grid_cutoff_periods wavelengths of the cut-off radius.
double lattice_nodes(double spacing, int count, double radius)
{
    return std::max(count, 1) +
           quorval::remainder::grid_cutoff_periods * two_pi / (radius * spacing);
}

// The grid's complete field costs N terms plus k times its lattice's nodes,
// both axes padded by the cut-off radius sqrt(N / pi): the cheapest N on a
// search from the least the law and the lattice allow, up to where the
// head alone would cost more than the cheapest field found.
double grid_complete_terms(double spacing_x, int count_x, double spacing_y, int count_y)
{
    using quorval::grid_series;
    const double span =
        std::max(spacing_x * std::max(count_x, 1), spacing_y * std::max(count_y, 1));
    const double least = std::max(law_terms(grid_series::dropped_kurtosis_times_arrival),
                                  terms_beyond(grid_series::terms_to_radius(
                                      grid_series::lowest_lattice_frequency(span))));
    const auto cost = [&](double terms) {
        const double radius = grid_series::cutoff(terms);
        return terms + grid_lattice_point_cost * lattice_nodes(spacing_x, count_x, radius) *
                           lattice_nodes(spacing_y, count_y, radius);
    };
    double best = least, best_cost = cost(least);
    for (double terms = least * search_step; terms < best_cost; terms *= search_step) {
        const double c = cost(terms);
        if (c < best_cost) {
            best = terms;
            best_cost = c;
        }
    }
    return best;
}

} // namespace

extern "C" {

QUORVAL_API int quorval_default_terms(const int *dimension, const double *x, const int *n_x,
                                      const double *y, const int *n_y, const int *remainder)
{
    const bool complete = *remainder != 0;
    if (*dimension == 1) {
        const double spacing = mean_spacing(x, *n_x);
        const double delta = spacing > 0.0 ? spacing : 1.0;
        return terms_for(complete ? line_complete_terms(delta, *n_x)
                                  : quorval::line_series::series_alone_terms(delta));
    }
    if (*dimension != 2)
        return 0;
    const double sx = mean_spacing(x, *n_x), sy = mean_spacing(y, *n_y);
    const double finer = sx > 0.0 && sy > 0.0 ? std::min(sx, sy) : std::max(sx, sy);
    const double delta = finer > 0.0 ? finer : 1.0;
    if (!complete)
        return terms_for(quorval::grid_series::series_alone_terms(delta));
    // An axis of one node takes the other's spacing, as the remainder does.
    return terms_for(grid_complete_terms(sx > 0.0 ? sx : delta, *n_x, sy > 0.0 ? sy : delta, *n_y));
}

} // extern "C"
