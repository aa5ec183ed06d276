#include "environment/diffusivity.hpp"

#include <cmath>

#include "common/constants.hpp"

namespace coastdrift {

void compute_diffusivity(Grid& grid)
{
    const CellField& U = grid.U;
    const CellField& V = grid.V;
    const double dx = kCellSizeX_m;
    const double dy = kCellSizeY_m;

    // Interior: forward stretching differences and the centred shear.
    for (int i = 2; i <= kNx - 1; ++i) {
        for (int j = 2; j <= kNy - 1; ++j) {
            const double dudx = (U(i + 1, j) - U(i, j)) / dx;
            const double dvdy = (V(i, j + 1) - V(i, j)) / dy;
            const double shear = (0.25 * (((U(i, j + 1) + U(i + 1, j + 1)) - U(i, j - 1)) - U(i + 1, j - 1))) / dy +
                                 (0.25 * (((V(i + 1, j) + V(i + 1, j + 1)) - V(i - 1, j)) - V(i - 1, j + 1))) / dx;
            const double deformation = std::sqrt((dudx * dudx + dvdy * dvdy) + 0.5 * (shear * shear));
            double kh = (((kSmagorinsky * dx) * dy) * deformation) * grid.FSM(i, j);
            if (!(kh > kDiffusivityFloor_m2_s)) kh = kDiffusivityFloor_m2_s;
            grid.KH(i, j) = kh;
        }
    }
    // Outer rows, then outer columns (which overwrite the corners).
    for (int i = 1; i <= kNx; ++i) {
        grid.KH(i, 1) = grid.KH(i, 2) * grid.FSM(i, 1);
        grid.KH(i, kNy) = grid.KH(i, kNy - 1) * grid.FSM(i, kNy);
    }
    for (int j = 1; j <= kNy; ++j) {
        grid.KH(1, j) = grid.KH(2, j) * grid.FSM(1, j);
        grid.KH(kNx, j) = grid.KH(kNx - 1, j) * grid.FSM(kNx, j);
    }
}

}  // namespace coastdrift
