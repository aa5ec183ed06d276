/*
 * Builds lines of text in a fixed buffer, field by field, without locale or streams. The field
 * functions turn a value into characters in a local buffer, then pad it or replace it with
 * asterisks, and end in TextLine::append, which checks the room before it copies. The line
 * functions at the end string fields together into the layouts, FreeLine doing so for console
 * lines. The two width functions are called before a trajectory file is written, and their results
 * are handed to trajectory_data_line for its records.
 */
#include "output/text_layout.hpp"

#include <string>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/constants.hpp"
#include "common/failure.hpp"
#include "output/fixed_point.hpp"

namespace coastdrift {

namespace {

// Subtracting from the capacity cannot wrap, because size never exceeds it, whereas size + more
// could. With 120 characters used, 8 more fit and 9 throw.
void check_room(std::size_t size, std::size_t more)
{
    if (more > TextLine::kCapacity - size) {
        throw Failure(FailureKind::internal, "a line of " + std::to_string(size + more) +
                                                 " characters exceeds the text line capacity of " +
                                                 std::to_string(TextLine::kCapacity));
    }
}

}  // namespace

void TextLine::append(std::string_view text)
{
    // Checked before the copy, so a refused append leaves the line as it was.
    check_room(size, text.size());
    std::memcpy(chars.data() + size, text.data(), text.size());
    size += text.size();
}

void TextLine::append(char c, std::size_t count)
{
    check_room(size, count);
    std::memset(chars.data() + size, c, count);
    size += count;
}

namespace {

void append_right_aligned(TextLine& line, std::string_view text, std::size_t width)
{
    if (text.size() > width) {
        line.append('*', width);
        return;
    }
    line.append(' ', width - text.size());
    line.append(text);
}

}  // namespace

// Text that is too long loses its end instead of becoming asterisks: "ip" in 4 columns gets two
// blanks before it, "x[m]" fills them exactly.
void append_text_field(TextLine& line, std::string_view text, int width)
{
    const auto w = static_cast<std::size_t>(width);
    if (text.size() >= w) {
        line.append(text.substr(0, w));
    } else {
        line.append(' ', w - text.size());
        line.append(text);
    }
}

void append_integer_field(TextLine& line, std::int32_t value, int width)
{
    // The longest 32-bit value, -2147483648, takes 11 characters, so the conversion cannot fail.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    append_right_aligned(line, {buffer, static_cast<std::size_t>(result.ptr - buffer)}, static_cast<std::size_t>(width));
}

void append_fixed_field(TextLine& line, double value, int width, int decimals)
{
    const auto w = static_cast<std::size_t>(width);
    // Anything this large is too wide for every field; it never reaches to_chars.
    if (!(std::abs(value) < 1e30)) {
        // The negated comparison also brings NaN here, as a plain >= would not.
        line.append('*', w);
        return;
    }
    char buffer[400];
    std::size_t n = fixed_point_text(value, decimals, buffer);
    // A zero integer part is left out only when the field has no room for it.
    if (n > w) {
        // Skips the sign to find the zero. In 4 columns with 2 decimals, -0.5 starts as "-0.50",
        // one too long, and becomes "-.50". This gains one column only; a number still too wide
        // turns into asterisks.
        const std::size_t zero = buffer[0] == '-' ? 1 : 0;
        if (n > zero + 1 && buffer[zero] == '0' && buffer[zero + 1] == '.') {
            std::memmove(buffer + zero, buffer + zero + 1, n - zero - 1);
            --n;
        }
    }
    append_right_aligned(line, {buffer, n}, w);
}

// Picks the form by the exponent after rounding, so that 0.9999999999999999 counts as 1 (exponent
// 0) and gets 14 decimals, not 15. Both forms fill 24 columns: 19 and 5 blanks, or 24
// right-aligned.
void append_number_field(TextLine& line, double value)
{
    char buffer[64];
    // Decimal exponent of the value rounded to 15 significant digits.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    const char* e = static_cast<const char*>(std::memchr(buffer, 'e', static_cast<std::size_t>(result.ptr - buffer)));
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a plus is stepped over.
    if (e != nullptr) std::from_chars(e + (e[1] == '+' ? 2 : 1), result.ptr, exponent);

    // Zero goes to the exponent form, as 0.000000000000000E+000.
    if (value != 0.0 && std::isfinite(value) && exponent >= -1 && exponent <= 14) {
        // Fixed form: 15 significant digits, right-aligned in 19 columns, 5 blanks.
        const int before_point = exponent >= 0 ? exponent + 1 : 0;
        // 123.456 has exponent 2, so 3 digits before the point and 12 after; 0.5 has none that
        // count before it and gets 15 after.
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 15 - before_point);
        if (before_point == 15) *result.ptr++ = '.';  // the point stays, with no digits after it
        append_right_aligned(line, {buffer, static_cast<std::size_t>(result.ptr - buffer)}, 19);
        line.append(' ', 5);
        return;
    }
    // Exponent form: 16 significant digits, "E", sign, three exponent digits.
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 15);
    const std::size_t n = static_cast<std::size_t>(result.ptr - buffer);
    const char* mark = static_cast<const char*>(std::memchr(buffer, 'e', n));
    if (mark == nullptr) {  // infinity or NaN: never written by the program
        append_right_aligned(line, {buffer, n}, 24);
        return;
    }
    int power = 0;
    std::from_chars(mark + (mark[1] == '+' ? 2 : 1), result.ptr, power);
    char text[40];
    std::size_t length = static_cast<std::size_t>(mark - buffer);
    std::memcpy(text, buffer, length);
    text[length++] = 'E';
    text[length++] = power < 0 ? '-' : '+';
    const int magnitude = power < 0 ? -power : power;
    // to_chars writes at least two exponent digits, the layout always three: e-07 becomes E-007. A
    // double's exponent never exceeds three digits.
    text[length++] = static_cast<char>('0' + magnitude / 100);
    text[length++] = static_cast<char>('0' + magnitude / 10 % 10);
    text[length++] = static_cast<char>('0' + magnitude % 10);
    append_right_aligned(line, {text, length}, 24);
}

