#include "run/console.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <istream>
#include <ostream>

#include <unistd.h>

#include <cstring>

#include "common/failure.hpp"
#include "common/file_handle.hpp"
#include "text/free_format.hpp"

namespace coastdrift {
namespace {

std::atomic<bool> g_error_line_open{false};
static_assert(std::atomic<bool>::is_always_lock_free);

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "1:02:03" or "2:03".
std::string clock_text(double seconds)
{
    const auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    }
    return text;
}

}  // namespace

void set_error_line_open(bool open) noexcept { g_error_line_open.store(open); }
bool take_error_line_open() noexcept { return g_error_line_open.exchange(false); }

ProgressBar::ProgressBar(std::ostream& err, int steps, double dt_s)
    : err_(err), steps_(steps), dt_s_(dt_s), started_s_(wall_seconds())
{
}

void ProgressBar::update(int n, long long particle_steps)
{
    const int percent = static_cast<int>(100LL * n / steps_);
    const double now = wall_seconds();
    // Redrawn at each percent and at most a few times a second between.
    if (n != steps_ && percent == drawn_percent_ && now - drawn_s_ < 0.25) return;
    drawn_percent_ = percent;
    drawn_s_ = now;
    const double elapsed = now - started_s_;
    const int filled = percent / 5;
    char text[160];
    std::snprintf(text, sizeof text, "\r[%s%s] %3d%%  day %.2f of %.2f", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(20 - filled), ' ').c_str(), percent, n * dt_s_ / 86400.0,
                  steps_ * dt_s_ / 86400.0);
    std::string line = text;
    if (elapsed > 0.0 && n > 0) {
        std::snprintf(text, sizeof text, "  %.3g M particle steps/s", static_cast<double>(particle_steps) / elapsed / 1e6);
        line += text;
        line += n == steps_ ? "  took " + clock_text(elapsed) : "  " + clock_text(elapsed * (steps_ - n) / n) + " left";
    }
    line += "   ";  // over the end of a longer line before
    err_ << line;
    if (n == steps_) {
        err_ << '\n';
        set_error_line_open(false);
    } else {
        set_error_line_open(true);
    }
    err_.flush();
}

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
