#include "run/console.hpp"

#include <istream>
#include <ostream>

#include "text/free_format.hpp"

namespace coastdrift {

void write_console_line(std::ostream& out, const TextLine& line)
{
    out.write(line.chars.data(), static_cast<std::streamsize>(line.size));
    out.put('\n');
}

void write_console_text(std::ostream& out, std::string_view text) { write_console_line(out, text_line(text)); }

Answer read_answer(std::istream& in)
{
    std::string line;
    while (std::getline(in, line)) {
        std::size_t k = 0;
        while (k < line.size() && (is_blank(line[k]) || line[k] == '\r')) ++k;
        if (k == line.size()) continue;  // nothing on this line: keep waiting
        std::size_t stop = k;
        while (stop < line.size() && !ends_value(line[stop])) ++stop;
        if (stop == k) return {Answer::Kind::empty, {}};
        return {Answer::Kind::value, line.substr(k, stop - k)};
    }
    return {Answer::Kind::end_of_input, {}};
}

bool wait_for_line(std::istream& in)
{
    std::string line;
    return static_cast<bool>(std::getline(in, line));
}

}  // namespace coastdrift
