#include "particles/population.hpp"

namespace coastdrift {

void release_particles(Particles& particles, int isrc, int jsrc, int np, double mass0, double dx_m, double dy_m)
{
    const double x0 = dx_m * (static_cast<double>(isrc) - 0.5);
    const double y0 = dy_m * (static_cast<double>(jsrc) - 0.5);
    for (int p = 1; p <= np; ++p) {
        particles.XO[p] = x0;
        particles.YO[p] = y0;
        particles.ZO[p] = 0.0;
        particles.MASS[p] = mass0;
        particles.IP[p] = kActive;
    }
}

void select_sample_particles(Particles& particles, int np)
{
    for (int k = 1; k <= kSampleCount; ++k) particles.POUT[static_cast<std::size_t>(k)] = sample_particle_number(np, k);
}

}  // namespace coastdrift
