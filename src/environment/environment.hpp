// The environment a particle step reads: the grid's final fields, frozen and
// arranged for sampling, and the land plane of the take-back.
#pragma once

#include <array>
#include <cstdint>

#include "environment/grid.hpp"

namespace coastdrift {

struct Sample {
    double depth_m = 0.0;            // D, from |H|, not negative
    double diffusivity_m2_s = 0.0;   // K, from KH
    double u_m_s = 0.0;              // current along x, from U
    double v_m_s = 0.0;              // current along y, from V
};

// Stored depth at or below which a cell stops horizontal movement: 1.1 m in
// single precision.
inline constexpr double kLandDepth_m = static_cast<double>(1.1f);

// Centre coordinate of column or row n along an axis of the given cell size,
// rounded to single precision as the weighting uses it.
inline double cell_centre(double cell_size_m, int n)
{
    return static_cast<double>(static_cast<float>(cell_size_m * (static_cast<double>(n) - 0.5)));
}

// Built once, after the diffusivity, from the grid it copies. Every plane has
// a ring of cells outside the grid (index 0 and nx + 1, ny + 1), which count
// as land.
struct Environment {
    static constexpr int kColumns = kNx + 2;  // 64: a row of a block and one cell more fit
    static constexpr int kRows = kNy + 2;
    static constexpr int kCells = kColumns * kRows;

    // The numerators' factors, one plane each, in the order of the sums:
    // FSM, FSM * |H|, FSM * KH, FSM * U, FSM * V. A row's cells are adjacent.
    static constexpr int kFactors = 5;
    alignas(32) std::array<std::array<double, kCells>, kFactors> factor{};
    std::array<Sample, kCells> own{};       // |H|, KH, U, V of each cell
    // 1 where a step is taken back: outside, or H <= 1.1 m; 4 bytes more, so
    // that a 32-bit load at any cell stays inside the plane.
    std::array<std::uint8_t, kCells + 4> land{};
    alignas(32) std::array<double, kColumns> xc{};  // cell centres, single-precision values
    std::array<double, kRows> yc{};

    // For each cell of the grid, the factors of its whole 3 x 3 block in one
    // record, so that a particle's sampling reads one record: factor q of
    // block cell (row r, column c), rows j-1..j+1 and columns i-1..i+1, at
    // q * 9 + r * 3 + c. Cells outside the grid take part with factors of
    // +0.0, which leave every sum unchanged.
    static constexpr int kRecord = 48;  // 45 factors, padded to whole cache lines
    alignas(64) std::array<std::array<double, kRecord>, kCells> block{};

    // The diffusivity at the cell centres for the well-mixed walk, in which
    // a land cell takes the mean of its sea neighbours (repeatedly, inland)
    // so that the coast carries no gradient; the outer ring repeats the edge.
    std::array<double, kCells> kh_smooth{};

    // Cell (i, j) with i in 0..nx+1 and j in 0..ny+1.
    static constexpr std::size_t index(int i, int j) { return static_cast<std::size_t>(i + j * kColumns); }
};

// Fills env from the grid's final fields (depth rule and diffusivity applied).
void build_environment(const Grid& grid, Environment& env);

// The diffusivity and its gradient at a position: the bilinear interpolation
// of kh_smooth between cell centres, one smooth field for both.
struct Diffusion {
    double k_m2_s = 0.0;
    double dk_dx = 0.0;  // m/s
    double dk_dy = 0.0;
};
Diffusion smooth_diffusion(const Environment& env, double x_m, double y_m);

}  // namespace coastdrift
