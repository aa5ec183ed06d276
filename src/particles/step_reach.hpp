// How far one step can move a particle along an axis, at most, on a given
// environment: the current's part and the random walk's (with the
// well-mixed walk's drift), for a warning when a step outruns the cells the
// model samples the current and the coast by.
#pragma once

#include "environment/environment.hpp"
#include "particles/particle_step.hpp"

namespace coastdrift {

struct StepReach {
    double current_m = 0.0;  // the fastest current of a sea cell times dt
    double walk_m = 0.0;     // the largest walk along an axis: |w| < 1 of its scale, and the drift
    double largest_k_m2_s = 0.0;
    double fastest_m_s = 0.0;
    double longest_step_s = 0.0;  // the longest time step whose walk alone stays within length_m
};

StepReach step_reach(const Environment& env, Walk walk, double dt_s, double length_m);

}  // namespace coastdrift
