// coastdrift-map: an SVG map of a run's five sample trajectories over the gulf.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "environment/grid.hpp"

namespace coastdrift::map {

struct TrackPoint {
    double time_d = 0.0;
    double x_m = 0.0;
    double y_m = 0.0;
    std::int32_t status = 0;
};

struct Trajectory {
    std::string file_name;
    std::int32_t particle = 0;        // from the "Particle No:" line
    std::vector<TrackPoint> points;   // one per record whose position fits its columns
    int skipped = 0;                  // records whose x or y did not fit their column
    int records = 0;                  // every record, drawn or not
    double last_time_d = 0.0;         // of the last record, drawn or not
    std::int32_t last_status = 0;     // of the last record: its fate
};

// A file that cannot be read or does not hold what a trajectory file holds.
struct MapError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads one trajectory file. Throws MapError naming the file and the line.
Trajectory read_trajectory_file(const std::filesystem::path& path);

// The same from a stream; name stands for the file in messages.
Trajectory parse_trajectory(std::istream& in, const std::string& name);

enum class Fate { no_records, adrift, sea_bed, open_boundary };
Fate fate_of(const Trajectory& trajectory);

// The release site (1..3) nearest to the first records, 0 when none has any.
int release_site_of(const std::array<Trajectory, 5>& trajectories);

// The particle count the sample numbers imply: the first sample particle is
// (NP div 5), so NP lies from 5 times it to 4 more; {0, 0} without records.
std::pair<int, int> particle_count_of(const std::array<Trajectory, 5>& trajectories);

// Up to this many particles' ends are drawn one point each; a larger cloud
// is drawn as its density: in each cell a dot for each fate found there,
// sized by the decade of its count.
inline constexpr std::size_t kMostEndPoints = 3000;

// What the map shows besides the sample tracks.
struct MapLayers {
    std::string title;     // what was run; empty: inferred from the trajectory files
    std::string subtitle;  // which files, and when they were written
    std::vector<std::pair<std::string, std::string>> sources;  // file, when written: the SVG's metadata
    // Every particle's end, by fate (0 drifting, 1 sea bed, 3 gone); NaN
    // positions are counted but not drawn.
    const std::vector<double>* end_x_m = nullptr;
    const std::vector<double>* end_y_m = nullptr;
    const std::vector<std::int8_t>* end_fate = nullptr;
    // A shaded layer over the cells (j slowest, 46 x 62), zero where nothing
    // is, coloured on a logarithmic scale between robust percentiles.
    const std::vector<double>* shading = nullptr;
    std::string shading_label;
    // Zoom to the sample tracks and every particle's end, with a margin.
    bool zoom_to_cloud = false;
};

// The part of the gulf a map shows, in metres from the grid's lower-left
// corner.
struct Extent {
    double x0 = 0.0, y0 = 0.0, x1 = kNx * kCellSizeX_m, y1 = kNy * kCellSizeY_m;
};
// Where the sample tracks and the ends go, with a margin of 4% of the larger
// side (at least 1 km), at least 5 km a side and never more than twice as
// long one way as the other, inside the gulf. The whole gulf when there is
// nothing to show.
Extent cloud_extent(const std::array<Trajectory, 5>& trajectories, const MapLayers& layers);

// The whole map as an SVG document.
std::string render_map_svg(const Grid& grid, const std::array<Trajectory, 5>& trajectories,
                           const MapLayers& layers = {});

}  // namespace coastdrift::map
