// A run described on the command line or in a scenario file: everything the
// dialogue asks, and what only this mode has (the run's length, the output
// interval, the outputs, the run directory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "environment/grid.hpp"
#include "particles/advection.hpp"
#include "particles/coast.hpp"
#include "particles/counter_random.hpp"
#include "particles/population.hpp"
#include "run/parameters.hpp"

namespace coastdrift {

// sound: the well-mixed walk, Philox, RK4 and bilinear currents, and the
// mass on the sea bed or stranded decaying on; classic: the dialogue's model
// (the classic walk and stream, Euler, the neighbourhood's current, a stopped
// particle keeping its mass at the stop).
enum class Scheme { sound, classic };

// The command line's largest particle count.
inline constexpr std::int32_t kCommandLineLargestParticleCount = 10'000'000;

// Where a release's particles start.
enum class ReleasePlace { site, cell, position, lonlat };

// One source: where, how many, when and what. Every value is resolved (the
// run's substance filling what the release leaves unset).
struct Release {
    std::string name;                     // "release-1", ...: letters, digits, '-', '_', '.'
    ReleasePlace place = ReleasePlace::site;
    std::int32_t site = 1;                // 1 to 3
    std::int32_t cell_i = 0, cell_j = 0;  // place cell: the cell's centre
    double x_m = 0.0, y_m = 0.0;          // place position
    double lon = 0.0, lat = 0.0;          // place lonlat, degrees
    double radius_m = 0.0;                // 0: every particle at the position
    double depth_m = 0.0;                 // below the surface
    double start_s = 0.0;                 // after the run's start
    std::string start_text;               // the start as given (a duration or a date); empty: at the start
    double duration_s = 0.0;              // 0: all at once
    std::string duration_text;            // as given; empty: 0
    std::int32_t particles = 0;
    // The substance as run.toml records it, and the numbers the model takes.
    double diameter_m = 0.0;
    bool settling_given = false;          // settling-velocity given instead of a diameter
    double particle_density_kg_m3 = 0.0;  // with the diameter, Stokes' law in seawater; 0: the dialogue's formula
    bool conservative = true;
    double half_life_d = 0.0;             // a decaying substance only
    Substance substance;                  // mass0, ws, decay rate
};

struct Scenario {
    RunParameters parameters;            // the run's own values, as the dialogue would fix them
    double diameter_m = 0.0;
    bool conservative = true;
    std::string mass_units = "1";        // the unit of a particle's mass (UDUNITS text); "1": dimensionless
    double half_life_d = 0.0;            // a decaying substance only
    // The run-wide substance keys given (options or top-level keys), which
    // fill what a release leaves unset; where none is given, the substance
    // fields hold the first release's values.
    bool diameter_given = false;
    bool settling_velocity_given = false;  // parameters.ws_m_s given as a settling velocity
    bool particle_density_given = false;   // with diameter_given: the run's ws by Stokes' law in seawater
    double particle_density_kg_m3 = 0.0;   // the run's where given, else the first release's (0: none)
    bool conservative_given = false;
    bool half_life_given = false;
    bool mass_given = false;
    double days = 5.0;                   // the run's length
    std::int32_t steps = 0;              // days * 86400 / dt
    double output_every_s = 3600.0;      // netCDF output interval
    double dt_s = 20.0;                  // the time step
    bool time_step_given = false;        // else the default
    // The model: the scheme (the dialogue's is classic; the command line's
    // default sound) and its choices, each of which a run may set on its own.
    Scheme scheme = Scheme::classic;
    bool well_mixed = false;             // the random walk: classic or well mixed
    bool no_walk = false;                // --walk none: the current alone (well_mixed false)
    Advection advection = Advection::euler;
    Interpolation interpolation = Interpolation::neighbourhood;
    Coast coast = Coast::hold;           // --coast: take back a move onto land, or strand the particle
    RandomChoice random{};               // its draws: the classic stream, or Philox and its seed
    std::string start = "2000-01-01T00:00:00";
    bool start_given = false;            // else the nominal default
    int threads = 0;                     // 0: the default
    std::filesystem::path dir = ".";
    std::optional<std::string> netcdf;   // paths relative to dir
    bool netcdf_single = false;          // --netcdf-precision single: the cloud file's positions, depth and mass as floats
    std::optional<std::string> summary;
    std::optional<std::string> fields;
    bool quiet = false;
    bool dialogue = false;               // the dialogue's run: its console text, no files but the trajectories
    std::vector<Release> releases;       // at least one; their counts sum to parameters.NP
    std::optional<std::filesystem::path> config;
    // A CF netCDF sea instead of the text files (absolute paths once parsed).
    std::optional<std::filesystem::path> ocean;       // --ocean
    std::optional<std::filesystem::path> bathymetry;  // --bathymetry: the depth, when not in the ocean file
    std::optional<std::filesystem::path> wind;        // --wind: the wind, when not in the ocean file
    std::string u_name, v_name, depth_name;           // --ocean-variables u=,v=,depth=; empty: by standard name
    double min_depth_m = 15.0;                        // --min-depth, a netCDF sea's shallowest sea
    bool min_depth_given = false;                     // not the default 15 m, as time_step_given (run.toml records any)
    std::optional<OpenSides> open_sides;              // --open-sides; else every side where sea meets the edge
    bool windage_given = false;                       // --windage, or the top-level key, which fills what a release leaves unset
    double windage = 0.0;                             // the run's where given, else the first release's
    std::string command_line;            // the words it was started with
};

// The program's version, with the commit when built from a checkout.
std::string version_text();

// What the command line asks for.
struct CommandLine {
    enum class Kind { run, done } kind = Kind::run;  // done: help or version printed
    Scenario scenario;
};

// Parses argv (argc > 1). Prints --help and --version on out. Throws Failure
// (usage) naming the option or key that cannot be used.
CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out);

// The scenario as a TOML file that, given to --config, repeats the run
// exactly: every option that changes a result or names an output, numbers in
// their shortest exact form.
std::string scenario_toml(const Scenario& scenario);

}  // namespace coastdrift
