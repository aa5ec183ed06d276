// coastdrift: particle drift in a coastal sea. The program takes no arguments;
// it reads its two input files from the working directory, asks its questions
// on the console and writes five trajectory files.
#include <iostream>

#include "run/console.hpp"
#include "run/driver.hpp"
#include "run/signals.hpp"

int main()
{
    coastdrift::install_signal_handlers();
    coastdrift::ConsoleBuffer standard_output(1);
    std::ostream out(&standard_output);
    return coastdrift::run_model(std::cin, out, std::cerr, ".");
}
