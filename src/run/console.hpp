// The console: lines out, the operator's answers in.
#pragma once

#include <array>
#include <iosfwd>
#include <streambuf>
#include <string>

#include "output/text_layout.hpp"

namespace coastdrift {

// Standard output as the program writes it: straight to a file descriptor,
// every partial write continued from where it stopped. A write that fails
// makes the stream fail and keeps the system's reason. On a terminal every
// line goes out at once; to a file or a pipe, a buffer at a time.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(int fd);
    ConsoleBuffer(const ConsoleBuffer&) = delete;
    ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;
    ~ConsoleBuffer() override { sync(); }

    int error() const { return error_; }  // errno of the write that failed, 0 if none
    bool line_by_line() const { return line_by_line_; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool write_out();
    int fd_;
    bool line_by_line_;
    int error_ = 0;
    std::array<char, 4096> buffer_{};
};

// Writes one line and its line break (sent on at once on a terminal); a
// console that cannot be written ends the run there (Failure, output).
void write_console_line(std::ostream& out, const TextLine& line);
// A free-format line holding one text item.
void write_console_text(std::ostream& out, std::string_view text);
// A line of any length (it may carry paths and values the user gave), as it is.
void write_console_message(std::ostream& out, std::string_view text);

// The message for a console that cannot be written.
std::string console_failure(const std::ostream& out);

// Standard error holds a line not yet ended (the progress bar): a message
// written there ends it first, so that it starts a line of its own. The flag
// is a lock-free atomic, so a signal handler may read it.
void set_error_line_open(bool open) noexcept;
// True, once, when the line was open; it is then taken as ended.
bool take_error_line_open() noexcept;

// The progress of a run on a terminal, on one line redrawn in place: the share
// done, the simulated time, the particle steps per second and the time left.
// The line ends with the run, or before any message.
class ProgressBar {
public:
    ProgressBar(std::ostream& err, int steps, double dt_s);
    // After step n, having taken particle_steps in all.
    void update(int n, long long particle_steps);

private:
    std::ostream& err_;
    int steps_;
    double dt_s_;
    double started_s_;
    double drawn_s_ = -1.0;
    int drawn_percent_ = -1;
};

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
