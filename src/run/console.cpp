#include "run/console.hpp"

#include <istream>
#include <ostream>

#include <unistd.h>

#include <cstring>

#include "common/failure.hpp"
#include "common/file_handle.hpp"
#include "text/free_format.hpp"

namespace coastdrift {

ConsoleBuffer::ConsoleBuffer(int fd) : fd_(fd), line_by_line_(::isatty(fd) == 1)
{
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool ConsoleBuffer::write_out()
{
    const std::size_t used = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (used == 0 || error_ != 0) return error_ == 0;
    error_ = write_all(fd_, buffer_.data(), used);
    return error_ == 0;
}

ConsoleBuffer::int_type ConsoleBuffer::overflow(int_type c)
{
    if (!write_out()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int ConsoleBuffer::sync() { return write_out() ? 0 : -1; }

std::string console_failure(const std::ostream& out)
{
    const auto* console = dynamic_cast<const ConsoleBuffer*>(out.rdbuf());
    std::string message = "cannot write to the console output";
    if (console != nullptr && console->error() != 0) message += std::string(": ") + std::strerror(console->error());
    return message;
}

void write_console_line(std::ostream& out, const TextLine& line) { write_console_message(out, line.view()); }

void write_console_message(std::ostream& out, std::string_view line)
{
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.put('\n');
    const auto* console = dynamic_cast<const ConsoleBuffer*>(out.rdbuf());
    if (console == nullptr || console->line_by_line()) out.flush();
    if (!out) throw Failure(FailureKind::output, console_failure(out));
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
