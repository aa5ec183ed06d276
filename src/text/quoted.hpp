// A value from the user's input, shown in a message: cut to its first 40
// characters, with control characters and NUL escaped, so that a huge or
// binary token cannot flood standard error or the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace coastdrift {

inline constexpr std::size_t kShownCharacters = 40;

// The value as it is shown: escaped (\t, \r, \n, \0, \xHH) and, when longer
// than 40 characters, its first 40 followed by "... (N characters)".
std::string shown(std::string_view value);

// The same in double quotes: "value", or "first 40"... (N characters).
std::string quoted(std::string_view value);

// A path or a message that may carry one, as it is shown: escaped as above
// and, when longer than 256 characters, cut as above (a path is seldom that
// long, and one that is must not flood the terminal).
inline constexpr std::size_t kShownPathCharacters = 256;
std::string shown_path(std::string_view text);

}  // namespace coastdrift
