// Writes the reference problem that every host program solves: the inputs,
// the starting content of `out`, the seeded results of both kernels and, per
// point, a bound on the size of the series that sets how closely a build on
// another platform must match.
//
//   quorval_host_reference FILE
//
// All inputs and starting values are dyadic, so that every host reads them
// exactly. The results are printed with 17 significant digits, which round
// trip to the same double.
//
// File layout, one record per line ('#' starts a comment line):
//   line N n_points seed
//   h t out0 value bound        (n_points lines)
//   grid N n_x n_y seed
//   x                           (n_x lines)
//   y                           (n_y lines)
//   h out0 value bound          (n_x*n_y lines, node j = k*n_y + l)
#include "shared/draws.h"
#include "quorval.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The arrival times of the first n terms drawn from `seed`, replayed with
// the library's own generator: three draws per term, the third one the
// increment.
std::vector<double> arrivals(std::uint32_t seed, int n_terms)
{
    quorval::SplitMix64 draws(seed);
    std::vector<double> gamma;
    double arrival = 0.0;
    for (int i = 0; i < n_terms; ++i) {
        draws.next();
        draws.next();
        arrival = arrival - std::log(quorval::increment_draw(draws.next(), arrival));
        gamma.push_back(arrival);
    }
    return gamma;
}

// An upper bound on sum_i |term_i| at a point whose damping power is
// `power`: a term's numerator is cos(a - theta) - cos(theta), at most 2 in
// size, so |term_i| <= 2 / Gamma_i^power.
double series_magnitude(const std::vector<double> &gamma, double power)
{
    double sum = 0.0;
    for (double g : gamma)
        sum += 2.0 / std::pow(g, power);
    return sum;
}

void write_line(std::FILE *file)
{
    const int n_terms = 2000, n_points = 45, seed = 20261222;
    std::vector<double> h(n_points), t(n_points), out0(n_points), out(n_points);
    for (int j = 0; j < n_points; ++j) {
        t[j] = j / 16.0 - 1.0; // negative, zero and positive abscissae
        h[j] = 0.125 + (j % 12) / 16.0;
        out0[j] = (j % 5) / 4.0 - 0.5;
    }
    out = out0;
    core_1d_seeded(h.data(), t.data(), &n_terms, &n_points, out.data(), &seed);

    const std::vector<double> gamma = arrivals(static_cast<std::uint32_t>(seed), n_terms);
    std::fprintf(file, "line %d %d %d\n", n_terms, n_points, seed);
    for (int j = 0; j < n_points; ++j) {
        const double bound = 2.0 * (std::fabs(out0[j]) + series_magnitude(gamma, h[j] + 0.5));
        std::fprintf(file, "%.17g %.17g %.17g %.17g %.17g\n", h[j], t[j], out0[j], out[j], bound);
    }
}

void write_grid(std::FILE *file)
{
    // A non-square grid, so that a host that swaps the axes fails.
    const int n_terms = 1500, n_x = 7, n_y = 5, seed = -12345;
    const int n_nodes = n_x * n_y;
    std::vector<double> x(n_x), y(n_y), h(n_nodes), out0(n_nodes), out(n_nodes);
    for (int k = 0; k < n_x; ++k)
        x[k] = k / 4.0 - 0.5;
    for (int l = 0; l < n_y; ++l)
        y[l] = l / 8.0;
    for (int j = 0; j < n_nodes; ++j) {
        h[j] = 0.25 + (j % 7) / 16.0;
        out0[j] = (j % 3) / 8.0;
    }
    out = out0;
    core_2d_seeded(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, out.data(), &seed);

    const std::vector<double> gamma = arrivals(static_cast<std::uint32_t>(seed), n_terms);
    std::fprintf(file, "grid %d %d %d %d\n", n_terms, n_x, n_y, seed);
    for (int k = 0; k < n_x; ++k)
        std::fprintf(file, "%.17g\n", x[k]);
    for (int l = 0; l < n_y; ++l)
        std::fprintf(file, "%.17g\n", y[l]);
    for (int j = 0; j < n_nodes; ++j) {
        const double power = (h[j] + 1.0) * 0.5;
        const double factor = 2.0 * std::pow(quorval::pi, power);
        const double bound = factor * (std::fabs(out0[j]) + series_magnitude(gamma, power));
        std::fprintf(file, "%.17g %.17g %.17g %.17g\n", h[j], out0[j], out[j], bound);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorval_host_reference FILE\n");
        return 2;
    }
    std::FILE *file = std::fopen(argv[1], "w");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(file, "# quorval %s: seeded results of both kernels\n", quorval_version_string());
    write_line(file);
    write_grid(file);
    return std::fclose(file) == 0 ? 0 : 1;
}
