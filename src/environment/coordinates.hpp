// Longitude and latitude of a position, from the input files' cell
// coordinates: bilinear between the cell centres, linear beyond the outer
// centres.
#pragma once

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
    const double s = corner(x_m, kCellSizeX_m, kNx, i);
    const double t = corner(y_m, kCellSizeY_m, kNy, j);
    const auto at = [&](const CellField& field) {
        const double south = field(i + 1, j + 1) * (1.0 - s) + field(i + 2, j + 1) * s;
        const double north = field(i + 1, j + 2) * (1.0 - s) + field(i + 2, j + 2) * s;
        return south * (1.0 - t) + north * t;
    };
    return {at(grid.ALON), at(grid.ALAT)};
}

}  // namespace coastdrift
