/*
 * Checks four parsers that turn text into numbers: parse_real and parse_single for floating point,
 * parse_truncated_whole for whole numbers that may be written with a fraction or an exponent, and
 * parse_whole for bare digits. Two of the tests walk a table of text, expected status and expected
 * value. They compare the value only when the status is ok, so the 0 in a refused row is a filler.
 * The other tests pin single properties: the sign of a zero left by underflow, rounding straight
 * from the text, and the forms parse_whole refuses.
 */
#include "text/free_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace coastdrift {
namespace {

struct RealCase {
    const char* text;
    ParseStatus status;
    double value;
};

TEST(ParseReal, AcceptsDecimalFormsAndRefusesTheRest)
{
    // D and d serve as exponent letters like E, so "1.5D1" is 15. The two extremes are treated
    // differently: 1e-400 is ok and gives 0, while 1e400 is out_of_range. An exponent letter needs
    // digits behind it, and trailing characters refuse the whole text instead of ending the number
    // early.
    const RealCase cases[] = {
        {"15", ParseStatus::ok, 15.0},
        {"15.0", ParseStatus::ok, 15.0},
        {"1.5E1", ParseStatus::ok, 15.0},
        {"1.5D1", ParseStatus::ok, 15.0},
        {"1.5d+1", ParseStatus::ok, 15.0},
        {"+0.0001", ParseStatus::ok, 0.0001},
        {"1e-4", ParseStatus::ok, 0.0001},
        {"1.0E-04", ParseStatus::ok, 0.0001},
        {"-3.5", ParseStatus::ok, -3.5},
        {".5", ParseStatus::ok, 0.5},
        {"5.", ParseStatus::ok, 5.0},
        {"1e-400", ParseStatus::ok, 0.0},
        {"1e400", ParseStatus::out_of_range, 0.0},
        {"", ParseStatus::syntax_error, 0.0},
        {".", ParseStatus::syntax_error, 0.0},
        {"abc", ParseStatus::syntax_error, 0.0},
        {"nan", ParseStatus::syntax_error, 0.0},
        {"inf", ParseStatus::syntax_error, 0.0},
        {"-infinity", ParseStatus::syntax_error, 0.0},
        {"3*1.0", ParseStatus::syntax_error, 0.0},
        {"1e", ParseStatus::syntax_error, 0.0},
        {"5d", ParseStatus::syntax_error, 0.0},
        {"1e+", ParseStatus::syntax_error, 0.0},
        {"e5", ParseStatus::syntax_error, 0.0},
        {"0x10", ParseStatus::syntax_error, 0.0},
        {"1.2.3", ParseStatus::syntax_error, 0.0},
        {"5abc", ParseStatus::syntax_error, 0.0},
    };
    for (const RealCase& c : cases) {
        const Parsed<double> parsed = parse_real(c.text);
        EXPECT_EQ(parsed.status, c.status) << '"' << c.text << '"';
        if (c.status == ParseStatus::ok) {
            EXPECT_EQ(parsed.value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(ParseReal, TooSmallToRepresentIsAZeroOfItsSign)
{
    const Parsed<double> negative = parse_real("-1e-400");
    ASSERT_TRUE(negative.ok());
    EXPECT_EQ(negative.value, 0.0);
    // -0.0 == 0.0 holds, so the comparison above cannot see the sign; signbit can.
    EXPECT_TRUE(std::signbit(negative.value));
    const Parsed<double> positive = parse_real("1e-400");
    ASSERT_TRUE(positive.ok());
    EXPECT_FALSE(std::signbit(positive.value));
    // 1e-50 fits a double but lies below the least positive float, about 1.4e-45, so this is an
    // underflow in single precision only.
    EXPECT_TRUE(std::signbit(parse_single("-1e-50").value));
}

TEST(ParseReal, RoundsToNearestFromTheText)
{
    EXPECT_EQ(std::bit_cast<std::uint64_t>(parse_real("0.1").value), std::bit_cast<std::uint64_t>(0.1));
    EXPECT_EQ(parse_single("0.1").value, 0.1f);
    EXPECT_EQ(parse_real("2.0000001").value, 2.0000001);
}

struct WholeCase {
    const char* text;
    ParseStatus status;
    std::int32_t value;
};

TEST(ParseTruncatedWhole, TruncatesTowardZeroFromTheDigits)
{
    // Truncation must work on the digits: 4.99999999999999999999 becomes 5.0 as a double, yet 4 is
    // expected. The exponent is applied before the cut, so 25e-1 is 2.5 and gives 2, and -0.0012e4
    // gives -12. A zero stays 0 under a huge exponent, where 1e20 is out_of_range.
    const WholeCase cases[] = {
        {"3", ParseStatus::ok, 3},
        {"2.9", ParseStatus::ok, 2},
        {"4.99", ParseStatus::ok, 4},
        {"500.9", ParseStatus::ok, 500},
        {"-1", ParseStatus::ok, -1},
        {"-2.7", ParseStatus::ok, -2},
        {"1.5e1", ParseStatus::ok, 15},
        {"1.5D1", ParseStatus::ok, 15},
        {"25e-1", ParseStatus::ok, 2},
        {"0.5", ParseStatus::ok, 0},
        {"4.99999999999999999999", ParseStatus::ok, 4},
        {"2147483647", ParseStatus::ok, 2147483647},
        {"-2147483648", ParseStatus::ok, -2147483647 - 1},
        {"2147483648", ParseStatus::out_of_range, 0},
        {"1e20", ParseStatus::out_of_range, 0},
        {"1e999999999999", ParseStatus::out_of_range, 0},
        {"1e-999999999999", ParseStatus::ok, 0},
        {"0e999999999999", ParseStatus::ok, 0},
        {"0.000e999999", ParseStatus::ok, 0},
        {"-0.0012e4", ParseStatus::ok, -12},
        {"00000000000000000012", ParseStatus::ok, 12},
        {"x", ParseStatus::syntax_error, 0},
        {"nan", ParseStatus::syntax_error, 0},
        {"1e", ParseStatus::syntax_error, 0},
        {"5d", ParseStatus::syntax_error, 0},
        {"1e+", ParseStatus::syntax_error, 0},
    };
    for (const WholeCase& c : cases) {
        const Parsed<std::int32_t> parsed = parse_truncated_whole(c.text);
        EXPECT_EQ(parsed.status, c.status) << '"' << c.text << '"';
        if (c.status == ParseStatus::ok) {
            EXPECT_EQ(parsed.value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(ParseWhole, TakesOnlyDigitsWithASign)
{
    EXPECT_EQ(parse_whole("62").value, 62);
    EXPECT_EQ(parse_whole("+7").value, 7);
    EXPECT_EQ(parse_whole("-4").value, -4);
    // The form counts here and not the value: 1.0 and 1e1 are whole numbers but hold more than a
    // sign and digits.
    EXPECT_EQ(parse_whole("1.0").status, ParseStatus::syntax_error);
    EXPECT_EQ(parse_whole("1e1").status, ParseStatus::syntax_error);
    EXPECT_EQ(parse_whole("-").status, ParseStatus::syntax_error);
    EXPECT_EQ(parse_whole("99999999999").status, ParseStatus::out_of_range);
}

}  // namespace
}  // namespace coastdrift
