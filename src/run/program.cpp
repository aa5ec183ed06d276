#include "run/program.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

#include "common/failure.hpp"
#include "environment/coordinates.hpp"
#include "environment/grid_input.hpp"
#include "output/cloud_netcdf.hpp"
#include "output/fields_netcdf.hpp"
#include "output/netcdf_writers.hpp"
#include "output/summary.hpp"
#include "run/console.hpp"
#include "run/driver.hpp"
#include "run/exit_status.hpp"
#include "run/netcdf_outputs.hpp"
#include "particles/step_reach.hpp"
#include "run/time_loop.hpp"
#include "text/quoted.hpp"

namespace coastdrift {
namespace {

std::string number_text(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

std::string settings_line(const Scenario& s, int threads)
{
    const RunParameters& p = s.parameters;
    std::string line = std::string("coastdrift: ") + kSourceSites[p.site - 1].name + ", " + std::to_string(p.NP) +
                       " particles of " + number_text(s.diameter_m) + " m (settling " + number_text(p.ws_m_s) + " m/s), ";
    line += s.conservative ? std::string("conservative")
                           : "half-life " + number_text(s.half_life_d) + " days, mass " + number_text(p.mass0);
    line += ", " + number_text(s.days) + " days in " + std::to_string(s.steps) + " steps of " + number_text(s.dt_s) + " s, " +
            (s.well_mixed ? "well-mixed walk, " : "") + std::to_string(threads) +
            (threads == 1 ? " thread" : " threads") + ", in " + shown_path(s.dir.string());
    return line;
}

FateCount fate_of(const Particles& P, const std::vector<double>& stop_time, std::int32_t status, double days_per_s)
{
    FateCount f;
    std::vector<double> times;
    for (int p = 1; p <= P.count; ++p) {
        if (P.IP[static_cast<std::size_t>(p)] != status) continue;
        ++f.particles;
        f.mass += P.MASS[static_cast<std::size_t>(p)];
        if (status != kActive) times.push_back(stop_time[static_cast<std::size_t>(p - 1)] * days_per_s);
    }
    f.share = P.count > 0 ? static_cast<double>(f.particles) / P.count : 0.0;
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        f.first_d = times.front();
        const std::size_t n = times.size();
        f.median_d = n % 2 == 1 ? times[n / 2] : 0.5 * (times[n / 2 - 1] + times[n / 2]);
    }
    return f;
}

CloudSummary summarise(const RunState& run, const Scenario& s, const std::vector<double>& stop_time)
{
    const Particles& P = run.particles;
    CloudSummary summary;
    summary.days = s.days;
    summary.particles = P.count;
    summary.initial_mass = P.count * run.parameters.mass0;
    summary.drifting = fate_of(P, stop_time, kActive, 1.0 / kSecondsPerDay);
    summary.sea_bed = fate_of(P, stop_time, kReachedSeaBed, 1.0 / kSecondsPerDay);
    summary.open_boundary = fate_of(P, stop_time, kLeftOpenBoundary, 1.0 / kSecondsPerDay);
    if (summary.drifting.particles > 0) {
        double sx = 0.0, sy = 0.0;
        for (int p = 1; p <= P.count; ++p) {
            if (P.IP[static_cast<std::size_t>(p)] != kActive) continue;
            sx += P.XO[static_cast<std::size_t>(p)];
            sy += P.YO[static_cast<std::size_t>(p)];
        }
        const double n = static_cast<double>(summary.drifting.particles);
        summary.centre_x_m = sx / n;
        summary.centre_y_m = sy / n;
        double vx = 0.0, vy = 0.0;
        for (int p = 1; p <= P.count; ++p) {
            if (P.IP[static_cast<std::size_t>(p)] != kActive) continue;
            vx += (P.XO[static_cast<std::size_t>(p)] - summary.centre_x_m) * (P.XO[static_cast<std::size_t>(p)] - summary.centre_x_m);
            vy += (P.YO[static_cast<std::size_t>(p)] - summary.centre_y_m) * (P.YO[static_cast<std::size_t>(p)] - summary.centre_y_m);
        }
        summary.spread_x_m = std::sqrt(vx / n);
        summary.spread_y_m = std::sqrt(vy / n);
        const LonLat centre = lon_lat_at(run.grid, summary.centre_x_m, summary.centre_y_m);
        summary.centre_lon = centre.lon;
        summary.centre_lat = centre.lat;
    }
    return summary;
}

std::string read_whole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CloudFileDescription cloud_description(const Scenario& s, std::size_t times)
{
    const RunParameters& p = s.parameters;
    CloudFileDescription d;
    d.title = std::string("coastdrift: ") + std::to_string(p.NP) + " particles released at " + kSourceSites[p.site - 1].name;
    d.source = version_text();
    d.history = s.command_line;
    std::string start = s.start;
    start[10] = ' ';
    d.time_units = "seconds since " + start;
    if (!s.start_given) d.time_comment = "nominal release time: the run was given no --start";
    d.mass_units = s.mass_units;
    d.text_attributes = {{"release_site", kSourceSites[p.site - 1].name},
                         {"substance", s.conservative ? "conservative" : "decaying"},
                         {"random_walk", s.well_mixed ? "well-mixed" : "classic"},
                         {"release_time", s.start}};
    d.number_attributes = {{"release_cell_i", p.isrc},
                           {"release_cell_j", p.jsrc},
                           {"particles", p.NP},
                           {"diameter_m", s.diameter_m},
                           {"settling_velocity_m_s", p.ws_m_s},
                           {"particle_mass", p.mass0},
                           {"days", s.days},
                           {"time_step_s", s.dt_s},
                           {"output_every_s", s.output_every_s}};
    if (!s.conservative) {
        d.number_attributes.push_back({"half_life_d", s.half_life_d});
        d.number_attributes.push_back({"decay_rate_per_s", p.decay_rate_per_s});
    }
    d.trajectories = static_cast<std::size_t>(p.NP);
    d.times = times;
    return d;
}

// A step that can carry a particle farther than a cell outruns the cells by
// which the model samples the current and holds particles back from land: a
// warning; a time step the user chose whose walk alone crosses several cells
// is refused. The default time step is never refused.
void check_step_reach(const Scenario& s, const Environment& env, Walk walk, std::ostream& err)
{
    const double cell = std::min(kCellSizeX_m, kCellSizeY_m);
    const StepReach reach = step_reach(env, walk, s.dt_s, cell);
    const auto metres = [](double m) { return number_text(std::round(m)) + " m"; };
    const std::string within =
        "a step of at most " + number_text(std::floor(reach.longest_step_s)) + " s keeps the walk within a cell";
    if (s.time_step_given && reach.walk_m > 3.0 * cell) {
        throw Failure(FailureKind::usage, "--time-step " + coastdrift::quoted(number_text(s.dt_s)) + ": the random walk alone can move a particle " +
                                              metres(reach.walk_m) + " in a step (diffusivity up to " +
                                              number_text(reach.largest_k_m2_s) + " m2/s), more than three cells (" +
                                              metres(3.0 * cell) + "); " + within);
    }
    if (!s.quiet && reach.walk_m + reach.current_m > cell) {
        warn(err, "a " + number_text(s.dt_s) + " s step can move a particle " + metres(reach.walk_m + reach.current_m) +
                      " along an axis (the walk " + metres(reach.walk_m) + ", the current " + metres(reach.current_m) +
                      " at up to " + number_text(reach.fastest_m_s) + " m/s), farther than a cell (" +
                      metres(cell) + "): the current and the coast are taken cell by cell, so such steps skip cells; " + within);
    }
}

void run_scenario_phases(const Scenario& s, std::ostream& out, std::ostream& err, OutputSet& outputs)
{
    // The scenario this run writes; the file given to --config is never
    // overwritten: repeating a run from its own run.toml leaves it as it is.
    const std::string scenario = scenario_toml(s);
    const std::filesystem::path scenario_path = s.dir / "run.toml";
    std::error_code ignored;
    const bool repeats_its_config = s.config && std::filesystem::equivalent(*s.config, scenario_path, ignored);
    if (repeats_its_config && read_whole(scenario_path) != scenario) {
        throw Failure(FailureKind::usage, "the run's scenario differs from the --config file " + shown_path(scenario_path.string()) +
                                              ", which it would overwrite: give another --dir");
    }

    // No output may replace an input or another output of the run.
    std::vector<RunFile> files = {{"depth file " + shown_path((s.dir / kDepthFileName).string()), s.dir / kDepthFileName, false},
                                  {"current file " + shown_path((s.dir / kCurrentFileName).string()), s.dir / kCurrentFileName, false}};
    if (s.config) files.push_back({"scenario file " + shown_path(s.config->string()) + " (--config)", *s.config, false});
    if (!repeats_its_config) files.push_back({"scenario file " + shown_path(scenario_path.string()), scenario_path, true});
    for (int k = 1; k <= kSampleCount; ++k) {
        const std::filesystem::path path = s.dir / trajectory_file_name(k);
        files.push_back({"trajectory file " + shown_path(path.string()), path, true});
    }
    const auto output = [&](const std::optional<std::string>& name, const char* label) {
        if (name) files.push_back({std::string(label) + " " + shown_path((s.dir / *name).string()), s.dir / *name, true});
    };
    output(s.netcdf, "netCDF file");
    output(s.fields, "fields file");
    output(s.summary, "summary file");
    refuse_clashing_names(files);
    // The directory is this run's until it ends: another run into it is
    // refused, and what a killed one left there goes.
    outputs.lock_directory(s.dir, s.quiet ? nullptr : &err);

    auto run = std::make_unique<RunState>();
    // Input: a missing file is an error here, never created.
    const GridReport report = read_grid_files(run->grid, s.dir, MissingInput::refuse);
    if (!s.quiet) {
        for (const std::string& warning : report.warnings) warn(err, warning);
    }
    run->parameters = s.parameters;
    if (!s.quiet) warn_of_land_release(*run, err);
    const RunParameters& p = run->parameters;

    release_particles(run->particles, p.isrc, p.jsrc, p.NP, p.mass0);
    prepare_environment(*run);
    run->dt_s = s.dt_s;
    run->walk = s.well_mixed ? Walk::well_mixed : Walk::classic;
    // The vector lanes take the classic walk at 20 s; anything else runs the scalar step.
    if (run->walk != Walk::classic || run->dt_s != static_cast<double>(kTimeStep_s)) run->path = StepPath::scalar;
    check_step_reach(s, run->environment, run->walk, err);
    std::ostringstream unheard;  // --quiet: warnings go nowhere
    run->threads = thread_count(p.NP, s.threads, s.quiet ? unheard : err);
    if (!s.quiet) write_console_message(out, settings_line(s, run->threads));

    // The outputs, all in the run's set: the scenario, the sample
    // particles' files, the netCDF of every particle, the summary.
    if (!repeats_its_config) outputs.write_file(scenario_path, "scenario file " + shown_path(scenario_path.string()), scenario);
    select_sample_particles(run->particles);
    for (int k = 1; k <= kSampleCount; ++k) {
        open_trajectory_file(run->trajectories, outputs, s.dir, k, run->particles.POUT[static_cast<std::size_t>(k)], s.days);
    }
    const auto every_steps = static_cast<int>(s.output_every_s / s.dt_s);
    const std::size_t times = static_cast<std::size_t>(s.steps / every_steps) + 1;
    std::vector<double> stop_time(static_cast<std::size_t>(p.NP), kCloudFill);
    std::vector<double> time_values(times);  // seconds since the release
    for (std::size_t t = 0; t < times; ++t) time_values[t] = static_cast<double>(t) * s.output_every_s;
    std::unique_ptr<CloudOutput> cloud;
    if (s.netcdf) {
        const std::filesystem::path final_path = s.dir / *s.netcdf;
        const std::string label = "netCDF file " + final_path.string();
        refuse_name_netcdf_would_misread(final_path, label);
        const std::filesystem::path temp = outputs.create_path(final_path, label);
        std::vector<std::int32_t> numbers(static_cast<std::size_t>(p.NP));
        for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k] = static_cast<std::int32_t>(k + 1);
        cloud = std::make_unique<CloudOutput>(
            create_cloud_file(temp, label, cloud_description(s, times), time_values.data(), numbers.data()),
            static_cast<std::size_t>(p.NP));
        cloud->write(0, run->particles, run->grid);  // the release
    }

