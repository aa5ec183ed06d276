#include "run/driver.hpp"

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "environment/diffusivity.hpp"
#include "environment/grid_input.hpp"
#include "particles/particle_step.hpp"
#include "run/console.hpp"
#include "run/constants.hpp"
#include "run/run_error.hpp"

namespace coastdrift {

void prepare_environment(RunState& run)
{
    compute_diffusivity(run.grid);
    build_sampling_table(run.grid, run.sampling);
}

long long run_time_loop(RunState& run, std::ostream& out, int nsteps)
{
    long long particle_steps = 0;
    const double dt = static_cast<double>(kTimeStep_s);
    const RunParameters& parameters = run.parameters;
    for (int n = 1; n <= nsteps; ++n) {
        // Advance the clock before anything else: step 1 runs at t = 20 s.
        run.t_s = run.t_s + dt;

        const StepClock clock = step_clock(run.t_s, parameters.mass0, parameters.decay_rate_per_s);

        // Progress every 100 s of simulated time.
        if (std::fmod(run.t_s, kProgressInterval_s) == 0.0) {
            write_console_line(out, format_free_line({"time=", clock.time_d, "days"}));
        }

        // Every active particle, in increasing number: they share one random sequence.
        for (int p = 1; p <= parameters.NP; ++p) {
            if (run.particles.IP[p] == kActive) {
                step_particle(run.particles, p, run.grid, run.sampling, clock, parameters.ws_m_s, run.random, run.trajectories);
                ++particle_steps;
            }
        }
    }
    return particle_steps;
}

int run_model(std::istream& in, std::ostream& out, std::ostream& err, const std::filesystem::path& run_dir)
{
    try {
        auto run = std::make_unique<RunState>();

        read_grid_files(run->grid, run_dir);
        run->parameters = ask_run_parameters(in, out);
        const RunParameters& parameters = run->parameters;

        write_console_text(out, "******************* Simulation begun *********************");
        release_particles(run->particles, parameters.isrc, parameters.jsrc, parameters.NP, parameters.mass0,
                          run->grid.dx, run->grid.dy);
        write_console_text(out, "done array initialisation");

        prepare_environment(*run);

        // Each file's header names its sample particle, so the slots are set first.
        select_sample_particles(run->particles, parameters.NP);
        for (int k = 1; k <= kSampleCount; ++k) {
            open_trajectory_file(run->trajectories, run_dir, k, run->particles.POUT[static_cast<std::size_t>(k)]);
        }

        run_time_loop(*run, out, step_count());

        close_trajectory_files(run->trajectories);
        out.flush();
        if (!out) throw RunError(kExitOutput, "cannot write to the console output");
        return kExitOk;
    } catch (const RunError& error) {
        out.flush();
        // Every line of the report carries the program's name.
        std::string report = error.what();
        for (std::size_t at = report.find('\n'); at != std::string::npos; at = report.find('\n', at + 1)) {
            report.insert(at + 1, "coastdrift: ");
        }
        err << "coastdrift: error: " << report << '\n';
        err.flush();
        return error.status;
    }
}

}  // namespace coastdrift
