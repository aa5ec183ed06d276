// coastdrift: particle drift in a coastal sea. Without arguments it reads its
// two input files from the working directory, asks its questions on the
// console and writes five trajectory files; with arguments it takes the run
// from the command line and a scenario file.
#include <iostream>

#include "run/console.hpp"
#include "run/program.hpp"
#include "run/signals.hpp"

int main(int argc, char** argv)
{
    coastdrift::install_signal_handlers();
    coastdrift::ConsoleBuffer standard_output(1);
    std::ostream out(&standard_output);
    return coastdrift::run_program(argc, argv, std::cin, out, std::cerr);
}
