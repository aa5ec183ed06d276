// coastdrift-convert DIR [-o FILE]: a run directory's text grid as a CF
// netCDF ocean file for coastdrift --ocean (see convert/convert_grid.hpp).
#include <iostream>

#include "convert/convert_grid.hpp"

int main(int argc, char** argv) { return coastdrift::convert::convert_main(argc, argv, std::cout, std::cerr); }
