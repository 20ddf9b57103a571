#include "messages.h"

#include <cstddef>
#include <cstdio>

namespace quorval_cli {
namespace {

constexpr std::size_t shown_bytes = 200;

// The length of the UTF-8 sequence starting at text[at], or 0 when the bytes
// there are not one (overlong forms, surrogates and code points beyond
// U+10FFFF included).
std::size_t utf8_length(const std::string &text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xbf; // the range allowed for the second byte
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f;
    } else
        return 0;
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf)
            return 0;
    return length;
}

// With `quotes`, backslashes and quotes are escaped too, so that a quoted
// text shows where it ends. Without, the escaping leaves its own output as
// it is, and a message can be escaped as a whole after parts of it were.
void append_escaped(std::string &out, const std::string &text, std::size_t end, bool quotes)
{
    for (std::size_t at = 0; at < end;) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7f) {
            if (quotes && (c == '\\' || c == '\''))
                out += '\\';
            out += static_cast<char>(c);
            ++at;
        } else if (c == '\n' || c == '\t') {
            out += c == '\n' ? "\\n" : "\\t";
            ++at;
        } else if (const std::size_t length = c >= 0x80 ? utf8_length(text, at) : 0) {
            out.append(text, at, length);
            at += length;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            ++at;
        }
    }
}

} // namespace

std::string escaped(const std::string &text)
{
    std::string out;
    append_escaped(out, text, text.size(), false);
    return out;
}

std::string in_quotes(const std::string &text)
{
    std::string out = "'";
    if (text.size() <= shown_bytes) {
        append_escaped(out, text, text.size(), true);
        return out + "'";
    }
    std::size_t cut = shown_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    append_escaped(out, text, cut, true);
    return out + "...' (" + std::to_string(text.size()) + " bytes)";
}

} // namespace quorval_cli
