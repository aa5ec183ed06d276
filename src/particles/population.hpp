// The particle population: per-particle arrays sized when the run starts,
// 1-based (slot 0 unused). Every particle belongs to a release, which gives
// it its substance and the step at which it enters the water; particles are
// numbered in the order they enter, so that a newly released particle always
// comes after every particle already drifting.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/constants.hpp"
#include "environment/grid.hpp"
#include "particles/fate.hpp"

namespace coastdrift {

// What a release puts into the water.
struct Substance {
    double mass0 = 1.0;             // a particle's mass when it is released
    double ws_m_s = 0.0;            // settling velocity, positive downward
    double decay_rate_per_s = 0.0;  // 0 for a conservative substance
    double windage = 0.0;           // the share of the wind added to the drift at the surface
};

struct Particles {
    int count = 0;               // NP; every array holds count + 1 values
    // The position: the last committed one while the particle drifts (its
    // cell is cell_index of it); once it has stopped, where it stopped: on
    // the sea bed or stranded its committed position, past the open boundary
    // the candidate that left.
    std::vector<double> XO;      // x, m
    std::vector<double> YO;      // y, m
    std::vector<double> ZO;      // depth, m, positive downward
    std::vector<double> MASS;
    std::vector<Fate> IP;        // status
    std::vector<std::int32_t> origin;      // the release, 0-based
    std::vector<std::int32_t> entry_step;  // the first step that moves it (1: it drifts from the start)
    std::vector<Substance> substances;     // by release
    double dt_s = static_cast<double>(kTimeStep_s);  // the run's time step, for the release times
    std::array<std::int32_t, kSampleCount + 1> POUT{};  // sample particle numbers, slots 1..5
};

// Sizes the arrays for np particles, all scheduled, entering at step 1,
// with no release and no position yet.
void size_particles(Particles& particles, int np);

// Places particle p at (x, y, depth), released at the start of step entry
// (scheduled until then, drifting from then on) from release origin.
void place_particle(Particles& particles, int p, double x_m, double y_m, double depth_m,
                    std::int32_t origin, std::int32_t entry);

// One release at the centre of cell (isrc, jsrc), at the surface, at the
// start: particles 1..np drifting, each with the substance's mass0.
void release_particles(Particles& particles, int isrc, int jsrc, int np, const Substance& substance = {});

// The step at which particle k (0-based) of a release of n particles enters
// the water, for a release starting start_s after the run's start and
// lasting duration_s: its particles are spread evenly over the duration,
// particle k due at start + duration * k / n, and each enters at the first
// step that starts at or after the time it is due (step s starts at
// (s - 1) * dt). By a time T, then, exactly the particles with
// start + duration * k / n <= T are in the water.
std::int64_t entry_step(double start_s, double duration_s, std::int64_t k, std::int64_t n, double dt_s);

// The time, in seconds since the start, at which particle p enters the water:
// the start of its entry step.
inline double release_time(const Particles& P, std::size_t p)
{
    return static_cast<double>(P.entry_step[p] - 1) * P.dt_s;
}

// mass0 * exp(0 - decay_rate * t): the mass t seconds after the release. A
// conservative substance keeps mass0 exactly.
double decayed_mass(double mass0, double decay_rate_per_s, double t_s);

// Particle p's mass at the clock t_s (t_s at or after its release).
inline double particle_mass(const Particles& P, std::size_t p, double t_s)
{
    const Substance& s = P.substances[static_cast<std::size_t>(P.origin[p])];
    if (s.decay_rate_per_s == 0.0) return s.mass0;
    return decayed_mass(s.mass0, s.decay_rate_per_s, t_s - release_time(P, p));
}

// Brings the mass of every particle on the sea bed or stranded to its mass
// at t_s, as if it had gone on decaying where it stopped (a particle that
// left through the open boundary keeps its mass at the stop).
void decay_stopped_mass(Particles& particles, double t_s);

// The k-th sample particle number (k = 1..5) for np particles: (np div 5) * k.
constexpr std::int32_t sample_particle_number(std::int32_t np, int k) { return (np / 5) * k; }

// Fills POUT slots 1..5.
void select_sample_particles(Particles& particles);

// The sample slot (1..5) of particle p, 0 for a particle that is no sample.
inline int sample_slot(const Particles& P, std::int32_t p)
{
    for (int k = 1; k <= kSampleCount; ++k) {
        if (P.POUT[static_cast<std::size_t>(k)] == p && p > 0) return k;
    }
    return 0;
}

}  // namespace coastdrift
