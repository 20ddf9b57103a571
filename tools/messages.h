// Text of the tool's messages. Anything a user gave (an argument, a file
// name, a word read from a file) is shown quoted and escaped, so that binary
// bytes cannot reach the terminal raw and a NUL cannot cut a message short.
#ifndef QUORVAL_TOOLS_MESSAGES_H
#define QUORVAL_TOOLS_MESSAGES_H

#include <string>

namespace quorval_cli {

// 'text' with control bytes, stray bytes that are not UTF-8, backslashes and
// quotes escaped (\n, \t, \xNN, \\, \'); valid UTF-8 such as 'données' is
// kept. Beyond 200 bytes the text is cut and its length given.
std::string in_quotes(const std::string &text);

// The same escaping of control bytes and stray bytes, for a whole message
// that may echo the command line (CLI11's). It leaves in_quotes() text, and
// its own output, unchanged.
std::string escaped(const std::string &text);

} // namespace quorval_cli

#endif
