/*
 * Pins text columns and whole lines character by character, by appending to a TextLine and
 * comparing its view with a literal. The first tests take fixed-point, integer, text and number
 * fields alone; the later ones check how fields and blanks are joined into lines. The width
 * functions turn a run's length or a grid's extent into the column widths that the trajectory line
 * accepts. A numeric value too wide for its column becomes asterisks and the line goes on, whereas
 * a line beyond its capacity or a negative length is an internal failure.
 */
#include "output/text_layout.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

namespace coastdrift {
namespace {

// Renders one field into a line of its own. The text is copied out because the line ends with the
// function.
std::string fixed(double value, int width, int decimals)
{
    TextLine line;
    append_fixed_field(line, value, width, decimals);
    return std::string(line.view());
}

std::string number(double value)
{
    TextLine line;
    append_number_field(line, value);
    return std::string(line.view());
}

TEST(FixedPointField, RoundsExactlyAndFillsOverflowWithAsterisks)
{
    struct Case {
        double value;
        int width;
        int decimals;
        const char* text;
    };
    // The width counts sign and point. Eight characters with six decimals leave one before the
    // point, so 10.0, which needs nine, turns into asterisks. The two exact ties work as a pair:
    // 0.125 must go down to 0.12 and 0.375 up to 0.38, so neither rounding half up nor rounding
    // half down passes.
    const Case cases[] = {
        {20.0 / 86400.0, 8, 6, "0.000231"},
        {432000.0 / 86400.0, 8, 6, "5.000000"},
        {10.0, 8, 6, "********"},
        {-0.5, 8, 6, "-.500000"},  // the zero before the point gives way
        {-1.5, 8, 6, "********"},
        {84196.0, 12, 6, "84196.000000"},
        {100000.0, 12, 6, "************"},
        {-0.5, 12, 6, "   -0.500000"},
        {-12345.6, 12, 6, "************"},
        {-9999.9999996, 12, 6, "************"},  // rounds to -10000.000000
        {-9999.9999994, 12, 6, "-9999.999999"},
        {31913.0, 12, 6, "31913.000000"},
        {0.0004, 10, 3, "     0.000"},
        {0.0006, 10, 3, "     0.001"},
        {0.0005, 10, 3, "     0.001"},   // 0.0005 is a little above one half of 0.001
        {0.0025, 10, 3, "     0.003"},   // 0.0025 is a little above too
        {0.125, 10, 2, "      0.12"},    // exact tie: to even
        {0.375, 10, 2, "      0.38"},
        {0.0, 10, 3, "     0.000"},
        {0.0, 12, 6, "    0.000000"},
        {-0.0000001, 12, 6, "   -0.000000"},  // a negative value keeps its sign
        {1e300, 12, 6, "************"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fixed(c.value, c.width, c.decimals), c.text) << c.value << " in " << c.width << "." << c.decimals;
    }
}

TEST(IntegerAndTextFields, RightAlignOrCut)
{
    const auto integer = [](std::int32_t v, int w) {
        TextLine line;
        append_integer_field(line, v, w);
        return std::string(line.view());
    };
    const auto text = [](const char* t, int w) {
        TextLine line;
        append_text_field(line, t, w);
        return std::string(line.view());
    };
    EXPECT_EQ(integer(0, 5), "    0");
    EXPECT_EQ(integer(3, 5), "    3");
    EXPECT_EQ(integer(500, 10), "       500");
    EXPECT_EQ(integer(-42, 5), "  -42");
    // A number that does not fit fills the whole field with asterisks instead of losing digits.
    // The sign takes a place: -1234 just fits five characters, -12345 needs six.
    EXPECT_EQ(integer(123456, 5), "*****");
    EXPECT_EQ(integer(-1234, 5), "-1234");
    EXPECT_EQ(integer(-12345, 5), "*****");
    EXPECT_EQ(text("ip", 4), "  ip");
    EXPECT_EQ(text("Particle No:", 14), "  Particle No:");
    EXPECT_EQ(text("m/s", 5), "  m/s");
    EXPECT_EQ(text("Stokes settling velocity, ws=", 30), " Stokes settling velocity, ws=");
    // Text is treated differently from numbers: one that is too long keeps its first characters.
    EXPECT_EQ(text("time[d]", 4), "time");
}

TEST(NumberField, FixedFormWithFifteenDigitsOrExponentForm)
{
    struct Case {
        double value;
        const char* text;
    };
    // Values that reach 0.1 after rounding to 15 digits, and stay below 1e15, take the fixed form,
    // and the rest the exponent form. The cases sit close to both limits: 8600 s is 0.0995 days
    // and gets an exponent, 8700 s is 0.1007 days and does not. The exponent form shows 16 digits,
    // one more than the fixed form.
    const Case cases[] = {
        {1.0, "   1.00000000000000     "},
        {100.0 / 86400.0, "  1.157407407407407E-003"},
        {8600.0 / 86400.0, "  9.953703703703703E-002"},
        {8700.0 / 86400.0, "  0.100694444444444     "},
        {86400.0 / 86400.0, "   1.00000000000000     "},
        {90000.0 / 86400.0, "   1.04166666666667     "},
        {5.0, "   5.00000000000000     "},
        {0.1, "  0.100000000000000     "},
        {0.09999999999999999, "  0.100000000000000     "},  // 0.1 once rounded to 15 digits
        {123456789012345.0, "   123456789012345.     "},  // no digits after the point
        {1e15, "  1.000000000000000E+015"},
        {2.5e-300, "  2.500000000000000E-300"},
        {1e100, "  1.000000000000000E+100"},
    };
    for (const Case& c : cases) {
        const std::string got = number(c.value);
        EXPECT_EQ(got, c.text) << c.value;
        // Both forms fill the same 24 characters: the fixed form ends in five blanks where the
        // other has its exponent, such as E-003.
        EXPECT_EQ(got.size(), 24u) << c.value;
    }
}

TEST(FreeFormatLine, BlanksGoBeforeTextsThatStartOrFollowANumber)
{
    EXPECT_EQ(text_line("Select the location of the particle source").view(),
              " Select the location of the particle source");
    EXPECT_EQ(number_line(1.0).view(), "   1.00000000000000     ");
    EXPECT_EQ(progress_line(100.0 / 86400.0).view(), " time=  1.157407407407407E-003 days");
    // Six blanks stand before "days": five end the number field and one is put before a text that
    // follows a number.
    EXPECT_EQ(progress_line(8700.0 / 86400.0).view(), " time=  0.100694444444444      days");
    EXPECT_EQ(progress_line(86400.0 / 86400.0).view(), " time=   1.00000000000000      days");
    EXPECT_EQ(progress_line(90000.0 / 86400.0).view(), " time=   1.04166666666667      days");
    // Two texts in a row are joined without a blank; the one in front belongs to the start of the
    // line.
    EXPECT_EQ(FreeLine().text("ab").text("cd").line().view(), " abcd");
    EXPECT_EQ(FreeLine().number(2.0).text("x").number(3.0).line().view(),
              "   2.00000000000000      x   3.00000000000000     ");
    // Blanks inside the text are kept, so the two in front become three.
    EXPECT_EQ(text_line("  keep  ").view(), "   keep  ");
}

TEST(FixedFormatLine, TheFourLayouts)
{
    const TextLine data = trajectory_data_line(20.0 / 86400.0, 31913.0, 70270.5, -0.02, 1.0, 0);
    // The 66 characters are 8 for the time, four columns of 12 and one of 5 for the last integer,
    // with a blank before each of these five.
    EXPECT_EQ(data.view(), "0.000231 31913.000000 70270.500000    -0.020000     1.000000     0");
    EXPECT_EQ(data.size, 66u);
    const TextLine wide = trajectory_data_line(10.0, 100000.0, -12345.6, 0.0, 1e5, 3);
    // Overflow in one column does not shift the next. Time 10.0 needs 9 of 8 characters, and
    // 100000.0, -12345.6 and 1e5 need 13 of 12.
    EXPECT_EQ(wide.view(), "******** ************ ************     0.000000 ************     3");

    EXPECT_EQ(settling_line(0.001).view(), " Stokes settling velocity, ws=      0.001   m/s");
    // 47 is the text in 30, the value in 10 and the unit in 5, with two blanks between them.
    EXPECT_EQ(settling_line(0.001).size, 47u);
    EXPECT_EQ(particle_number_line(20).view(), "  Particle No:         20");
    EXPECT_EQ(column_header_line().view(), "time[d] x[m] y[m] z[m] mass   ip");
}

TEST(TrajectoryTimeColumn, AsWideAsTheRunsLengthNeedsAndNeverNarrowerThanTheDialogues)
{
    // The width is the digits before the point plus seven for the point and six decimals: 3650
    // days give 4 + 7 = 11. A run that ends within a second of the next power of ten already gets
    // the wider column, so a time rounded up to 10.000000 still fits.
    const std::pair<double, int> cases[] = {
        {5.0, 8},                           // the dialogue's run
        {0.25, 8},
        {9.99, 8},
        {10.0 - 1.5 / 86400.0, 8},          // more than a second short of 10 days
        {10.0 - 0.5 / 86400.0, 9},          // within a second of it: the clock's rounding
        {10.0, 9},
        {99.0, 9},
        {100.0, 10},
        {999.5, 10},
        {1000.0, 11},
        {3650.0, 11},
    };
    for (const auto& [days, width] : cases) EXPECT_EQ(trajectory_time_width(days), width) << days;
    // A negative length has no width and is refused as an internal failure with this message.
    EXPECT_EQ(testing::failure_of(FailureKind::internal, [] { trajectory_time_width(-1.0); }),
              "no time column for a run of -1.000000 days");
}

TEST(FixedFormatLine, TheTrajectoryLineWidensByItsTimeColumnOnly)
{
    const std::string rest = " 31913.000000 70270.500000    -0.020000     1.000000     0";
    const struct {
        double time_d;
        int width;
        const char* time;
    } cases[] = {
        {20.0 / 86400.0, 8, "0.000231"},
        {10.0, 8, "********"},  // what the fixed layout cannot hold
        {10.0, 9, "10.000000"},
        {20.0 / 86400.0, 9, " 0.000231"},
        {3650.0, 11, "3650.000000"},
        {10000.0, 11, "***********"},
    };
    for (const auto& c : cases) {
        const TextLine line = trajectory_data_line(c.time_d, 31913.0, 70270.5, -0.02, 1.0, 0, c.width);
        EXPECT_EQ(line.view(), c.time + rest) << c.time_d << " in " << c.width;
        // 58 is the fixed layout's 66 less its time column of 8, so the length grows with that
        // column alone.
        EXPECT_EQ(line.size, 58u + static_cast<std::size_t>(c.width));
    }
}

TEST(FixedFormatLine, ThePositionColumnsHoldEveryPositionOfTheGridAndTenKilometresMore)
{
    // The extent plus 10 km with six decimals: 12 characters up to 99999.999999.
    const struct {
        double extent_m;
        int width;
    } cases[] = {
        {0.0, 12},
        {62 * 1358.0, 12},  // the text files' grid
        {89999.999999, 12},
        {90000.0, 13},
        {989999.999999, 13},
        {990000.0, 14},
    };
    // The tables sit on both sides of a change in digits. 62 cells of 1358 m are 84196 m, or 94196
    // m with the margin: five digits and seven more characters make 12. 990000 m becomes 1000000
    // m, seven digits, so 14.
    for (const auto& [extent, width] : cases) EXPECT_EQ(trajectory_position_width(extent), width) << extent;
    EXPECT_EQ(testing::failure_of(FailureKind::internal, [] { trajectory_position_width(-1.0); }),
              "no position column for a grid of -1.000000 m");
}

TEST(FixedFormatLine, TheTrajectoryLineWidensItsPositionColumnsOnly)
{
    const struct {
        double x_m;
        int width;
        const char* line;
    } cases[] = {
        // 150 km does not fit 12 characters: asterisks, as the fixed layout writes.
        {31913.0, 12, "0.000231 31913.000000 ************    -0.020000     1.000000     0"},
        {31913.0, 13, "0.000231  31913.000000 150000.500000    -0.020000     1.000000     0"},
        {145000.25, 13, "0.000231 145000.250000 150000.500000    -0.020000     1.000000     0"},
    };
    for (const auto& c : cases) {
        // The time width of 8 is spelled out because the position width comes after it in the
        // argument list. One width serves x and y together: at 13, x = 31913 gains a leading blank
        // although it would fit 12, while z and mass stay as they were.
        const TextLine line = trajectory_data_line(20.0 / 86400.0, c.x_m, 150000.5, -0.02, 1.0, 0, 8, c.width);
        EXPECT_EQ(line.view(), c.line) << c.x_m << " in " << c.width;
    }
}

TEST(TextLine, ALineBeyondItsCapacityIsAnInternalErrorNotATruncation)
{
    // The blank that text_line puts in front counts towards the capacity: 127 letters make exactly
    // 128 characters, and one more letter makes the 129 of the message.
    const std::string fits(TextLine::kCapacity - 1, 'a');
    EXPECT_EQ(text_line(fits).size, TextLine::kCapacity);
    EXPECT_EQ(testing::failure_of(FailureKind::internal, [&] { text_line(fits + "a"); }),
              "a line of 129 characters exceeds the text line capacity of 128");
}

}  // namespace
}  // namespace coastdrift
