/*
 * Lays two wind frames out on planes with a ring of cells around the grid, then interpolates them
 * at a position. build_wind stores the earlier frame and its change to the later one; wind_at
 * blends the four surrounding values in space, each already moved in time by weight w, which
 * wind_weight derives from the frames' times.
 */
#include "environment/wind.hpp"

namespace coastdrift {

void build_wind(const GridShape& shape, const std::vector<double>& u0, const std::vector<double>& v0,
                const std::vector<double>& u1, const std::vector<double>& v1, double t0_s, double t1_s, WindField& wind)
{
    wind.shape = shape;
    wind.columns = shape.nx + 2;
    wind.t0_s = t0_s;
    wind.t1_s = t1_s;
    const std::size_t cells = static_cast<std::size_t>(wind.columns) * static_cast<std::size_t>(shape.ny + 2);
    wind.u.assign(cells, 0.0);
    wind.v.assign(cells, 0.0);
    wind.u_change.assign(cells, 0.0);
    wind.v_change.assign(cells, 0.0);
    for (int j = 0; j <= shape.ny + 1; ++j) {
        for (int i = 0; i <= shape.nx + 1; ++i) {
            // A ring cell takes the nearest grid cell: i = 0 reads column 1 and i = nx + 1 reads
            // column nx, so the wind does not fade to zero at the edge.
            const int ci = i < 1 ? 1 : i > shape.nx ? shape.nx : i;
            const int cj = j < 1 ? 1 : j > shape.ny ? shape.ny : j;
            const std::size_t from = shape.index(ci, cj);
            const std::size_t to = wind.index(i, j);
            wind.u[to] = u0[from];
            wind.v[to] = v0[from];
            wind.u_change[to] = u1[from] - u0[from];
            wind.v_change[to] = v1[from] - v0[from];
        }
    }
}

// w = 0 gives the earlier frame and w = 1 the later one.
Wind wind_at(const WindField& wind, double x_m, double y_m, double w)
{
    int i = 0;
    int j = 0;
    const double s = ring_corner(x_m, wind.shape.dx_m, wind.shape.nx, i);
    const double t = ring_corner(y_m, wind.shape.dy_m, wind.shape.ny, j);
    const auto at = [&](const std::vector<double>& value, const std::vector<double>& change) {
        const auto v = [&](int a, int b) {
            const std::size_t c = wind.index(a, b);
            return value[c] + w * change[c];
        };
        return (v(i, j) * (1.0 - s) + v(i + 1, j) * s) * (1.0 - t) + (v(i, j + 1) * (1.0 - s) + v(i + 1, j + 1) * s) * t;
    };
    return {at(wind.u, wind.u_change), at(wind.v, wind.v_change)};
}

}  // namespace coastdrift
