/*
 * Splits a double into binary mantissa and exponent, scales it by a power of ten in 128-bit
 * integers, rounds once, and writes the digits of the resulting integer with the point put in.
 * Because rounding comes before the split into whole part and fraction, a carry runs through both:
 * 9.996 with 2 decimals becomes 1000, then 10.00. No terminating zero is written, so a caller must
 * use the returned length.
 */
#include "output/fixed_point.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace coastdrift {
namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// round(m * 2^exponent * 10^decimals), the exact product rounded to nearest,
// ties to even, for m < 2^53.
std::uint64_t scaled_and_rounded(std::uint64_t m, int exponent, int decimals)
{
    const Wide n = static_cast<Wide>(m) * kPowersOfTen[decimals];  // below 2^73
    if (exponent >= 0) return static_cast<std::uint64_t>(n << exponent);  // the caller keeps this below 2^64
    const int shift = -exponent;
    // It also keeps the shifts below within the 128 bits of Wide: a subnormal would ask for 1074.
    if (shift >= 100) return 0;  // below 2^-27 of a unit of the last place: rounds to 0
    // For 0.125 with 2 decimals, n is 100 * 2^52 and shift is 55: quotient 12, remainder exactly
    // half, and 12 is even, so the text is 0.12.
    const Wide quotient = n >> shift;
    const Wide remainder = n - (quotient << shift);
    const Wide half = static_cast<Wide>(1) << (shift - 1);
    const bool up = remainder > half || (remainder == half && (quotient & 1) != 0);
    return static_cast<std::uint64_t>(quotient) + (up ? 1 : 0);
}

}  // namespace

std::size_t fixed_point_text(double value, int decimals, char* out)
{
    const double magnitude = std::fabs(value);
    // Negated so that NaN, which fails every comparison, goes to to_chars too.
    if (!(magnitude < kFixedPointLargest) || decimals < 0 || decimals > kFixedPointMostDecimals) {
        return static_cast<std::size_t>(std::to_chars(out, out + 400, value, std::chars_format::fixed, decimals).ptr - out);
    }
    // value = m * 2^exponent exactly.
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const int biased = static_cast<int>(bits >> 52);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074;
    if (biased != 0) {
        m |= std::uint64_t{1} << 52;
        exponent = biased - 1075;
    }
    const std::uint64_t scaled = scaled_and_rounded(m, exponent, decimals);
    const std::uint64_t unit = kPowersOfTen[decimals];
    const std::uint64_t whole = scaled / unit;
    std::uint64_t fraction = scaled % unit;

    std::size_t n = 0;
    if (std::signbit(value)) out[n++] = '-';
    char digits[24];
    std::size_t count = 0;
    std::uint64_t w = whole;
    do {
        digits[count++] = static_cast<char>('0' + w % 10);
        w /= 10;
    } while (w != 0);
    while (count > 0) out[n++] = digits[--count];
    if (decimals > 0) {
        out[n++] = '.';
        // Filled from the right, so leading zeros stay: a fraction of 5 with 2 decimals gives 05.
        for (int d = decimals - 1; d >= 0; --d) {
            out[n + static_cast<std::size_t>(d)] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        n += static_cast<std::size_t>(decimals);
    }
    return n;
}

}  // namespace coastdrift
