#include "particles/population.hpp"

#include "environment/grid.hpp"
#include "particles/particle_step.hpp"

namespace coastdrift {

void release_particles(Particles& particles, int isrc, int jsrc, int np, double mass0)
{
    const auto size = static_cast<std::size_t>(np) + 1;
    const double x0 = kCellSizeX_m * (static_cast<double>(isrc) - 0.5);
    const double y0 = kCellSizeY_m * (static_cast<double>(jsrc) - 0.5);
    particles.count = np;
    particles.XO.assign(size, x0);
    particles.YO.assign(size, y0);
    particles.ZO.assign(size, 0.0);
    particles.X.assign(size, 0.0);
    particles.Y.assign(size, 0.0);
    particles.Z.assign(size, 0.0);
    particles.MASS.assign(size, mass0);
    particles.IP.assign(size, kActive);
    particles.slot.assign(size, 0);
    particles.cell_i.assign(size, cell_index(x0, kCellSizeX_m, kNx));
    particles.cell_j.assign(size, cell_index(y0, kCellSizeY_m, kNy));
    particles.POUT.fill(0);
}

void select_sample_particles(Particles& particles)
{
    for (int k = 1; k <= kSampleCount; ++k) {
        const std::int32_t p = sample_particle_number(particles.count, k);
        particles.POUT[static_cast<std::size_t>(k)] = p;
        particles.slot[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(k);
    }
}

}  // namespace coastdrift
