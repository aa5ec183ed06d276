#include "output/cloud_netcdf.hpp"

#include <netcdf.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/failure.hpp"

namespace coastdrift {
namespace {

constexpr signed char kStatusValues[] = {0, 1, 3};
constexpr const char* kStatusMeanings = "drifting on_sea_bed left_through_open_boundary";
constexpr const char* kStatusComment =
    "From the first output time at or after a particle's stop, its status holds how it stopped (1 on the sea bed, 3 left "
    "through the open boundary) and x, y, lon, lat, depth and mass are the fill value; the stop itself, exactly, is in "
    "stop_time, stop_x, stop_y, stop_depth and stop_status. The fill value is no particle status.";
// The stop is an elapsed time, not a date: xarray decodes a date variable's
// fill value to a missing datetime by casting NaN to an integer, which numpy
// reports as an invalid value (xarray 2023.01, Debian's, whatever the fill or
// the type); seconds with the fill value read as NaN without a word, and are
// the same numbers the date would hold, its reference being the release.
constexpr const char* kStopTimeComment =
    "seconds from the release, the reference time of time:units; the fill value for a particle still drifting at the end "
    "of the run";

}  // namespace

void CloudFile::check(int status, const char* what) const
{
    if (status != NC_NOERR) {
        throw Failure(FailureKind::output, "cannot " + std::string(what) + " " + label_ + ": " + nc_strerror(status));
    }
}

CloudFile::CloudFile(const std::filesystem::path& path, const std::string& label, const CloudFileDescription& d,
                     const double* times_s, const std::int32_t* numbers)
    : label_(label), trajectories_(d.trajectories)
{
    check(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id_), "create");
    const auto text = [&](int var, const char* name, const std::string& value) {
        check(nc_put_att_text(id_, var, name, value.size(), value.c_str()), "write");
    };
    text(NC_GLOBAL, "Conventions", "CF-1.10");
    text(NC_GLOBAL, "featureType", "trajectory");
    text(NC_GLOBAL, "title", d.title);
    text(NC_GLOBAL, "source", d.source);
    text(NC_GLOBAL, "history", d.history);
    for (const auto& [name, value] : d.text_attributes) text(NC_GLOBAL, name.c_str(), value);
    for (const auto& [name, value] : d.number_attributes) {
        check(nc_put_att_double(id_, NC_GLOBAL, name.c_str(), NC_DOUBLE, 1, &value), "write");
    }

    int trajectory_dim = 0;
    int time_dim = 0;
    check(nc_def_dim(id_, "trajectory", d.trajectories, &trajectory_dim), "define");
    check(nc_def_dim(id_, "time", d.times, &time_dim), "define");
    int trajectory = 0;
    int time = 0;
    check(nc_def_var(id_, "trajectory", NC_INT, 1, &trajectory_dim, &trajectory), "define");
    text(trajectory, "cf_role", "trajectory_id");
    text(trajectory, "long_name", "particle number");
    check(nc_def_var(id_, "time", NC_DOUBLE, 1, &time_dim, &time), "define");
    text(time, "standard_name", "time");
    text(time, "long_name", "time");
    text(time, "units", d.time_units);
    text(time, "calendar", "standard");
    text(time, "axis", "T");
    if (!d.time_comment.empty()) text(time, "comment", d.time_comment);

    // (trajectory, time) variables, one chunk of particles per output time.
    // Positions, depth and mass are the fill value from the first output time
    // at or after a particle's stop; status then holds how it stopped.
    const int dims[2] = {trajectory_dim, time_dim};
    const std::size_t chunk[2] = {std::min<std::size_t>(std::max<std::size_t>(d.trajectories, 1), 1u << 20), 1};
    const auto field = [&](const char* name, nc_type type, int& var) {
        check(nc_def_var(id_, name, type, 2, dims, &var), "define");
        check(nc_def_var_chunking(id_, var, NC_CHUNKED, chunk), "define");
        check(nc_def_var_deflate(id_, var, 1, 1, 1), "define");
        if (type == NC_DOUBLE) {
            check(nc_def_var_fill(id_, var, 0, &kCloudFill), "define");
        } else {
            check(nc_def_var_fill(id_, var, 0, &kCloudStatusFill), "define");
        }
        // Room for one output time's chunks: each is compressed and written as
        // the next comes (on the writer thread), not all at the close.
        const std::size_t bytes = chunk[0] * (type == NC_DOUBLE ? 8 : 1);
        check(nc_set_var_chunk_cache(id_, var, bytes + bytes / 2, 7, 1.0f), "define");
    };
    // The coordinates of every sample: time, position and depth; x, y, mass and
    // status name them, the coordinates themselves do not.
    constexpr const char* kSampleCoordinates = "time lat lon depth";
    struct Definition {
        const char* name;
        nc_type type;
        int* var;
        std::vector<std::pair<const char*, std::string>> attributes;
    };
    const Definition fields[] = {
        {"x", NC_DOUBLE, &x_,
         {{"standard_name", "projection_x_coordinate"},
          {"long_name", "x, metres east of the grid's lower-left corner"},
          {"units", "m"},
          {"coordinates", kSampleCoordinates}}},
        {"y", NC_DOUBLE, &y_,
         {{"standard_name", "projection_y_coordinate"},
          {"long_name", "y, metres north of the grid's lower-left corner"},
          {"units", "m"},
          {"coordinates", kSampleCoordinates}}},
        {"lon", NC_DOUBLE, &lon_, {{"standard_name", "longitude"}, {"long_name", "longitude"}, {"units", "degrees_east"}}},
        {"lat", NC_DOUBLE, &lat_, {{"standard_name", "latitude"}, {"long_name", "latitude"}, {"units", "degrees_north"}}},
        {"depth", NC_DOUBLE, &depth_,
         {{"standard_name", "depth"}, {"long_name", "depth below the surface"}, {"units", "m"}, {"positive", "down"}}},
        {"mass", NC_DOUBLE, &mass_,
         {{"long_name", "particle mass"}, {"units", d.mass_units}, {"coordinates", kSampleCoordinates}}},
        {"status", NC_BYTE, &status_,
         {{"long_name", "particle status: drifting, or how it stopped"},
          {"coordinates", kSampleCoordinates},
          {"comment", kStatusComment}}},
    };
    for (const Definition& definition : fields) {
        field(definition.name, definition.type, *definition.var);
        for (const auto& [name, value] : definition.attributes) text(*definition.var, name, value);
    }
    const auto flags = [&](int var) {
        check(nc_put_att_schar(id_, var, "flag_values", NC_BYTE, 3, kStatusValues), "write");
        text(var, "flag_meanings", kStatusMeanings);
    };
    flags(status_);

