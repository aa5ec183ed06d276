/*
 * Turns a particle's diameter, with or without a density, into a settling velocity and a half-life
 * into a decay rate.
 */
#include "run/parameters.hpp"

#include <cmath>

#include "common/constants.hpp"

namespace coastdrift {

// Compared exactly, so a constant no longer rounded through float stops the build.
static_assert(kSettlingDivisor == 0.018000001087784767);
static_assert(kLn2 == 0.6931471824645996);

double settling_velocity(double diameter_m)
{
    if (diameter_m < kNoSettlingDiameter_m) return 0.0;
    const double ws = ((kRelativeDensity * kGravity) * (diameter_m * diameter_m)) / kSettlingDivisor;
    return ws < kLargestSettling_m_s ? ws : kLargestSettling_m_s;
}

double stokes_settling_velocity(double diameter_m, double density_kg_m3)
{
    return ((density_kg_m3 - kSeawaterDensity_kg_m3) * kGravity * (diameter_m * diameter_m)) / (18.0 * kSeawaterViscosity_Pa_s);
}

// The first test keeps out zero and NaN; the second refuses a half-life so short that its rate
// overflows to infinity.
bool half_life_acceptable(double half_life_d) { return half_life_d > 0.0 && std::isfinite(decay_rate(half_life_d)); }

double decay_rate(double half_life_d)
{
    const double half_life_s = half_life_d * kSecondsPerDay;
    return kLn2 / half_life_s;
}

}  // namespace coastdrift
