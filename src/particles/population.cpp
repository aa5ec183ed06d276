#include "particles/population.hpp"

#include <cmath>

#include "environment/grid.hpp"

namespace coastdrift {

double decayed_mass(double mass0, double decay_rate_per_s, double t_s)
{
    return mass0 * std::exp(0.0 - decay_rate_per_s * t_s);
}

std::int64_t entry_step(double start_s, double duration_s, std::int64_t k, std::int64_t n, double dt_s)
{
    const double due = start_s + (duration_s * static_cast<double>(k)) / static_cast<double>(n);
    return static_cast<std::int64_t>(std::ceil(due / dt_s)) + 1;
}

void size_particles(Particles& particles, int np)
{
    const auto size = static_cast<std::size_t>(np) + 1;
    particles.count = np;
    for (auto* v : {&particles.XO, &particles.YO, &particles.ZO, &particles.MASS}) {
        v->assign(size, 0.0);
    }
    particles.IP.assign(size, Fate::scheduled);
    particles.origin.assign(size, 0);
    particles.entry_step.assign(size, 1);
    particles.POUT.fill(0);
}

void place_particle(Particles& particles, int p, double x_m, double y_m, double depth_m,
                    std::int32_t origin, std::int32_t entry)
{
    const auto n = static_cast<std::size_t>(p);
    particles.XO[n] = x_m;
    particles.YO[n] = y_m;
    particles.ZO[n] = depth_m;
    particles.origin[n] = origin;
    particles.entry_step[n] = entry;
    particles.MASS[n] = particles.substances[static_cast<std::size_t>(origin)].mass0;
    particles.IP[n] = entry <= 1 ? Fate::drifting : Fate::scheduled;
}

void release_particles(Particles& particles, int isrc, int jsrc, int np, const Substance& substance)
{
    size_particles(particles, np);
    particles.substances.assign(1, substance);
    const double x0 = kCellSizeX_m * (static_cast<double>(isrc) - 0.5);
    const double y0 = kCellSizeY_m * (static_cast<double>(jsrc) - 0.5);
    for (int p = 1; p <= np; ++p) place_particle(particles, p, x0, y0, 0.0, 0, 1);
}

void decay_stopped_mass(Particles& particles, double t_s)
{
    for (int q = 1; q <= particles.count; ++q) {
        const auto p = static_cast<std::size_t>(q);
        if (particles.IP[p] == Fate::sea_bed || particles.IP[p] == Fate::stranded) particles.MASS[p] = particle_mass(particles, p, t_s);
    }
}

void select_sample_particles(Particles& particles)
{
    for (int k = 1; k <= kSampleCount; ++k) {
        particles.POUT[static_cast<std::size_t>(k)] = sample_particle_number(particles.count, k);
    }
}

}  // namespace coastdrift
