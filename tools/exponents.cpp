#include "exponents.h"

#include "numbers.h"

namespace quorval_cli {
namespace {

std::vector<double> exponents_from_file(const std::string &option, const std::string &path,
                                        std::size_t count)
{
    auto values = read_numbers(option, path);
    if (values.size() != count)
        throw UsageError(option, "'" + path + "' holds " + std::to_string(values.size()) +
                                     " values; " + std::to_string(count) + " are needed");
    return values;
}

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
    if (!spec.empty() && spec[0] == '@')
        return exponents_from_file(option, spec.substr(1), count);
    if (spec.find(':') != std::string::npos)
        return exponents_along_ramp(parse_span(option, spec), layout);
    const auto constant = to_finite(spec);
    if (!constant)
        throw UsageError(option, "expected a number, a ramp A:B or @FILE, got '" + spec + "'");
    return std::vector<double>(count, *constant);
}

} // namespace quorval_cli
