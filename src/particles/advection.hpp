// How a step moves a particle with the current: the scheme in time and the
// interpolation of the current in space.
#pragma once

#include "environment/environment.hpp"
#include "environment/sampling.hpp"

namespace coastdrift {

// euler takes the current at the step's start for the whole step; rk4 is the
// classic fourth-order Runge-Kutta of the current in space and, on a sea that
// changes in time, in time.
enum class Advection { euler, rk4 };

// neighbourhood is the inverse-distance weighting over the 3 x 3 block, as
// depth and diffusivity are sampled; bilinear interpolates the current
// between the four surrounding cell centres.
enum class Interpolation { neighbourhood, bilinear };

// The current at (x_m, y_m) at weight w of the later frame, by the given
// interpolation; zero where the position lies on land (env.land) or outside
// the grid.
Current current_at(const Environment& env, Interpolation how, double x_m, double y_m, double w);

// The Runge-Kutta current of a step of dt_s from (x_m, y_m), starting at
// start_s (seconds from the run's start): (k1 + 2 k2 + 2 k3 + k4) / 6, with
// k1 the current at the start as the step sampled it (at the step's weight) and
// the other stages by current_at at t + dt/2, t + dt/2, t + dt. Their weights
// come from frame_weight of env, the interval holding the step's start, so a
// stage past its later frame extrapolates the interval's change, as the start
// itself does past a sea's last frame.
Current runge_kutta_current(const Environment& env, Interpolation how, double x_m, double y_m, Current k1, double start_s,
                            double dt_s);

}  // namespace coastdrift
