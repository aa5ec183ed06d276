// Every particle of a run in one CF-1.10 discrete-sampling-geometry file,
// featureType trajectory, in the multidimensional array layout: dimensions
// trajectory (every particle) and time (every output time, the run's start
// included), netCDF-4 with light deflate, chunked by time. Before a
// particle's release, and from the first output time at or after its stop,
// its position, depth and mass are the fill value and its status says which
// (not released yet, or how it stopped); the stop itself is kept in
// per-trajectory variables, with the particle's release and release time. A
// dimension release describes each release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace coastdrift {

// What netCDF-C (4.9) makes of a path handed to nc_create, when the path
// would not reach the file system as given: it turns every \ into /, drops
// blanks and control characters at the start, and takes a first component
// with a colon for a drive letter ("q:/a" is /q/a) or a URL ("file:/a"). The
// reason in a few words, or nullptr for a path it keeps as it is. The
// writers hand the library the file's descriptor by /proc/self/fd, which it
// keeps; only without /proc does this decide whether a name can be used.
inline const char* netcdf_misreading(std::string_view path)
{
    if (path.find('\\') != std::string_view::npos) return "it reads \\ as /";
    if (!path.empty() && static_cast<unsigned char>(path.front()) <= ' ') {
        return "it drops blanks and control characters at the start";
    }
    if (path.substr(0, path.find('/')).find(':') != std::string_view::npos) {
        return "it reads a colon before the first / as a drive letter or a URL";
    }
    return nullptr;
}

// The refusal of a name netcdf_misreading finds fault with, label naming the file.
inline std::string misread_name_refusal(const std::string& label, const char* misreading)
{
    return "cannot create " + label + ": without /proc the netCDF library would take its name for another (" +
           misreading + "): give another name";
}

inline constexpr double kCloudFill = 9.969209968386869e36;  // netCDF's default double fill
// netCDF's default float fill: the double fill is a float, this one.
inline constexpr float kCloudFillFloat = 9.969209968386869e36f;
static_assert(static_cast<double>(kCloudFillFloat) == kCloudFill);
// The status fill: no particle state, reserved for states the flags do not
// name yet; a particle's status is one of the fates' codes (kFates).
inline constexpr signed char kCloudStatusFill = -127;

// A release as the files describe it.
struct ReleaseDescription {
    std::string name;          // a word of letters, digits, '-', '_', '.'
    double x_m = 0.0;          // the release point, or the disc's centre
    double y_m = 0.0;
    double lon = 0.0;          // the same point, degrees
    double lat = 0.0;
    double depth_m = 0.0;      // below the surface
    double radius_m = 0.0;     // 0: every particle at the point
    double start_s = 0.0;      // after the run's start, the reference time of time:units
    double duration_s = 0.0;   // 0: all at once
    std::int64_t particles = 0;
    // Its substance.
    double mass0 = 1.0;             // a particle's mass at its release
    double settling_m_s = 0.0;      // positive downward
    double decay_rate_per_s = 0.0;  // 0 for a conservative substance
};

// Every particle of the releases enters the water at the run's start: the
// run's start is then "the release" the files' texts speak of, and nothing
// is ever not released yet.
inline bool released_at_start(const std::vector<ReleaseDescription>& releases)
{
    for (const ReleaseDescription& r : releases) {
        if (r.start_s != 0.0 || r.duration_s != 0.0) return false;
    }
    return true;
}

// Whether every release has a name that can be a word of flag_meanings
// (letters, digits, '-', '_', '.'), each its own.
inline bool release_names_usable(const std::vector<ReleaseDescription>& releases)
{
    for (std::size_t r = 0; r < releases.size(); ++r) {
        const std::string& name = releases[r].name;
        if (name.empty()) return false;
        for (const char c : name) {
            const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '_' || c == '.';
            if (!word) return false;
        }
        for (std::size_t q = 0; q < r; ++q) {
            if (releases[q].name == name) return false;
        }
    }
    return true;
}

struct CloudFileDescription {
    std::string title;
    std::string source;    // program and version
    std::string history;   // the command line
    std::string time_units;  // "seconds since ..."
    std::string time_comment;
    std::string mass_units = "1";  // the particle mass's unit as UDUNITS writes it; "1": dimensionless
    std::vector<std::pair<std::string, std::string>> text_attributes;    // run parameters
    std::vector<std::pair<std::string, double>> number_attributes;
    std::vector<ReleaseDescription> releases;  // at least one
    std::size_t trajectories = 0;
    std::size_t times = 0;
    // A run with --coast strand: its status flags name the stranded fate; a
    // run without has only the fates it can reach, as before there was one.
    bool strands = false;
    // With --netcdf-precision single, x, y, lon, lat, depth and mass are
    // floats, each value the run's double rounded to the nearest float;
    // everything else is as in a file of doubles.
    bool single_precision = false;
    // How the (trajectory, time) variables' chunks are compressed: by the
    // program on this many threads of its own (0: one for each processor,
    // at most one for each chunk of an output time), each chunk then handed
    // to HDF5 whole; or, with library_filters, by the library's own filters
    // on the thread that writes. The values read back are the same either
    // way; the program's file has the same bytes on any number of threads.
    int chunk_threads = 0;
    bool library_filters = false;
};

