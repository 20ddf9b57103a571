#include "remainder/scattered.h"

#include "remainder/covariance.h"
#include "remainder/gaussian_stream.h"
#include "remainder/low_rank.h"
#include "remainder/remainder.h"
#include "remainder/spectrum.h"

#include "direct/kernels.h"
#include "shared/inputs.h"
#include "shared/fft.h"
#include "shared/memory.h"
#include "shared/quadrature.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <initializer_list>
#include <cstdint>

namespace quorval {
namespace remainder {

namespace {

// Lanes of the remainder's stream: 0 to 2 are the lattice engine's.
constexpr std::uint64_t low_band_lane = 3, bottom_band_lane = 4, cluster_lane = 5;

// 16-point Lagrange interpolation on the lattice reads a sinusoid of
// theta radians a node within 3e-6 theta^16 of itself. The lattice puts
// the band's effective top (v = 5, where 1 - taper is 1e-3 and the
// amplitude 0.036) at theta = 1.31 (error 2.3e-4) and its bottom at
// -1 (3e-6) or nearer 0 (see frame_for).
constexpr double effective_top = 5.0, top_phase = 1.31;
constexpr int interpolation_points = 16;
constexpr int interpolation_half = interpolation_points / 2;

// The band below the lattice's first bins (two wavelengths over the frame,
// or the cut-off if higher) goes to quadrature nodes at the points, 32 over
// each half of it: the bins' pad, 8 wavelengths of the bottom, is then 4
// spans and not 8 (the whole process's lattice 5 spans long, not 9).
constexpr double bottom_periods = 2.0;
constexpr int bottom_nodes = 64;
// Pad beyond the frame: the periodised covariance's images, at a lag of
// the pad from the points a span apart, decay like s / (2 bottom pad) of
// the variance, so the pad is 5000 s_max / bottom (1e-4) where that costs
// at most the span, and at least 8 wavelengths of the bottom (the lattice
// engine's pad). With 8 wavelengths the variances of points a span from
// the origin read 2e-3 low (h = 0.7, 4 terms a point, 3000 points).
constexpr double image_pad = 5000.0, least_pad_periods = 8.0;
// Bins from this many above the first take the midpoint rule with a
// second-difference correction (relative error about (bin / w)^4 / 16);
// the first ones, where w^(-s-1) bends within a bin, Gauss-Legendre.
constexpr std::int64_t quadrature_bins = 32;
// Lattices longer than this refuse the call (2 GiB of complex values).
constexpr std::int64_t largest_fft = std::int64_t{1} << 27;

// 1 / prod_{j != k} (k - j) over the nodes 0 .. count - 1: the weights of
// Lagrange interpolation on evenly spaced nodes in barycentric form.
void lagrange_weights(int count, double *weight)
{
    for (int k = 0; k < count; ++k) {
        double product = 1.0;
        for (int j = 0; j < count; ++j)
            if (j != k)
                product *= k - j;
        weight[k] = 1.0 / product;
    }
}

double normal_distribution(double z) { return 0.5 * std::erfc(-z * 0.7071067811865476); }

// Composite Gauss-Legendre over the taper's span [1, top] for one s: 20
// panels of 16 nodes keep cos(v x) resolved for x up to 60, beyond the
// tables' twice the reach.
struct taper_quadrature {
    static constexpr int panels = 20, per_panel = 16, count = panels * per_panel;
    double v[count], factor[count]; // factor: weight (1 - taper) v^(-s-1)
    explicit taper_quadrature(double s)
    {
        double node[per_panel], w[per_panel];
        gauss_legendre(per_panel, node, w);
        const double width = (scattered_split::top - 1.0) / panels;
        for (int p = 0; p < panels; ++p)
            for (int i = 0; i < per_panel; ++i) {
                const int k = p * per_panel + i;
                v[k] = 1.0 + width * (p + 0.5 + 0.5 * node[i]);
                factor[k] = 0.5 * width * w[i] * (1.0 - scattered_taper(v[k])) *
                            std::pow(v[k], -line_density::exponent_of_order(s));
            }
    }
    // int_1^top (1 - taper) (1 - cos v x) v^(-s-1) dv.
    double band(double x) const
    {
        double sum = 0.0;
        for (int k = 0; k < count; ++k)
            sum += factor[k] * (1.0 - std::cos(v[k] * x));
        return sum;
    }
    // int_1^top (1 - taper) v^(-s-1) dv.
    double mass() const
    {
        double sum = 0.0;
        for (int k = 0; k < count; ++k)
            sum += factor[k];
        return sum;
    }
};

// The high band's D(x) = int_1^inf taper (1 - cos v x) v^(-s-1) dv in
// units of the foot, and its variance 2 int taper v^(-s-1).
double high_structure(double x, double s, const taper_quadrature &taper, const tail_nodes &nodes)
{
    return line_structure(x, s, 1.0, nodes) - taper.band(x);
}
double high_variance(double s, const taper_quadrature &taper)
{
    return 2.0 * (1.0 / s - taper.mass());
}

// The high band's D(x) - cusp x^s for one s, smooth and even in x:
// computed at spacing 1 / (2 top) up to twice the reach, refined 32 times by
// 12-point Lagrange interpolation (within about 1e-8 of the band's scale:
// the smooth part's frequencies stop at top), and read by cubic
// interpolation on the fine table (its fourth differences are below 1e-10).
class high_table {
public:
    static constexpr double coarse_spacing = 1.0 / (2.0 * scattered_split::top);
    static constexpr int refine = 32;
    static constexpr double spacing = coarse_spacing / refine;
    static constexpr int margin = 6;
    static constexpr int coarse = static_cast<int>(2.0 * scattered_split::reach / coarse_spacing) + 2 * margin + 2;
    static constexpr int fine = (coarse - 2 * margin - 1) * refine;
    static constexpr int storage = fine + 3; // doubles

    // 1 - cos(v_k x_i) for the taper's quadrature nodes v_k at the coarse
    // nodes x_i, which every exponent's table shares (coarse times
    // taper_quadrature::count values).
    static void fill_oscillations(double *oscillation)
    {
        const taper_quadrature taper(0.0);
        for (int i = 0; i < coarse; ++i) {
            const double x = std::fabs((i - margin) * coarse_spacing);
            for (int k = 0; k < taper_quadrature::count; ++k)
                oscillation[i * taper_quadrature::count + k] = 1.0 - std::cos(taper.v[k] * x);
        }
    }

