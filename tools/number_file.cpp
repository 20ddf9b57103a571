/*
 * Reads a text file of numbers in chunks of 64 KiB. read_numbers() opens and examines the file,
 * then feeds the chunks to a NumberReader, which gathers one line, cuts it into words and converts
 * each with to_finite(). Limits are checked as bytes arrive, so endless input is stopped early.
 * Failures leave as a UsageError naming the option and the file.
 */
#include "number_file.h"

#include "messages.h"
#include "numbers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace quorval_cli {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// A fixed list, unlike isspace(), does not depend on the locale and is well defined for negative
// char values.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Splits the bytes into words and lines as they arrive, holding at most one
// line at a time.
class NumberReader {
public:
    // The option and path are kept as references, so both strings must outlive the reader.
    NumberReader(const std::string &option, const std::string &path, NumberFileLimits limits)
        : option_(option), path_(path), limits_(limits)
    {
    }

    // Serves both the size known in advance and the running count. A file of exactly max_bytes
    // passes.
    void check_size(std::uint64_t bytes) const
    {
        if (bytes > limits_.max_bytes)
            refuse("is larger than " + byte_size_text(static_cast<double>(limits_.max_bytes)) +
                   ", the limit for this input");
    }

    // A chunk may end in the middle of a word; line_ keeps the unfinished part for the next call.
    void take(const char *bytes, std::size_t count)
    {
        bytes_read_ += count;
        check_size(bytes_read_);
        for (std::size_t i = 0; i < count; ++i) {
            if (bytes[i] == '\n') {
                end_line();
                continue;
            }
            // Tested before the byte is stored, so line_ never grows beyond max_line_bytes.
            if (line_.size() == max_line_bytes)
                refuse("line " + std::to_string(line_number_) + " is longer than " +
                       std::to_string(max_line_bytes) + " bytes");
            line_ += bytes[i];
        }
    }

    // Handles a last line without a newline. Call it once, after the last take(), since it moves
    // the values out.
    std::vector<double> finish()
    {
        end_line();
        return std::move(values_);
    }

private:
    [[noreturn]] void refuse(const std::string &why) const
    {
        throw UsageError(option_, in_quotes(path_) + " " + why);
    }

    void end_line()
    {
        for (std::size_t at = 0; at < line_.size();) {
            while (at < line_.size() && is_blank(line_[at]))
                ++at;
            // Trailing blanks leave `end` equal to `at`, and no empty word is added.
            std::size_t end = at;
            while (end < line_.size() && !is_blank(line_[end]))
                ++end;
            if (end > at)
                add(line_.substr(at, end - at));
            at = end;
        }
        line_.clear();
        ++line_number_;
    }

    void add(const std::string &word)
    {
        const auto value = to_finite(word);
        if (!value)
            refuse("line " + std::to_string(line_number_) + ": " + why_not_finite(word));
        if (values_.size() == limits_.max_values)
            refuse("holds more than " + std::to_string(limits_.max_values) + " values");
        values_.push_back(*value);
    }

    const std::string &option_;
    const std::string &path_;
    NumberFileLimits limits_;
    std::uint64_t bytes_read_ = 0;
    std::size_t line_number_ = 1;
    std::string line_;
    std::vector<double> values_;
};

} // namespace

std::vector<double> read_numbers(const std::string &option, const std::string &path,
                                 NumberFileLimits limits)
{
    // Reads errno when called, so it must directly follow the call that failed.
    const auto cannot_read = [&] {
        return UsageError(option, "cannot read " + in_quotes(path) + ": " + std::strerror(errno));
    };
    File file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        throw cannot_read();
    struct stat status {};
    if (fstat(fileno(file.get()), &status) != 0)
        throw cannot_read();
    // Opening a directory for reading can succeed, so the reason is set by hand.
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        throw cannot_read();
    }
    NumberReader reader(option, path, limits);
    // Only a regular file's st_size tells its length; a pipe or device is held to the limit by
    // take().
    if (S_ISREG(status.st_mode)) // a file too large is refused without reading it
        reader.check_size(static_cast<std::uint64_t>(status.st_size));
    char buffer[1 << 16];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        reader.take(buffer, count);
    // fread() returns 0 at the end and on an error alike.
    if (std::ferror(file.get()))
        throw cannot_read();
    return reader.finish();
}

std::string byte_size_text(double bytes)
{
    static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t unit = 0;
    // 1536 becomes "1.5 KiB". The second condition stops at the last unit, however large the
    // count.
    while (bytes >= 1024.0 && unit + 1 < std::size(units)) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.3g %s", bytes, units[unit]); // "146 GiB", "23.5 GiB"
    return text;
}

} // namespace quorval_cli
