// How the program meets signals: SIGINT, SIGTERM and SIGHUP remove the
// unfinished files of the run, say so and end the program by the same signal
// (so that a shell loop of runs stops at the first Ctrl-C); SIGPIPE is
// ignored, so that a closed pipe is a write error like any other.
#pragma once

namespace coastdrift {

void install_signal_handlers();

}  // namespace coastdrift
