// coastdrift: particle drift in a coastal sea. The program takes no arguments;
// it reads its two input files from the working directory, asks its questions
// on the console and writes five trajectory files.
#include <iostream>

#include "run/driver.hpp"

int main()
{
    return coastdrift::run_model(std::cin, std::cout, std::cerr, ".");
}
