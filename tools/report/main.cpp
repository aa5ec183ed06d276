// coastdrift-report [RUN_DIR] [-o FILE]: one self-contained HTML page
// describing a finished coastdrift run (see report/report_program.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "report/report_program.hpp"

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return coastdrift::report::report_main(arguments, std::cout, std::cerr);
}
