#include "output/text_layout.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace coastdrift {

void TextLine::append(std::string_view text)
{
    const std::size_t n = std::min(text.size(), kCapacity - size);
    std::memcpy(chars.data() + size, text.data(), n);
    size += n;
}

void TextLine::append(char c, std::size_t count)
{
    const std::size_t n = std::min(count, kCapacity - size);
    std::memset(chars.data() + size, c, n);
    size += n;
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
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    append_right_aligned(line, {buffer, static_cast<std::size_t>(result.ptr - buffer)}, static_cast<std::size_t>(width));
}

void append_fixed_field(TextLine& line, double value, int width, int decimals)
{
    const auto w = static_cast<std::size_t>(width);
    // Anything this large is too wide for every field; it never reaches to_chars.
    if (!(std::abs(value) < 1e30)) {
        line.append('*', w);
        return;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::size_t n = static_cast<std::size_t>(result.ptr - buffer);
    // A zero integer part is left out only when the field has no room for it.
    if (n > w) {
        const std::size_t zero = buffer[0] == '-' ? 1 : 0;
        if (n > zero + 1 && buffer[zero] == '0' && buffer[zero + 1] == '.') {
            std::memmove(buffer + zero, buffer + zero + 1, n - zero - 1);
            --n;
        }
    }
    append_right_aligned(line, {buffer, n}, w);
}

void append_number_field(TextLine& line, double value)
{
    char buffer[64];
    // Decimal exponent of the value rounded to 15 significant digits.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    const char* e = static_cast<const char*>(std::memchr(buffer, 'e', static_cast<std::size_t>(result.ptr - buffer)));
    int exponent = 0;
    if (e != nullptr) std::from_chars(e + (e[1] == '+' ? 2 : 1), result.ptr, exponent);

    if (value != 0.0 && std::isfinite(value) && exponent >= -1 && exponent <= 14) {
        // Fixed form: 15 significant digits, right-aligned in 19 columns, 5 blanks.
        const int before_point = exponent >= 0 ? exponent + 1 : 0;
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
    text[length++] = static_cast<char>('0' + magnitude / 100);
    text[length++] = static_cast<char>('0' + magnitude / 10 % 10);
    text[length++] = static_cast<char>('0' + magnitude % 10);
    append_right_aligned(line, {text, length}, 24);
}

TextLine format_free_line(std::initializer_list<Item> items)
{
    TextLine line;
    bool after_number = true;  // the first text item also gets its blank
    for (const Item& item : items) {
        switch (item.kind) {
        case Item::Kind::text:
            if (after_number) line.append(' ', 1);
            line.append(item.text);
            after_number = false;
            break;
        case Item::Kind::number:
            append_number_field(line, item.number);
            after_number = true;
            break;
        case Item::Kind::integer:
            append_number_field(line, static_cast<double>(item.integer));
            after_number = true;
            break;
        }
    }
    return line;
}

namespace {

struct Field {
    char kind;  // 'A' text, 'I' integer, 'F' fixed point, 'X' blank
    int width;
    int decimals;
};

struct LayoutFields {
    const Field* fields;
    std::size_t count;
};

constexpr Field kTrajectoryData[] = {{'F', 8, 6},  {'X', 1, 0}, {'F', 12, 6}, {'X', 1, 0}, {'F', 12, 6},
                                     {'X', 1, 0},  {'F', 12, 6}, {'X', 1, 0}, {'F', 12, 6}, {'X', 1, 0},
                                     {'I', 5, 0}};
constexpr Field kSettling[] = {{'A', 30, 0}, {'X', 1, 0}, {'F', 10, 3}, {'X', 1, 0}, {'A', 5, 0}};
constexpr Field kParticleNumber[] = {{'A', 14, 0}, {'X', 1, 0}, {'I', 10, 0}};
constexpr Field kColumnHeader[] = {{'A', 7, 0}, {'X', 1, 0}, {'A', 4, 0}, {'X', 1, 0}, {'A', 4, 0}, {'X', 1, 0},
                                   {'A', 4, 0}, {'X', 1, 0}, {'A', 4, 0}, {'X', 1, 0}, {'A', 4, 0}};

LayoutFields fields_of(FixedLayout layout)
{
    switch (layout) {
    case FixedLayout::trajectory_data: return {kTrajectoryData, std::size(kTrajectoryData)};
    case FixedLayout::settling: return {kSettling, std::size(kSettling)};
    case FixedLayout::particle_number: return {kParticleNumber, std::size(kParticleNumber)};
    case FixedLayout::column_header: return {kColumnHeader, std::size(kColumnHeader)};
    }
    return {nullptr, 0};
}

[[noreturn]] void wrong_items() { throw std::logic_error("fixed-format line: items do not match the layout's fields"); }

}  // namespace

TextLine format_fixed_line(FixedLayout layout, std::initializer_list<Item> items)
{
    const LayoutFields layout_fields = fields_of(layout);
    TextLine line;
    const Item* item = items.begin();
    for (std::size_t f = 0; f < layout_fields.count; ++f) {
        const Field& field = layout_fields.fields[f];
        if (field.kind == 'X') {
            line.append(' ', 1);
            continue;
        }
        if (item == items.end()) wrong_items();
        switch (field.kind) {
        case 'A':
            if (item->kind != Item::Kind::text) wrong_items();
            append_text_field(line, item->text, field.width);
            break;
        case 'I':
            if (item->kind != Item::Kind::integer) wrong_items();
            append_integer_field(line, item->integer, field.width);
            break;
        default:
            if (item->kind != Item::Kind::number) wrong_items();
            append_fixed_field(line, item->number, field.width, field.decimals);
            break;
        }
        ++item;
    }
    if (item != items.end()) wrong_items();
    return line;
}

}  // namespace coastdrift
