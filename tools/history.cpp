/*
 * Builds the line that a run adds to a file's history: a UTC time stamp, then the command as a
 * shell would read it back. The command line and the start time are recorded once into state
 * shared by the whole process, and the history line is put together from them on request, so
 * recording has to come first; without it the stamp is 1970 and the command empty.
 * SOURCE_DATE_EPOCH in the environment replaces the recorded time. Quoting leaves printable ASCII
 * alone in each word, which is also what the check on existing history text accepts, besides
 * newlines.
 */
#include "history.h"

#include "messages.h"
#include "numbers.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace quorval_cli {
namespace {

std::string recorded_command;
std::int64_t started_at = 0;

// 9999-12-31T23:59:59Z: four digits of year are all the stamp has room for.
constexpr std::int64_t last_second = 253402300799;

bool plain_word_byte(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || std::string("@%+=:,./_-").find(static_cast<char>(byte)) !=
                                                std::string::npos;
}

bool printable_ascii(unsigned char byte) { return byte >= 0x20 && byte < 0x7f; }

// Days from 1970-01-01 to year/month/day of the proleptic Gregorian
// calendar, inverted (H. Hinnant's civil_from_days): gmtime would do, but
// its range and thread safety vary by C library, and the stamp must be the
// same everywhere.
void civil_from_days(std::int64_t days, int &year, int &month, int &day)
{
    // Counts from 0000-03-01 instead, so that a leap day is the last day of its year. The
    // divisions truncate towards zero, so the shifted count must not be negative. Day 0 becomes
    // 719468: era 4, year 369 of it, day 306, shifted month 10, which gives 1970-01-01.
    days += 719468;
    const std::int64_t era = days / 146097;
    const std::int64_t of_era = days - era * 146097;
    // Takes out the leap days before dividing by 365; the last term keeps day 146096, the 29
    // February that ends an era, in year 399.
    const std::int64_t year_of_era =
        (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const std::int64_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    // January and February close the shifted year, so they belong to the next calendar year.
    year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

} // namespace

// An empty word is not plain and comes out as '', since it would otherwise vanish from the
// command.
std::string shell_word(const std::string &word)
{
    bool plain = !word.empty(), printable = true;
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        plain = plain && plain_word_byte(byte);
        printable = printable && printable_ascii(byte);
    }
    if (plain)
        return word;
    std::string quoted;
    if (printable) {
        // Nothing is special within single quotes but the quote itself,
        // which closes them: '\'' puts one back.
        quoted = "'";
        for (const char c : word)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    // The $'...' form, which bash reads, keeps a word with a newline on one line of the history.
    quoted = "$'";
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'')
            quoted += std::string("\\") + c;
        else if (c == '\n')
            quoted += "\\n";
        else if (c == '\t')
            quoted += "\\t";
        else if (printable_ascii(byte))
            quoted += c;
        else {
            // Two hex digits always: \xNN followed by a hex digit must not
            // read as a longer escape, which $'...' never takes beyond two.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            quoted += hex;
        }
    }
    return quoted + "'";
}

void record_command_line(int argc, const char *const *argv)
{
    std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "quorval";
    // Without a slash, npos + 1 wraps to 0 and the whole name stays.
    program = program.substr(program.find_last_of('/') + 1);
    recorded_command = shell_word(program.empty() ? "quorval" : program);
    for (int i = 1; i < argc; ++i)
        recorded_command += " " + shell_word(argv[i]);
    started_at = static_cast<std::int64_t>(std::time(nullptr));
}

std::optional<std::int64_t> source_date_epoch(const std::string &text)
{
    // Twelve digits, as many as last_second has, cannot overflow the sum below.
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    std::int64_t seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    if (seconds > last_second)
        return std::nullopt;
    return seconds;
}

std::string utc_stamp(std::int64_t seconds)
{
    const std::int64_t days = seconds / 86400, of_day = seconds % 86400;
    int year = 0, month = 0, day = 0;
    civil_from_days(days, year, month, day);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day,
                  static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                  static_cast<int>(of_day % 60));
    return stamp;
}

std::string history_line()
{
    std::int64_t seconds = started_at;
    // A variable that is set but empty is refused too, not taken as unset.
    if (const char *fixed = std::getenv("SOURCE_DATE_EPOCH")) {
        const auto epoch = source_date_epoch(fixed);
        if (!epoch)
            throw UsageError("SOURCE_DATE_EPOCH",
                             "expected whole seconds since 1970-01-01T00:00:00Z, up to " +
                                 std::to_string(last_second) + ", for the file's history; got " +
                                 in_quotes(fixed));
        seconds = *epoch;
    }
    return utc_stamp(seconds) + ": " + recorded_command;
}

// Empty text passes; a tab, a carriage return or any byte beyond ASCII does not.
bool plain_history(const std::string &text)
{
    if (text.size() > max_history_bytes)
        return false;
    for (const char c : text)
        if (c != '\n' && !printable_ascii(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace quorval_cli
