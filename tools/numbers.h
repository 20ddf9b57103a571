// Reading and writing the numbers of the command line and of input files.
#ifndef QUORVAL_TOOLS_NUMBERS_H
#define QUORVAL_TOOLS_NUMBERS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorval_cli {

// A refusal of the command line, raised before any work starts. what() is
// one line that begins with the option at fault.
class UsageError : public std::runtime_error {
public:
    UsageError(const std::string &option, const std::string &why);
};

// A finite double spelled out in full ("0.5", "+0.5", "-2e-3"), or nothing.
std::optional<double> to_finite(const std::string &text);
// Why to_finite refused `text`, for a message: "expected a finite number,
// got 'x'", or what out_of_range_reason says.
std::string why_not_finite(const std::string &text);
// For a number beyond the largest double, or so small that it would read as
// zero, a message that says so; nothing for other text.
std::optional<std::string> out_of_range_reason(const std::string &text);
// A whole number in [low, high] spelled out in full ("12", "+12"), or nothing.
std::optional<std::int64_t> to_whole(const std::string &text, std::int64_t low, std::int64_t high);

// The two ends of an interval, written "A:B".
struct Span {
    double from;
    double to;
};
Span parse_span(const std::string &option, const std::string &text);

// Indices first, first + 1, ..., end − 1: written "A:B" as a slice is.
struct IndexRange {
    std::size_t first;
    std::size_t end;
};
// A:B of `total` indices (`what` names them in messages: "rows of --nx").
// Throws UsageError naming `option` for anything but whole numbers with
// 0 <= A < B <= total: an empty, reversed or overreaching range.
IndexRange parse_index_range(const std::string &option, const std::string &text,
                             std::size_t total, const std::string &what);

// `count` evenly spaced values from span.from to span.to, both ends exact.
// The span's width must be finite.
std::vector<double> evenly_spaced(Span span, std::size_t count);

// The shortest text that reads back as the same double.
std::string format_number(double value);

} // namespace quorval_cli

#endif
