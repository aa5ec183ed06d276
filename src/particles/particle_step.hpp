// One time step of one active particle: decay, drift, random walk, settling,
// open-boundary exit, land take-back, sea-bed stop. The step computes only;
// it reports what it did and the time loop decides what to write.
#pragma once

#include <cstdint>

#include "environment/environment.hpp"
#include "particles/population.hpp"
#include "particles/random_source.hpp"

namespace coastdrift {

// The random walk: the classic one adds K * w * dt (w uniform in (-1, 1));
// the well-mixed one adds w * sqrt(6 K dt) and the drift dK/dx * dt, with K
// and its gradient from the smooth diffusivity field. well_mixed_without_drift
// leaves the drift out: only for showing what the drift is for.
enum class Walk { classic, well_mixed, well_mixed_without_drift };

// What a step needs besides the particle: the clock of this time step, the
// substance and the walk.
struct StepClock {
    double t_s = 0.0;     // simulated clock, already advanced for this step
    double time_d = 0.0;  // t_s / 86400
    double mass = 0.0;    // decayed_mass(mass0, decay rate, t_s), the same for every particle
    double dt_s = 20.0;   // the time step, 20 s held in single precision unless a run asks for another
    Walk walk = Walk::classic;
};

// The clock of a step at t_s for a substance of mass0 and decay rate.
StepClock step_clock(double t_s, double mass0, double decay_rate_per_s);

// mass0 * exp(0 - decay_rate * t).
double decayed_mass(double mass0, double decay_rate_per_s, double t_s);

// What one step did, as its trajectory record shows it.
struct StepReport {
    double time_d = 0.0;
    double x_m = 0.0;          // the committed x, or the candidate in an exit
    double y_m = 0.0;
    double z_m = 0.0;          // 0 - Z, or Z itself in an exit
    double mass = 0.0;
    std::int32_t status = 0;   // IP after the step
};

// The cell index along an axis holding position_m: trunc(position / size) + 1.
// Positions outside the grid give an index outside 1..cells: 0 for a negative
// position (or NaN), cells + 1 beyond the far edge.
int cell_index(double position_m, double cell_size_m, int cells);

// Advances active particle p (IP(p) = 0) by one step through env.
StepReport step_particle(Particles& particles, int p, const Environment& env, const StepClock& clock,
                         double ws_m_s, RandomSource& random);

}  // namespace coastdrift