    std::unique_ptr<FieldsOutput> fields;
    if (s.fields) {
        const std::filesystem::path final_path = s.dir / *s.fields;
        const std::string label = "fields file " + final_path.string();
        refuse_name_netcdf_would_misread(final_path, label);
        const std::filesystem::path temp = outputs.create_path(final_path, label);
        const CloudFileDescription cloud = cloud_description(s, times);
        FieldsDescription d{};
        d.title = cloud.title + ": concentration, deposition and mass balance";
        d.source = cloud.source;
        d.history = cloud.history;
        d.time_units = cloud.time_units;
        d.time_comment = cloud.time_comment;
        d.mass_units = cloud.mass_units;
        d.times = times;
        d.times_s = time_values.data();
        fields = std::make_unique<FieldsOutput>(run->grid, p.isrc, p.jsrc, p.mass0);
        fields->open(temp, label, d);
        fields->write(0, run->particles);  // the release
    }

    // The summary's file is made now, so that a name it cannot take is found
    // before the time loop, not after it.
    FileHandle summary_file;
    const std::string summary_label = s.summary ? "summary file " + shown_path((s.dir / *s.summary).string()) : "";
    if (s.summary) summary_file = outputs.create(s.dir / *s.summary, summary_label);

    std::optional<ProgressBar> bar;
    if (!s.quiet && ::isatty(2) == 1) bar.emplace(err, s.steps, s.dt_s);
    long long particle_steps = 0;
    long long active = p.NP;
    step_through(
        *run, s.steps, [](int, const StepClock&) {},
        [&](int n, const StepClock& clock, StepTeam& team) {
            for (const std::int32_t stopped : team.stopped()) {
                stop_time[static_cast<std::size_t>(stopped - 1)] = clock.t_s;
                if (fields) fields->stopped(run->particles, static_cast<std::size_t>(stopped), clock.t_s);
            }
            if ((cloud || fields) && n % every_steps == 0) {
                team.sync();
                const auto index = static_cast<std::size_t>(n / every_steps);
                if (cloud) cloud->write(index, run->particles, run->grid);
                if (fields) fields->write(index, run->particles);
            }
            particle_steps += active;
            active -= static_cast<long long>(team.stopped().size());
            if (bar) bar->update(n, particle_steps);
        });

