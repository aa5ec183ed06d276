// The console: lines out, the operator's answers in.
#pragma once

#include <iosfwd>
#include <string>

#include "output/text_layout.hpp"

namespace coastdrift {

void write_console_line(std::ostream& out, const TextLine& line);
// A free-format line holding one text item.
void write_console_text(std::ostream& out, std::string_view text);

struct Answer {
    enum class Kind { value, empty, end_of_input };
    Kind kind = Kind::end_of_input;
    std::string value;  // the first value of the line
};

// Reads the next answer: skips lines holding only blanks and tabs, takes the
// first value of the line (up to a blank, tab, comma or slash) and discards
// the rest of the line. A line whose first value is empty (it starts with a
// comma or a slash) gives Kind::empty.
Answer read_answer(std::istream& in);

// Waits for the operator to end a line; false when the input has ended.
bool wait_for_line(std::istream& in);

}  // namespace coastdrift
