#include "output/fixed_point.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace coastdrift {
namespace {

std::string fast(double value, int decimals)
{
    char buffer[400];
    return {buffer, fixed_point_text(value, decimals, buffer)};
}

std::string reference(double value, int decimals)
{
    char buffer[400];
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr};
}

TEST(FixedPointText, ExactCasesAsToCharsWritesThem)
{
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0.0078125, 6, "0.007812"},     // a tie (1/128): to the even digit
        {0.0234375, 6, "0.023438"},     // a tie (3/128): up to the even digit
        {-0.0078125, 6, "-0.007812"},
        {0.0625, 3, "0.062"},           // 1/16 at three decimals: a tie
        {0.1875, 3, "0.188"},
        {0.9999995, 6, "1.000000"},     // a carry into the whole part
        {99999.99999951, 6, "100000.000000"},
        {-0.0, 6, "-0.000000"},         // the sign stays on a zero
        {-0.0000001, 6, "-0.000000"},
        {0.0, 3, "0.000"},
        {5e-324, 6, "0.000000"},        // the smallest subnormal
        {84196.0, 6, "84196.000000"},
        {20.0 / 86400.0, 6, "0.000231"},
        {0.0005, 3, "0.001"},           // 0.0005 is a little above the tie in binary
        {0.0004, 3, "0.000"},
        {999999999999.9999, 6, "999999999999.999878"},
        {1e12, 6, "1000000000000.000000"},  // at the limit: to_chars writes it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fast(c.value, c.decimals), c.text) << c.value;
        EXPECT_EQ(fast(c.value, c.decimals), reference(c.value, c.decimals)) << c.value;
    }
}

TEST(FixedPointText, AgreesWithToCharsOnManyValues)
{
    std::mt19937_64 random(20261220);
    std::vector<double> values;
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int n = 0; n < 200000; ++n) {
        const double scale = std::pow(10.0, static_cast<int>(random() % 26) - 13);
        values.push_back(uniform(random) * scale);
    }
    // Every tie at six and three decimals in a range, and their neighbours.
    for (std::int64_t k = -4000; k <= 4000; ++k) {
        for (const double tie : {std::ldexp(static_cast<double>(2 * k + 1), -7), std::ldexp(static_cast<double>(2 * k + 1), -4)}) {
            values.push_back(tie);
            values.push_back(std::nextafter(tie, 1e300));
            values.push_back(std::nextafter(tie, -1e300));
        }
    }
    // Carries: just below a whole number of units of the last place.
    for (int e = -6; e <= 11; ++e) {
        const double p = std::pow(10.0, e);
        for (const double v : {p - 5e-7, p - 4.9999e-7, p - 5e-4, 9.9999999 * p}) values.push_back(v);
    }
    // Random bit patterns below the limit, subnormals included.
    for (int n = 0; n < 100000; ++n) {
        const double v = std::bit_cast<double>(random() & 0x7fffffffffffffffULL);
        if (std::fabs(v) < kFixedPointLargest) values.push_back(random() % 2 ? v : -v);
    }
    for (const double v : values) {
        for (const int decimals : {0, 3, 6}) {
            ASSERT_EQ(fast(v, decimals), reference(v, decimals)) << std::hexfloat << v << " at " << decimals;
        }
    }
}

}  // namespace
}  // namespace coastdrift
