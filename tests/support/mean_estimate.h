// A mean over replicates (seeds), with its standard error, for the
// statistical tests.
#ifndef QUORVAL_TESTS_MEAN_ESTIMATE_H
#define QUORVAL_TESTS_MEAN_ESTIMATE_H

#include <algorithm>
#include <cmath>

struct mean_estimate {
    double sum = 0.0, squares = 0.0;
    int count = 0;
    void add(double v)
    {
        sum += v;
        squares += v * v;
        ++count;
    }
    double mean() const { return sum / count; }
    double error() const
    {
        const double m = mean();
        return std::sqrt(std::max(0.0, squares / count - m * m) / count);
    }
};

#endif
