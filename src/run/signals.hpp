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

}  // namespace coastdrift
