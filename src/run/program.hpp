// The program's entry: without arguments the dialogue run, with any the run
// the command line and its scenario file describe.
#pragma once

#include <iosfwd>

#include "run/scenario.hpp"

namespace coastdrift {

// Returns the exit status.
int run_program(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

// A run from a scenario (command-line mode), in scenario.dir.
int run_scenario(const Scenario& scenario, std::ostream& out, std::ostream& err);

}  // namespace coastdrift
