// The history attribute of a NetCDF file (CF's `history`): one line per
// step that made the file, each "YYYY-MM-DDThh:mm:ssZ: <command line>", the
// time in UTC. The command line is quoted as a shell reads it back (never
// evaluated), so that a line can be pasted to run the step again, and a
// line holds no line end or other control byte, whatever the arguments.
#ifndef QUORVAL_TOOLS_HISTORY_H
#define QUORVAL_TOOLS_HISTORY_H

#include <cstdint>
#include <optional>
#include <string>

namespace quorval_cli {

// `word` as one word of a POSIX shell: as it is when it holds only letters,
// digits and @%+=:,./_- (and is not empty); in single quotes when it holds
// other printable ASCII ('a b', 'it'\''s'); as $'...' with \n, \t, \xNN,
// \\ and \' escapes when it holds a control byte or a byte beyond ASCII.
std::string shell_word(const std::string &word);

// Remembers the command line and the time the command started, for
// history_line(). The program is named by the last part of argv[0]
// ("quorval"), not by the directory it was run from.
void record_command_line(int argc, const char *const *argv);

// "2027-01-04T23:25:08Z: quorval grid --nx 64 --output f.nc". The time is
// SOURCE_DATE_EPOCH where it is set (reproducible-builds.org), so that the
// same command gives the same bytes twice; throws UsageError naming
// SOURCE_DATE_EPOCH when it is not a whole number of seconds from 1970 to
// 9999: a malformed value must not pass for a date.
std::string history_line();

// The UTC time as "YYYY-MM-DDThh:mm:ssZ", for seconds since 1970 (up to the
// end of 9999).
std::string utc_stamp(std::int64_t seconds);

// SOURCE_DATE_EPOCH read from its text; nothing when it is not digits alone
// or lies beyond 9999.
std::optional<std::int64_t> source_date_epoch(const std::string &text);

// Whether `text` can stand as a history read from a file: printable ASCII
// in lines, at most max_history_bytes. What join passes on from a piece.
constexpr std::size_t max_history_bytes = 1u << 16;
bool plain_history(const std::string &text);

} // namespace quorval_cli

#endif
