// coastdrift-convert DIR [-o FILE]: the gulf of a run directory's two text
// files, Bathymetry.dat and Horizontal_fields_25.dat, as a CF netCDF ocean
// file that coastdrift --ocean reads, so that the same gulf from either gives
// the same run.
//
// The file: dimensions y (46) and x (62), no time (the current is steady);
// x(x) and y(y) the cell centres in metres from the grid's lower-left corner;
// lon(y, x) and lat(y, x) the cells' positions as the text gives them;
// depth(y, x), u(y, x) and v(y, x) as the files give them, in double
// precision so that every value is the text reader's to the bit. The depth is
// the file's, before the run's depth rule, which the run applies to it as it
// does to the text; land has a current too (no value is a fill): land is
// where the depth is 2 m or less.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

#include "environment/grid.hpp"

namespace coastdrift::convert {

// The global attribute that tells the run where a particle may leave.
inline constexpr const char* kOpenSidesAttribute = "coastdrift_open_sides";
// The text grid's one open side.
inline constexpr const char* kTextGridOpenSides = "south";
// The file written when -o names none, in the run directory.
inline constexpr const char* kDefaultOceanFileName = "ocean.nc";

// What the file says of itself, as global attributes.
struct OceanFileText {
    std::string title;
    std::string source;   // the program and its version
    std::string history;  // the command line
};

// Writes the file of the grid, as it is held (read with DepthRule::keep), to
// output: netCDF-4, whole or not at all (a temporary beside it, renamed into
// place when complete), never through a link; label names it in messages.
// Throws Failure (output; usage for a name the netCDF library would misread,
// where it cannot be avoided).
void write_ocean_file(const Grid& grid, const std::filesystem::path& output, const std::string& label,
                      const OceanFileText& text);

// "coastdrift-convert 1.1.0 (commit abc1234)".
std::string convert_version_text();

// The whole program: argv as main has it, messages to out and err. Returns
// the exit status: 0 written, 1 an input could not be read, 2 unusable
// arguments, 3 the file could not be written, 4 out of memory or an internal
// error.
int convert_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace coastdrift::convert
