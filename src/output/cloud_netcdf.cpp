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
        text(var, "coordinates", "time lon lat");
    };
    struct Definition {
        const char* name;
        nc_type type;
        int* var;
        std::vector<std::pair<const char*, const char*>> attributes;
    };
    const Definition fields[] = {
        {"x", NC_DOUBLE, &x_, {{"long_name", "x, metres east of the grid's lower-left corner"}, {"units", "m"}}},
        {"y", NC_DOUBLE, &y_, {{"long_name", "y, metres north of the grid's lower-left corner"}, {"units", "m"}}},
        {"lon", NC_DOUBLE, &lon_, {{"standard_name", "longitude"}, {"units", "degrees_east"}}},
        {"lat", NC_DOUBLE, &lat_, {{"standard_name", "latitude"}, {"units", "degrees_north"}}},
        {"depth", NC_DOUBLE, &depth_, {{"standard_name", "depth"}, {"units", "m"}, {"positive", "down"}}},
        {"mass", NC_DOUBLE, &mass_, {{"long_name", "particle mass"}}},
        {"status", NC_BYTE, &status_, {{"long_name", "particle status"}}},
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

    // The stops, one value per trajectory.
    const auto stop = [&](const char* name, nc_type type, int& var, const char* long_name) {
        check(nc_def_var(id_, name, type, 1, &trajectory_dim, &var), "define");
        if (type == NC_DOUBLE) {
            check(nc_def_var_fill(id_, var, 0, &kCloudFill), "define");
        } else {
            check(nc_def_var_fill(id_, var, 0, &kCloudStatusFill), "define");
        }
        text(var, "long_name", long_name);
    };
    stop("stop_time", NC_DOUBLE, stop_time_, "time the particle stopped");
    text(stop_time_, "units", d.time_units);
    stop("stop_x", NC_DOUBLE, stop_x_, "x where the particle stopped");
    text(stop_x_, "units", "m");
    stop("stop_y", NC_DOUBLE, stop_y_, "y where the particle stopped");
    text(stop_y_, "units", "m");
    stop("stop_depth", NC_DOUBLE, stop_depth_, "depth where the particle stopped");
    text(stop_depth_, "units", "m");
    text(stop_depth_, "positive", "down");
    stop("stop_status", NC_BYTE, stop_status_, "how the particle stopped");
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
