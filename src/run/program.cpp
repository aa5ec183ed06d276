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
#include "netcdf/cloud_netcdf.hpp"
#include "netcdf/fields_netcdf.hpp"
#include "netcdf/netcdf_writers.hpp"
#include "output/summary.hpp"
#include "run/console.hpp"
#include "run/driver.hpp"
#include "run/exit_status.hpp"
#include "particles/release.hpp"
#include "results/cloud_summary.hpp"
#include "results/netcdf_outputs.hpp"
#include "run/dialogue.hpp"
#include "run/ocean_sea.hpp"
#include "netcdf/ocean_file.hpp"
#include "environment/sampling.hpp"
#include "particles/step_reach.hpp"
#include "run/time_loop.hpp"
#include "text/quoted.hpp"

namespace coastdrift {
namespace {

// The seed of the streams that spread releases over their discs.
constexpr std::uint64_t kReleaseSeed = 1;

std::string number_text(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

// The words that say where a release is.
std::string release_place_text(const Release& r)
{
    switch (r.place) {
    case ReleasePlace::site: return kSourceSites[r.site - 1].name;
    case ReleasePlace::cell: return "cell (" + std::to_string(r.cell_i) + ", " + std::to_string(r.cell_j) + ")";
    case ReleasePlace::position: return "x " + number_text(r.x_m) + " m, y " + number_text(r.y_m) + " m";
    case ReleasePlace::lonlat: return number_text(r.lon) + " E, " + number_text(r.lat) + " N";
    }
    return "";
}

// A release's substance: "of D m (settling W m/s), conservative" or its
// half-life; "of D m at RHO kg/m3 (...)" when a density gives the settling.
std::string substance_text(const Release& r)
{
    std::string text = r.settling_given ? "settling " + number_text(r.substance.ws_m_s) + " m/s, "
                                        : "of " + number_text(r.diameter_m) + " m" +
                                              (r.particle_density_kg_m3 > 0.0 ? " at " + number_text(r.particle_density_kg_m3) + " kg/m3" : "") +
                                              " (settling " + number_text(r.substance.ws_m_s) + " m/s), ";
    return text + (r.conservative ? std::string("conservative")
                                  : "half-life " + number_text(r.half_life_d) + " days, mass " + number_text(r.substance.mass0));
}

// One release at a site, at the surface, all at once at the start: the run
// the dialogue makes, described as it always was.
bool classic_release(const Scenario& s)
{
    if (s.releases.size() != 1) return false;
    const Release& r = s.releases[0];
    return r.place == ReleasePlace::site && r.radius_m == 0.0 && r.depth_m == 0.0 && r.start_s == 0.0 &&
           r.duration_s == 0.0;
}

// The model as the settings line names it: the scheme, then each choice
// set apart from it, then the coast and the seed.
std::string model_text(const Scenario& s)
{
    const bool sound = s.scheme == Scheme::sound;
    std::string text = sound ? "sound scheme, " : "classic scheme, ";
    const bool well_mixed = s.well_mixed, classic_walk = !s.well_mixed && !s.no_walk;
    if (s.no_walk) text += "no walk, ";
    if (sound && classic_walk) text += "classic walk, ";
    if (!sound && well_mixed) text += "well-mixed walk, ";
    if ((s.advection == Advection::rk4) != sound) text += s.advection == Advection::rk4 ? "rk4, " : "euler, ";
    if ((s.interpolation == Interpolation::bilinear) != sound) {
        text += s.interpolation == Interpolation::bilinear ? "bilinear current, " : "neighbourhood current, ";
    }
    if ((s.random.kind == RandomKind::philox) != sound) text += s.random.kind == RandomKind::philox ? "philox, " : "classic stream, ";
    if (s.coast == Coast::strand) text += "stranding at the coast, ";
    if (s.random.kind == RandomKind::philox) text += "seed " + std::to_string(s.random.seed) + ", ";
    return text;
}

// The sound scheme's mass on the sea bed and stranded goes on decaying; the
// classic scheme's keeps its mass at the stop.
bool stopped_mass_decays(const Scenario& s) { return s.scheme == Scheme::sound; }

std::string settings_line(const Scenario& s, int threads, const std::string& sea)
{
    std::string line = "coastdrift: ";
    if (s.releases.size() == 1) {
        const Release& r = s.releases[0];
        line += release_place_text(r) + ", " + std::to_string(r.particles) + " particles " + substance_text(r);
        if (r.radius_m > 0.0) line += ", over " + number_text(r.radius_m) + " m";
        if (r.depth_m > 0.0) line += ", at " + number_text(r.depth_m) + " m depth";
        if (r.start_s > 0.0) line += ", from " + number_text(r.start_s) + " s";
        if (r.duration_s > 0.0) line += " for " + number_text(r.duration_s) + " s";
    } else {
        line += std::to_string(s.releases.size()) + " releases, " + std::to_string(s.parameters.NP) + " particles";
    }
    line += ", " + number_text(s.days) + " days in " + std::to_string(s.steps) + " steps of " + number_text(s.dt_s) + " s, " +
            model_text(s) + std::to_string(threads) + (threads == 1 ? " thread" : " threads") + ", in " +
            shown_path(s.dir.string()) + sea;
    return line;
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
    d.title = std::string("coastdrift: ") + std::to_string(p.NP) + " particles released at " +
              (s.releases.size() == 1 ? release_place_text(s.releases[0]) : std::to_string(s.releases.size()) + " sources");
    d.source = version_text();
    d.history = s.command_line;
    std::string start = s.start;
    start[10] = ' ';
    d.time_units = "seconds since " + start;
    if (!s.start_given) d.time_comment = "nominal release time: the run was given no --start";
    d.mass_units = s.mass_units;
    // The substance as global attributes where there is one release; with
    // several, each release's is in the release variables.
    const bool one = s.releases.size() == 1;
    const Release& first = s.releases.front();
    if (one) d.text_attributes.push_back({"substance", first.conservative ? "conservative" : "decaying"});
    d.text_attributes.push_back({"scheme", s.scheme == Scheme::sound ? "sound" : "classic"});
    d.text_attributes.push_back({"random_walk", s.well_mixed ? "well-mixed" : s.no_walk ? "none" : "classic"});
    if (s.advection == Advection::rk4) d.text_attributes.push_back({"advection", "rk4"});
    if (s.interpolation == Interpolation::bilinear) d.text_attributes.push_back({"current_interpolation", "bilinear"});
    if (s.coast == Coast::strand) d.text_attributes.push_back({"coast", "strand"});
    d.text_attributes.push_back({kStoppedMassAttribute, stopped_mass_text(stopped_mass_decays(s), s.coast == Coast::strand)});
    d.strands = s.coast == Coast::strand;
    if (s.netcdf_single) d.text_attributes.push_back({"precision", "single"});
    d.single_precision = s.netcdf_single;
    if (s.random.kind == RandomKind::philox) {
        d.text_attributes.push_back({"random_draws", "Philox4x32-10, seed " + std::to_string(s.random.seed)});
    }
    d.text_attributes.push_back({"release_time", s.start});
    if (classic_release(s)) {
        const SourceSite& site = kSourceSites[first.site - 1];
        d.text_attributes.insert(d.text_attributes.begin(), {"release_site", site.name});
        d.number_attributes = {{"release_cell_i", site.i}, {"release_cell_j", site.j}};
    }
    d.number_attributes.push_back({"particles", p.NP});
    if (one) {
        d.number_attributes.insert(d.number_attributes.end(), {{"diameter_m", first.diameter_m},
                                                               {"settling_velocity_m_s", first.substance.ws_m_s},
                                                               {"particle_mass", first.substance.mass0}});
    }
    d.number_attributes.insert(d.number_attributes.end(),
                               {{"days", s.days}, {"time_step_s", s.dt_s}, {"output_every_s", s.output_every_s}});
    if (one && !first.conservative) {
        d.number_attributes.push_back({"half_life_d", first.half_life_d});
        d.number_attributes.push_back({"decay_rate_per_s", first.substance.decay_rate_per_s});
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
    const double cell = std::min(env.shape.dx_m, env.shape.dy_m);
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

// The warning for a release site whose cell is land: its particles start there.
void warn_of_land_site(const Grid& grid, const Release& r, std::ostream& err)
{
    const SourceSite& site = kSourceSites[r.site - 1];
    if (grid.FSM(site.i, site.j) != 0.0) return;
    char depth[32];
    std::snprintf(depth, sizeof depth, "%g", grid.H(site.i, site.j));
    warn(err, std::string("the release site ") + site.name + ", cell (" + std::to_string(site.i) + ", " +
                  std::to_string(site.j) + "), is land (depth " + depth + " m): its particles start on land");
}

[[noreturn]] void refuse_release(const Release& r, const std::string& key, const std::string& why)
{
    throw Failure(FailureKind::usage, "release " + coastdrift::quoted(r.name) + ": " + key + " " + why);
}

// Each release where its particles start, checked against the grid: a
// position outside the grid or where particles are held back, a depth below
// the sea bed and a disc without sea are refused. A site is taken as it
// always was, even on land.
std::vector<ReleasePlan> plan_releases(const Scenario& s, const Grid& grid, const Environment& env)
{
    std::vector<ReleasePlan> plans;
    for (const Release& r : s.releases) {
        ReleasePlan plan;
        plan.name = r.name;
        std::string key;
        switch (r.place) {
        case ReleasePlace::site:
            key = "site";
            plan.x_m = kCellSizeX_m * (static_cast<double>(kSourceSites[r.site - 1].i) - 0.5);
            plan.y_m = kCellSizeY_m * (static_cast<double>(kSourceSites[r.site - 1].j) - 0.5);
            break;
        case ReleasePlace::cell:
            key = "cell [" + std::to_string(r.cell_i) + ", " + std::to_string(r.cell_j) + "]";
            if (!grid.inside(r.cell_i, r.cell_j)) {
                refuse_release(r, key, "lies outside the grid of " + std::to_string(grid.shape.nx) + " x " +
                                           std::to_string(grid.shape.ny) + " cells");
            }
            plan.x_m = grid.shape.dx_m * (static_cast<double>(r.cell_i) - 0.5);
            plan.y_m = grid.shape.dy_m * (static_cast<double>(r.cell_j) - 0.5);
            break;
        case ReleasePlace::position:
            key = "position [" + number_text(r.x_m) + ", " + number_text(r.y_m) + "]";
            plan.x_m = r.x_m;
            plan.y_m = r.y_m;
            break;
        case ReleasePlace::lonlat: {
            key = "lonlat [" + number_text(r.lon) + ", " + number_text(r.lat) + "]";
            const PositionLookup at = locate_lon_lat(grid, r.lon, r.lat);
            if (at.miss == LonLatMiss::degenerate_coordinates) {
                refuse_release(r, key, "cannot be placed: the grid files give the cells no longitude and latitude");
            }
            if (!at.position) refuse_release(r, key, "lies outside the grid");
            plan.x_m = at.position->x_m;
            plan.y_m = at.position->y_m;
            break;
        }
        }
        const int i = cell_index(plan.x_m, grid.shape.dx_m, grid.shape.nx);
        const int j = cell_index(plan.y_m, grid.shape.dy_m, grid.shape.ny);
        if (r.place != ReleasePlace::site) {
            if (!grid.inside(i, j)) refuse_release(r, key, "lies outside the grid");
            if (env.land[env.index(i, j)] != 0 && r.radius_m == 0.0) {
                refuse_release(r, key, "lies on land: cell (" + std::to_string(i) + ", " + std::to_string(j) + "), depth " +
                                           number_text(grid.H(i, j)) + " m, holds particles back");
            }
        }
        const double bed = sample_neighbourhood(env, plan.x_m, plan.y_m, i, j).depth_m;
        if (r.depth_m > bed && r.radius_m == 0.0) {
            refuse_release(r, "release-depth", number_text(r.depth_m) + " m lies below the sea bed there (" + number_text(bed) + " m)");
        }
        if (r.radius_m > 0.0 && !disc_has_sea(env, plan.x_m, plan.y_m, r.radius_m)) {
            refuse_release(r, "radius", number_text(r.radius_m) + " m around " + key + " holds no sea");
        }
        plan.depth_m = r.depth_m;
        plan.radius_m = r.radius_m;
        plan.particles = r.particles;
        plan.start_s = r.start_s;
        plan.duration_s = r.duration_s;
        plan.substance = r.substance;
        plans.push_back(plan);
    }
    return plans;
}

// The sea of an ocean model's file: the grid, the run's start (the file's
// first time unless --start gives one) and the forcing, steady or in time.
// Returns what the settings line says of it.
std::string open_sea(Scenario& s, RunState& run)
{
    const OceanRequest request{*s.ocean, s.bathymetry.value_or(""), s.wind.value_or(""), s.u_name, s.v_name, s.depth_name};
    // A grid too large for this machine is refused before its fields are
    // read, and again once it is known whether the sea changes in time.
    const std::size_t memory = memory_bytes();
    const auto check_size = [&](const std::string& label, const GridShape& shape, bool varying) {
        const std::size_t needed = sea_bytes(shape, varying);
        if (memory == 0 || needed <= memory / 2) return;
        const double per_cell = static_cast<double>(needed) / static_cast<double>(shape.cells());
        const auto gib = [](double bytes) { return number_text(bytes / 1073741824.0) + " GiB"; };
        throw Failure(FailureKind::input,
                      label + ": its grid of " + std::to_string(shape.nx) + " x " + std::to_string(shape.ny) + " cells needs " +
                          gib(static_cast<double>(needed)) + " of memory for the model's environment" +
                          (varying ? " in time" : "") + ", more than half of this machine's " +
                          gib(static_cast<double>(memory)) + ": at most about " +
                          number_text(std::floor(static_cast<double>(memory / 2) / per_cell)) +
                          " cells fit; cut the file to the region of the run (cdo sellonlatbox or ncks -d)");
    };
    auto file = std::make_shared<SharedOceanFile>();
    file->file = open_ocean_file(request, [&](int nx, int ny) {
        check_size("ocean file " + shown_path(s.ocean->string()), GridShape{nx, ny, 1.0, 1.0}, false);
    });
    const OceanGrid& og = file->file->grid();
    if (og.nx < 3 || og.ny < 3) {
        throw Failure(FailureKind::input, og.ocean_label + ": a grid of " + std::to_string(og.nx) + " x " + std::to_string(og.ny) +
                                              " cells; the model needs at least 3 x 3");
    }
    const bool varying = !og.steady && og.times_s.size() > 1;
    check_size(og.ocean_label, GridShape{og.nx, og.ny, og.dx_m, og.dy_m}, varying);
    run.grid = ocean_grid(og, s.min_depth_m, s.open_sides);

    // The run's clock counts from its start.
    double start_epoch = static_cast<double>(epoch_seconds(s.start));
    if (!s.start_given && varying) {
        start_epoch = std::ceil(og.times_s.front());
        s.start = date_time_text(start_epoch);
        s.start_given = true;
    }
    const double end_epoch = start_epoch + s.steps * s.dt_s;
    // A series in time must cover the whole run.
    const auto covers = [&](const std::vector<double>& times, const std::string& label) {
        if (times.front() <= start_epoch && times.back() >= end_epoch) return;
        const auto shown = [](double t) {
            std::string text = date_time_text(t);
            text[10] = ' ';
            return text;
        };
        throw Failure(FailureKind::input, label + ": its times run from " + shown(times.front()) + " to " + shown(times.back()) +
                                              ", which does not cover the run from " + shown(start_epoch) + " to " +
                                              shown(end_epoch) + " (give another --start or --days)");
    };
    if (varying) {
        covers(og.times_s, og.ocean_label);
        prepare_environment(run, std::make_unique<OceanFrames>(file, run.grid, start_epoch));
    } else {
        OceanFrames frames(file, run.grid, start_epoch);
        frames.read(0, run.grid.U.values, run.grid.V.values);
        prepare_environment(run);
    }
    // The wind, only for releases that take a share of it.
    const bool windage = std::any_of(s.releases.begin(), s.releases.end(), [](const Release& r) { return r.substance.windage != 0.0; });
    std::string wind_text;
    if (windage && s.wind) {
        std::unique_ptr<WindFile> wind = open_wind_file(*s.wind, og);
        const WindInfo& info = wind->info();
        wind_text = ", wind from " + info.wind_label;
        if (!info.steady && info.times_s.size() > 1) covers(info.times_s, info.wind_label);
        run.forcing->add_wind(std::make_unique<WindFrames>(std::move(wind), run.grid, start_epoch));
    } else if (windage && og.has_wind) {
        wind_text = ", wind from it";
        run.forcing->add_wind(std::make_unique<OceanFrames>(file, run.grid, start_epoch, OceanFrames::Field::wind));
    }
    std::string text = ", on the " + std::to_string(og.nx) + " x " + std::to_string(og.ny) + " cells of " + og.ocean_label;
    if (!og.level.empty()) text += " (" + og.level + ")";
    text += varying ? ", " + std::to_string(og.times_s.size()) + " frames" : ", steady";
    const std::string open = open_sides_text(run.grid.open);
    text += (open == "none" ? std::string(", closed on every side") : ", open to the " + open) + wind_text;
    return text;
}

// The dialogue's answers as a scenario: one release at the site, at the
// start, for the dialogue's five days of 20 s steps, writing only the
// trajectory files.
Scenario dialogue_scenario(const RunParameters& p, const std::filesystem::path& dir)
{
    Scenario s;
    s.dialogue = true;
    s.parameters = p;
    s.conservative = p.decay_rate_per_s == 0.0;
    s.days = kDays;
    s.steps = step_count();
    s.dt_s = static_cast<double>(kTimeStep_s);
    s.dir = dir;
    Release r;
    r.name = "release-1";
    r.place = ReleasePlace::site;
    r.site = p.site;
    r.particles = p.NP;
    r.substance = {p.mass0, p.ws_m_s, p.decay_rate_per_s};
    s.releases.push_back(r);
    return s;
}

// The one sequence of a run, for the dialogue (its questions asked once the
// grid is read, with in) and the command line (a complete scenario).
void run_phases(Scenario s, std::istream* dialogue_in, std::ostream& out, std::ostream& err, OutputSet& outputs,
                Spread* spread)
{
    const bool dialogue = dialogue_in != nullptr;
    // Over several processes, the first writes every output; the others
    // only step their share.
    const bool writes = spread == nullptr || spread->writes();
    // The scenario this run writes; the file given to --config is never
    // overwritten: repeating a run from its own run.toml leaves it as it is.
    const std::string scenario = dialogue ? std::string() : scenario_toml(s);
    const std::filesystem::path scenario_path = s.dir / "run.toml";
    std::error_code ignored;
    const bool repeats_its_config = s.config && std::filesystem::equivalent(*s.config, scenario_path, ignored);
    if (repeats_its_config && read_whole(scenario_path) != scenario) {
        throw Failure(FailureKind::usage, "the run's scenario differs from the --config file " + shown_path(scenario_path.string()) +
                                              ", which it would overwrite: give another --dir");
    }
    const bool writes_scenario = !dialogue && !repeats_its_config;

    // No output may replace an input or another output of the run.
    std::vector<RunFile> files;
    if (s.ocean) {
        for (const auto& [name, path] : {std::pair{"ocean file ", s.ocean}, std::pair{"bathymetry file ", s.bathymetry},
                                         std::pair{"wind file ", s.wind}}) {
            if (path) files.push_back({name + shown_path(path->string()), *path, false});
        }
    } else {
        files = {{"depth file " + shown_path((s.dir / kDepthFileName).string()), s.dir / kDepthFileName, false},
                 {"current file " + shown_path((s.dir / kCurrentFileName).string()), s.dir / kCurrentFileName, false}};
    }
    if (s.config) files.push_back({"scenario file " + shown_path(s.config->string()) + " (--config)", *s.config, false});
    if (writes_scenario) files.push_back({"scenario file " + shown_path(scenario_path.string()), scenario_path, true});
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
    if (writes) outputs.lock_directory(s.dir, s.quiet ? nullptr : &err);
    const std::jthread netcdf_loading = writes && (s.netcdf || s.fields) ? load_netcdf_module_early() : std::jthread();

    auto run = std::make_unique<RunState>();
    run->spread = spread;
    std::string sea;  // what the settings line says of a netCDF sea
    if (s.ocean) {
        sea = open_sea(s, *run);
    } else {
        // Input: on the command line a missing file is an error, never created.
        const GridReport report = read_grid_files(run->grid, s.dir, dialogue ? MissingInput::create : MissingInput::refuse);
        if (!s.quiet) {
            for (const std::string& warning : report.warnings) warn(err, warning);
        }
        // The diffusivity and the frozen environment.
        prepare_environment(*run);
    }
    if (dialogue) s = dialogue_scenario(ask_run_parameters(*dialogue_in, out), s.dir);
    for (const Release& r : s.releases) {
        if (r.substance.windage != 0.0 && !run->forcing->has_wind()) {
            refuse_release(r, "windage", number_text(r.substance.windage) +
                                             " needs a wind: --wind FILE, or an --ocean file with eastward_wind and northward_wind");
        }
    }
    if (s.wind && !run->forcing->has_wind() && !s.quiet) warn(err, "no release has a windage: the --wind file is not read");
    if (!s.quiet) {
        for (const Release& r : s.releases) {
            if (r.place == ReleasePlace::site) warn_of_land_site(run->grid, r, err);
        }
    }

    // The releases, each particle at its start and scheduled for its step.
    if (dialogue) write_console_text(out, "******************* Simulation begun *********************");
    const std::vector<ReleasePlan> plans = plan_releases(s, run->grid, run->forcing->first());
    // Over several processes, each but the writing one holds its share alone.
    int cloud_count = 0;
    for (const ReleasePlan& plan : plans) cloud_count += static_cast<int>(plan.particles);
    if (const CloudShare* share = spread ? spread->held(cloud_count) : nullptr) {
        place_releases(run->particles, plans, run->forcing->first(), s.dt_s, kReleaseSeed, *share);
    } else {
        place_releases(run->particles, plans, run->forcing->first(), s.dt_s, kReleaseSeed);
    }
    if (dialogue) write_console_text(out, "done array initialisation");
    // The classic stream repeats itself after its period: a run that could
    // draw more is refused before it starts. The dialogue's largest run
    // draws at most 1% of it.
    if (!dialogue && s.random.kind == RandomKind::classic) {
        if (const long long draws = classic_draws_needed(run->particles, s.steps); draws > kClassicPeriod) {
            throw Failure(FailureKind::usage,
                          "the run needs up to " + std::to_string(draws) +
                              " random draws (two for each particle in each step it drifts), more than the classic stream's period of " +
                              std::to_string(kClassicPeriod) + ", after which its draws repeat: give --random philox, whose draws "
                              "never repeat, or fewer particles or a shorter run");
        }
    }
    const Particles& P = run->particles;
    if (!s.quiet) {
        std::vector<long long> late(s.releases.size(), 0);
        for (int q = 1; q <= P.count; ++q) {
            // Due after the end of the last step: never in the water.
            if (P.entry_step[static_cast<std::size_t>(q)] > s.steps + 1) ++late[static_cast<std::size_t>(P.origin[static_cast<std::size_t>(q)])];
        }
        for (std::size_t r = 0; r < late.size(); ++r) {
            if (late[r] == 0) continue;
            warn(err, "release " + coastdrift::quoted(s.releases[r].name) + ": its release-duration reaches past the run's end: " +
                          std::to_string(late[r]) + " of its " + std::to_string(s.releases[r].particles) +
                          " particles will not be released");
        }
    }

    run->dt_s = s.dt_s;
    run->walk = s.well_mixed ? Walk::well_mixed : s.no_walk ? Walk::none : Walk::classic;
    run->advection = s.advection;
    run->interpolation = s.interpolation;
    run->coast = s.coast;
    run->choice = s.random;
    // The vector lanes take every walk, stream, scheme, coast and time step,
    // but not the wind: a run with a windage runs the scalar step.
    const bool windage = run->forcing->has_wind() &&
                         std::any_of(s.releases.begin(), s.releases.end(), [](const Release& r) { return r.substance.windage != 0.0; });
    if (windage) run->path = StepPath::scalar;
    if (!dialogue) check_step_reach(s, run->forcing->first(), run->walk, err);
    std::ostringstream unheard;  // --quiet: warnings go nowhere
    run->threads = thread_count(spread ? spread->share(cloud_count) : P.count, s.threads, s.quiet ? unheard : err);
    if (!dialogue && !s.quiet) write_console_message(out, settings_line(s, run->threads, sea));

    // The outputs, all in the run's set: the scenario, the sample
    // particles' files, the netCDF of every particle, the summary.
    if (writes_scenario && writes) outputs.write_file(scenario_path, "scenario file " + shown_path(scenario_path.string()), scenario);
    if (writes) select_sample_particles(run->particles);  // (a share has its own marked)
    for (int k = 1; k <= kSampleCount && writes; ++k) {
        open_trajectory_file(run->trajectories, outputs, s.dir, k, P.POUT[static_cast<std::size_t>(k)], s.days,
                             std::max(run->grid.shape.nx * run->grid.shape.dx_m, run->grid.shape.ny * run->grid.shape.dy_m));
    }
    const auto every_steps = static_cast<int>(s.output_every_s / s.dt_s);
    const std::size_t times = static_cast<std::size_t>(s.steps / every_steps) + 1;
    std::vector<double> stop_time(writes ? static_cast<std::size_t>(P.count) : 0, kCloudFill);
    std::vector<double> time_values(times);  // seconds since the start
    for (std::size_t t = 0; t < times; ++t) time_values[t] = static_cast<double>(t) * s.output_every_s;
    // The releases as the netCDF files describe them.
    std::vector<ReleaseDescription> described;
    for (const ReleasePlan& q : plans) {
        const LonLat at = lon_lat_at(run->grid, q.x_m, q.y_m);
        described.push_back({q.name, q.x_m, q.y_m, at.lon, at.lat, q.depth_m, q.radius_m, q.start_s, q.duration_s, q.particles,
                             q.substance.mass0, q.substance.ws_m_s, q.substance.decay_rate_per_s});
    }
    std::unique_ptr<CloudOutput> cloud;
    if (s.netcdf && writes) {
        const std::filesystem::path final_path = s.dir / *s.netcdf;
        const std::string label = "netCDF file " + final_path.string();
        refuse_name_netcdf_would_misread(final_path, label);
        const std::filesystem::path temp = outputs.create_path(final_path, label);
        CloudFileDescription d = cloud_description(s, times);
        d.releases = described;
        cloud = std::make_unique<CloudOutput>(temp, label, d, time_values.data(), P);
        cloud->write(0, run->particles, run->grid);  // the start
    }

    std::unique_ptr<FieldsOutput> fields;
    if (s.fields && writes) {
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
        d.releases = described;
        d.strands = s.coast == Coast::strand;
        d.stopped_mass_decays = stopped_mass_decays(s);
        fields = std::make_unique<FieldsOutput>(run->grid, P);
        fields->open(temp, label, d);
        fields->write(0, run->particles);  // the release
    }

    // The summary's file is made now, so that a name it cannot take is found
    // before the time loop, not after it.
    FileHandle summary_file;
    const std::string summary_label = s.summary ? "summary file " + shown_path((s.dir / *s.summary).string()) : "";
    if (s.summary && writes) summary_file = outputs.create(s.dir / *s.summary, summary_label);

    // The sound scheme's mass on the sea bed and stranded decays on: it is
    // brought up to date where it is looked at, at each output and the end.
    const bool decaying_stops = stopped_mass_decays(s) && std::any_of(P.substances.begin(), P.substances.end(), [](const Substance& x) {
        return x.decay_rate_per_s != 0.0;
    });
    std::optional<ProgressBar> bar;
    if (!dialogue && !s.quiet && writes && ::isatty(2) == 1) bar.emplace(err, s.steps, s.dt_s);
    long long particle_steps = 0;
    step_through(
        *run, s.steps,
        [&](int, const StepClock& clock) {
            // The dialogue's progress: every 100 s of simulated time.
            if (dialogue && std::fmod(clock.t_s, kProgressInterval_s) == 0.0) {
                write_console_line(out, progress_line(clock.time_d));
            }
        },
        [&](int n, const StepClock& clock, StepResults& team) {
            for (const std::int32_t stopped : team.stopped()) {
                stop_time[static_cast<std::size_t>(stopped - 1)] = clock.t_s;
                if (fields) fields->stopped(run->particles, static_cast<std::size_t>(stopped), clock.t_s);
            }
            // (Over several processes every one gathers the cloud here, the
            // writing one with the files.)
            if ((s.netcdf || s.fields) && n % every_steps == 0) {
                team.sync();
                if (decaying_stops) decay_stopped_mass(run->particles, clock.t_s);
                const auto index = static_cast<std::size_t>(n / every_steps);
                if (cloud) cloud->write(index, run->particles, run->grid);
                if (fields) fields->write(index, run->particles);
            }
            if (bar) {
                particle_steps += team.stepped();
                bar->update(n, particle_steps);
            }
        });

    if (cloud) cloud->close(P, stop_time);
    if (fields) fields->close();

    if (!dialogue && writes) {
        if (decaying_stops) decay_stopped_mass(run->particles, run->t_s);
        std::vector<std::string> names;
        for (const Release& r : s.releases) names.push_back(r.name);
        CloudSummary summary = summarise(run->particles, run->grid, stop_time, names, s.days);
        summary.strands = s.coast == Coast::strand;
        if (!s.quiet) {
            for (const std::string& line : summary_lines(summary)) write_console_message(out, line);
        }
        if (s.summary) write_whole(summary_file, summary_label, summary_json(summary));
    }

    if (writes) close_trajectory_files(run->trajectories);
    out.flush();
    if (!out) throw Failure(FailureKind::output, console_failure(out));
    // The set is committed only when every process has succeeded.
    if (spread) spread->agree();
    if (writes) outputs.commit();
}

}  // namespace

int run_model(std::istream& in, std::ostream& out, std::ostream& err, const std::filesystem::path& run_dir)
{
    Scenario dialogue;
    dialogue.dir = run_dir;
    return run_guarded(out, err, [&](OutputSet& outputs) { run_phases(dialogue, &in, out, err, outputs, nullptr); });
}

int run_scenario(const Scenario& scenario, std::ostream& out, std::ostream& err, Spread* spread)
{
    return run_guarded(out, err, [&](OutputSet& outputs) { run_phases(scenario, nullptr, out, err, outputs, spread); }, spread);
}

int run_program(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err)
{
    if (argc <= 1) return run_model(in, out, err, ".");
    return run_command_line(argc, argv, out, err, nullptr);
}

int run_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err, Spread* spread)
{
    std::optional<Scenario> scenario;
    const int status = run_guarded(
        out, err,
        [&](OutputSet&) {
            CommandLine line = parse_command_line(argc, argv, out);
            if (line.kind == CommandLine::Kind::run) scenario = std::move(line.scenario);
        },
        spread);
    if (status != kExitComplete || !scenario) return status;
    return run_scenario(*scenario, out, err, spread);
}

}  // namespace coastdrift
