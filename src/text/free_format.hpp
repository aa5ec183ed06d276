// Free-format values: splitting a line into values and reading numbers, the
// same way for the grid input files and the operator's answers.
#pragma once

#include <cstdint>
#include <string_view>

namespace coastdrift {

enum class ParseStatus { ok, syntax_error, out_of_range };

template <class T>
struct Parsed {
    ParseStatus status = ParseStatus::syntax_error;
    T value{};
    bool ok() const { return status == ParseStatus::ok; }
};

// Blank, tab, comma or slash end a value; so do the line-end characters.
constexpr bool ends_value(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/' || c == '\r' || c == '\n'; }
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The numbers read: an optional sign, digits with an optional decimal point
// (at least one digit in all), an optional exponent introduced by E, e, D or d
// with an optional sign and at least one digit. Anything else ("nan", "inf",
// "3*1.0", hexadecimal) is a syntax error.

// A decimal number as a double, rounded to nearest. Out of range when its
// magnitude is beyond the largest double.
Parsed<double> parse_real(std::string_view text);

// A decimal number as a single-precision value, rounded to nearest from the text.
Parsed<float> parse_single(std::string_view text);

// A decimal number truncated toward zero to a 32-bit integer, exactly from its
// digits (4.99 gives 4, 1.5e1 gives 15); out of range beyond 32 bits.
Parsed<std::int32_t> parse_truncated_whole(std::string_view text);

// A whole number written as digits with an optional sign, nothing else.
Parsed<std::int32_t> parse_whole(std::string_view text);

}  // namespace coastdrift
