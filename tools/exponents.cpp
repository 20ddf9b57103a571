/*
 * Turns the text of one option into steps * per_step exponents. The form is decided in order: a
 * leading @, then a colon anywhere, then a plain number, so a file name may itself contain a
 * colon. Each form goes through check_exponents before its values are returned.
 */
#include "exponents.h"

#include "messages.h"
#include "number_file.h"
#include "numbers.h"
#include "run_limits.h"

#include <algorithm>

namespace quorval_cli {
namespace {

std::vector<double> exponents_from_file(const std::string &option, const std::string &path,
                                        std::size_t count)
{
    // Room for a value of 60 characters a line, and never less than 1 GiB.
    const std::uint64_t max_bytes = std::max<std::uint64_t>(std::uint64_t{1} << 30, 64 * count);
    // The 1 GiB floor holds up to 2^24 values, where 64 * count reaches 2^30.
    auto values = read_numbers(option, path, {max_bytes, count});
    // Values are matched to nodes by position, so a short file is refused, not padded.
    if (values.size() != count)
        throw UsageError(option, in_quotes(path) + " holds " + std::to_string(values.size()) +
                                     " values; " + std::to_string(count) + " are needed");
    return values;
}

// A ramp 0.2:0.8 with 3 steps and per_step 2 gives 0.2, 0.2, 0.5, 0.5, 0.8, 0.8.
std::vector<double> exponents_along_ramp(Span span, ExponentLayout layout)
{
    const auto ramp = evenly_spaced(span, layout.steps);
    std::vector<double> values;
    values.reserve(layout.steps * layout.per_step);
    for (const double h : ramp)
        values.insert(values.end(), layout.per_step, h);
    return values;
}

} // namespace

std::vector<double> exponents_from_spec(const std::string &option, const std::string &spec,
                                        ExponentLayout layout)
{
    const std::size_t count = layout.steps * layout.per_step;
    if (!spec.empty() && spec[0] == '@') {
        auto values = exponents_from_file(option, spec.substr(1), count);
        check_exponents(option, values);
        return values;
    }
    if (spec.find(':') != std::string::npos) {
        const Span span = parse_span(option, spec);
        check_exponents(option, {span.from, span.to}); // the ramp lies between its ends
        return exponents_along_ramp(span, layout);
    }
    const auto constant = to_finite(spec);
    if (!constant)
        throw UsageError(option, out_of_range_reason(spec).value_or(
                                     "expected a number, a ramp A:B or @FILE, got " +
                                     in_quotes(spec)));
    // One check covers all the copies made next.
    check_exponents(option, {*constant});
    return std::vector<double>(count, *constant);
}

} // namespace quorval_cli
