// Depth, diffusivity and current at a particle position, by inverse-distance
// weighting over the sea cells around the particle's cell.
#pragma once

#include <array>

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

// The grid's fields arranged for sampling, with a ring of cells outside the
// grid (index 0 and nx + 1, ny + 1) that count as land. Build it once the
// fields are final (after the diffusivity); it copies them.
struct SamplingTable {
    static constexpr int kColumns = kNx + 2;  // 64: a row of a block and one cell more fit
    static constexpr int kRows = kNy + 2;

    // The numerators' factors, one plane each, in the order of the sums:
    // FSM, FSM * |H|, FSM * KH, FSM * U, FSM * V. A row's cells are adjacent.
    static constexpr int kFactors = 5;
    alignas(32) std::array<std::array<double, kColumns * kRows>, kFactors> factor{};
    std::array<Sample, kColumns * kRows> own{};  // |H|, KH, U, V of each cell
    alignas(32) std::array<double, kColumns> xc{};  // cell centres, single-precision values
    std::array<double, kRows> yc{};

    static constexpr int index(int i, int j) { return i + j * kColumns; }
};

void build_sampling_table(const Grid& grid, SamplingTable& table);

// Samples at (x_m, y_m), which lies in cell (i, j) of the grid. The block is
// columns i-1..i+1 and rows j-1..j+1 (rows 1 and 2 when j = 1); cells outside
// the grid count as land. Within 0.01 m of the own cell's centre, and when the
// block holds no sea cell, the own cell's values are returned unweighted.
Sample sample_neighbourhood(const SamplingTable& table, double x_m, double y_m, int i, int j);

}  // namespace coastdrift
