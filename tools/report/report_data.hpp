// What coastdrift-report reads of a run besides what coastdrift-map reads:
// the cloud at every output time (for the animation), the fields at those
// times, the five sample tracks record by record (for a run without a cloud
// file), every key of run.toml, summary.json and the inputs' sizes and times.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "map/run_files.hpp"
#include "map/trajectory_map.hpp"

namespace coastdrift::report {

// A read that fails throws map::MapError, as the map's readers do: the
// program's exit status 1.
using map::MapError;

// ---------------------------------------------------------------------------
// Times.

// The reference of a CF time variable ("seconds since 2000-01-01 00:00:00"):
// how many seconds one unit is and the reference as seconds since
// 1970-01-01 00:00:00 UTC (proleptic Gregorian calendar).
struct TimeReference {
    double seconds_per_unit = 1.0;
    std::int64_t epoch_s = 0;
};
// seconds, minutes, hours or days (and their short forms) "since" a date,
// optionally a time (H:M or H:M:S, after a blank or a T) and a zone (Z, UTC
// or an offset such as +02:00). std::nullopt for anything else.
std::optional<TimeReference> parse_time_units(std::string_view units);

// A time of the variable as a date: "2000-01-01 06:00 UTC", or with the
// seconds ("2000-01-01 06:00:20 UTC") when with_seconds; rounded to the
// nearest second.
std::string date_text(const TimeReference& reference, double value, bool with_seconds);

// ---------------------------------------------------------------------------
// The size rule of the animation.
//
// Up to kMostPositionParticles particles in cloud.nc, every frame carries each
// drawn particle's position (rounded to the metre); a larger cloud's frames
// carry its density instead: for each cell of the run's grid (the text
// files' 62 x 46, or a netCDF sea's own), the count of each fate there
// (drifting at the frame's time; on the sea bed and gone at their stops),
// and of each release too when there are 2 to map::kMostShapedReleases of
// them (the releases the map tells apart by their shapes). A frame is then
// at most 3 counts per cell (3 x 2852 on the text files' grid) per release
// told apart, whatever the count of particles, so a run of ten million
// particles makes a report of the same size as one of a hundred thousand.
inline constexpr std::size_t kMostPositionParticles = map::kMostEndPoints;  // 3000

// At most this many frames are read: every k-th output time (the last always)
// when a run has more.
inline constexpr std::size_t kMostFrames = 1000;

// The fates as the frames count them: the first kFrameFates of them, and
// stranded too in a run that strands.
enum FrameFate : int { kFrameDrifting = 0, kFrameSeaBed = 1, kFrameGone = 2, kFrameStranded = 3 };
inline constexpr int kFrameFates = 3;

struct CloudFrames {
    GridShape shape;                  // the grid the density is counted on
    std::size_t particles = 0;        // the trajectory dimension
    std::size_t output_times = 0;     // the time dimension
    std::string time_units, time_comment;
    std::optional<TimeReference> reference;  // from time_units; none when not understood
    bool nominal = false;             // the time's reference is a nominal start (no --start)
    // The frames: which output times, and their times in the units of time.
    std::vector<std::size_t> output_time;
    std::vector<double> time;
    std::vector<double> time_s;       // seconds since the first output time
    // Releases: numbered by origin (0 in a file without it); named.
    std::size_t releases = 0;
    std::vector<std::string> release_names;
    // A run with --coast strand: its stop_status names the fate stranded, or
    // a particle stranded.
    bool strands = false;
    bool as_density() const { return particles > kMostPositionParticles; }
    // Whether the frames tell the releases apart (as the map does: 2 to 6 of them).
    bool by_release() const { return releases >= 2 && releases <= map::kMostShapedReleases; }
    int fates() const { return strands ? kFrameFates + 1 : kFrameFates; }
    std::size_t groups() const { return static_cast<std::size_t>(fates()) * (by_release() ? releases : 1); }

    // At each frame: drifting, on the sea bed, gone, not released (yet, or
    // never) and stranded; they add up to the particles.
    std::vector<std::array<std::int64_t, 5>> counts;

    // Positions (not as_density()): the particles drifting at each frame,
    // in metres rounded to the metre, with their origins (when releases > 0);
    // and every particle that stopped, at its stop, from the first output
    // time at or after its stop_time.
    struct Drifting {
        std::vector<std::int32_t> x, y;
        std::vector<std::uint16_t> origin;
    };
    std::vector<Drifting> drifting;
    struct Stop {
        std::int32_t x = 0, y = 0;
        std::uint8_t fate = kFrameSeaBed;
        std::uint16_t origin = 0;
        std::size_t output_time = 0;  // the first output time it is drawn stopped
    };
    std::vector<Stop> stops;