FreeLine& FreeLine::text(std::string_view item)
{
    // Consecutive texts join without a blank between them.
    if (after_number_) line_.append(' ', 1);
    line_.append(item);
    after_number_ = false;
    return *this;
}

FreeLine& FreeLine::number(double item)
{
    append_number_field(line_, item);
    after_number_ = true;
    return *this;
}

// line() refers into the temporary FreeLine, so these functions must return a copy, not a
// reference.
TextLine text_line(std::string_view text) { return FreeLine().text(text).line(); }

TextLine number_line(double value) { return FreeLine().number(value).line(); }

TextLine progress_line(double time_d) { return FreeLine().text("time=").number(time_d).text("days").line(); }

TextLine settling_line(double ws_m_s)
{
    TextLine line;
    append_text_field(line, "Stokes settling velocity, ws=", 30);
    line.append(' ', 1);
    append_fixed_field(line, ws_m_s, 10, 3);
    line.append(' ', 1);
    append_text_field(line, "m/s", 5);
    return line;
}

TextLine particle_number_line(std::int32_t particle)
{
    TextLine line;
    append_text_field(line, "Particle No:", 14);
    line.append(' ', 1);
    append_integer_field(line, particle, 10);
    return line;
}

// The names are narrower than the data columns and do not stand above them; the widths here stay
// fixed whatever the run's length or grid.
TextLine column_header_line()
{
    TextLine line;
    append_text_field(line, "time[d]", 7);
    for (const char* name : {"x[m]", "y[m]", "z[m]", "mass", "ip"}) {
        line.append(' ', 1);
        append_text_field(line, name, 4);
    }
    return line;
}

TextLine trajectory_data_line(double time_d, double x_m, double y_m, double z_m, double mass, std::int32_t status,
                              int time_width, int position_width)
{
    TextLine line;
    append_fixed_field(line, time_d, time_width, 6);
    for (const double value : {x_m, y_m}) {
        line.append(' ', 1);
        append_fixed_field(line, value, position_width, 6);
    }
    // Depth and mass keep 12 columns on every grid, so a mass of 100000 already shows as
    // asterisks.
    for (const double value : {z_m, mass}) {
        line.append(' ', 1);
        append_fixed_field(line, value, 12, 6);
    }
    line.append(' ', 1);
    append_integer_field(line, status, 5);
    return line;
}

int trajectory_position_width(double extent_m)
{
    // The negated test refuses NaN too. With the limit on the run's length below, it keeps the
    // longest data line at 91 characters, within TextLine's capacity.
    if (!(extent_m >= 0.0 && extent_m < 1e12)) {
        throw Failure(FailureKind::internal, "no position column for a grid of " + std::to_string(extent_m) + " m");
    }
    char buffer[400];
    // An extent of 84000 m measures "94000.000000", 12 characters; 120000 m measures
    // "130000.000000" and widens the column to 13.
    const auto width = static_cast<int>(fixed_point_text(extent_m + 10000.0, 6, buffer));
    return width > kTrajectoryPositionWidth ? width : kTrajectoryPositionWidth;
}

int trajectory_time_width(double run_length_d)
{
    // Rounding to six decimals never makes a shorter time longer, so the
    // run's end is the widest time it writes; a second more stands for the
    // clock's rounding over many steps.
    if (!(run_length_d >= 0.0 && run_length_d < 1e9)) {
        throw Failure(FailureKind::internal, "no time column for a run of " + std::to_string(run_length_d) + " days");
    }
    char buffer[400];
    // A run of 9.99999 days is measured as 10.000002 and gets 9 columns.
    const auto width = static_cast<int>(fixed_point_text(run_length_d + 1.0 / kSecondsPerDay, 6, buffer));
    return width > kTrajectoryTimeWidth ? width : kTrajectoryTimeWidth;
}

}  // namespace coastdrift