// What is known of each trajectory when the file is made: the particle's
// number, its release (1-based, along the release dimension) and the time
// of its release in seconds since the reference time of time:units.
struct CloudTrajectories {
    const std::int32_t* numbers;
    const std::int32_t* origin;
    const double* release_time_s;
};

// One output time: every particle's values (before its release and after its
// stop the fill value, and in status its fate's code).
struct CloudRecord {
    const double* x_m;
    const double* y_m;
    const double* lon;
    const double* lat;
    const double* depth_m;  // positive down
    const double* mass;
    const signed char* status;
};

// The stops: time of the stop in seconds since the run's start, position and
// depth (the fill value for a particle still drifting or never released),
// and status (the fate's code: drifting or not released yet for those).
struct CloudStops {
    const double* time_s;
    const double* x_m;
    const double* y_m;
    const double* depth_m;
    const signed char* status;
};

// A netCDF-4 file being written, owned: created through a name the library
// keeps as it is, released on every path. A file whose writing failed is
// aborted: its descriptor is first pointed at an anonymous scratch file, so
// that HDF5 can flush and close whatever it holds (on a full disk it could
// not, and its objects would outlive the file). HDF5 1.10 cannot flush a file
// again once a flush of its metadata (nc_enddef, nc_close) failed: such a
// file is only forgotten, its memory and descriptor kept until the process
// ends, and HDF5's teardown at exit, which would try once more and crash, is
// never installed.
class NetcdfDataset {
public:
    NetcdfDataset() = default;
    ~NetcdfDataset() { discard(); }
    NetcdfDataset(const NetcdfDataset&) = delete;
    NetcdfDataset& operator=(const NetcdfDataset&) = delete;

    // Creates the netCDF-4 file at path, an existing (empty) temporary; label
    // names it in messages. Throws Failure: output, or usage for a name the
    // library would misread where it cannot be avoided.
    void create(const std::filesystem::path& path, const std::string& label);
    int id() const { return id_; }
    // The file's device and inode, as the system knows it.
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }
    // Throws Failure (output) "cannot <what> <label>: <reason>" unless status
    // is NC_NOERR; the reason is the system's when HDF5 met a system error.
    void check(int status, const char* what) const;
    // nc_enddef, and nc_close: the calls that flush the whole file.
    void end_definitions();
    void close();
    void discard() noexcept;

private:
    void fail_flush(int status);
    std::string label_;
    int id_ = -1;
    std::uint64_t device_ = 0, inode_ = 0;
    bool flush_failed_ = false;
};

// HDF5 reports nothing on this thread's standard error (each thread has its
// own error stack, printing by default): the writers' messages say what
// failed. Called before the netCDF calls of each writer's function.
void silence_hdf5_on_this_thread() noexcept;

// The chunks of one output time, compressed on threads of their own and
// written whole (see cloud_netcdf.cpp).
class ChunkPress;

class CloudFile {
public:
    // Creates the file at path (a temporary of the run's output set); label
    // names it in messages. Throws Failure (output, or usage for a name the
    // library would misread). A file not closed is discarded.
    // Throws Failure (internal) for a description without releases or with
    // names that cannot be flag meanings.
    CloudFile(const std::filesystem::path& path, const std::string& label, const CloudFileDescription& description,
              const double* times_s, const CloudTrajectories& trajectories);
    CloudFile(const CloudFile&) = delete;
    CloudFile& operator=(const CloudFile&) = delete;
    ~CloudFile();

    // With library, every call into the netCDF library and HDF5 holds it
    // (the chunks' compression does not).
    void write(std::size_t time_index, const CloudRecord& record, std::mutex* library = nullptr);
    void write_stops(const CloudStops& stops);
    void close();  // throws Failure (output)
    // Whether the program compresses the output times' chunks (see
    // CloudFileDescription::chunk_threads), not the library's filters.
    bool presses_chunks() const { return press_ != nullptr; }

private:
    NetcdfDataset file_;
    std::size_t trajectories_ = 0;
    // A file in single precision: one output time's values of one variable
    // rounded to floats, made with the file (empty for a file of doubles).
    std::vector<float> rounded_;
    bool single_ = false;
    int x_ = 0, y_ = 0, lon_ = 0, lat_ = 0, depth_ = 0, mass_ = 0, status_ = 0;
    int stop_time_ = 0, stop_x_ = 0, stop_y_ = 0, stop_depth_ = 0, stop_status_ = 0;
    // After file_: its datasets and threads end before the file is let go.
    // Null where the library's filters write the chunks.
    std::unique_ptr<ChunkPress> press_;
};

}  // namespace coastdrift
