// The name a user most likely meant: for a misspelt option or scenario key,
// the known name within a few edits of it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace coastdrift {

// The edit distance between a and b (insertions, deletions, substitutions and
// swaps of two neighbouring characters, each one edit).
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to word, when it lies within a third of the word's
// length (at least one edit, at most three); the first of equals. None when
// nothing is that close.
std::optional<std::string> closest_name(std::string_view word, std::span<const std::string> candidates);

}  // namespace coastdrift
