// What became of the cloud at the end of a run: as console lines and as JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace coastdrift {

struct FateCount {
    std::int64_t particles = 0;
    double share = 0.0;  // of all particles
    double mass = 0.0;   // the mass they hold, as the model keeps it
    // Times in days since the release of the first and the median stop (-1
    // when none stopped so).
    double first_d = -1.0;
    double median_d = -1.0;
};

struct CloudSummary {
    double days = 0.0;
    std::int64_t particles = 0;
    double initial_mass = 0.0;
    FateCount drifting, sea_bed, open_boundary;
    // The drifting cloud: centre and standard deviation along x and y (m),
    // and the centre's longitude and latitude.
    double centre_x_m = 0.0, centre_y_m = 0.0, spread_x_m = 0.0, spread_y_m = 0.0;
    double centre_lon = 0.0, centre_lat = 0.0;
};

std::vector<std::string> summary_lines(const CloudSummary& summary);
std::string summary_json(const CloudSummary& summary);

}  // namespace coastdrift
