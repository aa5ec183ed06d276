// The character layout of every line the program writes: free-format console
// lines and four fixed column layouts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace coastdrift {

// One line of text without its terminator. Every line the program writes is
// shorter than 80 characters; the capacity leaves room and is never exceeded
// silently (append stops at the capacity).
struct TextLine {
    static constexpr std::size_t kCapacity = 128;
    std::array<char, kCapacity> chars{};
    std::size_t size = 0;

    std::string_view view() const { return {chars.data(), size}; }
    void append(std::string_view text);
    void append(char c, std::size_t count);
};

struct Item {
    enum class Kind { text, number, integer };
    Kind kind;
    std::string_view text{};
    double number = 0.0;
    std::int32_t integer = 0;

    Item(const char* t) : kind(Kind::text), text(t) {}
    Item(std::string_view t) : kind(Kind::text), text(t) {}
    Item(double v) : kind(Kind::number), number(v) {}
    Item(std::int32_t v) : kind(Kind::integer), integer(v) {}
};

enum class FixedLayout {
    trajectory_data,  // F8.6, 4 x (blank, F12.6), blank, I5: 66 characters
    settling,         // A30, blank, F10.3, blank, A5: 47 characters
    particle_number,  // A14, blank, I10: 25 characters
    column_header,    // A7, 5 x (blank, A4): 32 characters
};

// Free-format line of text and number items. A text item is preceded by one
// blank when it comes first or after a number; a number is a 24-column field.
TextLine format_free_line(std::initializer_list<Item> items);

// Fixed-format line: one item per data field of the layout, in order.
TextLine format_fixed_line(FixedLayout layout, std::initializer_list<Item> items);

// Single fields, as the layouts use them.
void append_text_field(TextLine& line, std::string_view text, int width);
void append_integer_field(TextLine& line, std::int32_t value, int width);
void append_fixed_field(TextLine& line, double value, int width, int decimals);
void append_number_field(TextLine& line, double value);  // the 24-column free-format number

}  // namespace coastdrift
