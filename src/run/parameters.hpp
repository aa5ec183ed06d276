// A run's parameters and the rules an answer or an option must meet: one
// definition for every place a value can come from.
#pragma once

#include <cstdint>

namespace coastdrift {

struct RunParameters {
    std::int32_t site = 0;          // 1, 2 or 3
    std::int32_t isrc = 0;          // source cell
    std::int32_t jsrc = 0;
    std::int32_t NP = 0;            // particle count
    double ws_m_s = 0.0;            // settling velocity, positive downward
    double decay_rate_per_s = 0.0;  // 0 for a conservative substance
    double mass0 = 1.0;             // initial particle mass
};

inline constexpr std::int32_t kSmallestParticleCount = 5;
// The dialogue's largest particle count.
inline constexpr std::int32_t kDialogueLargestParticleCount = 500;

// Largest accepted diameter: 0.0011 held in single precision.
inline constexpr double kLargestDiameter_m = static_cast<double>(0.0011f);
// Below this diameter there is no settling: 0.000001 in single precision.
inline constexpr double kNoSettlingDiameter_m = static_cast<double>(0.000001f);
inline constexpr double kLargestSettling_m_s = 0.001;
// Settling divisor and ln 2 as the model holds them (single-precision values),
// and the density factor of the settling velocity.
inline constexpr double kSettlingDivisor = static_cast<double>(0.018000001f);
inline constexpr double kLn2 = static_cast<double>(0.6931472f);
inline constexpr double kRelativeDensity = 0.953125;
// Seawater for Stokes' law with a particle's density: its density and
// dynamic viscosity near 20 C at a salinity of 35 g/kg. A particle no denser
// than this does not sink; the model follows none that rises.
inline constexpr double kSeawaterDensity_kg_m3 = 1025.0;
inline constexpr double kSeawaterViscosity_Pa_s = 1.08e-3;

constexpr bool site_acceptable(std::int32_t site) { return site >= 1 && site <= 3; }
// largest: the upper limit of where the count comes from.
constexpr bool particle_count_acceptable(std::int32_t np, std::int32_t largest)
{
    return np >= kSmallestParticleCount && np <= largest;
}
constexpr bool diameter_acceptable(double diameter_m) { return !(diameter_m > kLargestDiameter_m); }
// Positive, and long enough that ln 2 over it in seconds is a finite rate.
bool half_life_acceptable(double half_life_d);

// Stokes settling velocity of an accepted diameter, capped at 0.001 m/s.
double settling_velocity(double diameter_m);

// Stokes settling velocity in seawater of a particle of this diameter and
// density (at least seawater's): (rho_p - rho_w) g d^2 / (18 mu), uncapped.
double stokes_settling_velocity(double diameter_m, double density_kg_m3);

// Decay rate ln 2 / half-life for a half-life in days (positive).
double decay_rate(double half_life_d);

}  // namespace coastdrift
