// Stepping the active particles of a time step together: the scalar step
// particle after particle, or the lane kernel several at once on processors
// that have its vector instructions. The random stream is jumped exactly, so
// every path gives every particle the same bits.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "environment/environment.hpp"
#include "particles/particle_step.hpp"
#include "particles/population.hpp"
#include "particles/random_source.hpp"
#include "particles/step_lanes.hpp"

namespace coastdrift {

enum class StepPath { scalar, avx2, avx512 };

const char* step_path_name(StepPath path);
bool step_path_supported(StepPath path);  // by this processor
// The fastest path this processor supports; COASTDRIFT_STEP_PATH (scalar,
// avx2, avx512) chooses a slower one, for comparing the paths.
StepPath default_step_path();

// The active particles, in increasing number.
struct ActiveParticles {
    std::vector<std::int32_t> index;
};

// All particles with status active; sizes the list for the whole run.
void collect_active(const Particles& particles, ActiveParticles& active);

// The sample particles' records of one step.
struct StepSamples {
    std::array<LaneEvent, kSampleCount> events{};
    int count = 0;
};

// Steps every particle of active once, in increasing number as far as the
// random stream is concerned, drops those that stopped from the list and
// returns how many were stepped.
long long step_active(Particles& particles, ActiveParticles& active, const Environment& env, const StepClock& clock,
                      double ws_m_s, RandomSource& random, StepPath path, StepSamples& samples);

}  // namespace coastdrift
