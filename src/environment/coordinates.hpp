// Longitude and latitude of a position, from the input files' cell
// coordinates: bilinear between the cell centres, linear beyond the outer
// centres; and the position at a given longitude and latitude.
#pragma once

#include <optional>

#include "environment/grid.hpp"

namespace coastdrift {

struct LonLat {
    double lon = 0.0;
    double lat = 0.0;
};

inline LonLat lon_lat_at(const Grid& grid, double x_m, double y_m)
{
    const auto corner = [](double position, double size, int cells, int& low) {
        const double f = position / size - 0.5;  // in units of cells from the first centre
        low = static_cast<int>(f < 0.0 ? 0.0 : f);
        if (low > cells - 2) low = cells - 2;
        return f - low;
    };
    int i = 0;
    int j = 0;
    const double s = corner(x_m, grid.shape.dx_m, grid.shape.nx, i);
    const double t = corner(y_m, grid.shape.dy_m, grid.shape.ny, j);
    const auto at = [&](const CellField& field) {
        const double south = field(i + 1, j + 1) * (1.0 - s) + field(i + 2, j + 1) * s;
        const double north = field(i + 1, j + 2) * (1.0 - s) + field(i + 2, j + 2) * s;
        return south * (1.0 - t) + north * t;
    };
    return {at(grid.ALON), at(grid.ALAT)};
}

// A position in metres from the grid's lower-left corner.
struct Position {
    double x_m = 0.0;
    double y_m = 0.0;
};

// Why no position was found for a longitude and latitude.
enum class LonLatMiss {
    none,                    // a position was found
    not_finite,              // the longitude or latitude is NaN or infinite
    degenerate_coordinates,  // the cell coordinates span no area (all zero, say: a grid without coordinates)
    outside_grid,            // no position of the grid has this longitude and latitude
};

struct PositionLookup {
    std::optional<Position> position;    // empty when none was found
    LonLatMiss miss = LonLatMiss::none;  // why it is empty
};

// How far beyond a patch's edge, in cells, a solution still counts as inside
// it: 1e-9 cells, 1.4 um along x and 1.8 um along y. A longitude and latitude
// cannot place a position more finely than this anyway (one unit in the last
// place of a latitude near 40 degrees is about 1e-9 m, and the interpolation
// rounds). A solution up to this far outside the grid's edge is put on the edge.
inline constexpr double kPatchTolerance_cells = 1.0e-9;

// Accuracy of the inverse, measured over 1,000,000 random positions across the
// whole grid, a fifth of them in each band beyond the outer centres, the
// largest error seen:
//   sample gulf (data/): lon/lat -> position -> lon/lat 3.6e-14 degrees,
//                        position -> lon/lat -> position 3.7e-9 m;
//   a rotated, sheared and curved field: 2.8e-14 degrees, 3.6e-9 m.
// That is a few units in the last place of the longitude and latitude. The
// bounds below, which the tests hold it to, leave a wide margin for cells
// more distorted than these (where the coordinates fold, a position is not
// unique and only the longitude and latitude bound holds).
inline constexpr double kLonLatAccuracy_deg = 1.0e-12;
inline constexpr double kPositionAccuracy_m = 1.0e-6;

// The position (x, y) whose lon_lat_at is (lon, lat), within the accuracy
// above. The grid is the closed rectangle 0 <= x <= nx * dx,
// 0 <= y <= ny * dy (the far edges included, although cell_index counts
// them outside). It is searched patch by patch: each quadrilateral between
// four neighbouring cell centres, the outer ones widened by the bands of
// linear extension out to the grid's edges. In each patch the bilinear
// interpolation is inverted by Newton's method from the patch's centre, and
// where that does not end inside the patch, exactly (the quadratic the
// bilinear equations reduce to, its roots refined by Newton steps). The first
// patch, row by row from the south-west, that holds a solution gives the
// position (one within kPatchTolerance_cells of its edge only when no patch
// holds it strictly); where the coordinates fold over themselves and two
// positions share one longitude and latitude, that is the one returned. A
// patch whose four centres lie on one line spans no area and is not searched;
// when no patch spans any, the coordinates are degenerate. A look-up takes up
// to some 30 us in an optimised build (all 2745 patches of the text files' grid, when none holds it).
PositionLookup locate_lon_lat(const Grid& grid, double lon, double lat);

// The same, the position alone: nullopt outside the grid, for a non-finite
// longitude or latitude, and on degenerate coordinates.
std::optional<Position> position_at_lon_lat(const Grid& grid, double lon, double lat);

}  // namespace coastdrift
