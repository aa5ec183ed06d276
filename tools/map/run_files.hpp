// What coastdrift-map reads of a run besides the trajectory files: the
// scenario it was run with (run.toml), every particle's end (the netCDF
// trajectory file) and the gridded results (the fields file).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace coastdrift::map {

// The keys of run.toml the map shows, each as its text (a number in its
// shortest form, a boolean as true or false); empty when not given.
struct Scenario {
    std::string site, particles, diameter, half_life, mass, days, walk;
    std::string mass_units;  // as given; empty when not
    bool conservative = false;
    // The netCDF outputs the run wrote, named relative to the run directory;
    // none when run.toml does not list it or says false.
    std::optional<std::string> netcdf, fields;
};
// std::nullopt when there is no run.toml. Throws MapError naming the file and
// the line when it is not TOML or a key the map shows holds a table, an
// array or a date.
std::optional<Scenario> read_scenario(const std::filesystem::path& run_dir);

// The fates, as the netCDF files number them.
inline constexpr std::int8_t kDrifting = 0, kOnSeaBed = 1, kGone = 3;

// Every particle's end and fate, and how many were in each state at each
// output time.
struct Cloud {
    // Where each particle is at the last output time or where it stopped;
    // NaN when the file holds no position for it.
    std::vector<double> x_m, y_m;
    std::vector<std::int8_t> fate;        // kDrifting, kOnSeaBed or kGone
    std::vector<double> time_d;           // the output times, days since the release
    std::vector<std::int64_t> drifting, sea_bed, gone;  // at each output time
};
// A particle counts as stopped from the first output time at or after its
// stop_time, whatever its time-dimensioned values hold then. Throws MapError.
Cloud read_cloud(const std::filesystem::path& path);

// The deposition footprint (particles on the sea bed per cell at the end)
// and the time-integrated concentration (mass s m^-3), cells j slowest; the
// mass balance at each output time and the mass's unit ("1" when the file
// names none).
struct Fields {
    std::vector<double> footprint, integrated_concentration;
    std::vector<double> time_d, mass_drifting, mass_on_sea_bed, mass_gone, mass_decayed;
    std::string mass_units = "1";
};
// Concentrations at output times are integrated by the trapezoidal rule;
// ones the file marks as means over time_bnds ("time: mean") by those
// intervals. Fill values count as zero. Throws MapError.
Fields read_fields(const std::filesystem::path& path);

// When a file was last written, as "YYYY-MM-DD HH:MM UTC".
std::string written_at(const std::filesystem::path& path);

}  // namespace coastdrift::map
