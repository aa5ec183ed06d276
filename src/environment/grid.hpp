// The model grid: nx x ny cells of dx x dy metres, 1-based (i, j), i varying
// fastest in storage. Positions are metres from the grid's lower-left corner.
// The text files always give the 62 x 46 gulf; a netCDF sea gives its own.
#pragma once

#include <cstddef>
#include <vector>

namespace coastdrift {

// The text files' grid.
inline constexpr int kNx = 62;
inline constexpr int kNy = 46;
inline constexpr int kCellCount = kNx * kNy;  // 2852 records per input file
inline constexpr double kCellSizeX_m = 1358.0;
inline constexpr double kCellSizeY_m = 1779.0;

// A grid's size, the one place every part of the model takes it from.
struct GridShape {
    int nx = kNx;
    int ny = kNy;
    double dx_m = kCellSizeX_m;
    double dy_m = kCellSizeY_m;

    std::size_t cells() const { return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny); }
    bool inside(int i, int j) const { return i >= 1 && i <= nx && j >= 1 && j <= ny; }
    // Cell (i, j) in a field's storage.
    std::size_t index(int i, int j) const
    {
        return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nx);
    }
    bool operator==(const GridShape&) const = default;
};

inline constexpr GridShape kTextGridShape{};

// The sides of the grid where a particle may leave: the text files' gulf is
// open to the south only.
struct OpenSides {
    bool south = true;
    bool north = false;
    bool west = false;
    bool east = false;
    bool operator==(const OpenSides&) const = default;
};

// One value per cell, addressed with 1-based (i, j).
struct CellField {
    int nx = kNx;
    std::vector<double> values = std::vector<double>(static_cast<std::size_t>(kCellCount), 0.0);

    CellField() = default;
    explicit CellField(const GridShape& shape) : nx(shape.nx), values(shape.cells(), 0.0) {}

    std::size_t index(int i, int j) const
    {
        return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nx);
    }
    double& operator()(int i, int j) { return values[index(i, j)]; }
    double operator()(int i, int j) const { return values[index(i, j)]; }
    void fill(double value) { values.assign(values.size(), value); }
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

// For bilinear interpolation between cell centres over planes with a ring of
// cells outside the grid: the column (or row) low of the centre at or before
// position, counted from the ring's (0), and the fraction of a cell beyond it;
// positions beyond the ring's centres are taken at them.
inline double ring_corner(double position_m, double cell_size_m, int cells, int& low)
{
    double f = position_m / cell_size_m + 0.5;
    if (!(f >= 0.0)) f = 0.0;
    if (!(f <= cells + 1.0)) f = cells + 1.0;
    low = static_cast<int>(f);
    if (low > cells) low = cells;
    return f - low;
}

struct Grid {
    GridShape shape;
    OpenSides open;
    CellField ALON;  // longitude, stored only
    CellField ALAT;  // latitude, stored only
    CellField H;     // depth in metres, positive downward
    CellField FSM;   // land/sea mask: 1.0 sea, 0.0 land
    CellField U;     // current along x (increasing i), m/s
    CellField V;     // current along y (increasing j), m/s
    CellField KH;    // horizontal diffusivity, m^2/s

    Grid() = default;  // the text files' grid
    explicit Grid(const GridShape& s)
        : shape(s), ALON(s), ALAT(s), H(s), FSM(s), U(s), V(s), KH(s)
    {
    }
    bool inside(int i, int j) const { return shape.inside(i, j); }
    std::size_t index(int i, int j) const { return shape.index(i, j); }
};

}  // namespace coastdrift
