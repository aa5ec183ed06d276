// coastdrift-map: an SVG map of a run's five sample trajectories over the gulf
// (or over the grid a netCDF sea gave the run).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_handle.hpp"
#include "environment/grid.hpp"

namespace coastdrift::map {

// A drawn point of a track, in metres from the grid's lower-left corner.
struct TrackPoint {
    double x_m = 0.0;
    double y_m = 0.0;
};

struct Trajectory {
    std::string file_name;
    std::int32_t particle = 0;        // from the "Particle No:" line
    // The records drawn: the first and the last whose position fits its
    // columns and, between them, those the line needs to pass within the
    // tolerance it was read with of every other one.
    std::vector<TrackPoint> points;
    std::int64_t positions = 0;       // records whose position fits its columns
    std::int64_t skipped = 0;         // records whose x or y did not fit their column
    std::int64_t records = 0;         // every record, drawn or not
    // Of the last record: its time, or when its time did not fit its
    // column, the least that column cannot hold (10 days for 8 characters).
    double last_time_d = 0.0;
    bool last_time_known = true;
    std::int32_t last_status = 0;     // of the last record: its fate
    // The span of every position, drawn or not; x0 > x1 when there is none.
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
};

// A file that cannot be read or does not hold what a trajectory file holds.
struct MapError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A message as the terminal is shown it: every control character, from a
// name or a text of the run directory, escaped as \xHH (what the messages
// quote is escaped already; this catches the rest).
std::string terminal_text(std::string_view message);

// Tolerances for reading a track, in pixels of the gulf's map (8 to the
// kilometre, whatever the grid): below zero every record with a position is
// kept; kTrackTolerance is what a track of the whole gulf is drawn within;
// an infinite one keeps the first and the last only (for the span of the
// records).
inline constexpr double kEveryRecord = -1.0;
inline constexpr double kTrackTolerance = 0.75;
inline constexpr double kSpanOnly = std::numeric_limits<double>::infinity();

// A line of a trajectory file is far shorter than this; a longer one is no
// trajectory file's.
inline constexpr std::size_t kLongestTrajectoryLine = 1024;

// Opens path for reading when it is a regular file or a link to one, never
// waiting on a FIFO or a device. Throws MapError: "cannot open PATH: reason"
// or "cannot read PATH: it is not a regular file".
FileHandle open_regular_file(const std::filesystem::path& path);

// Reads one trajectory file as a stream, in memory bounded by the points it
// keeps: the track is simplified as it is read (Douglas and Peucker over
// runs of up to 32,768 records, every record within tolerance of the line
// through the points kept). The file must be a regular file (a FIFO or a
// device is refused, not waited on or read without end). Both layouts of the
// time column are read: the 8 characters of a run shorter than 10 days and
// the wider ones of a longer run. Throws MapError naming the file and the line.
Trajectory read_trajectory_file(const std::filesystem::path& path, double tolerance = kEveryRecord);

// The same from a stream; name stands for the file in messages.
Trajectory parse_trajectory(std::istream& in, const std::string& name, double tolerance = kEveryRecord);

// Text as an SVG file may hold it: & < > " escaped, and a control
// character or a byte of no UTF-8 character shown as '?'.
std::string xml_text(std::string_view text);

enum class Fate { no_records, adrift, sea_bed, open_boundary, stranded };
Fate fate_of(const Trajectory& trajectory);

// The release site (1..3) nearest to the first records, 0 when none has any.
int release_site_of(const std::array<Trajectory, 5>& trajectories);

// The particle count the sample numbers imply: the first sample particle is
// (NP div 5), so NP lies from 5 times it to 4 more; {0, 0} without records.
std::pair<std::int64_t, std::int64_t> particle_count_of(const std::array<Trajectory, 5>& trajectories);

// Up to this many particles' ends are drawn one point each; a larger cloud
// is drawn as its density: in each cell a dot for each fate found there,
// sized by the decade of its count.
inline constexpr std::size_t kMostEndPoints = 3000;

// The fates, as the netCDF files number them: a particle not released yet
// is 2 in status, and in stop_status when it never was. Stranded on the
// coast comes only from a run with --coast strand.
inline constexpr std::int8_t kDrifting = 0, kOnSeaBed = 1, kNotReleased = 2, kGone = 3, kStranded = 4;

// The releases a run's particles come from are told apart on the map, each
// by a shape of its own, up to this many; with more, by fate alone.
inline constexpr std::size_t kMostShapedReleases = 6;
// Their shapes, in the order of their origin (the first also marks a
// release when they are not told apart).
inline constexpr const char* kShapeNames[kMostShapedReleases] = {"circle", "square", "diamond", "triangle-up", "triangle-down", "plus"};
// Shape (0 to kMostShapedReleases - 1) about (x, y), of about the area of a
// circle of radius r, as the points of a polygon; none for the circle.
std::vector<std::pair<double, double>> shape_points(int shape, double x, double y, double r);
// The same as an SVG element (a circle or a polygon, at three decimals)
// with the attributes given.
std::string shape_element(int shape, double x, double y, double r, const std::string& attributes);
// No run has more releases than this.
inline constexpr std::size_t kMostReleases = 1000;

// Every particle's end, coloured by its fate (0 drifting, 1 sea bed, 3
// gone, 4 stranded), held as it is drawn: one point each up to kMostEndPoints ends, and
// beyond that their counts per cell and fate, whatever the count; an end
// without a position (NaN) is counted but not drawn. Each end may name its
// release (origin, 1 to releases(); 0 when not known): counted by release
// too, and with 2 to kMostShapedReleases releases binned by release as well.
// Particles never released are counted only.
class CloudEnds {
public:
    // How many releases the origins number; before the first end. Throws
    // std::invalid_argument beyond kMostReleases.
    void set_releases(std::size_t releases);
    std::size_t releases() const { return by_release_.size(); }
    // Whether the ends are told apart by release: 2 to kMostShapedReleases of them.
    bool shaped() const { return releases() >= 2 && releases() <= kMostShapedReleases; }

