// The program's exit statuses, chosen here from the kind of failure and
// nowhere else. The README repeats this table.
#pragma once

#include "common/failure.hpp"

namespace coastdrift {

inline constexpr int kExitComplete = 0;  // a complete run
inline constexpr int kExitInput = 1;     // an input file could not be opened or read
inline constexpr int kExitUsage = 2;     // an answer, option or scenario file could not be used
inline constexpr int kExitOutput = 3;    // an output could not be created or written
inline constexpr int kExitInternal = 4;  // out of memory or an internal error

constexpr int exit_status(FailureKind kind)
{
    switch (kind) {
    case FailureKind::input: return kExitInput;
    case FailureKind::usage: return kExitUsage;
    case FailureKind::output: return kExitOutput;
    case FailureKind::internal: return kExitInternal;
    }
    return kExitInternal;
}

}  // namespace coastdrift
