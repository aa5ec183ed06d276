/*
 * Computes KH in two passes: the interior from differences of the current, then the outer cells
 * from the interior results, so the passes cannot be swapped.
 */
#include "environment/diffusivity.hpp"

#include <cmath>

#include "common/constants.hpp"

namespace coastdrift {

void compute_diffusivity(Grid& grid)
{
    const CellField& U = grid.U;
    const CellField& V = grid.V;
    const double dx = grid.shape.dx_m;
    const double dy = grid.shape.dy_m;
    const int nx = grid.shape.nx;
    const int ny = grid.shape.ny;

    // Interior: forward stretching differences and the centred shear.
    for (int i = 2; i <= nx - 1; ++i) {
        for (int j = 2; j <= ny - 1; ++j) {
            const double dudx = (U(i + 1, j) - U(i, j)) / dx;
            const double dvdy = (V(i, j + 1) - V(i, j)) / dy;
            // Each 0.25 averages two values and halves the two-cell span between the rows or
            // columns compared.
            const double shear = (0.25 * (((U(i, j + 1) + U(i + 1, j + 1)) - U(i, j - 1)) - U(i + 1, j - 1))) / dy +
                                 (0.25 * (((V(i + 1, j) + V(i + 1, j + 1)) - V(i - 1, j)) - V(i - 1, j + 1))) / dx;
            const double deformation = std::sqrt((dudx * dudx + dvdy * dvdy) + 0.5 * (shear * shear));
            double kh = (((kSmagorinsky * dx) * dy) * deformation) * grid.FSM(i, j);
            // Written as a negation so that NaN also becomes the floor; masked interior cells,
            // where kh is 0, get 5 as well.
            if (!(kh > kDiffusivityFloor_m2_s)) kh = kDiffusivityFloor_m2_s;
            grid.KH(i, j) = kh;
        }
    }
    // Outer rows, then outer columns (which overwrite the corners).
    for (int i = 1; i <= nx; ++i) {
        grid.KH(i, 1) = grid.KH(i, 2) * grid.FSM(i, 1);
        grid.KH(i, ny) = grid.KH(i, ny - 1) * grid.FSM(i, ny);
    }
    // KH(1, 1) was first taken from KH(1, 2), not yet set then; here it takes KH(2, 1), which the
    // row loop has filled.
    for (int j = 1; j <= ny; ++j) {
        grid.KH(1, j) = grid.KH(2, j) * grid.FSM(1, j);
        grid.KH(nx, j) = grid.KH(nx - 1, j) * grid.FSM(nx, j);
    }
}

}  // namespace coastdrift
