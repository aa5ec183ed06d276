#include "text/toml.hpp"

namespace coastdrift {

bool is_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The sequence's length and the least code point it may encode.
        std::size_t length = 0;
        std::uint32_t point = 0;
        std::uint32_t least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, point = lead & 0x1Fu, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, point = lead & 0x0Fu, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, point = lead & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            point = (point << 6) | (next & 0x3Fu);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

namespace {

// The line of the first byte beyond ASCII that stands outside a quoted string
// and a comment, where TOML has no use for one (bare keys, values and white
// space are ASCII), or right after the line-ending backslash of a multi-line
// string; 0 when there is none. The TOML parser's test for white space is
// unsound for such characters, so they never reach it.
std::uint32_t line_of_stray_non_ascii(std::string_view text)
{
    std::uint32_t line = 1;
    const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    const auto starts = [&](std::size_t at, std::string_view what) { return text.substr(at, what.size()) == what; };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (starts(i, "'''") || starts(i, "\"\"\"")) {
            const bool basic = c == '"';
            const std::string_view close = basic ? "\"\"\"" : "'''";
            for (i += 3; i < text.size() && !starts(i, close); ++i) {
                if (text[i] == '\n') ++line;
                if (!basic || text[i] != '\\' || i + 1 >= text.size()) continue;
                // An escape, or a line-ending backslash and the white space it trims.
                std::size_t j = i + 1;
                while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
                if (j < text.size() && (text[j] == '\n' || text[j] == '\r')) {
                    while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) {
                        if (text[j] == '\n') ++line;
                        ++j;
                    }
                    if (j < text.size() && high(text[j])) return line;
                    i = j - 1;
                } else {
                    ++i;  // the escaped character
                }
            }
            i += 3;
        } else if (c == '"' || c == '\'') {
            for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i) {
                if (c == '"' && text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') ++i;
            }
            if (i < text.size() && text[i] == c) ++i;
        } else if (high(c)) {
            return line;
        } else {
            ++i;
        }
    }
    return 0;
}

[[noreturn]] void stray(std::uint32_t line)
{
    throw TomlError(line, "a character beyond ASCII outside a quoted string or a comment");
}

}  // namespace

toml::table parse_toml(std::string_view text, const std::string& source)
{
    // First the text with every byte beyond ASCII made '@', which TOML takes
    // only in strings and comments: an error at such a byte is one of them
    // out of place.
    std::string ascii(text);
    for (char& c : ascii) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '@';
    }
    try {
        [[maybe_unused]] const toml::table checked = toml::parse(ascii, std::string_view(source));
    } catch (const toml::parse_error& error) {
        const toml::source_position at = error.source().begin;
        std::size_t line_start = 0;
        for (std::uint32_t line = 1; line < at.line && line_start != std::string_view::npos; ++line) {
            line_start = text.find('\n', line_start);
            if (line_start != std::string_view::npos) ++line_start;
        }
        const std::size_t offset =
            line_start == std::string_view::npos || at.column == 0 ? std::string_view::npos : line_start + at.column - 1;
        if (offset < text.size() && static_cast<unsigned char>(text[offset]) >= 0x80) stray(at.line);
        throw TomlError(at.line, std::string(error.description()));
    }
    if (const std::uint32_t line = line_of_stray_non_ascii(text)) stray(line);
    try {
        return toml::parse(text, std::string_view(source));
    } catch (const toml::parse_error& error) {
        throw TomlError(error.source().begin.line, std::string(error.description()));
    }
}

}  // namespace coastdrift
