// Reading the grid from its two input files in a run directory.
#pragma once

#include <filesystem>

#include "environment/grid.hpp"

namespace coastdrift {

inline constexpr const char* kDepthFileName = "Bathymetry.dat";
inline constexpr const char* kCurrentFileName = "Horizontal_fields_25.dat";
inline constexpr int kDepthUnit = 1;
inline constexpr int kCurrentUnit = 2;

// Largest current component the model computes with (m/s); beyond it the
// deformation and the displacement would overflow.
inline constexpr double kLargestCurrent_m_s = 1.0e100;

// Depth rule: a depth above 2 m is sea and deepened to at least 15 m; 2 m or
// less is land and keeps its depth.
void apply_depth_rule(Grid& grid, int i, int j);

// Reads "Bathymetry.dat" and "Horizontal_fields_25.dat" from run_dir into a
// grid that holds 0.0 everywhere and applies the depth rule. A missing file is
// created empty. Throws Failure (input) when a file cannot be opened or a
// record cannot be read.
void read_grid_files(Grid& grid, const std::filesystem::path& run_dir);

// Reads only "Bathymetry.dat" from run_dir, applying the depth rule to each
// record's own cell; for tools that need depth and mask but not the current.
// A missing file is an open error here, not created.
void read_depth_file(Grid& grid, const std::filesystem::path& run_dir);

}  // namespace coastdrift
