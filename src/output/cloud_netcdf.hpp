// Every particle of a run in one CF-1.10 discrete-sampling-geometry file,
// featureType trajectory, in the multidimensional array layout: dimensions
// trajectory (every particle) and time (every output time, the release
// included), netCDF-4 with light deflate, chunked by time. From the first
// output time at or after a particle's stop, its status holds how it stopped
// and its position, depth and mass are the fill value; the stop itself is
// kept in per-trajectory variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace coastdrift {

inline constexpr double kCloudFill = 9.969209968386869e36;  // netCDF's default double fill
// The status fill: no particle state, reserved for states the flags do not
// name yet; a particle's status is 0 (drifting), 1 (on the sea bed) or 3
// (left through the open boundary).
inline constexpr signed char kCloudStatusFill = -127;

struct CloudFileDescription {
    std::string title;
    std::string source;    // program and version
    std::string history;   // the command line
    std::string time_units;  // "seconds since ..."
    std::string time_comment;
    std::string mass_units = "1";  // the particle mass's unit as UDUNITS writes it; "1": dimensionless
    std::vector<std::pair<std::string, std::string>> text_attributes;    // run parameters
    std::vector<std::pair<std::string, double>> number_attributes;
    std::size_t trajectories = 0;
    std::size_t times = 0;
};

// One output time: every particle's values (after its stop the fill value,
// and in status how it stopped).
struct CloudRecord {
    const double* x_m;
    const double* y_m;
    const double* lon;
    const double* lat;
    const double* depth_m;  // positive down
    const double* mass;
    const signed char* status;
};

// The stops: time of the stop in seconds since the release, position and
// depth (the fill value for a particle still drifting), and status (0 for a
// particle still drifting).
struct CloudStops {
    const double* time_s;
    const double* x_m;
    const double* y_m;
    const double* depth_m;
    const signed char* status;
};

class CloudFile {
public:
    // Creates the file at path (a temporary of the run's output set); label
    // names it in messages. Throws Failure (output) with netCDF's message.
    CloudFile(const std::filesystem::path& path, const std::string& label, const CloudFileDescription& description,
              const double* times_s, const std::int32_t* numbers);
    ~CloudFile();
    CloudFile(const CloudFile&) = delete;
    CloudFile& operator=(const CloudFile&) = delete;

    void write(std::size_t time_index, const CloudRecord& record);
    void write_stops(const CloudStops& stops);
    void close();  // throws Failure (output)

private:
    void check(int status, const char* what) const;
    std::string label_;
    int id_ = -1;
    std::size_t trajectories_ = 0;
    int x_ = 0, y_ = 0, lon_ = 0, lat_ = 0, depth_ = 0, mass_ = 0, status_ = 0;
    int stop_time_ = 0, stop_x_ = 0, stop_y_ = 0, stop_depth_ = 0, stop_status_ = 0;
};

}  // namespace coastdrift