    if (cloud) {
        for (int q = 1; q <= p.NP; ++q) {
            const auto k = static_cast<std::size_t>(q - 1);
            const auto n = static_cast<std::size_t>(q);
            if (run->particles.IP[n] == kActive) continue;
            cloud->stop_time[k] = stop_time[k];
            cloud->stop_x[k] = run->particles.X[n];
            cloud->stop_y[k] = run->particles.Y[n];
            cloud->stop_depth[k] = run->particles.Z[n];
            cloud->stop_status[k] = static_cast<signed char>(run->particles.IP[n]);
        }
        cloud->close();
    }

    if (fields) fields->close();

    const CloudSummary summary = summarise(*run, s, stop_time);
    if (!s.quiet) {
        for (const std::string& line : summary_lines(summary)) write_console_message(out, line);
    }
    if (s.summary) write_whole(summary_file, summary_label, summary_json(summary));

    close_trajectory_files(run->trajectories);
    out.flush();
    if (!out) throw Failure(FailureKind::output, console_failure(out));
    outputs.commit();
}

}  // namespace

int run_scenario(const Scenario& scenario, std::ostream& out, std::ostream& err)
{
    return run_guarded(out, err, [&](OutputSet& outputs) { run_scenario_phases(scenario, out, err, outputs); });
}

int run_program(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err)
{
    if (argc <= 1) return run_model(in, out, err, ".");
    std::optional<Scenario> scenario;
    const int status = run_guarded(out, err, [&](OutputSet&) {
        CommandLine line = parse_command_line(argc, argv, out);
        if (line.kind == CommandLine::Kind::run) scenario = std::move(line.scenario);
    });
    if (status != kExitComplete || !scenario) return status;
    return run_scenario(*scenario, out, err);
}

}  // namespace coastdrift
