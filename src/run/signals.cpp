#include "run/signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "output/output_set.hpp"
#include "run/console.hpp"

namespace coastdrift {
namespace {

void say(const char* text) { [[maybe_unused]] const ssize_t n = ::write(2, text, std::strlen(text)); }

// Parts of a line, written by one write where they fit in a line of
// kLineRoom, so that a line relayed among others (by mpirun) stays whole.
constexpr std::size_t kLineRoom = 4096;
void say_line(std::initializer_list<const char*> parts)
{
    char line[kLineRoom];
    std::size_t length = 0;
    for (const char* part : parts) {
        const std::size_t n = std::strlen(part);
        if (n > kLineRoom - length) {
            for (const char* each : parts) say(each);
            return;
        }
        std::memcpy(line + length, part, n);
        length += n;
    }
    [[maybe_unused]] const ssize_t n = ::write(2, line, length);
}

extern "C" void end_run_on_signal(int signal_number)
{
    const int saved_errno = errno;
    const char* what = signal_number == SIGINT    ? "interrupted (SIGINT)"
                       : signal_number == SIGTERM ? "terminated (SIGTERM)"
                                                  : "hung up (SIGHUP)";
    if (!settle_outputs_and_say(signal_number, what)) {
        // Raised again when the files are in place, or ending on another thread.
        errno = saved_errno;
        return;
    }
    // With the default action back, the signal, raised again, ends the
    // program once this handler returns.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
}

}  // namespace

bool settle_outputs_and_say(int signal_number, const char* what) noexcept
{
    const SignalOutcome outcome = settle_outputs_from_signal_handler(signal_number);
    if (outcome == SignalOutcome::deferred || outcome == SignalOutcome::already_ending) return false;
    const char* open = take_error_line_open() ? "\n" : "";
    switch (outcome) {
    case SignalOutcome::in_place: say_line({open, "coastdrift: ", what, ": the run had finished and its files are in place\n"}); break;
    case SignalOutcome::in_part: say_line({open, "coastdrift: ", what, ": ", outputs_report_for_signal_handler(), "\n"}); break;
    default:
        say_line({open, "coastdrift: ", what, ": the run's files were not written; those of an earlier run are untouched\n"});
        break;
    }
    return true;
}

void install_signal_handlers()
{
    struct sigaction action {};
    action.sa_handler = end_run_on_signal;
    // One handler at a time on a thread: the others wait until it is done.
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal_number);
    action.sa_flags = 0;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller ignores (nohup, a background job) stays ignored.
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) sigaction(signal_number, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace coastdrift