    void fill(double s, double *storage_for_fine, const double *oscillation,
              const tail_nodes &nodes)
    {
        fine_ = storage_for_fine;
        const taper_quadrature taper(s);
        const double cusp = line_density::cusp_coefficient(s);
        scaled_cusp_ = s * cusp;
        band_mass_ = taper.mass();
        double smooth[coarse];
        for (int i = 0; i < coarse; ++i) {
            const double x = std::fabs((i - margin) * coarse_spacing);
            double band = 0.0;
            const double *row = oscillation + i * taper_quadrature::count;
            for (int k = 0; k < taper_quadrature::count; ++k)
                band += taper.factor[k] * row[k];
            smooth[i] = line_structure(x, s, 1.0, nodes) - band - cusp * std::pow(x, s);
        }
        double barycentric[12];
        lagrange_weights(12, barycentric);
        // Fine node i sits at coarse offset i / refine; its 12 coarse
        // neighbours start 5 below the coarse node under it. Fine node -1
        // (for the cubic at 0) is node 1 by symmetry.
        for (int i = 0; i < fine; ++i) {
            const int below = i / refine;
            const double f = static_cast<double>(i % refine) / refine;
            const double *y = smooth + below + margin - 5;
            double value;
            if (f == 0.0) {
                value = y[5];
            } else {
                double product = 1.0, sum = 0.0;
                for (int k = 0; k < 12; ++k) {
                    const double d = f + 5 - k;
                    product *= d;
                    sum += y[k] * barycentric[k] / d;
                }
                value = product * sum;
            }
            fine_[i + 1] = value;
        }
        fine_[0] = fine_[2];
    }
    // The cubic's nodes and weights at x <= twice the reach, which every
    // exponent's table shares.
    struct cubic {
        int i;
        double weight[4];
    };
    static cubic cubic_at(double x)
    {
        const double u = x * (1.0 / spacing);
        const int i = static_cast<int>(u);
        const double f = u - i;
        return {i,
                {-f * (f - 1.0) * (f - 2.0) / 6.0, (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0,
                 (f + 1.0) * f * (f - 2.0) / 2.0, (f + 1.0) * f * (f - 1.0) / 6.0}};
    }
    // The smooth part there.
    double smooth(const cubic &at) const
    {
        const double *y = fine_ + at.i; // fine nodes i - 1 .. i + 2
        return at.weight[0] * y[0] + at.weight[1] * y[1] - at.weight[2] * y[2] +
               at.weight[3] * y[3];
    }
    // s times the cusp coefficient, and int_1^top (1 - taper) v^(-s-1) dv:
    // both smooth in s through 0, where the cusp and the variance have
    // their 1 / s.
    double scaled_cusp() const { return scaled_cusp_; }
    double band_mass() const { return band_mass_; }

private:
    double scaled_cusp_ = 0.0, band_mass_ = 0.0;
    double *fine_ = nullptr;
};

// The high band's covariance for any s = h_t + h_u over the points'
// range: the tables at Chebyshev nodes in s, read at each pair's s in
// barycentric form. D - cusp x^s, s cusp and the band's mass are analytic
// in s but for the cusp coefficient's poles at s = +-2 and 4, which set the
// count of nodes (1e-9 on the Bernstein ellipse's bound; one node for
// constant h, where the table is exact).
class high_family {
public:
    // ok() is false where the nodes would be too many (a range of s near
    // one of the poles) or the memory is not available.
    high_family(double s_min, double s_max)
        : nodes_(rank_for(s_min, s_max), s_min, s_max, 0.0), storage_(default_allocator())
    {
        const int rank = nodes_.rank();
        const std::size_t tables = static_cast<std::size_t>(rank) * high_table::storage;
        const std::size_t oscillations =
            static_cast<std::size_t>(high_table::coarse) * taper_quadrature::count;
        if (rank == 0 || !storage_.allocate(8 * (tables + oscillations)))
            return;
        double *oscillation = storage_.data() + tables;
        high_table::fill_oscillations(oscillation);
        const tail_nodes quadrature;
        for (int k = 0; k < rank; ++k)
            table_[k].fill(nodes_.nodes()[k], storage_.data() + k * high_table::storage,
                           oscillation, quadrature);
        const double s0 = nodes_.nodes()[0];
        variance_ = 2.0 * (1.0 / s0 - table_[0].band_mass());
        cusp_ = table_[0].scaled_cusp() / s0;
        ok_ = true;
    }
    bool ok() const { return ok_; }

    // Cov(A_H(t), A_H(u)) / W^(-s) at x = W |t - u|, given x^s.
    double covariance(double x, double x_to_s, double s) const
    {
        if (!(x <= 2.0 * scattered_split::reach))
            return 0.0;
        const high_table::cubic at = high_table::cubic_at(x);
        const int rank = nodes_.rank();
        if (rank == 1 && s == nodes_.nodes()[0]) // constant h: no division a pair
            return variance_ - 2.0 * (cusp_ * x_to_s + table_[0].smooth(at));
        if (rank == 1)
            return pair(table_[0].band_mass(), table_[0].scaled_cusp(), table_[0].smooth(at),
                        x_to_s, s);
        // Barycentric in s (the nodes centred at log 1: no exponential
        // scale), each node's ratio taken once for the three quantities.
        double ratio[low_rank::max_rank], denominator = 0.0;
        for (int k = 0; k < rank; ++k) {
            if (s == nodes_.nodes()[k])
                return pair(table_[k].band_mass(), table_[k].scaled_cusp(), table_[k].smooth(at),
                            x_to_s, s);
            ratio[k] = nodes_.barycentric(k) / (s - nodes_.nodes()[k]);
            denominator += ratio[k];
        }
        double mass = 0.0, scaled_cusp = 0.0, smooth = 0.0;
        for (int k = 0; k < rank; ++k) {
            mass += ratio[k] * table_[k].band_mass();
            scaled_cusp += ratio[k] * table_[k].scaled_cusp();
            smooth += ratio[k] * table_[k].smooth(at);
        }
        return pair(mass / denominator, scaled_cusp / denominator, smooth / denominator, x_to_s,
                    s);
    }

private:
    static double pair(double mass, double scaled_cusp, double smooth, double x_to_s, double s)
    {
        const double variance = 2.0 * (1.0 / s - mass);
        return variance - 2.0 * (scaled_cusp / s * x_to_s + smooth);
    }
    static int rank_for(double s_min, double s_max)
    {
        if (s_min == s_max)
            return std::fabs(s_min - 2.0) < 2e-3 || std::fabs(s_min - 4.0) < 2e-3 ? 0 : 1;
        const double centre = 0.5 * (s_min + s_max), half = 0.5 * (s_max - s_min);
        double rho = 1e300;
        for (const double pole : {-2.0, 2.0, 4.0}) {
            const double d = std::fabs(pole - centre) / half;
            if (d <= 1.0)
                return 0;
            rho = std::min(rho, d + std::sqrt(d * d - 1.0));
        }
        const double count = std::ceil(std::log(1e9) / std::log(rho)) + 2.0;
        return count <= low_rank::max_rank ? static_cast<int>(count) : 0;
    }

