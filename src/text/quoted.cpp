/*
 * Makes input text printable in messages. The public functions cut the raw value first, then
 * escape the piece and append a note with the uncut length, so the limits count input bytes: 40
 * escape characters (0x1b) come out as 160.
 */
#include "text/quoted.hpp"

namespace coastdrift {
namespace {

std::string escaped(std::string_view value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : value) {
        // Plain char may be signed: a byte such as 0xC3 would then be negative, count as below
        // 0x20 and index kHex out of range.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                out += "\\x";
                out += kHex[byte >> 4];
                // 0x1b, for example, gives 1 then b.
                out += kHex[byte & 15];
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string tail(std::string_view value, std::size_t limit = kShownCharacters)
{
    return value.size() > limit ? "... (" + std::to_string(value.size()) + " characters)" : "";
}

}  // namespace

std::string shown(std::string_view value) { return escaped(value.substr(0, kShownCharacters)) + tail(value); }

std::string shown_path(std::string_view text)
{
    return escaped(text.substr(0, kShownPathCharacters)) + tail(text, kShownPathCharacters);
}

std::string quoted(std::string_view value)
{
    return '"' + escaped(value.substr(0, kShownCharacters)) + '"' + tail(value);
}

}  // namespace coastdrift
