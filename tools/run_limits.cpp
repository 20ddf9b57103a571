/*
 * Limits are tested before a run starts: whether its numbers stay within a double, and whether its
 * arrays fit in memory. The check_ functions throw UsageError with the option's name, while
 * warn_about_exponents only prints. Both phase checks build on largest_arrival, the upper bound
 * for a given term count. The memory check compares against the smallest of four limits, where one
 * that is unset or unreadable counts as HUGE_VAL and so drops out.
 */
#include "run_limits.h"

#include "number_file.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

namespace quorval_cli {
namespace {

// Gives 0 for an empty list. A NaN is passed over, because std::max keeps its first argument when
// the comparison is false.
double largest_magnitude(const std::vector<double> &values)
{
    double largest = 0.0;
    for (const double v : values)
        largest = std::max(largest, std::fabs(v));
    return largest;
}

double resource_limit(int resource)
{
    // The soft limit, rlim_cur, is the one the system enforces.
    struct rlimit limit {};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return HUGE_VAL;
    return static_cast<double>(limit.rlim_cur);
}

// cgroup v2: "max" or a byte count; absent outside Linux or a container.
double control_group_limit()
{
    std::ifstream file("/sys/fs/cgroup/memory.max");
    double bytes = HUGE_VAL;
    // The word "max" fails to parse as a number, and a failed parse can leave 0 in bytes;
    // returning bytes then would look like a limit of no memory at all.
    if (!(file >> bytes))
        return HUGE_VAL;
    return bytes;
}

double physical_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 when it has no answer. The product below is taken in double so that it
    // cannot overflow a long.
    if (pages <= 0 || page_size <= 0)
        return HUGE_VAL;
    return static_cast<double>(pages) * static_cast<double>(page_size);
}

} // namespace

void check_exponents(const std::string &option, const std::vector<double> &h)
{
    for (const double value : h)
        if (!(value >= lowest_exponent && value <= highest_exponent)) // NaN too
            throw UsageError(option, "h = " + format_number(value) + " is outside [" +
                                         format_number(lowest_exponent) + ", " +
                                         format_number(highest_exponent) +
                                         "], where the damping of the terms could overflow");
}

void check_remainder_exponents(const std::string &option, const std::vector<double> &h,
                               bool series_only)
{
    if (series_only)
        return;
    // Both ends are excluded, and the negated test refuses NaN as well.
    for (const double value : h)
        if (!(value > 0.0 && value < 1.0))
            throw UsageError(option, "h = " + format_number(value) +
                                         " is outside (0, 1), where the series with its remainder "
                                         "is no multifractional Brownian motion; give "
                                         "--series-only for the series alone");
}

void warn_about_exponents(const std::string &option, const std::vector<double> &h)
{
    if (h.empty())
        return;
    const auto [low, high] = std::minmax_element(h.begin(), h.end());
    if (*low > 0.0 && *high < 1.0)
        return;
    // When both ends lie outside, the low one is named, since it alone brings the note on
    // convergence: h from -0.5 to 1.2 reports -0.5.
    const double outside = *low <= 0.0 ? *low : *high;
    std::fprintf(stderr,
                 "quorval: warning: %s: h = %s is outside (0, 1), where the series is not a "
                 "multifractional Brownian motion%s\n",
                 option.c_str(), format_number(outside).c_str(),
                 *low <= 0.0 ? "; for h <= 0 it does not converge as terms are added" : "");
}

void check_span_width(const std::string &option, Span span)
{
    // Two finite ends can still be too far apart: from -1e308 to 1e308 the difference is infinite.
    if (!std::isfinite(span.to - span.from))
        throw UsageError(option, "the span from " + format_number(span.from) + " to " +
                                     format_number(span.to) +
                                     " is wider than the largest double, 1.8e308");
}

void check_range_width(const std::string &option, const std::vector<double> &values)
{
    if (values.empty())
        return;
    // The extremes have the widest difference, so if theirs is finite, that of every other pair is
    // too.
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    check_span_width(option, {*low, *high});
}

// Bounds a sum of n_terms increments by n_terms times the largest one: 1000 terms reach at most
// about 11090. Counting at least one term keeps the result positive, so the phase checks can
// divide by it.
double largest_arrival(int n_terms)
{
    // Every increment −log u is at most −log(0.5/32767): the draw q = 0 is
    // taken as half the smallest step.
    return static_cast<double>(std::max(n_terms, 1)) * std::log(65534.0);
}

void check_line_phases(const std::string &option, const std::vector<double> &t, int n_terms)
{
    const double largest = largest_magnitude(t);
    // Testing the largest |t| covers every point. A product that overflows becomes infinity, which
    // still compares greater than DBL_MAX. With 1000 terms the bound on |t| is about 1.6e304.
    if (largest * largest_arrival(n_terms) > DBL_MAX)
        throw UsageError(option, "a point at |t| = " + format_number(largest) + " with " +
                                     std::to_string(n_terms) +
                                     " terms gives phases t·Γ beyond the largest double; keep |t| "
                                     "below " +
                                     format_number(DBL_MAX / largest_arrival(n_terms)));
}

void check_grid_phases(const std::string &option, const std::vector<double> &x,
                       const std::vector<double> &y, int n_terms)
{
    // The two maxima are taken separately, and on a full grid some node has both. The sum may
    // itself overflow to infinity, which the test below also refuses.
    const double reach = largest_magnitude(x) + largest_magnitude(y);
    // The grid phase grows with √(Γ/π), not with Γ: 1000 terms give a radius of about 59.4.
    const double radius = std::sqrt(largest_arrival(n_terms) / 3.141592653589793);
    if (!(reach * radius <= DBL_MAX))
        throw UsageError(option, "nodes reaching |x| + |y| = " + format_number(reach) + " with " +
                                     std::to_string(n_terms) +
                                     " terms give phases beyond the largest double; keep |x| + "
                                     "|y| below " +
                                     format_number(DBL_MAX / radius));
}

double usable_memory()
{
    return std::min({physical_memory(), resource_limit(RLIMIT_AS), resource_limit(RLIMIT_DATA),
                     control_group_limit()});
}

// bytes is a double, so a caller can multiply large dimensions in floating point without integer
// wraparound. A need exactly equal to the limit passes, and if no limit can be read nothing is
// refused.
void check_memory(const std::string &option, const std::string &what, double bytes)
{
    const double usable = usable_memory();
    if (bytes <= usable)
        return;
    // Only a limit below the physical memory is blamed on the process; otherwise the message names
    // the machine.
    const bool limited = usable < physical_memory();
    throw UsageError(option, what + " would need at least " + byte_size_text(bytes) +
                                 " of memory; " +
                                 (limited ? "this process may use " : "this machine has ") +
                                 byte_size_text(usable));
}

} // namespace quorval_cli
