// The particle population: per-particle arrays sized when the run starts,
// 1-based (slot 0 unused), and the status codes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/constants.hpp"

namespace coastdrift {

// Particle status codes held in IP.
inline constexpr std::int32_t kActive = 0;
inline constexpr std::int32_t kReachedSeaBed = 1;
inline constexpr std::int32_t kLeftOpenBoundary = 3;

struct Particles {
    int count = 0;               // NP; every array holds count + 1 values
    std::vector<double> XO;      // last committed x, m
    std::vector<double> YO;      // last committed y, m
    std::vector<double> ZO;      // last committed depth, m, positive downward
    std::vector<double> X;       // candidate x of the current step, m
    std::vector<double> Y;       // candidate y, m
    std::vector<double> Z;       // candidate depth, m
    std::vector<double> MASS;
    std::vector<std::int32_t> IP;    // status code
    std::vector<std::uint8_t> slot;  // sample slot k (1..5) of a sample particle, 0 for the others
    std::vector<std::int32_t> cell_i;  // the cell of the committed position, carried from step to step
    std::vector<std::int32_t> cell_j;
    std::array<std::int32_t, kSampleCount + 1> POUT{};  // sample particle numbers, slots 1..5
};

// Sizes the arrays for np particles and places particles 1..np at the centre
// of cell (isrc, jsrc), at the surface, active, each with mass0.
void release_particles(Particles& particles, int isrc, int jsrc, int np, double mass0);

// The k-th sample particle number (k = 1..5) for np particles: (np div 5) * k.
constexpr std::int32_t sample_particle_number(std::int32_t np, int k) { return (np / 5) * k; }

// Fills POUT slots 1..5 and marks each sample particle with its slot.
void select_sample_particles(Particles& particles);

}  // namespace coastdrift
