// What a run may ask for: inputs whose arithmetic stays finite, and sizes
// that fit in memory. Each check throws UsageError naming the option, so a
// run that could only end in inf, NaN or std::bad_alloc is refused before
// any work.
#ifndef QUORVAL_TOOLS_RUN_LIMITS_H
#define QUORVAL_TOOLS_RUN_LIMITS_H

#include "numbers.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorval_cli {

// h outside this range is refused. A run of up to 2^31 − 1 terms reaches
// arrival times Γ from 1.5e-5 to 2.4e10 (each increment is at most
// log 65534 = 11.09), so the damping Γ^(h+1/2) on the line and Γ^((h+1)/2)
// on the grid stays within 10^±213 and every value stays finite.
constexpr double lowest_exponent = -20.0;
constexpr double highest_exponent = 20.0;

// Refuses exponents outside [lowest_exponent, highest_exponent].
void check_exponents(const std::string &option, const std::vector<double> &h);
// Refuses, unless the run is the series alone, exponents outside (0, 1):
// the complete process is a multifractional Brownian motion only there (and
// the remainder has no covariance outside (0, 2), which the library would
// say only once the series has been summed). The Python and R packages
// refuse the same.
void check_remainder_exponents(const std::string &option, const std::vector<double> &h,
                               bool series_only);
// One warning line on standard error when some h lies outside (0, 1),
// where the series is not the usual process.
void warn_about_exponents(const std::string &option, const std::vector<double> &h);

// Refuses a span whose width B − A overflows.
void check_span_width(const std::string &option, Span span);
// Refuses values whose range (largest minus smallest) overflows.
void check_range_width(const std::string &option, const std::vector<double> &values);

// The largest arrival time n_terms terms can reach.
double largest_arrival(int n_terms);
// Refuses points whose phase t·Γ overflows within n_terms terms, on the
// line (|t|·Γ) and on the grid ((|x| + |y|)·√(Γ/π)).
void check_line_phases(const std::string &option, const std::vector<double> &t, int n_terms);
void check_grid_phases(const std::string &option, const std::vector<double> &x,
                       const std::vector<double> &y, int n_terms);

// The bytes this process can use: the machine's physical memory, lowered by
// an address-space or data-size limit (ulimit -v, ulimit -d) and by the
// memory limit of its control group.
double usable_memory();
// Refuses a run that needs more than usable_memory(); `what` says what is
// asked for ("a 46341 × 46341 grid").
void check_memory(const std::string &option, const std::string &what, double bytes);

} // namespace quorval_cli

#endif
