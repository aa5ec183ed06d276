#include "environment/sampling.hpp"

#include <cmath>

namespace coastdrift {
namespace {

Sample own_cell(const Grid& grid, int i, int j)
{
    return {std::abs(grid.H(i, j)), grid.KH(i, j), grid.U(i, j), grid.V(i, j)};
}

}  // namespace

Sample sample_neighbourhood(const Grid& grid, double x_m, double y_m, int i, int j)
{
    double ex2[3];  // squared x distances of columns i-1, i, i+1
    for (int c = 0; c < 3; ++c) {
        const double ex = cell_centre(grid.dx, i - 1 + c) - x_m;
        ex2[c] = ex * ex;
    }
    const double ey_own = cell_centre(grid.dy, j) - y_m;
    if (std::sqrt(ex2[1] + ey_own * ey_own) <= kSnapDistance_m) return own_cell(grid, i, j);

    // Sums in block order: rows upward, columns left to right. Land cells and
    // cells outside the grid add exactly nothing, so they are skipped.
    double weights = 0.0;
    double depth = 0.0;
    double diffusivity = 0.0;
    double u = 0.0;
    double v = 0.0;
    const int first_row = j == 1 ? 1 : j - 1;
    for (int m = first_row; m <= j + 1; ++m) {
        if (m < 1 || m > kNy) continue;
        const double ey = cell_centre(grid.dy, m) - y_m;
        const double ey2 = ey * ey;
        for (int c = 0; c < 3; ++c) {
            const int n = i - 1 + c;
            if (n < 1 || n > kNx) continue;
            const std::size_t cell = CellField::index(n, m);
            const double fsm = grid.FSM.values[cell];
            if (fsm == 0.0) continue;
            const double d = std::sqrt(ex2[c] + ey2);
            weights += fsm / d;
            depth += (fsm * std::abs(grid.H.values[cell])) / d;
            diffusivity += (fsm * grid.KH.values[cell]) / d;
            u += (fsm * grid.U.values[cell]) / d;
            v += (fsm * grid.V.values[cell]) / d;
        }
    }
    if (weights == 0.0) return own_cell(grid, i, j);
    return {depth / weights, diffusivity / weights, u / weights, v / weights};
}

}  // namespace coastdrift
