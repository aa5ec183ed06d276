// toml++ as this program includes it: header-only (no shared library to
// load), without its formatters, and with the parser's internal assertions
// and assumptions turned off in every build. Debian's toml++ 3.3.0 asserts,
// and in a release build tells the optimiser to assume, conditions that some
// malformed files break (a lone "[" at the end of a line): as assumptions
// they would be undefined behaviour, as assertions they would abort a debug
// build, where the library's own checks that follow report the error.
#pragma once

#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/impl/preprocessor.h>
#undef TOML_ASSERT
#define TOML_ASSERT(expr) static_cast<void>(0)
#undef TOML_ASSERT_ASSUME
#define TOML_ASSERT_ASSUME(expr) static_cast<void>(0)
#include <toml++/toml.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace coastdrift {

// A TOML text that cannot be read: the line, and what is wrong there.
struct TomlError : std::runtime_error {
    TomlError(std::uint32_t at_line, const std::string& message) : std::runtime_error(message), line(at_line) {}
    std::uint32_t line;
};

// The text parsed, source naming it in the parser's own records. Bytes beyond
// ASCII are refused outside strings and comments, where TOML has no use for
// them, before the parser sees them: its test for white space is unsound for
// many of them (it reaches an unreachable branch). Throws TomlError.
toml::table parse_toml(std::string_view text, const std::string& source);

// Whether text is UTF-8, as every TOML text must be: no stray continuation
// byte, no overlong form, no surrogate, nothing beyond U+10FFFF. A string
// that is not cannot be written into a TOML file.
bool is_utf8(std::string_view text);

}  // namespace coastdrift
