// The numbers of an input file (--t FILE, --h @FILE), read within limits:
// a file such as /dev/zero is one endless line, and a pipe may never end.
#ifndef QUORVAL_TOOLS_NUMBER_FILE_H
#define QUORVAL_TOOLS_NUMBER_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorval_cli {

// A number needs under 30 characters; a longer line is not a list of them.
constexpr std::size_t max_line_bytes = 4096;

struct NumberFileLimits {
    std::uint64_t max_bytes;
    std::size_t max_values;
};

// The numbers of a text file, separated by white space (one a line). Throws
// UsageError naming `option`, the file and the limit when the file cannot
// be read, holds a word that is not a finite number, has a line longer than
// max_line_bytes, or holds more than limits.max_bytes bytes or
// limits.max_values values.
std::vector<double> read_numbers(const std::string &option, const std::string &path,
                                 NumberFileLimits limits);

// "1 GiB", "4 KiB", "512 bytes": byte counts in messages.
std::string byte_size_text(double bytes);

} // namespace quorval_cli

#endif
