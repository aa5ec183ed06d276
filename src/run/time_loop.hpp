// The time loop both kinds of run share: the clock, one step of every active
// particle, the sample particles' records to their files; before each step
// and after it, what the kind of run adds (progress lines, netCDF output).
#pragma once

#include "common/constants.hpp"
#include "particles/particle_step.hpp"
#include "particles/step_team.hpp"
#include "run/driver.hpp"

namespace coastdrift {

// before(n, clock) and after(n, clock, team) for every step n = 1..nsteps.
// Returns the number of particle steps; the particle arrays hold the final
// state afterwards.
template <class Before, class After>
long long step_through(RunState& run, int nsteps, Before before, After after)
{
    long long particle_steps = 0;
    const double dt = run.dt_s;
    Forcing& forcing = *run.forcing;
    StepTeam team(run.particles, forcing.first(), run.path, run.threads);
    for (int n = 1; n <= nsteps; ++n) {
        // Advance the clock before anything else: step 1 runs at t = 20 s,
        // and samples a sea that changes in time at its start, t = 0.
        const double sampled_s = run.t_s;
        run.t_s = run.t_s + dt;
        StepClock clock = step_clock(n, run.t_s, dt);
        clock.start_s = sampled_s;
        clock.walk = run.walk;
        clock.random = run.choice;
        clock.advection = run.advection;
        clock.interpolation = run.interpolation;
        clock.coast = run.coast;
        const Environment& env = forcing.environment_at(sampled_s, clock.weight);
        clock.wind = forcing.wind_at(sampled_s, clock.wind_weight);
        before(n, clock);

        // Every drifting particle, in increasing number as the shared random
        // sequence goes, those released for this step included.
        particle_steps += team.step(clock, run.random, env);

        // The sample particles' records go to their trajectory files.
        for (const LaneEvent& r : team.samples()) {
            write_trajectory_record(run.trajectories, r.slot, {r.time_d, r.x_m, r.y_m, r.z_m, r.mass, fate_code(r.status)});
        }
        after(n, clock, team);
    }
    team.sync();
    return particle_steps;
}

}  // namespace coastdrift
