// Depth, diffusivity and current at a particle position, by inverse-distance
// weighting over the sea cells around the particle's cell.
#pragma once

#include "environment/grid.hpp"

namespace coastdrift {

struct Sample {
    double depth_m = 0.0;            // D, from |H|, not negative
    double diffusivity_m2_s = 0.0;   // K, from KH
    double u_m_s = 0.0;              // current along x, from U
    double v_m_s = 0.0;              // current along y, from V
};

// Snap radius: 0.01 m held in single precision.
inline constexpr double kSnapDistance_m = static_cast<double>(0.01f);

// Centre coordinate of column or row n along an axis of the given cell size,
// rounded to single precision as the weighting uses it.
inline double cell_centre(double cell_size_m, int n)
{
    return static_cast<double>(static_cast<float>(cell_size_m * (static_cast<double>(n) - 0.5)));
}

// Samples the grid at (x_m, y_m), which lies in cell (i, j) of the grid.
// The block is columns i-1..i+1 and rows j-1..j+1 (rows 1 and 2 when j = 1);
// cells outside the grid count as land. Within 0.01 m of the own cell's
// centre, and when the block holds no sea cell, the own cell's values are
// returned unweighted.
Sample sample_neighbourhood(const Grid& grid, double x_m, double y_m, int i, int j);

}  // namespace coastdrift
