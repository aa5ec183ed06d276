// A failure that ends the run: the message for the console and the exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace coastdrift {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitInputFile = 1;     // a grid input file cannot be opened or read
inline constexpr int kExitConsoleInput = 2;  // an answer cannot be read (syntax error, end of input)
inline constexpr int kExitOutput = 3;        // a trajectory file or the console cannot be written

struct RunError : std::runtime_error {
    RunError(int exit_status, const std::string& message) : std::runtime_error(message), status(exit_status) {}
    int status;
};

}  // namespace coastdrift
