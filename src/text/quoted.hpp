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

}  // namespace coastdrift
