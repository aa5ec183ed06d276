// Fixed-point text of a double with a given number of decimals, exactly as
// std::to_chars(fixed, decimals) writes it (the exact binary value rounded to
// nearest, ties to even, the sign kept for a negative value that rounds to
// zero), from integer arithmetic: several times faster for the trajectory
// fields. Values it cannot do exactly go to to_chars.
#pragma once

#include <cstddef>

namespace coastdrift {

// Largest magnitude and number of decimals the integer path takes; beyond
// them, to_chars.
inline constexpr double kFixedPointLargest = 1e12;
inline constexpr int kFixedPointMostDecimals = 6;

// Writes value with decimals digits after the point into out (at least 400
// characters); returns the length.
std::size_t fixed_point_text(double value, int decimals, char* out);

}  // namespace coastdrift