    // Density (as_density()): at each frame, for each group (fate, and release
    // when by_release(): group = fate * releases + origin - 1), the cells
    // (j slowest, 0-based) holding any and their counts.
    struct Density {
        std::vector<std::uint32_t> offsets;  // groups() + 1
        std::vector<std::uint32_t> cell;
        std::vector<std::uint32_t> count;
    };
    std::vector<Density> density;
    std::uint32_t most_in_a_cell = 0;  // over every frame and group
};

// Reads cloud.nc at every output time (every k-th beyond most_frames): the
// status, x and y of every particle a slab at a time, and each particle's
// stop, origin and stop_status. Every variable is checked first (its
// dimensions, that it holds numbers, chunks of at most 16 MiB), and so is
// every status (0 to 4, or the fill value of an older file). The density is
// counted on grid. Throws MapError.
CloudFrames read_cloud_frames(const std::filesystem::path& path, std::size_t most_frames = kMostFrames,
                              const GridShape& grid = kTextGridShape);

// The frames of a settling run show the deposition footprint, the others the
// drifting substance's concentration.
enum class FieldKind { concentration, deposition };

// fields.nc at the frames' times: each frame's cells (j slowest, 0-based)
// above zero and their values; a frame at a time fields.nc does not have
// holds none (available false).
struct FieldFrames {
    GridShape shape;  // the fields file's grid (map::read_fields_grid)
    FieldKind kind = FieldKind::concentration;
    std::string units;  // of the concentration ("kg m-3"); "1" for the deposition's counts
    struct Frame {
        bool available = false;
        std::vector<std::uint32_t> cell;
        std::vector<float> value;
    };
    std::vector<Frame> frames;
};
// The deposition footprint (sea_bed_count) when particles reached the sea
// bed by the last output time, else the concentration. times: the frames'
// times in the fields file's units (the cloud file's, as the run writes
// them); a frame takes the output time equal to its own. Throws MapError.
FieldFrames read_field_frames(const std::filesystem::path& path, const std::vector<double>& times);

// ---------------------------------------------------------------------------
// The five sample tracks, for a run without a cloud file.

struct SampleTrack {
    std::string file_name;
    std::int32_t particle = 0;
    std::int64_t records = 0;
    // Of the first and the last record with a time: when, where, how deep and
    // its mass; the last one's status.
    double first_d = 0.0, last_d = 0.0;
    double first_z = 0.0, first_mass = 0.0, last_mass = 0.0;
    std::int32_t last_status = 0;
    // At each frame: the position of the last record at or before it (rounded
    // to the metre) and the state: 0 before the first record (not drawn),
    // 1 drifting, 2 on the sea bed, 3 gone, 4 stranded (from its last record on).
    std::vector<std::int32_t> x, y;
    std::vector<std::uint8_t> state;
};
inline constexpr std::size_t kMostTrackFrames = 1000;
struct TrackFrames {
    std::vector<double> time_d;  // the frames' times, days since the start
    std::array<SampleTrack, 5> tracks;
};
// The frames run from the first record of any track to the last, evenly,
// one per record of the longest track up to kMostTrackFrames. Each file
// must have been read with map::read_trajectory_file first (it checks what
// this reads). Records whose time or position does not fit its column are
// left out. Without with_frames only what a track's first and last records
// tell is read (one pass over each file instead of two), and no frame.
// Throws MapError.
TrackFrames read_track_frames(const std::array<std::filesystem::path, 5>& paths, std::size_t most_frames = kMostTrackFrames,
                              bool with_frames = true);

// ---------------------------------------------------------------------------
// run.toml, every key.

struct Setting {
    std::string key, value;
};
struct SettingsTable {
    std::string heading;  // "Run" or the release's name
    std::vector<Setting> rows;
};
// The top-level keys (in the file's order), then each [[release]] table's.
// Strings as they are, numbers in their shortest exact form, a site's number
// followed by its name. The file must be a regular file of at most 1 MiB.
// std::nullopt without a run.toml. Throws MapError.
std::optional<std::vector<SettingsTable>> read_settings(const std::filesystem::path& run_toml);

// The value of a top-level key of run.toml as text ("" when missing), and
// whether the key is there.
std::optional<std::string> setting(const std::vector<SettingsTable>& settings, std::string_view key);

// A regular file of at most limit bytes, whole. Throws MapError.
std::string read_small_file(const std::filesystem::path& path, std::size_t limit);
inline constexpr std::size_t kLargestSummary = std::size_t{64} << 20;

// ---------------------------------------------------------------------------
// Summaries for runs that wrote no summary.json.

// A summary as summary.json holds it, counted from cloud.nc (and the
// masses from fields.nc, when given) for a run that wrote none: the
// particles of each fate at the end and their shares, the first and the
// median stop. Throws MapError.
std::string summary_from_cloud(const std::filesystem::path& cloud, const std::optional<map::Fields>& fields);

// The same of the five sample particles by the fates of their trajectory files.
std::string summary_from_tracks(const TrackFrames& tracks);

// ---------------------------------------------------------------------------
// The inputs.

struct InputFile {
    std::string name;        // relative to the run directory
    std::uintmax_t bytes = 0;
    std::string modified;    // "YYYY-MM-DD HH:MM:SS UTC"
};
// Size and modification time; throws MapError when the file cannot be looked at.
InputFile input_file(const std::filesystem::path& path, const std::string& name);

}  // namespace coastdrift::report
