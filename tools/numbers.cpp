#include "numbers.h"

#include "messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace quorval_cli {
namespace {

// std::from_chars takes no leading '+'; a sign is fine, a second one is not.
const char *after_plus(const std::string &text)
{
    // "+5" is read from the 5. "+-5" and a lone "+" keep their plus, which from_chars then
    // refuses.
    const bool plus = text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-';
    return text.data() + (plus ? 1 : 0);
}

} // namespace

UsageError::UsageError(const std::string &option, const std::string &why)
    : std::runtime_error(option + ": " + why)
{
}

std::optional<double> to_finite(const std::string &text)
{
    double value = 0.0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(after_plus(text), end, value);
    // `stop != end` refuses "1.5x", whose beginning alone is a number. from_chars also accepts
    // "inf" and "nan", so finiteness needs its own test.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::string> out_of_range_reason(const std::string &text)
{
    double value = 0.0;
    const char *start = after_plus(text), *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(start, end, value);
    // Text that goes on after the number, such as "1e999x", is not a range problem and gets the
    // general message.
    if (error != std::errc::result_out_of_range || stop != end)
        return std::nullopt;
    // from_chars says only "out of range"; strtod tells which end (the text
    // is known to be a plain decimal number here).
    const double nearest = std::strtod(std::string(start, end).c_str(), nullptr);
    // Overflow makes strtod return an infinity and underflow a value at or near 0, so 1 separates
    // the two: 1e999 is too large, 1e-999 too small.
    if (std::fabs(nearest) > 1.0)
        return in_quotes(text) + " is beyond the largest double, 1.8e308";
    return in_quotes(text) + " is too small for a double and would read as 0 (the smallest is 4.9e-324)";
}

std::string why_not_finite(const std::string &text)
{
    if (const auto reason = out_of_range_reason(text))
        return *reason;
    // strtod's own spellings of the non-finite values, named for what they
    // are so that a NaN from another program's output is recognised.
    double value = 0.0;
    const char *begin = after_plus(text), *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    std::string kind;
    if (!text.empty() && error == std::errc() && stop == end && !std::isfinite(value))
        kind = std::isnan(value) ? " (a NaN)" : " (an infinity)";
    return "expected a finite number, got " + in_quotes(text) + kind;
}

// Both bounds are inclusive. "12.5" is refused because parsing stops at the point, and a number
// beyond 64 bits because from_chars reports an error.
std::optional<std::int64_t> to_whole(const std::string &text, std::int64_t low, std::int64_t high)
{
    std::int64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(after_plus(text), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high)
        return std::nullopt;
    return value;
}

Span parse_span(const std::string &option, const std::string &text)
{
    // The split is at the first colon, so "0:1:2" leaves "1:2" as the second number, which
    // to_finite() refuses.
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        throw UsageError(option, "expected two numbers A:B, got " + in_quotes(text));
    const std::string from_text = text.substr(0, colon), to_text = text.substr(colon + 1);
    const auto from = to_finite(from_text), to = to_finite(to_text);
    if (!from)
        throw UsageError(option, "in A:B, " + why_not_finite(from_text));
    if (!to)
        throw UsageError(option, "in A:B, " + why_not_finite(to_text));
    // The ends keep the order in which they were written; "1:0" gives a descending span.
    return {*from, *to};
}

IndexRange parse_index_range(const std::string &option, const std::string &text,
                             std::size_t total, const std::string &what)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        throw UsageError(option, "expected A:B, from index A up to B − 1 of the " +
                                     std::to_string(total) + " " + what + ", got " +
                                     in_quotes(text));
    const std::string first_text = text.substr(0, colon), end_text = text.substr(colon + 1);
    constexpr std::int64_t largest = INT64_MAX;
    // The upper bound is left wide open here so that an index past `total` reaches its own,
    // clearer message below.
    const auto first = to_whole(first_text, 0, largest), end = to_whole(end_text, 0, largest);
    // Quotes the first half if that one is bad, otherwise the second.
    if (!first || !end)
        throw UsageError(option, "in A:B, expected whole numbers from 0, got " +
                                     in_quotes(first ? end_text : first_text));
    if (*first > *end)
        throw UsageError(option, in_quotes(text) + " is reversed: A must be below B");
    if (*first == *end)
        throw UsageError(option, in_quotes(text) + " is empty: B is one past the last index");
    // `end` is known to be positive here, so the cast keeps its value. With a total of 10, "8:10"
    // passes and "8:11" is refused.
    if (static_cast<std::uint64_t>(*end) > total)
        throw UsageError(option, in_quotes(text) + " reaches past the " + std::to_string(total) +
                                     " " + what + " (indices 0 to " + std::to_string(total - 1) +
                                     ")");
    return {static_cast<std::size_t>(*first), static_cast<std::size_t>(*end)};
}

std::vector<double> evenly_spaced(Span span, std::size_t count)
{
    // A count of 0 gives an empty vector and a count of 1 just span.from; returning early also
    // avoids dividing by zero steps.
    std::vector<double> values(count, span.from);
    if (count < 2)
        return values;
    const double width = span.to - span.from;
    const auto steps = static_cast<double>(count - 1);
    // width·i / (count − 1): exact wherever the step is, as from −1 to 2 in
    // thirds. Where width·i would overflow although every value fits (a
    // span near the largest double, or very many points), the product is
    // formed 2^64 times smaller: scaling by a power of two is exact, so the
    // values are those of the same formula without the overflow.
    const double scale = std::isfinite(width * steps) ? 1.0 : 0x1p-64;
    // Multiplying before dividing keeps rounding small: for 11 values from 0 to 1, i = 3 gives 3 /
    // 10 = 0.3, while 3 times a rounded step of 0.1 gives 0.30000000000000004.
    for (std::size_t i = 1; i < count; ++i)
        values[i] = span.from + width * scale * static_cast<double>(i) / steps / scale;
    values.back() = span.to; // rounding could miss it
    return values;
}

std::string format_number(double value)
{
    char text[32];
    const auto [stop, error] = std::to_chars(text, text + sizeof text, value);
    static_cast<void>(error); // 32 characters hold any double
    // to_chars writes no terminating NUL, so the string is built from the two pointers.
    return std::string(text, stop);
}

} // namespace quorval_cli
