#include "run/driver.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "common/constants.hpp"
#include "common/failure.hpp"
#include "environment/diffusivity.hpp"
#include "environment/grid_input.hpp"
#include "output/output_set.hpp"
#include "particles/particle_step.hpp"
#include "particles/step_team.hpp"
#include "run/console.hpp"
#include "run/dialogue.hpp"
#include "run/exit_status.hpp"
#include "run/time_loop.hpp"

namespace coastdrift {

void prepare_environment(RunState& run)
{
    compute_diffusivity(run.grid);
    build_environment(run.grid, run.environment);
}

long long run_time_loop(RunState& run, std::ostream& out, int nsteps)
{
    return step_through(
        run, nsteps,
        [&](int, const StepClock& clock) {
            // Progress every 100 s of simulated time.
            if (std::fmod(clock.t_s, kProgressInterval_s) == 0.0) write_console_line(out, progress_line(clock.time_d));
        },
        [](int, const StepClock&, const StepTeam&) {});
}

namespace {

// The report of a failure: every line carries the program's name.
void report_failure(std::ostream& err, const std::string& message)
{
    std::string report = message;
    for (std::size_t at = report.find('\n'); at != std::string::npos; at = report.find('\n', at + 1)) {
        report.insert(at + 1, "coastdrift: ");
    }
    if (take_error_line_open()) err << '\n';
    err << "coastdrift: error: " << report << '\n';
    err.flush();
}

}  // namespace

void warn(std::ostream& err, const std::string& message)
{
    if (take_error_line_open()) err << '\n';
    err << "coastdrift: warning: " << message << '\n';
    err.flush();
}

void warn_of_land_release(const RunState& run, std::ostream& err)
{
    const RunParameters& parameters = run.parameters;
    if (run.grid.FSM(parameters.isrc, parameters.jsrc) != 0.0) return;
    char depth[32];
    std::snprintf(depth, sizeof depth, "%g", run.grid.H(parameters.isrc, parameters.jsrc));
    warn(err, std::string("the release site ") + kSourceSites[parameters.site - 1].name + ", cell (" +
                  std::to_string(parameters.isrc) + ", " + std::to_string(parameters.jsrc) + "), is land (depth " + depth +
                  " m): its particles start on land");
}

int thread_count(int particles, int chosen, std::ostream& err)
{
    if (step_path_setting_unknown()) {
        warn(err, "COASTDRIFT_STEP_PATH is none of scalar, avx2 and avx512; using " +
                      std::string(step_path_name(default_step_path())));
    }
    if (chosen > 0) return chosen;
    const int fallback = default_thread_count(particles);
    if (const int from_environment = thread_count_from_environment(); from_environment > 0) {
        return from_environment;
    } else if (from_environment < 0) {
        warn(err, "COASTDRIFT_THREADS is not a positive whole number; using " + std::to_string(fallback) +
                      (fallback == 1 ? " thread" : " threads"));
    }
    return fallback;
}

namespace {

void run_phases(std::istream& in, std::ostream& out, std::ostream& err, const std::filesystem::path& run_dir,
                OutputSet& outputs)
{
    // The directory is this run's until it ends: another run into it is
    // refused, and what a killed one left there goes.
    outputs.lock_directory(run_dir, &err);
    auto run = std::make_unique<RunState>();

    // Grid input, then the dialogue.
    for (const std::string& warning : read_grid_files(run->grid, run_dir).warnings) warn(err, warning);
    run->parameters = ask_run_parameters(in, out);
    const RunParameters& parameters = run->parameters;
    warn_of_land_release(*run, err);

    // Release at the source cell.
    write_console_text(out, "******************* Simulation begun *********************");
    release_particles(run->particles, parameters.isrc, parameters.jsrc, parameters.NP, parameters.mass0);
    write_console_text(out, "done array initialisation");

    // Diffusivity and the frozen environment; the threads of the time loop.
    prepare_environment(*run);
    run->threads = thread_count(parameters.NP, 0, err);

    // Each file's header names its sample particle, so the slots are set first.
    select_sample_particles(run->particles);
    for (int k = 1; k <= kSampleCount; ++k) {
        open_trajectory_file(run->trajectories, outputs, run_dir, k, run->particles.POUT[static_cast<std::size_t>(k)]);
    }

    run_time_loop(*run, out, step_count());

    // The files take their names only when everything has been written.
    close_trajectory_files(run->trajectories);
    out.flush();
    if (!out) throw Failure(FailureKind::output, console_failure(out));
    outputs.commit();
}

}  // namespace

int run_model(std::istream& in, std::ostream& out, std::ostream& err, const std::filesystem::path& run_dir)
{
    return run_guarded(out, err, [&](OutputSet& outputs) { run_phases(in, out, err, run_dir, outputs); });
}

int run_guarded(std::ostream& out, std::ostream& err, const std::function<void(OutputSet&)>& body)
{
    // Every failure ends here, with its message and its exit status; the
    // run's unfinished files go, and an earlier run's stay as they were.
    OutputSet outputs;
    const auto failed = [&](const std::string& message, int status) {
        out.flush();
        report_failure(err, message);
        if (outputs.discard()) err << "coastdrift: the run's files were not written; those of an earlier run are untouched\n";
        err.flush();
        return status;
    };
    try {
        body(outputs);
        return kExitComplete;
    } catch (const Failure& failure) {
        return failed(failure.what(), exit_status(failure.kind));
    } catch (const std::bad_alloc&) {
        return failed("out of memory", kExitInternal);
    } catch (const std::exception& error) {
        return failed(std::string("internal error: ") + error.what(), kExitInternal);
    }
}

}  // namespace coastdrift
