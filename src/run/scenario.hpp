// A run described on the command line or in a scenario file: everything the
// dialogue asks, and what only this mode has (the run's length, the output
// interval, the outputs, the run directory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "run/parameters.hpp"

namespace coastdrift {

// The command line's largest particle count.
inline constexpr std::int32_t kCommandLineLargestParticleCount = 10'000'000;

struct Scenario {
    RunParameters parameters;            // as the dialogue would fix them
    double diameter_m = 0.0;
    bool conservative = true;
    std::string mass_units = "1";        // the unit of a particle's mass (UDUNITS text); "1": dimensionless
    double half_life_d = 0.0;            // a decaying substance only
    double days = 5.0;                   // the run's length
    std::int32_t steps = 0;              // days * 86400 / dt
    double output_every_s = 3600.0;      // netCDF output interval
    double dt_s = 20.0;                  // the time step
    bool time_step_given = false;        // else the default
    bool well_mixed = false;             // the random walk: classic or well mixed
    std::string start = "2000-01-01T00:00:00";
    bool start_given = false;            // else the nominal default
    int threads = 0;                     // 0: the default
    std::filesystem::path dir = ".";
    std::optional<std::string> netcdf;   // paths relative to dir
    std::optional<std::string> summary;
    std::optional<std::string> fields;
    bool quiet = false;
    std::optional<std::filesystem::path> config;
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
