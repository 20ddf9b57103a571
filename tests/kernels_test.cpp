#include "kernels.h"
#include "literal.h"

#include <gtest/gtest.h>
#include <vector>

TEST(Smoke, LineMatchesLiteral)
{
    std::vector<double> h(37, 0.3), t(37), out(37, 0.0), ref(37, 0.0);
    for (int j = 0; j < 37; ++j) t[j] = j * 0.1 - 1.0;
    for (int j = 0; j < 37; ++j) h[j] = 0.2 + 0.01 * j;
    quorval::SplitMix64 a(7), b(7);
    quorval::simulate_line(quorval::active_kernels(), a, h.data(), t.data(), 1000, 37, out.data());
    quorval_test::literal_line(b, h.data(), t.data(), 1000, 37, ref.data());
    for (int j = 0; j < 37; ++j) EXPECT_NEAR(out[j], ref[j], 1e-10) << j;
}
TEST(Smoke, GridMatchesLiteral)
{
    int nx = 5, ny = 71;
    std::vector<double> h(nx * ny, 0.4), x(nx), y(ny), out(nx * ny, 0.0), ref(nx * ny, 0.0);
    for (int k = 0; k < nx; ++k) x[k] = k * 0.3;
    for (int l = 0; l < ny; ++l) y[l] = l * 0.05 - 1;
    quorval::SplitMix64 a(9), b(9);
    quorval::simulate_grid(quorval::active_kernels(), a, h.data(), x.data(), y.data(), 1000, nx, ny, out.data());
    quorval_test::literal_grid(b, h.data(), x.data(), y.data(), 1000, nx, ny, ref.data());
    for (int j = 0; j < nx * ny; ++j) EXPECT_NEAR(out[j], ref[j], 1e-10) << j;
}
