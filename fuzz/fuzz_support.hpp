// What every fuzz target checks: a finding aborts with its reason.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace coastdrift::fuzzing {

[[noreturn]] inline void finding(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what)
{
    if (!holds) finding(what);
}

inline void require_finite(double value, const char* what) { require(std::isfinite(value), what); }

}  // namespace coastdrift::fuzzing