    // fate is kDrifting, kOnSeaBed, kGone or kStranded; origin 0 or 1 to releases().
    void add(double x_m, double y_m, int fate, int origin = 0);
    void add_not_released(int origin = 0);

    std::int64_t count() const { return count_; }  // the ends, not released ones aside
    std::int64_t count(int fate) const { return by_fate_[static_cast<std::size_t>(fate)]; }  // kNotReleased too
    // Of release origin (1 to releases()), by fate (kNotReleased too).
    std::int64_t count(int origin, int fate) const
    {
        return by_release_[static_cast<std::size_t>(origin - 1)][static_cast<std::size_t>(fate)];
    }
    bool as_density() const { return count_ > static_cast<std::int64_t>(kMostEndPoints); }

    struct End {
        double x_m, y_m;
        std::int8_t fate;
        std::int16_t origin;
    };
    const std::vector<End>& points() const { return points_; }  // when not as_density()
    // The grid the ends are counted on, the text files' unless set; before
    // the first end.
    void set_grid(const GridShape& shape) { shape_ = shape; }
    const GridShape& grid() const { return shape_; }

    // When as_density(): by fate, cells of grid() j slowest; an end on the
    // grid's edge (or beyond it) counts in the edge's cell.
    const std::vector<std::int64_t>& cells(int fate) const { return cells_[static_cast<std::size_t>(fate)]; }
    // When as_density() and shaped(): the same of release origin alone.
    const std::vector<std::int64_t>& cells(int origin, int fate) const
    {
        return release_cells_[static_cast<std::size_t>(origin - 1)][static_cast<std::size_t>(fate)];
    }