    low_rank nodes_;
    buffer storage_;
    high_table table_[low_rank::max_rank];
    double variance_ = 0.0, cusp_ = 0.0; // node 0's 2 (1 / s - mass), cusp
    bool ok_ = false;
};

} // namespace

double scattered_taper(double v)
{
    if (v <= 1.0)
        return 0.0;
    if (v >= scattered_split::top)
        return 1.0;
    const double floor = normal_distribution(-scattered_split::cut);
    const double z = (v - scattered_split::centre) / scattered_split::deviation;
    return (normal_distribution(z) - floor) / (1.0 - 2.0 * floor);
}

double scattered_high_covariance(double x, double s)
{
    const taper_quadrature taper(s);
    const tail_nodes nodes;
    return high_variance(s, taper) - 2.0 * high_structure(std::fabs(x), s, taper, nodes);
}


namespace {

// The points sorted by position and exponent, repeats of both merged, with
// the origin's entries among them: A(0) for the exponents of the origin's
// nodes (one entry, h, for constant h).
struct sorted_points {
    int count = 0;        // entries
    int origin = 0;       // the first of the origin's entries
    int origin_count = 0; // its entries, at position 0, in increasing exponent
    const double *position = nullptr;
    const double *exponent = nullptr;
};

struct keyed_point {
    double t, h;
    int index;
};

// t's order as an unsigned integer's: the sign bit set for t >= 0, every
// bit flipped for t < 0; -0 counts as +0, which compares equal to it.
std::uint64_t order_key(double t)
{
    t += 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Sorts the keyed points by t, then h: by least significant digit first
// on t's key (11 bits a pass, the passes whose digit is the same for every
// point skipped), then each run of one t by h. A comparison sort of 10^6
// points took a tenth of the call; this takes about a fifth of that. The
// order within repeats of (t, h) is free (they share an entry). `scratch`
// has room for n points, `counts` for radix_counts values.
constexpr int radix_bits = 11, radix_passes = 6, radix_buckets = 1 << radix_bits;
constexpr std::size_t radix_counts = static_cast<std::size_t>(radix_passes) * radix_buckets;

void sort_keyed(keyed_point *keyed, keyed_point *scratch, std::uint32_t *counts, int n)
{
    auto before = [](const keyed_point &a, const keyed_point &b) {
        return a.t < b.t || (a.t == b.t && a.h < b.h);
    };
    bool sorted = true;
    for (int k = 1; k < n && sorted; ++k)
        sorted = !before(keyed[k], keyed[k - 1]);
    if (sorted)
        return;
    std::fill(counts, counts + radix_counts, 0u);
    for (int k = 0; k < n; ++k) {
        const std::uint64_t key = order_key(keyed[k].t);
        for (int pass = 0; pass < radix_passes; ++pass)
            ++counts[pass * radix_buckets + ((key >> (radix_bits * pass)) & (radix_buckets - 1))];
    }
    keyed_point *from = keyed, *to = scratch;
    for (int pass = 0; pass < radix_passes; ++pass) {
        std::uint32_t *count = counts + pass * radix_buckets;
        const std::uint64_t one_digit =
            (order_key(keyed[0].t) >> (radix_bits * pass)) & (radix_buckets - 1);
        if (count[one_digit] == static_cast<std::uint32_t>(n))
            continue;
        std::uint32_t start = 0;
        for (int b = 0; b < radix_buckets; ++b) {
            const std::uint32_t size = count[b];
            count[b] = start;
            start += size;
        }
        for (int k = 0; k < n; ++k) {
            const std::uint64_t digit =
                (order_key(from[k].t) >> (radix_bits * pass)) & (radix_buckets - 1);
            to[count[digit]++] = from[k];
        }
        std::swap(from, to);
    }
    if (from != keyed)
        std::copy(from, from + n, keyed);
    for (int k = 0; k < n;) {
        int end = k + 1;
        while (end < n && keyed[end].t == keyed[k].t)
            ++end;
        if (end - k > 1)
            std::sort(keyed + k, keyed + end, before);
        k = end;
    }
}

// Entries in increasing order into `position` and `exponent` (room for
// n + origin_count each); place[j] = point j's entry. The points are sorted
// with their keys beside them: an index sort reads t through the indices,
// which scatters its reads over the points. `keyed` has room for 2 n
// points, `counts` for radix_counts; with `keyed_sorted` it holds the
// points sorted by an earlier call, which only the origin's entries change.
sorted_points sort_points(const double *t, const double *h, int n, const double *origin_exponent,
                          int origin_count, keyed_point *keyed, std::uint32_t *counts, int *place,
                          double *position, double *exponent, bool keyed_sorted = false)
{
    if (!keyed_sorted) {
        for (int j = 0; j < n; ++j)
            keyed[j] = {t[j], h[j], j};
        sort_keyed(keyed, keyed + n, counts, n);
    }
    sorted_points sorted;
    sorted.origin_count = origin_count;
    int count = 0;
    auto place_origin = [&] {
        sorted.origin = count;
        for (int k = 0; k < origin_count; ++k) {
            position[count] = 0.0;
            exponent[count++] = origin_exponent[k];
        }
    };
    bool origin_placed = false;
    for (int k = 0; k < n; ++k) {
        const keyed_point &point = keyed[k];
        if (!origin_placed && point.t >= 0.0) {
            place_origin();
            origin_placed = true;
        }
        // A point at the origin may merge with an origin entry: its
        // remainder is 0 whatever the entry holds.
        if (count == 0 || position[count - 1] != point.t || exponent[count - 1] != point.h) {
            position[count] = point.t;
            exponent[count++] = point.h;
        }
        place[point.index] = count - 1;
    }
    if (!origin_placed)
        place_origin();
    sorted.count = count;
    sorted.position = position;
    sorted.exponent = exponent;
    return sorted;
}

int largest_cluster(const sorted_points &points, double gap)
{
    int largest = 1, run = 1;
    for (int k = 1; k < points.count; ++k) {
        run = points.position[k] - points.position[k - 1] < gap ? run + 1 : 1;
        largest = std::max(largest, run);
    }
    return largest;
}

// Sum of squares and cubes of the cluster sizes at this gap: the pairs
// the dense factors tabulate and the factors' work.
void cluster_moments(const sorted_points &points, double gap, double &squares, double &cubes,
                     int &largest)
{
    squares = cubes = 0.0;
    largest = 0;
    int run = 1;
    for (int k = 1; k <= points.count; ++k) {
        if (k < points.count && points.position[k] - points.position[k - 1] < gap) {
            ++run;
            continue;
        }
        squares += static_cast<double>(run) * run;
        cubes += static_cast<double>(run) * run * run;
        largest = std::max(largest, run);
        run = 1;
    }
}

// 2^k times 1, 9/8 or 25/16. Through FFTW's estimate plans (one core,
// near 10^6 and 10^7 nodes) these take 10 to 12.5 ns a node, plan and
// transform; 5/4, 3/2 and 7/4 took 16 to 31 ns, their plans alone up to
// half of it (twiddles for the radix 3, 5 or 7 steps at full length).
std::int64_t fast_length(std::int64_t at_least)
{
    std::int64_t power = 32;
    while (power < at_least)
        power *= 2;
    if (power / 32 * 18 >= at_least)
        return power / 32 * 18;
    if (power / 32 * 25 >= at_least)
        return power / 32 * 25;
    return power;
}

// The taper's foot from the gaps: of the cluster gaps 0.5 to 8 mean gaps
// (steps of a factor sqrt 2), the one of least estimated cost, lattice
// cells (rounded up as the lattice is) against the squares of the clusters
// and their factors (the weights below: a cell with its share of the bins'
// masses, the normals, the plan and the FFT, about 25 ns; a square's x^s
// and half a tabulated covariance, about 5 ns; a multiply-add of a factor,
// as measured on one core), with no cluster above the limit. For uniform
// random points at 4 terms a point it lands on the cut-off, clusters of
// some 7 points on average.
double choose_foot(const sorted_points &points, double cutoff, double forced)
{
    if (forced > 0.0)
        return std::max(forced, cutoff);
    const double span = points.position[points.count - 1] - points.position[0];
    const double mean_gap = span / std::max(1, points.count - 1);
    double best_gap = 0.0, best_cost = 0.0;
    for (int step = 0; step <= 8; ++step) {
        const double gap = 0.5 * mean_gap * std::exp2(0.5 * step);
        const double foot = std::max(scattered_split::reach / gap, cutoff);
        double squares, cubes;
        int largest;
        cluster_moments(points, scattered_split::reach / foot, squares, cubes, largest);
        if (largest > scattered_cluster_limit)
            continue;
        // A span near the top of double range, or one with no cut-off,
        // makes the estimate infinite or NaN: it stands for the largest
        // lattice, which the comparison below gives NaN too.
        const double wanted = std::ceil(span * effective_top * foot / (top_phase + 1.0));
        const double cells = static_cast<double>(fast_length(static_cast<std::int64_t>(
            wanted < static_cast<double>(largest_fft) ? wanted
                                                      : static_cast<double>(largest_fft))));
        const double cost = 25.0 * cells + 5.0 * squares + cubes / 6.0;
        if (best_gap == 0.0 || cost < best_cost) {
            best_gap = gap;
            best_cost = cost;
        }
    }
    if (best_gap == 0.0)
        best_gap = 0.5 * mean_gap;
    return std::max(scattered_split::reach / best_gap, cutoff);
}

// The low band lies in [bottom, top W]: it is drawn as its complex
// envelope about a frequency w0, A_L(t) = Re[e^{i w0 (t - low)} E(t)], so
// that the lattice's phases a node run from theta_b at the bottom to 1.31
// at the effective top: with the default head (bottom = W) theta_b = -1,
// 1.7 times fewer nodes than phases from 0. The interpolation's error
// varies from node to node, so at lags far below a spacing it reads as a
// slope of error / delta against the sinusoid's own w: the bottom's phase
// is brought nearer 0 until 3e-6 theta_b^16 <= 1e-5 bottom delta (as low
// as theta_b = -0.6 for the whole process on a unit span), which holds the
// lowest frequencies' increments within 1e-5 of themselves. Bin q
// (frequency q * bin) sits at FFT index q - centre, wrapped.
struct lattice_frame {
    double delta = 0.0, low = 0.0;   // spacing, the position of node 0
    double bottom = 0.0, bin = 0.0;  // lowest lattice frequency, bin width
    std::int64_t size = 0;           // 0: longer than largest_fft
    std::int64_t first = 0, last = -1, centre = 0; // bins
};

lattice_frame frame_for(const sorted_points &points, double foot, double cutoff, double s_max)
{
    lattice_frame frame;
    const double span = points.position[points.count - 1] - points.position[0];
    const double top = scattered_split::top * foot;
    frame.bottom = std::min(std::max(cutoff, bottom_periods * 2.0 * pi / span), top);
    const double reach_top = effective_top * foot - frame.bottom;
    double bottom_phase = -1.0;
    for (int pass = 0; pass < 4; ++pass) {
        frame.delta = (top_phase - bottom_phase) / reach_top;
        bottom_phase = -std::pow(std::min(1.0, 3.3 * frame.bottom * frame.delta), 1.0 / 16.0);
    }
    frame.delta = (top_phase - bottom_phase) / reach_top;
    frame.low = points.position[0] - interpolation_half * frame.delta;
    const double wavelength = 2.0 * pi / frame.bottom;
    const double pad = std::max(std::min(image_pad * s_max / frame.bottom, span),
                                least_pad_periods * wavelength);
    const double period = span + 2.0 * interpolation_half * frame.delta + pad;
    const double cells = std::ceil(period / frame.delta);
    if (!(cells <= static_cast<double>(largest_fft)))
        return frame;
    frame.size = fast_length(static_cast<std::int64_t>(cells));
    frame.bin = 2.0 * pi / (static_cast<double>(frame.size) * frame.delta);
    frame.first = static_cast<std::int64_t>(std::floor(frame.bottom / frame.bin + 0.5));
    frame.last = static_cast<std::int64_t>(std::floor(top / frame.bin + 0.5));
    frame.centre = static_cast<std::int64_t>(
        std::floor((frame.bottom - bottom_phase / frame.delta) / frame.bin + 0.5));
    return frame;
}

// The low band's density (1 - taper) w^(-s-1).
double low_density(double w, double s, double foot)
{
    return (1.0 - scattered_taper(w / foot)) * std::pow(w, -line_density::exponent_of_order(s));
}

double low_mass(double a, double b, double s, double foot, const double *node, const double *weight)
{
    double sum = 0.0;
    for (int i = 0; i < 8; ++i)
        sum += weight[i] * low_density(0.5 * (a + b) + 0.5 * (b - a) * node[i], s, foot);
    return 0.5 * (b - a) * sum;
}

// 4-point Lagrange interpolation between the middle two of four equally
// spaced nodes y[0 .. 3] (at -1, 0, 1, 2), at offset f from y[1].
inline double lagrange4(const double *y, double f)
{
    return -f * (f - 1.0) * (f - 2.0) / 6.0 * y[0] + (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0 * y[1] -
           (f + 1.0) * f * (f - 2.0) / 2.0 * y[2] + (f + 1.0) * f * (f - 1.0) / 6.0 * y[3];
}

// 1 - taper(v) on [1, top] at 2048 intervals, read by 4-point Lagrange
// interpolation: within 1e-9 (the taper bends on the scale of its 0.5
// deviation), where erfc at every bin was a sixth of a call.
class low_taper_table {
public:
    static constexpr int intervals = 2048;
    static constexpr double step = (scattered_split::top - 1.0) / intervals;
    low_taper_table()
    {
        for (int i = 0; i < intervals + 4; ++i)
            value_[i] = 1.0 - scattered_taper(1.0 + (i - 1) * step);
    }
    double operator()(double v) const
    {
        if (v <= 1.0)
            return 1.0;
        if (v >= scattered_split::top)
            return 0.0;
        const double u = (v - 1.0) / step;
        const int i = std::min(static_cast<int>(u), intervals - 1);
        const double f = u - i;
        return lagrange4(value_ + i, f);
    }

private:
    double value_[intervals + 4];
};

// (1 - taper(v)) v^(-s-1) on [1, top] at 4096 intervals for one s, read by
// 4-point Lagrange interpolation (within about 1e-10 of itself: the taper
// bends on the scale of its 0.5 deviation, the power not faster): the bins
// in the taper's span read their density from it, where a logarithm, an
// exponential and the taper's table a bin took two thirds of the masses'
// time.
class low_density_table {
public:
    static constexpr int intervals = 4096;
    static constexpr double step = (scattered_split::top - 1.0) / intervals;
    low_density_table(double s, const low_taper_table &low)
    {
        const double exponent = -line_density::exponent_of_order(s);
        for (int i = 0; i < intervals + 4; ++i) {
            const double v = 1.0 + (i - 1) * step;
            value_[i] = low(v) * std::pow(v, exponent);
        }
    }
    // At v >= 1.
    double operator()(double v) const
    {
        if (v >= scattered_split::top)
            return 0.0;
        const double u = (v - 1.0) * (1.0 / step);
        const int i = std::min(static_cast<int>(u), intervals - 1);
        const double f = u - i;
        return lagrange4(value_ + i, f);
    }

private:
    double value_[intervals + 4];
};

// Calls take(q, mass) for every bin in order: its mass of the low band over
// its width, cut at the lattice's lowest frequency and at the taper's top;
// by 8-point Gauss-Legendre over the first bins and the last, the
// corrected midpoint rule between, whose densities are taken 64 bins at a
// time through the kernels' vector log and exp.
template <class Take>
void for_each_low_mass(double s, double foot, const lattice_frame &frame, Take take)
{
    const double top = scattered_split::top * foot, bin = frame.bin;
    double node[8], weight[8];
    gauss_legendre(8, node, weight);
    const low_taper_table low;
    const low_density_table taper_span(s, low);
    // w^(-s-1) = foot^(-s-1) v^(-s-1) at v = w / foot.
    const double foot_power = std::pow(foot, -line_density::exponent_of_order(s));
    const double per_foot = 1.0 / foot;
    const kernel_set &lanes = active_kernels();
    constexpr int block = 64, padded = block + 8;
    alignas(64) double w[padded], density[padded];
    std::int64_t block_start = frame.last + 1; // no block yet
    for (std::int64_t q = frame.first; q <= frame.last; ++q) {
        double value;
        if (q < frame.first + quadrature_bins || q == frame.last) {
            const double a = std::max((q - 0.5) * bin, frame.bottom);
            const double b = std::min((q + 0.5) * bin, top);
            value = b > a ? low_mass(a, b, s, foot, node, weight) : 0.0;
        } else {
            if (q >= block_start + block || block_start > frame.last) {
                // Densities at q - 1 ... q + 64 (and a few beyond, unused).
                block_start = q;
                for (int i = 0; i < padded; ++i)
                    w[i] = static_cast<double>(q - 1 + i) * bin;
                if (w[0] * per_foot >= 1.0) {
                    for (int i = 0; i < padded; ++i)
                        density[i] = foot_power * taper_span(w[i] * per_foot);
                } else {
                    lanes.log_lanes(w, density, padded);
                    for (int i = 0; i < padded; ++i)
                        density[i] *= -line_density::exponent_of_order(s);
                    lanes.exp_lanes(density, density, padded);
                    for (int i = 0; i < padded; ++i)
                        density[i] *= low(w[i] / foot);
                }
            }
            const double *d = density + (q - block_start);
            value = bin * (d[1] + (d[2] - 2.0 * d[1] + d[0]) / 24.0);
        }
        take(q, std::max(value, 0.0));
    }
}

// Draws the low band's envelope E on the lattice (one backward FFT) into
// `field`, M complex values. `drawn`, when given, holds the bins' complex
// normals in order (the components share them), else they are drawn here.
bool draw_low_band(std::uint32_t seed, double s, double foot, const lattice_frame &frame,
                   const fft_plan &plan, double *field, const double *drawn)
{
    const std::int64_t m = frame.size;
    std::fill(field, field + 2 * m, 0.0);
    gaussian_stream normals(seed, low_band_lane);
    // Bin q at FFT index q - centre, wrapped: the bins run in order, so the
    // index steps by one and wraps once.
    std::int64_t k = ((frame.first - frame.centre) % m + m) % m;
    for_each_low_mass(s, foot, frame, [&](std::int64_t, double mass) {
        double re, im;
        if (drawn) {
            re = drawn[0];
            im = drawn[1];
            drawn += 2;
        } else {
            normals.complex_normal(re, im);
        }
        // Re(a z) with E|z|^2 = 1 has variance a^2 / 2 = 2 mass.
        const double amplitude = 2.0 * std::sqrt(mass);
        field[2 * k] = amplitude * re;
        field[2 * k + 1] = amplitude * im;
        if (++k == m)
            k = 0;
    });
    return plan.execute(field);
}

// The bins' complex normals in order, as draw_low_band draws them.
void draw_bin_normals(std::uint32_t seed, const lattice_frame &frame, double *drawn)
{
    gaussian_stream normals(seed, low_band_lane);
    for (std::int64_t q = frame.first; q <= frame.last; ++q, drawn += 2)
        normals.complex_normal(drawn[0], drawn[1]);
}

// The 16-point Lagrange weights at t over the lattice nodes base ..
// base + 15 (where t is a node, 1 there and 0 elsewhere).
void interpolation_weights(const lattice_frame &frame, const double *barycentric, double t,
                           std::int64_t &base, double *weight)
{
    const double u = (t - frame.low) / frame.delta;
    base = static_cast<std::int64_t>(std::floor(u)) - (interpolation_half - 1);
    const double f = u - static_cast<double>(base + interpolation_half - 1);
    if (f == 0.0) {
        std::fill(weight, weight + interpolation_points, 0.0);
        weight[interpolation_half - 1] = 1.0;
        return;
    }
    // weight k = barycentric k times the product of the other nodes'
    // offsets, from the products before k and after it: no division, and
    // no cancellation as t nears a node.
    double offset[interpolation_points];
    for (int k = 0; k < interpolation_points; ++k)
        offset[k] = f + (interpolation_half - 1) - k;
    double before = 1.0;
    for (int k = 0; k < interpolation_points; ++k) {
        weight[k] = barycentric[k] * before;
        before *= offset[k];
    }
    double after = 1.0;
    for (int k = interpolation_points - 1; k >= 0; --k) {
        weight[k] *= after;
        after *= offset[k];
    }
}

// The band's centre as a phase at t: w0 (t - low).
double centre_phase(const lattice_frame &frame, double t)
{
    return static_cast<double>(frame.centre) * frame.bin * (t - frame.low);
}

// The envelope E read at t.
void read_envelope(const double *field, const lattice_frame &frame, const double *barycentric,
                   double t, double &re, double &im)
{
    std::int64_t base;
    double weight[interpolation_points];
    interpolation_weights(frame, barycentric, t, base, weight);
    re = im = 0.0;
    const double *value = field + 2 * base;
    for (int k = 0; k < interpolation_points; ++k) {
        re += weight[k] * value[2 * k];
        im += weight[k] * value[2 * k + 1];
    }
}

// A_L(t): the envelope read at t, turned by the centre's phase.
double read_low_band(const double *field, const lattice_frame &frame, const double *barycentric,
                     double t)
{
    double re, im;
    read_envelope(field, frame, barycentric, t, re, im);
    const double phase = centre_phase(frame, t);
    return std::cos(phase) * re - std::sin(phase) * im;
}

// Calls take(e, cos, sin) of every entry's centre phase in order, the
// phases 64 at a time through the kernels' vector sine and cosine (a call
// of each a point took more than the interpolation).
template <class Take>
void for_each_centre_phase(const lattice_frame &frame, const sorted_points &points, Take take)
{
    const kernel_set &lanes = active_kernels();
    constexpr int block = 64;
    alignas(64) double phase[block], sine[block], cosine[block];
    for (int start = 0; start < points.count; start += block) {
        const int size = std::min(block, points.count - start);
        for (int i = 0; i < block; ++i)
            phase[i] = i < size ? centre_phase(frame, points.position[start + i]) : 0.0;
        lanes.sincos_lanes(phase, sine, cosine, block);
        for (int i = 0; i < size; ++i)
            take(static_cast<std::size_t>(start + i), cosine[i], sine[i]);
    }
}

// Adds A_L(t) - A_L(0) at every entry, with A_L(0) = at_origin.
void add_low_band(const double *field, const lattice_frame &frame, const double *barycentric,
                  const sorted_points &points, double at_origin, double *value)
{
    for_each_centre_phase(frame, points, [&](std::size_t e, double cosine, double sine) {
        double re, im;
        read_envelope(field, frame, barycentric, points.position[e], re, im);
        value[e] += cosine * re - sine * im - at_origin;
    });
}

// The band [cutoff, bottom) at the points: over its lower half nodes
// w = g + (mid - g) u^p, p = 1 / (1 - h_max), in which (1 - cos w t)
// w^(-2h-1) is smooth in u at g = 0, over its upper half Gauss-Legendre
// (at most 2 pi of phase across it at the farthest point). Node i stands
// for power[i] w^(-2h-1), power[i] = 2 weight (1 - taper); none when the
// lattice reaches down to the cut-off.
int bottom_band_nodes(double h_max, double cutoff, double foot, double bottom, double *frequency,
                      double *power)
{
    if (!(cutoff < bottom))
        return 0;
    constexpr int half = bottom_nodes / 2;
    double node[half], weight[half];
    gauss_legendre(half, node, weight);
    const double exponent = h_max < 1.0 ? 1.0 / (1.0 - h_max) : 1.0;
    const double mid = 0.5 * (cutoff + bottom), width = mid - cutoff;
    for (int i = 0; i < half; ++i) {
        const double u = 0.5 * (node[i] + 1.0);
        const double w = cutoff + width * std::pow(u, exponent);
        const double jacobian = 0.5 * weight[i] * exponent * width * std::pow(u, exponent - 1.0);
        frequency[i] = w;
        power[i] = 2.0 * jacobian * low_density(w, -1.0, foot);
        const double upper = mid + width * u;
        frequency[half + i] = upper;
        power[half + i] = 2.0 * 0.5 * weight[i] * width * low_density(upper, -1.0, foot);
    }
    return bottom_nodes;
}

// Adds the bottom band's R(t) at every entry, each at its own exponent, so
// the pairs' covariance is the band's integral at h_t + h_u by quadrature.
void add_bottom_band(std::uint32_t seed, double h_max, double cutoff, double foot, double bottom,
                     const sorted_points &points, double *value)
{
    double frequency[bottom_nodes], power[bottom_nodes];
    const int nodes = bottom_band_nodes(h_max, cutoff, foot, bottom, frequency, power);
    gaussian_stream normals(seed, bottom_band_lane);
    for (int i = 0; i < nodes; ++i) {
        const double xi = normals.real_normal(), eta = normals.real_normal();
        const double root = std::sqrt(power[i]), log_w = std::log(frequency[i]);
        double last_h = -1.0, amplitude = 0.0;
        for (int k = 0; k < points.count; ++k) {
            if (points.exponent[k] != last_h) {
                last_h = points.exponent[k];
                amplitude = root * std::exp((-last_h - 0.5) * log_w);
            }
            const double phase = frequency[i] * points.position[k];
            value[k] += amplitude * (xi * (std::cos(phase) - 1.0) + eta * std::sin(phase));
        }
    }
}

// The high band: A_H at every entry, cluster by cluster, each by a dense
// Cholesky factor of the tabulated covariance; `matrix` and `power` have
// room for largest^2 + 8 values, `scale` and `draw` for largest.
void draw_high_band(std::uint32_t seed, const high_family &family, double foot,
                    const sorted_points &points, double *high, double *matrix, double *power,
                    double *scale, double *draw)
{
    const kernel_set &lanes = active_kernels();
    const double gap = scattered_split::reach / foot, log_foot = std::log(foot);
    gaussian_stream normals(seed, cluster_lane);
    double last_h = -1.0, last_variance = 0.0, last_scale = 0.0; // h > 0
    for (int start = 0; start < points.count;) {
        int end = start + 1;
        while (end < points.count && points.position[end] - points.position[end - 1] < gap)
            ++end;
        const int m = end - start;
        const double *x = points.position + start, *h = points.exponent + start;
        // The pairs' x^s through the vector log and exp, the lower
        // triangle packed row by row in `power` (padded with x = 1).
        const int pairs = m * (m - 1) / 2, padded = (pairs + 7) / 8 * 8;
        for (int j = 1, p = 0; j < m; ++j)
            for (int l = 0; l < j; ++l)
                power[p++] = foot * (x[j] - x[l]);
        std::fill(power + pairs, power + padded, 1.0);
        lanes.log_lanes(power, power, padded);
        for (int j = 1, p = 0; j < m; ++j)
            for (int l = 0; l < j; ++l)
                power[p++] *= line_density::order(h[j], h[l]);
        lanes.exp_lanes(power, power, pairs);
        double largest = 0.0;
        for (int j = 0, p = 0; j < m; ++j) {
            for (int l = 0; l < j; ++l)
                matrix[j * m + l] = family.covariance(foot * (x[j] - x[l]), power[p++],
                                                      line_density::order(h[j], h[l]));
            // The variance and the scale of an exponent once for its run.
            if (h[j] != last_h) {
                last_h = h[j];
                last_variance = family.covariance(0.0, 0.0, line_density::order(h[j], h[j]));
                last_scale = std::exp(-h[j] * log_foot);
            }
            matrix[j * m + j] = last_variance;
            largest = std::max(largest, matrix[j * m + j]);
            scale[j] = last_scale;
        }
        // Cholesky in place; pivots at rounding level (points closer than
        // the doubles resolve at this scale, or one position's exponents
        // too close) zero their column.
        const double floor = 1e-12 * largest;
        for (int j = 0; j < m; ++j) {
            double pivot = matrix[j * m + j];
            for (int k = 0; k < j; ++k)
                pivot -= matrix[j * m + k] * matrix[j * m + k];
            const double root = pivot > floor ? std::sqrt(pivot) : 0.0;
            matrix[j * m + j] = root;
            for (int i = j + 1; i < m; ++i) {
                double v = matrix[i * m + j];
                for (int k = 0; k < j; ++k)
                    v -= matrix[i * m + k] * matrix[j * m + k];
                matrix[i * m + j] = root > 0.0 ? v / root : 0.0;
            }
        }
        for (int j = 0; j < m; ++j)
            draw[j] = normals.real_normal();
        for (int i = 0; i < m; ++i) {
            double v = 0.0;
            for (int k = 0; k <= i; ++k)
                v += matrix[i * m + k] * draw[k];
            high[start + i] = scale[i] * v;
        }
        start = end;
    }
}

// Exponents over which the origin's A_H(0; h) is interpolated: the
// frequencies up to e^Y times the foot, Y = 8 / h_min, beyond which the
// interpolant's error (at most about 3 e^(-h y) at y = log(w / W)) carries
// below 1e-6 of the variance.
low_rank origin_nodes(double h_min, double h_max, double foot)
{
    const double span = std::min(8.0 / h_min, 200.0);
    const int rank = low_rank::rank_for(0.0, span, h_min, h_max, 1e-6);
    return low_rank(rank, h_min, h_max, std::log(foot) + 0.5 * span);
}

// The low band's components: its amplitudes' exponent range in log w.
low_rank low_band_nodes(double h_min, double h_max, const lattice_frame &frame, double foot)
{
    const double first = std::log(frame.bottom), last = std::log(scattered_split::top * foot);
    return low_rank(low_rank::rank_for(first, last, h_min, h_max, 1e-7), h_min, h_max,
                    0.5 * (first + last));
}

struct workspace {
    buffer order, counts, place, position, exponent, field, high, low, matrix, power, scale,
        draw, per_entry, normals;
    explicit workspace(const allocator &memory)
        : order(memory), counts(memory), place(memory), position(memory), exponent(memory), field(memory),
          high(memory), low(memory), matrix(memory), power(memory), scale(memory), draw(memory),
          per_entry(memory), normals(memory)
    {
    }
};

// The call's layout: the points sorted, the foot, the lattice, the
// components.
struct scattered_setup {
    int status = added;
    double h_min = 0.0, h_max = 0.0, foot = 0.0;
    int largest = 0;
    sorted_points points;
    lattice_frame frame;
};

scattered_setup set_up(const double *h, const double *t, int n_points, double cutoff, double foot,
                       workspace &work)
{
    scattered_setup setup;
    setup.h_min = *std::min_element(h, h + n_points);
    setup.h_max = *std::max_element(h, h + n_points);
    const std::size_t n = static_cast<std::size_t>(n_points);
    const std::size_t entries = n + low_rank::max_rank;
    if (!work.order.allocate(2 * sizeof(keyed_point) * n) ||
        !work.counts.allocate(sizeof(std::uint32_t) * radix_counts) || !work.place.allocate(4 * n) ||
        !work.position.allocate(8 * entries) || !work.exponent.allocate(8 * entries)) {
        setup.status = no_memory;
        return setup;
    }
    // The foot is chosen from the points' gaps before the origin's nodes,
    // which sit at one position, are known.
    const double h_only[1] = {setup.h_min};
    sorted_points sorted = sort_points(t, h, n_points, h_only, 1,
                                       reinterpret_cast<keyed_point *>(work.order.data()),
                                       reinterpret_cast<std::uint32_t *>(work.counts.data()),
                                       reinterpret_cast<int *>(work.place.data()),
                                       work.position.data(), work.exponent.data());
    setup.foot = choose_foot(sorted, cutoff, foot);
    const low_rank origin = origin_nodes(setup.h_min, setup.h_max, setup.foot);
    if (origin.rank() == 0) {
        setup.status = exponent_range;
        return setup;
    }
    if (origin.rank() > 1)
        sorted = sort_points(t, h, n_points, origin.nodes(), origin.rank(),
                             reinterpret_cast<keyed_point *>(work.order.data()),
                             reinterpret_cast<std::uint32_t *>(work.counts.data()),
                             reinterpret_cast<int *>(work.place.data()), work.position.data(),
                             work.exponent.data(), true);
    setup.points = sorted;
    setup.largest = largest_cluster(sorted, scattered_split::reach / setup.foot);
    setup.frame =
        frame_for(sorted, setup.foot, cutoff, line_density::order(setup.h_max, setup.h_max));
    if (setup.largest > scattered_cluster_limit || setup.frame.size == 0)
        setup.status = not_applicable;
    return setup;
}

} // namespace

int scattered_plan(const double *t, int n_points, double cutoff, double h,
                   scattered_layout &layout, double foot)
{
    workspace work(default_allocator());
    buffer constant(default_allocator(), 8 * static_cast<std::size_t>(n_points));
    if (!constant.ok())
        return no_memory;
    std::fill(constant.data(), constant.data() + n_points, h);
    const scattered_setup setup = set_up(constant.data(), t, n_points, cutoff, foot, work);
    layout.foot = setup.foot;
    layout.delta = setup.frame.delta;
    layout.fft_size = setup.frame.size;
    layout.largest_cluster = setup.largest;
    return setup.status;
}

int line_scattered(std::uint32_t seed, const double *h, const double *t, int n_points,
                   double cutoff, double *out, double foot)
{
    workspace work(default_allocator());
    const scattered_setup setup = set_up(h, t, n_points, cutoff, foot, work);
    if (setup.status != added)
        return setup.status;
    const sorted_points &points = setup.points;
    const lattice_frame &frame = setup.frame;
    const high_family family(line_density::order(setup.h_min, setup.h_min),
                             line_density::order(setup.h_max, setup.h_max));
    const low_rank low_nodes = low_band_nodes(setup.h_min, setup.h_max, frame, setup.foot);
    if (!family.ok() || low_nodes.rank() == 0)
        return exponent_range;
    const std::size_t entries = static_cast<std::size_t>(points.count);
    const std::size_t big = static_cast<std::size_t>(setup.largest);
    if (!work.field.allocate(16 * static_cast<std::size_t>(frame.size)) ||
        !work.high.allocate(8 * entries) || !work.low.allocate(8 * entries) ||
        !work.matrix.allocate(8 * (big * big + 8)) || !work.power.allocate(8 * (big * big + 8)) ||
        !work.scale.allocate(8 * big) || !work.draw.allocate(8 * big))
        return no_memory;
    double *high = work.high.data(), *low = work.low.data(), *field = work.field.data();
    draw_high_band(seed, family, setup.foot, points, high, work.matrix.data(), work.power.data(),
                   work.scale.data(), work.draw.data());
    // R_H = A_H(t) - A_H(0; h), the origin's value interpolated in h from
    // its entries (each carrying e^(e_k L)).
    const low_rank origin = origin_nodes(setup.h_min, setup.h_max, setup.foot);
    double origin_value[low_rank::max_rank];
    for (int k = 0; k < origin.rank(); ++k)
        origin_value[k] =
            high[points.origin + k] * std::exp(origin.nodes()[k] * origin.log_centre());
    for (std::size_t e = 0; e < entries; ++e) {
        if (origin.rank() == 1) {
            low[e] = high[e] - origin_value[0];
            continue;
        }
        const double hk = points.exponent[e];
        const low_rank::coefficients c = origin.coefficients_at(hk);
        double at_origin = 0.0;
        for (int k = 0; k < origin.rank(); ++k)
            at_origin += origin.coefficient(k, hk, c) * origin_value[k];
        low[e] = high[e] - at_origin;
    }
    // The low band, one lattice per component, all driven by the same
    // normals, read at every entry less its value at the origin. With
    // several components each entry's centre phase and coefficients in h
    // are computed once (4 doubles an entry).
    double barycentric[interpolation_points];
    lagrange_weights(interpolation_points, barycentric);
    fft_plan plan;
    if (!plan.create(1, frame.size, 1, field))
        return no_memory;
    const int rank = low_nodes.rank();
    if (rank > 1) {
        // The components' bins share their normals: drawn once (16 bytes a
        // bin) rather than once a component.
        const std::size_t bins = static_cast<std::size_t>(frame.last - frame.first + 1);
        if (!work.per_entry.allocate(32 * entries) || !work.normals.allocate(16 * bins))
            return no_memory;
        draw_bin_normals(seed, frame, work.normals.data());
        double *cached = work.per_entry.data();
        for_each_centre_phase(frame, points, [&](std::size_t e, double cosine, double sine) {
            const low_rank::coefficients c = low_nodes.coefficients_at(points.exponent[e]);
            cached[4 * e] = cosine;
            cached[4 * e + 1] = sine;
            cached[4 * e + 2] = c.scale;
            cached[4 * e + 3] = c.hit;
        });
    }
    for (int k = 0; k < rank; ++k) {
        const double e_k = low_nodes.nodes()[k];
        if (!draw_low_band(seed, line_density::order(e_k, e_k), setup.foot, frame, plan, field,
                           rank > 1 ? work.normals.data() : nullptr))
            return no_memory;
        const double carried = std::exp(e_k * low_nodes.log_centre());
        const double at_origin = carried * read_low_band(field, frame, barycentric, 0.0);
        if (rank == 1) {
            add_low_band(field, frame, barycentric, points, at_origin, low);
            continue;
        }
        const double *cached = work.per_entry.data();
        for (std::size_t e = 0; e < entries; ++e) {
            double re, im;
            read_envelope(field, frame, barycentric, points.position[e], re, im);
            const double value = cached[4 * e] * re - cached[4 * e + 1] * im;
            const low_rank::coefficients c{cached[4 * e + 2], static_cast<int>(cached[4 * e + 3])};
            low[e] +=
                low_nodes.coefficient(k, points.exponent[e], c) * (carried * value - at_origin);
        }
    }
    add_bottom_band(seed, setup.h_max, cutoff, setup.foot, frame.bottom, points, low);
    // R(0) = 0 whatever the entry there holds.
    for (std::size_t e = 0; e < entries; ++e)
        if (points.position[e] == 0.0)
            low[e] = 0.0;
    if (!all_finite(low, static_cast<std::int64_t>(entries)))
        return not_finite;
    const int *place = reinterpret_cast<const int *>(work.place.data());
    for (int j = 0; j < n_points; ++j)
        out[j] += low[place[j]];
    return added;
}

double scattered_tabulated_covariance(double x, double s_min, double s_max, double s)
{
    const high_family family(s_min, s_max);
    if (!family.ok())
        return std::nan("");
    x = std::fabs(x);
    return family.covariance(x, std::pow(x, s), s);
}

int scattered_model_covariance(const double *t, int n_points, double cutoff, double h,
                               const int *first, const int *second, int pairs,
                               double *covariance, double foot)
{
    const allocator &memory = default_allocator();
    buffer constant(memory, 8 * static_cast<std::size_t>(n_points));
    if (!constant.ok())
        return no_memory;
    std::fill(constant.data(), constant.data() + n_points, h);
    workspace work(memory);
    const scattered_setup setup = set_up(constant.data(), t, n_points, cutoff, foot, work);
    if (setup.status != added)
        return setup.status;
    const sorted_points &points = setup.points;
    const lattice_frame &frame = setup.frame;
    const int *place = reinterpret_cast<const int *>(work.place.data());
    const double s = line_density::order(h, h), log_foot = std::log(setup.foot);
    const high_family family(s, s);
    if (!family.ok())
        return exponent_range;
    // Each entry's cluster: the index of its cluster's first entry.
    buffer cluster(memory, 8 * static_cast<std::size_t>(points.count));
    const std::int64_t bins = frame.last - frame.first + 1;
    buffer mass(memory, 8 * static_cast<std::size_t>(bins));
    if (!cluster.ok() || !mass.ok())
        return no_memory;
    double *cluster_of = cluster.data();
    for (int k = 0; k < points.count; ++k)
        cluster_of[k] = k > 0 && points.position[k] - points.position[k - 1] <
                                     scattered_split::reach / setup.foot
                            ? cluster_of[k - 1]
                            : k;
    for_each_low_mass(s, setup.foot, frame,
                      [&](std::int64_t q, double m) { mass.data()[q - frame.first] = m; });
    double frequency[bottom_nodes], power[bottom_nodes];
    const int nodes = bottom_band_nodes(h, cutoff, setup.foot, frame.bottom, frequency, power);
    double barycentric[interpolation_points];
    lagrange_weights(interpolation_points, barycentric);

    auto high = [&](int a, int b) {
        if (cluster_of[a] != cluster_of[b])
            return 0.0;
        const double x = setup.foot * std::fabs(points.position[a] - points.position[b]);
        return std::exp(-s * log_foot) * family.covariance(x, std::pow(x, s), s);
    };
    // lambda_q(t) - lambda_q(0), with A_L(t) = Re sum_q c_q lambda_q(t): the
    // interpolation weights turned by each bin's phase at the nodes, by a
    // recurrence along the bins from an exact start.
    auto response = [&](double x, std::complex<double> *out) {
        for (int side = 0; side < 2; ++side) {
            const double at = side == 0 ? x : 0.0;
            std::int64_t base;
            double weight[interpolation_points];
            interpolation_weights(frame, barycentric, at, base, weight);
            std::complex<double> turn[interpolation_points], step[interpolation_points];
            for (int k = 0; k < interpolation_points; ++k) {
                const std::int64_t j = base + k;
                const std::int64_t start =
                    ((j % frame.size) * ((frame.first - frame.centre) % frame.size + frame.size)) %
                    frame.size;
                turn[k] = std::polar(weight[k], 2.0 * pi * static_cast<double>(start) / frame.size);
                step[k] = std::polar(1.0, 2.0 * pi * static_cast<double>(j % frame.size) / frame.size);
            }
            const std::complex<double> centre = std::polar(1.0, centre_phase(frame, at));
            for (std::int64_t q = 0; q < bins; ++q) {
                std::complex<double> sum = 0.0;
                for (int k = 0; k < interpolation_points; ++k) {
                    sum += turn[k];
                    turn[k] *= step[k];
                }
                out[q] = side == 0 ? centre * sum : out[q] - centre * sum;
            }
        }
    };
    buffer responses(memory, 32 * static_cast<std::size_t>(bins));
    if (!responses.ok())
        return no_memory;
    auto *lambda_a = reinterpret_cast<std::complex<double> *>(responses.data());
    auto *lambda_b = lambda_a + bins;
    for (int k = 0; k < pairs; ++k) {
        const int a = place[first[k]], b = place[second[k]];
        const double x = points.position[a], y = points.position[b];
        if (x == 0.0 || y == 0.0) {
            covariance[k] = 0.0;
            continue;
        }
        response(x, lambda_a);
        response(y, lambda_b);
        double low = 0.0;
        for (std::int64_t q = 0; q < bins; ++q)
            low += 2.0 * mass.data()[q] * (lambda_a[q] * std::conj(lambda_b[q])).real();
        double bottom = 0.0;
        for (int i = 0; i < nodes; ++i)
            bottom += power[i] * std::pow(frequency[i], -line_density::exponent_of_order(s)) *
                      (1.0 - std::cos(frequency[i] * x) - std::cos(frequency[i] * y) +
                       std::cos(frequency[i] * (x - y)));
        const int o = points.origin;
        covariance[k] = low + bottom + high(a, b) - high(a, o) - high(b, o) + high(o, o);
    }
    return added;
}

} // namespace remainder
} // namespace quorval
