// Smagorinsky-type horizontal diffusivity from the deformation of the current.
#pragma once

#include "environment/grid.hpp"

namespace coastdrift {

// Fills grid.KH in every cell from U, V, FSM and the cell sizes: the interior gets
// C * dx * dy * deformation, masked and floored at 5 m^2/s; the outer rows and
// columns copy their inner neighbour, masked, without a floor.
void compute_diffusivity(Grid& grid);

}  // namespace coastdrift
