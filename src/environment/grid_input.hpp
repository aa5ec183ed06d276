// Reading the grid from its two input files in a run directory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "environment/grid.hpp"

namespace coastdrift {

inline constexpr const char* kDepthFileName = "Bathymetry.dat";
inline constexpr const char* kCurrentFileName = "Horizontal_fields_25.dat";
inline constexpr int kDepthUnit = 1;
inline constexpr int kCurrentUnit = 2;

// Largest current component the model computes with (m/s); beyond it the
// deformation and the displacement would overflow.
inline constexpr double kLargestCurrent_m_s = 1.0e100;

// Largest input file read: far beyond the 2852 records of a grid file.
inline constexpr std::size_t kLargestInputFile_bytes = std::size_t{64} << 20;

// What reading found that is not an error: cells no record names, cells named
// twice. The caller shows each warning.
struct GridReport {
    std::vector<std::string> warnings;
};

// Depth rule: a depth above 2 m is sea and deepened to at least 15 m; 2 m or
// less is land and keeps its depth.
// A netCDF sea gives its own minimum depth.
inline constexpr double kTextMinimumDepth_m = 15.0;
void apply_depth_rule(Grid& grid, int i, int j, double min_depth_m = kTextMinimumDepth_m);
// The rule for every cell of the grid.
void apply_depth_rule_everywhere(Grid& grid);

// Reads "Bathymetry.dat" and "Horizontal_fields_25.dat" from run_dir into a
// grid that holds 0.0 everywhere, then applies the depth rule to every cell.
// A missing file is created empty (never through a link). Throws Failure
// (input) when a file cannot be opened or a record cannot be read.
// DepthRule::keep leaves H as the depth file gives it and FSM untouched: for
// coastdrift-convert, which hands the depths on for the run to apply the rule.
enum class MissingInput { create, refuse };
enum class DepthRule { apply, keep };
GridReport read_grid_files(Grid& grid, const std::filesystem::path& run_dir, MissingInput missing = MissingInput::create,
                           DepthRule rule = DepthRule::apply);

// The same from the two files' contents.
GridReport read_grid(Grid& grid, std::string depth_text, std::string current_text, DepthRule rule = DepthRule::apply);

// Reads only "Bathymetry.dat" from run_dir and applies the depth rule; for
// tools that need depth and mask but not the current. A missing file is an
// open error here, not created.
void read_depth_file(Grid& grid, const std::filesystem::path& run_dir);

}  // namespace coastdrift
