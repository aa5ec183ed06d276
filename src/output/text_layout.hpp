// The character layout of every line the program writes: free-format console
// lines and four fixed column layouts, each line its own typed function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace coastdrift {

// One line of text without its terminator, in a fixed buffer. Every line the
// program writes is shorter than 80 characters; a line that would not fit is
// a programming error (Failure, internal), never truncated. Text that carries
// user input (paths, messages) does not go through TextLine.
struct TextLine {
    static constexpr std::size_t kCapacity = 128;
    std::array<char, kCapacity> chars{};
    std::size_t size = 0;

    std::string_view view() const { return {chars.data(), size}; }
    void append(std::string_view text);
    void append(char c, std::size_t count);
};

// Single fields, as the layouts use them.
// Text field: right-aligned in width columns, cut to its first width characters.
void append_text_field(TextLine& line, std::string_view text, int width);
// Integer field: right-aligned, width asterisks when it does not fit.
void append_integer_field(TextLine& line, std::int32_t value, int width);
// Fixed point w.d, ties to even, width asterisks when it does not fit.
void append_fixed_field(TextLine& line, double value, int width, int decimals);
// The 24-column number of a free-format line.
void append_number_field(TextLine& line, double value);

// A free-format line, item by item: a text is preceded by one blank when it
// comes first or after a number; a number is its 24-column field.
class FreeLine {
public:
    FreeLine& text(std::string_view item);
    FreeLine& number(double item);
    const TextLine& line() const { return line_; }

private:
    TextLine line_;
    bool after_number_ = true;  // the first text item gets its blank too
};

// The narrowest time column of the trajectory files (below), and the
// narrowest x and y columns.
inline constexpr int kTrajectoryTimeWidth = 8;
inline constexpr int kTrajectoryPositionWidth = 12;

// The lines of the program.
TextLine text_line(std::string_view text);  // a console line of one text
TextLine number_line(double value);         // a console line of one number
TextLine progress_line(double time_d);      // " time=", time, "days"
TextLine settling_line(double ws_m_s);      // A30, blank, F10.3, blank, A5: 47 characters
TextLine particle_number_line(std::int32_t particle);  // A14, blank, I10: 25 characters
TextLine column_header_line();                          // A7, 5 x (blank, A4): 32 characters
// Fw.6, 4 x (blank, F12.6), blank, I5: 66 characters with the time's
// F8.6, one more for each character the time column takes beyond 8.
// The x and y columns are F12.6 too, wider on a grid whose positions need it.
TextLine trajectory_data_line(double time_d, double x_m, double y_m, double z_m, double mass, std::int32_t status,
                              int time_width = kTrajectoryTimeWidth, int position_width = kTrajectoryPositionWidth);

// The time column of the trajectory files for a run of run_length_d days:
// 8 characters, which hold every time of a run shorter than 10 days (the
// dialogue's five among them); for a longer run as many as its length in
// days takes with six decimals (9 from 10 days, 10 from 100, 11 from 1000,
// each from a second before), so that no time of the run shows as asterisks.
int trajectory_time_width(double run_length_d);

// The x and y columns for a grid whose longer side is extent_m: 12
// characters, which hold every position of a grid up to 90 km (the text
// files' 84 km among them); for a larger one as many as its extent and 10
// km beyond it take with six decimals, so that no position, nor a step past
// the far edge, shows as asterisks.
int trajectory_position_width(double extent_m);

}  // namespace coastdrift
