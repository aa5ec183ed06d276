#include "run/signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "output/output_set.hpp"
#include "run/console.hpp"

namespace coastdrift {
namespace {

void say(const char* text) { [[maybe_unused]] const ssize_t n = ::write(2, text, std::strlen(text)); }

extern "C" void end_run_on_signal(int signal_number)
{
    remove_pending_outputs_from_signal_handler();
    if (take_error_line_open()) say("\n");
    say(signal_number == SIGINT    ? "coastdrift: interrupted (SIGINT)"
        : signal_number == SIGTERM ? "coastdrift: terminated (SIGTERM)"
                                   : "coastdrift: hung up (SIGHUP)");
    say(": the run's files were not written; those of an earlier run are untouched\n");
    // The handler was reset to the default action on entry: the signal, raised
    // again, ends the program once this handler returns.
    ::raise(signal_number);
}

}  // namespace

void install_signal_handlers()
{
    struct sigaction action {};
    action.sa_handler = end_run_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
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
