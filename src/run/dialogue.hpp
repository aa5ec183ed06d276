// The operator dialogue that fixes a run's parameters.
#pragma once

#include <iosfwd>

#include "run/parameters.hpp"

namespace coastdrift {

// Asks the questions on the console and returns the answers. Throws Failure
// (usage) when an answer cannot be read (a syntax error or the end of the
// input).
RunParameters ask_run_parameters(std::istream& in, std::ostream& out);

}  // namespace coastdrift