    // The span of the ends with a position; x0 > x1 when there is none.
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;

private:
    void check_origin(int origin) const;
    void bin(double x_m, double y_m, int fate, int origin);
    GridShape shape_;
    std::int64_t count_ = 0;
    std::array<std::int64_t, 5> by_fate_{};
    std::vector<std::array<std::int64_t, 5>> by_release_;
    std::vector<End> points_;
    std::array<std::vector<std::int64_t>, 5> cells_;
    std::vector<std::array<std::vector<std::int64_t>, 5>> release_cells_;  // when shaped()
};

// A release as the map marks it: where (its centre, and the disc its
// particles start in), what it is called, and what the legend says of it.
struct ReleaseMark {
    std::string name;
    double x_m = std::numeric_limits<double>::quiet_NaN();  // NaN: the position is not known
    double y_m = std::numeric_limits<double>::quiet_NaN();
    double radius_m = 0.0;      // 0: at the point itself
    std::string where;          // "Nea Michaniona", "cell 20, 31", "x 30.0 km, y 40.0 km", "22.85°E, 40.52°N"
    std::string when;           // "at the start", "at 6 h", "from 6 h over 2 d"; empty when not known
    std::int64_t particles = -1;  // -1: not known
};

// The site (1 to 3) a position is at, within a metre of its cell's centre; 0
// for none. The sites are the text files' gulf's: the map marks them on its
// grid alone.
int site_at(double x_m, double y_m);

// A length of time in seconds as the legend writes it: "0", "90 s", "30 min", "1.5 h", "2 d".
std::string duration_text(double seconds);

// When a release's particles enter the water, from its start and duration in seconds.
std::string release_when(double start_s, double duration_s);

// What the map shows besides the sample tracks.
struct MapLayers {
    std::string title;     // what was run; empty: inferred from the trajectory files
    std::string subtitle;  // which files, and when they were written
    std::vector<std::pair<std::string, std::string>> sources;  // file, when written: the SVG's metadata
    const CloudEnds* ends = nullptr;  // every particle's end
    // The run's releases, in the order the origins number them; none when
    // the files do not tell them (a dialogue run: the site the tracks start
    // from is marked instead).
    std::vector<ReleaseMark> releases;
    // A shaded layer over the grid's cells (j slowest, ny x nx), zero where
    // nothing is, coloured on a logarithmic scale between robust percentiles.
    const std::vector<double>* shading = nullptr;
    std::string shading_label;
    // Zoom to the sample tracks and every particle's end, with a margin.
    bool zoom_to_cloud = false;
};

// The part of the grid a map shows, in metres from the grid's lower-left
// corner; by default the whole of the text files' gulf.
struct Extent {
    double x0 = 0.0, y0 = 0.0, x1 = kNx * kCellSizeX_m, y1 = kNy * kCellSizeY_m;
};
// The whole of a grid.
Extent whole_extent(const GridShape& shape);
// Where the sample tracks, the ends and the releases (with their discs) go,
// with a margin of 4% of the larger side (at least 1 km), at least 5 km a
// side and never more than twice as long one way as the other, inside the
// grid. The whole grid when there is nothing to show.
Extent cloud_extent(const std::array<Trajectory, 5>& trajectories, const MapLayers& layers,
                    const GridShape& shape = kTextGridShape);

// How the whole grid is drawn: at 8 pixels a kilometre, as the gulf is,
// unless that makes its longer side shorter than 400 or longer than 1400
// pixels; then at the scale that draws that side 800 pixels long. The map
// panel is width x height pixels; a zoomed view fills at most the same box.
struct MapFrame {
    double pixels_per_km = 8.0;
    double width = 0.0, height = 0.0;
    double px(double x_m) const { return x_m / 1000.0 * pixels_per_km; }
    double py(double y_m) const { return height - y_m / 1000.0 * pixels_per_km; }
};
MapFrame map_frame(const GridShape& shape);

// The tolerance a track is read with (in the gulf's pixels, as
// read_trajectory_file takes it) to be drawn within three quarters of a
// screen pixel of every record on a map of extent over a grid of shape.
double track_tolerance(const Extent& extent, const GridShape& shape = kTextGridShape);

// The whole map as an SVG document, written to out or returned: the grid's
// cells, its open sides and, on the text files' grid, the gulf's three
// sites. The tracks are drawn through their points as read (read them with
// the tolerance of the map's extent). Throws std::invalid_argument for a
// shaded layer of another size than the grid.
void write_map_svg(std::ostream& out, const Grid& grid, const std::array<Trajectory, 5>& trajectories,
                   const MapLayers& layers = {});
std::string render_map_svg(const Grid& grid, const std::array<Trajectory, 5>& trajectories,
                           const MapLayers& layers = {});

}  // namespace coastdrift::map
