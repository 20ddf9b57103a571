// The second moments the statistical tests hold against their closed forms:
// covariances from a structure function, sample variograms of a path or a
// field, and the check of one estimate over seeds against its closed form.
#ifndef QUORVAL_TESTS_VARIOGRAM_H
#define QUORVAL_TESTS_VARIOGRAM_H

#include "mean_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Cov(X(t), X(u)) of a process with X(0) = 0 and stationary increments of
// variogram 4 D(tau): 2 (D(t) + D(u) - D(t - u)).
template <class Structure>
double line_covariance(Structure structure, double t, double u)
{
    return 2.0 * (structure(t) + structure(u) - structure(t - u));
}

// The same on the plane for an isotropic D of |x|, at (xa, ya) and (xb, yb).
template <class Structure>
double grid_covariance(Structure structure, double xa, double ya, double xb, double yb)
{
    return 2.0 * (structure(std::hypot(xa, ya)) + structure(std::hypot(xb, yb)) -
                  structure(std::hypot(xa - xb, ya - yb)));
}

// The mean squared increment at `lag` points over a path.
inline double line_mean_square_increment(const std::vector<double> &x, int lag)
{
    const int n = static_cast<int>(x.size());
    double sum = 0.0;
    for (int j = 0; j + lag < n; ++j)
        sum += (x[j + lag] - x[j]) * (x[j + lag] - x[j]);
    return sum / (n - lag);
}

// The mean squared increment at `lag` nodes of an n by n field, along x
// and along y together.
inline double grid_mean_square_increment(const std::vector<double> &f, int n, int lag)
{
    double sum = 0.0;
    for (int k = 0; k + lag < n; ++k)
        for (int l = 0; l < n; ++l) {
            const double along_x = f[(k + lag) * n + l] - f[k * n + l];
            const double along_y = f[l * n + k + lag] - f[l * n + k];
            sum += along_x * along_x + along_y * along_y;
        }
    return sum / (2.0 * (n - lag) * n);
}

// An estimate over seeds against its closed form: within 4 of its standard
// errors, and within `tolerance` of it relatively where that is above 0.
// Both figures go to the log under `what`.
inline void expect_closed_form(const mean_estimate &estimate, double expected, double tolerance,
                               const std::string &what)
{
    const double z = (estimate.mean() - expected) / estimate.error();
    const double relative = estimate.mean() / expected - 1.0;
    std::printf("%s: %+.4f (z %+.2f)\n", what.c_str(), relative, z);
    EXPECT_LT(std::fabs(z), 4.0) << what;
    if (tolerance > 0.0) {
        EXPECT_LT(std::fabs(relative), tolerance) << what;
    }
}

#endif
