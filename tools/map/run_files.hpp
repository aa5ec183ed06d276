// What coastdrift-map reads of a run besides the trajectory files: the
// scenario it was run with (run.toml), every particle's end (the netCDF
// trajectory file) and the gridded results (the fields file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace coastdrift::map {

// The keys of run.toml the map shows, as written there.
struct Scenario {
    std::string site, particles, diameter, half_life, mass, days, walk;
    bool conservative = false;
    std::string netcdf = "cloud.nc", fields = "fields.nc";
};
std::optional<Scenario> read_scenario(const std::filesystem::path& run_dir);

// Every particle's last position and fate (0 drifting, 1 sea bed, 3 gone),
// and how many were in each state at each output time.
struct Cloud {
    std::vector<double> x_m, y_m;
    std::vector<std::int8_t> fate;
    std::vector<double> time_d;           // the output times, days since the release
    std::vector<std::int64_t> drifting, sea_bed, gone;  // at each output time
};
Cloud read_cloud(const std::filesystem::path& path);  // throws MapError

// The deposition footprint (particles on the sea bed per cell at the end)
// and the time-integrated concentration (kg s m^-3 per unit mass), cells j
// slowest; the mass balance at each output time.
struct Fields {
    std::vector<double> footprint, integrated_concentration;
    std::vector<double> time_d, mass_drifting, mass_on_sea_bed, mass_gone, mass_decayed;
};
Fields read_fields(const std::filesystem::path& path);  // throws MapError

// When a file was last written, as "YYYY-MM-DD HH:MM UTC".
std::string written_at(const std::filesystem::path& path);

}  // namespace coastdrift::map
