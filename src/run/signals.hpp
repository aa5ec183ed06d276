// How the program meets signals: SIGINT, SIGTERM and SIGHUP remove the
// unfinished files of the run, say so and end the program by the same signal
// (so that a shell loop of runs stops at the first Ctrl-C). One that comes
// while the run's files are being renamed into place waits until they all
// are, and then ends the program the same way, saying that they are in
// place. A signal ignored when the program starts (nohup, a background job of
// a script) stays ignored. SIGPIPE is ignored, so that a closed pipe is a
// write error like any other.
#pragma once

namespace coastdrift {

void install_signal_handlers();

// For a handler that ends the run at once (on a signal, or on a failure of
// MPI itself): settles the run's outputs as for signal_number and says
// "coastdrift: WHAT: " and what became of the run's files on standard error.
// False, having done nothing more, when the files are being renamed (the
// signal is raised again once they are) or another thread is ending the
// program. Only async-signal-safe calls.
bool settle_outputs_and_say(int signal_number, const char* what) noexcept;

}  // namespace coastdrift
