// The model grid: 62 x 46 cells, 1-based (i, j), i varying fastest in storage.
// Positions are metres from the grid's lower-left corner.
#pragma once

#include <array>
#include <cstddef>

namespace coastdrift {

inline constexpr int kNx = 62;
inline constexpr int kNy = 46;
inline constexpr int kCellCount = kNx * kNy;  // 2852 records per input file
inline constexpr double kCellSizeX_m = 1358.0;
inline constexpr double kCellSizeY_m = 1779.0;

// One value per cell, addressed with 1-based (i, j).
struct CellField {
    std::array<double, kCellCount> values{};

    static constexpr std::size_t index(int i, int j) { return static_cast<std::size_t>((i - 1) + (j - 1) * kNx); }
    double& operator()(int i, int j) { return values[index(i, j)]; }
    double operator()(int i, int j) const { return values[index(i, j)]; }
};

inline constexpr bool inside_grid(int i, int j) { return i >= 1 && i <= kNx && j >= 1 && j <= kNy; }

// The cell index along an axis holding position_m: trunc(position / size) + 1.
// Positions outside the grid give an index outside 1..cells: 0 for a negative
// position (or NaN), cells + 1 beyond the far edge; -0.0 is the grid's edge.
inline int cell_index(double position_m, double cell_size_m, int cells)
{
    if (!(position_m >= 0.0)) return 0;
    const double q = position_m / cell_size_m;
    if (!(q < static_cast<double>(cells))) return cells + 1;
    return static_cast<int>(q) + 1;
}

struct Grid {
    CellField ALON;  // longitude, stored only
    CellField ALAT;  // latitude, stored only
    CellField H;     // depth in metres, positive downward
    CellField FSM;   // land/sea mask: 1.0 sea, 0.0 land
    CellField U;     // current along x (increasing i), m/s
    CellField V;     // current along y (increasing j), m/s
    CellField KH;    // horizontal diffusivity, m^2/s
};

}  // namespace coastdrift
