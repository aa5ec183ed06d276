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

// The counts of one release, or of the whole cloud.
struct ReleaseSummary {
    std::string name;
    std::int64_t particles = 0;
    double initial_mass = 0.0;  // every particle's mass at its release, released or not
    FateCount drifting, sea_bed, open_boundary, not_released;
    FateCount stranded;  // shown only in a run that strands
};

struct CloudSummary {
    double days = 0.0;
    std::int64_t particles = 0;
    double initial_mass = 0.0;
    FateCount drifting, sea_bed, open_boundary, not_released;
    FateCount stranded;
    // A run with --coast strand: the lines and the JSON show the stranded
    // (0 or more); a run without shows them as before there were any.
    bool strands = false;
    std::vector<ReleaseSummary> releases;  // each source's own, summing to the totals
    // The drifting cloud: centre and standard deviation along x and y (m),
    // and the centre's longitude and latitude.
    double centre_x_m = 0.0, centre_y_m = 0.0, spread_x_m = 0.0, spread_y_m = 0.0;
    double centre_lon = 0.0, centre_lat = 0.0;
};

std::vector<std::string> summary_lines(const CloudSummary& summary);
std::string summary_json(const CloudSummary& summary);

}  // namespace coastdrift
