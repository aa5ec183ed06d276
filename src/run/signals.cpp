#include "run/signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output/output_set.hpp"
#include "run/console.hpp"

namespace coastdrift {
namespace {

void say(const char* text) { [[maybe_unused]] const ssize_t n = ::write(2, text, std::strlen(text)); }

extern "C" void end_run_on_signal(int signal_number)
{
    const int saved_errno = errno;
    const SignalOutcome outcome = settle_outputs_from_signal_handler(signal_number);
    if (outcome == SignalOutcome::deferred || outcome == SignalOutcome::already_ending) {
        // Raised again when the files are in place, or ending on another thread.
        errno = saved_errno;
        return;
    }
    if (take_error_line_open()) say("\n");
    say(signal_number == SIGINT    ? "coastdrift: interrupted (SIGINT)"
        : signal_number == SIGTERM ? "coastdrift: terminated (SIGTERM)"
                                   : "coastdrift: hung up (SIGHUP)");
    switch (outcome) {
    case SignalOutcome::in_place: say(": the run had finished and its files are in place\n"); break;
    case SignalOutcome::in_part:
        say(": ");
        say(outputs_report_for_signal_handler());
        say("\n");
        break;
    default: say(": the run's files were not written; those of an earlier run are untouched\n"); break;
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
