// The particle population: fixed-size per-particle arrays, 1-based.
#pragma once

#include <array>
#include <cstdint>

namespace coastdrift {

inline constexpr int kParticleCapacity = 500;
inline constexpr int kSampleCount = 5;   // sample particles with a trajectory file
inline constexpr int kSampleSlots = 10;  // POUT slots; only 1..5 are used

// Particle status codes held in IP.
inline constexpr std::int32_t kActive = 0;
inline constexpr std::int32_t kReachedSeaBed = 1;
inline constexpr std::int32_t kLeftOpenBoundary = 3;

template <class T>
using ParticleArray = std::array<T, kParticleCapacity + 1>;  // slot 0 unused

struct Particles {
    ParticleArray<double> XO{};  // last committed x, m
    ParticleArray<double> YO{};  // last committed y, m
    ParticleArray<double> ZO{};  // last committed depth, m, positive downward
    ParticleArray<double> X{};   // candidate x of the current step, m
    ParticleArray<double> Y{};   // candidate y, m
    ParticleArray<double> Z{};   // candidate depth, m
    ParticleArray<double> MASS{};
    ParticleArray<std::int32_t> IP{};                 // status code
    std::array<std::int32_t, kSampleSlots + 1> POUT{};  // sample particle numbers, slots 1..5
};

// Places particles 1..np at the centre of cell (isrc, jsrc), at the surface,
// active, each with mass0.
void release_particles(Particles& particles, int isrc, int jsrc, int np, double mass0, double dx_m, double dy_m);

// The k-th sample particle number (k = 1..5) for np particles: (np div 5) * k.
constexpr std::int32_t sample_particle_number(std::int32_t np, int k) { return (np / 5) * k; }

// Fills POUT slots 1..5.
void select_sample_particles(Particles& particles, int np);

}  // namespace coastdrift
