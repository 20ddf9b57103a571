#include "numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace quorval_cli {

UsageError::UsageError(const std::string &option, const std::string &why)
    : std::runtime_error(option + ": " + why)
{
}

std::optional<double> to_finite(const std::string &text)
{
    double value = 0.0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> to_whole(const std::string &text, std::int64_t low, std::int64_t high)
{
    std::int64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high)
        return std::nullopt;
    return value;
}

Span parse_span(const std::string &option, const std::string &text)
{
    const auto colon = text.find(':');
    if (colon != std::string::npos) {
        const auto from = to_finite(text.substr(0, colon));
        const auto to = to_finite(text.substr(colon + 1));
        if (from && to)
            return {*from, *to};
    }
    throw UsageError(option, "expected two numbers A:B, got '" + text + "'");
}

std::vector<double> evenly_spaced(Span span, std::size_t count)
{
    std::vector<double> values(count, span.from);
    const double width = span.to - span.from;
    // width·i / (count − 1): exact wherever the step is, as from −1 to 2 in
    // thirds; the last value is set, as rounding could miss it.
    for (std::size_t i = 1; i < count; ++i)
        values[i] = span.from + width * static_cast<double>(i) / static_cast<double>(count - 1);
    if (count > 1)
        values.back() = span.to;
    return values;
}

std::vector<double> read_numbers(const std::string &option, const std::string &path)
{
    std::ifstream file(path);
    if (!file)
        throw UsageError(option, "cannot read '" + path + "'");
    std::vector<double> values;
    std::string line;
    for (int line_number = 1; std::getline(file, line); ++line_number) {
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            const auto value = to_finite(word);
            if (!value)
                throw UsageError(option, "'" + path + "' line " + std::to_string(line_number) +
                                             ": '" + word + "' is not a finite number");
            values.push_back(*value);
        }
    }
    if (file.bad())
        throw UsageError(option, "cannot read '" + path + "'");
    return values;
}

std::optional<double> mean_spacing(const std::vector<double> &values)
{
    if (values.size() < 2)
        return std::nullopt;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double spacing = (*high - *low) / static_cast<double>(values.size() - 1);
    if (!(spacing > 0.0))
        return std::nullopt;
    return spacing;
}

std::string format_number(double value)
{
    char text[32];
    const auto [stop, error] = std::to_chars(text, text + sizeof text, value);
    static_cast<void>(error); // 32 characters hold any double
    return std::string(text, stop);
}

} // namespace quorval_cli
