// The kinds of failure that end a run, as values. Every layer may throw a
// Failure; only the driver turns its kind into the program's exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace coastdrift {

enum class FailureKind {
    input,     // an input file cannot be opened or read
    usage,     // an answer, option or scenario file cannot be used
    output,    // an output cannot be created or written
    internal,  // a programming error the program caught itself
};

struct Failure : std::runtime_error {
    Failure(FailureKind failure_kind, const std::string& message) : std::runtime_error(message), kind(failure_kind) {}
    FailureKind kind;
};

}  // namespace coastdrift