    // The stops, one value per trajectory: where, when and how each particle
    // stopped, exactly, however far from an output time. stop_time counts the
    // seconds from the release (see kStopTimeComment).
    using Attributes = std::vector<std::pair<const char*, std::string>>;
    const auto stop = [&](const char* name, nc_type type, int& var, const Attributes& attributes) {
        check(nc_def_var(id_, name, type, 1, &trajectory_dim, &var), "define");
        if (type == NC_DOUBLE) {
            check(nc_def_var_fill(id_, var, 0, &kCloudFill), "define");
        } else {
            check(nc_def_var_fill(id_, var, 0, &kCloudStatusFill), "define");
        }
        for (const auto& [attribute, value] : attributes) text(var, attribute, value);
    };
    stop("stop_time", NC_DOUBLE, stop_time_,
         {{"long_name", "time from the release to the particle's stop"}, {"units", "s"}, {"comment", kStopTimeComment}});
    stop("stop_x", NC_DOUBLE, stop_x_,
         {{"standard_name", "projection_x_coordinate"},
          {"long_name", "x where the particle stopped, metres east of the grid's lower-left corner"},
          {"units", "m"}});
    stop("stop_y", NC_DOUBLE, stop_y_,
         {{"standard_name", "projection_y_coordinate"},
          {"long_name", "y where the particle stopped, metres north of the grid's lower-left corner"},
          {"units", "m"}});
    stop("stop_depth", NC_DOUBLE, stop_depth_,
         {{"long_name", "depth where the particle stopped"}, {"units", "m"}, {"positive", "down"}});
    stop("stop_status", NC_BYTE, stop_status_,
         {{"long_name", "how the particle stopped, 0 for a particle still drifting at the end of the run"}});
    flags(stop_status_);
    check(nc_enddef(id_), "define");

    check(nc_put_var_int(id_, trajectory, numbers), "write");
    check(nc_put_var_double(id_, time, times_s), "write");
}

CloudFile::~CloudFile()
{
    if (id_ >= 0) nc_close(id_);
}

void CloudFile::write(std::size_t time_index, const CloudRecord& r)
{
    const std::size_t start[2] = {0, time_index};
    const std::size_t count[2] = {trajectories_, 1};
    check(nc_put_vara_double(id_, x_, start, count, r.x_m), "write");
    check(nc_put_vara_double(id_, y_, start, count, r.y_m), "write");
    check(nc_put_vara_double(id_, lon_, start, count, r.lon), "write");
    check(nc_put_vara_double(id_, lat_, start, count, r.lat), "write");
    check(nc_put_vara_double(id_, depth_, start, count, r.depth_m), "write");
    check(nc_put_vara_double(id_, mass_, start, count, r.mass), "write");
    check(nc_put_vara_schar(id_, status_, start, count, r.status), "write");
}

void CloudFile::write_stops(const CloudStops& s)
{
    check(nc_put_var_double(id_, stop_time_, s.time_s), "write");
    check(nc_put_var_double(id_, stop_x_, s.x_m), "write");
    check(nc_put_var_double(id_, stop_y_, s.y_m), "write");
    check(nc_put_var_double(id_, stop_depth_, s.depth_m), "write");
    check(nc_put_var_schar(id_, stop_status_, s.status), "write");
}

void CloudFile::close()
{
    const int id = id_;
    id_ = -1;
    check(nc_close(id), "write");
}

}  // namespace coastdrift
