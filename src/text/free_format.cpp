#include "text/free_format.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace coastdrift {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The pieces of a decimal number, located in its text.
struct DecimalParts {
    bool negative = false;
    std::string_view integer_digits;
    std::string_view fraction_digits;
    std::string_view exponent;  // sign and digits after the exponent letter
};

bool split_decimal(std::string_view text, DecimalParts& parts)
{
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        parts.negative = text[pos] == '-';
        ++pos;
    }
    std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    parts.integer_digits = text.substr(start, pos - start);
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        start = pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
        parts.fraction_digits = text.substr(start, pos - start);
    }
    if (parts.integer_digits.empty() && parts.fraction_digits.empty()) return false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E' || text[pos] == 'd' || text[pos] == 'D')) {
        ++pos;
        start = pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        const std::size_t digits = pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
        if (pos == digits) return false;
        parts.exponent = text.substr(start, pos - start);
    }
    return pos == text.size();
}

// The text from_chars reads: no leading plus, exponent letter e.
std::string normalised(std::string_view text)
{
    std::string out(text.substr(!text.empty() && text[0] == '+' ? 1 : 0));
    for (char& c : out) {
        if (c == 'd' || c == 'D') c = 'e';
    }
    return out;
}

template <class T>
Parsed<T> parse_floating(std::string_view text)
{
    DecimalParts parts;
    if (!split_decimal(text, parts)) return {ParseStatus::syntax_error, T{}};
    const std::string plain = normalised(text);
    T value{};
    const auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too small to represent reads as a zero of its sign; only a value too
        // large is out of range.
        const T nearest = std::is_same_v<T, float> ? std::strtof(plain.c_str(), nullptr) : std::strtod(plain.c_str(), nullptr);
        if (nearest == T{0}) return {ParseStatus::ok, parts.negative ? -T{0} : T{0}};
        return {ParseStatus::out_of_range, T{}};
    }
    if (ec != std::errc{} || ptr != plain.data() + plain.size()) return {ParseStatus::syntax_error, T{}};
    return {ParseStatus::ok, value};
}

}  // namespace

Parsed<double> parse_real(std::string_view text) { return parse_floating<double>(text); }

Parsed<float> parse_single(std::string_view text) { return parse_floating<float>(text); }

Parsed<std::int32_t> parse_truncated_whole(std::string_view text)
{
    DecimalParts parts;
    if (!split_decimal(text, parts)) return {ParseStatus::syntax_error, 0};

    // Decimal exponent, clamped far beyond anything that can matter.
    long long exponent = 0;
    if (!parts.exponent.empty()) {
        std::size_t pos = 0;
        bool negative = false;
        if (parts.exponent[0] == '+' || parts.exponent[0] == '-') {
            negative = parts.exponent[0] == '-';
            pos = 1;
        }
        for (; pos < parts.exponent.size(); ++pos) {
            if (exponent < 1000000) exponent = exponent * 10 + (parts.exponent[pos] - '0');
        }
        if (negative) exponent = -exponent;
    }

    // The digits before the decimal point once the exponent has moved it.
    const long long point = static_cast<long long>(parts.integer_digits.size()) + exponent;
    const long long total = static_cast<long long>(parts.integer_digits.size() + parts.fraction_digits.size());
    long long magnitude = 0;
    int significant = 0;
    for (long long k = 0; k < point; ++k) {
        // Past the written digits only zeros follow: a zero stays zero (and
        // "0e999999" takes no million steps), anything else grows by ten.
        if (k >= total && significant == 0) break;
        char c = '0';
        if (k < total) {
            const auto index = static_cast<std::size_t>(k);
            c = index < parts.integer_digits.size() ? parts.integer_digits[index]
                                                    : parts.fraction_digits[index - parts.integer_digits.size()];
        }
        if (significant == 0 && c == '0') continue;
        if (++significant > 10) return {ParseStatus::out_of_range, 0};
        magnitude = magnitude * 10 + (c - '0');
    }
    const long long value = parts.negative ? -magnitude : magnitude;
    if (value > INT32_MAX || value < INT32_MIN) return {ParseStatus::out_of_range, 0};
    return {ParseStatus::ok, static_cast<std::int32_t>(value)};
}

Parsed<std::int32_t> parse_whole(std::string_view text)
{
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (pos == text.size()) return {ParseStatus::syntax_error, 0};
    for (std::size_t k = pos; k < text.size(); ++k) {
        if (!is_digit(text[k])) return {ParseStatus::syntax_error, 0};
    }
    return parse_truncated_whole(text);
}

}  // namespace coastdrift
