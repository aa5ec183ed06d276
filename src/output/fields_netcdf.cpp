/*
 * Writes a run's gridded results, on a fixed grid of 46 rows by 62 columns, to one netCDF-4 file.
 * The constructor defines the whole layout and writes the coordinates and water depth, which do
 * not change with time. After that write() fills one time index per call, and close() adds the
 * first arrivals, which have no time dimension, and ends the file. The variable ids stored by the
 * constructor link these steps, and every netCDF status outside the destructor goes through
 * check(), which turns an error into a Failure.
 */
#include "output/fields_netcdf.hpp"

#include <netcdf.h>

#include "common/failure.hpp"
#include "output/cloud_netcdf.hpp"

namespace coastdrift {

// The verb in what and the label make the message, as in "cannot define LABEL: " followed by
// netCDF's own text.
void FieldsFile::check(int status, const char* what) const
{
    if (status != NC_NOERR) {
        throw Failure(FailureKind::output, "cannot " + std::string(what) + " " + label_ + ": " + nc_strerror(status));
    }
}

FieldsFile::FieldsFile(const std::filesystem::path& path, const std::string& label, const FieldsDescription& d) : label_(label)
{
    // write() repeats these sizes as the literals 46 and 62, so both places must change together.
    constexpr std::size_t nx = 62, ny = 46;
    // An existing file at path is replaced. The chunking and deflate set below need the netCDF-4
    // format.
    check(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id_), "create");
    const auto text = [&](int var, const char* name, const std::string& value) {
        check(nc_put_att_text(id_, var, name, value.size(), value.c_str()), "write");
    };
    text(NC_GLOBAL, "Conventions", "CF-1.10");
    text(NC_GLOBAL, "title", d.title);
    text(NC_GLOBAL, "source", d.source);
    text(NC_GLOBAL, "history", d.history);

    int time_dim = 0, y_dim = 0, x_dim = 0;
    check(nc_def_dim(id_, "time", d.times, &time_dim), "define");
    check(nc_def_dim(id_, "y", ny, &y_dim), "define");
    check(nc_def_dim(id_, "x", nx, &x_dim), "define");
    int time = 0, x = 0, y = 0, lon = 0, lat = 0, depth = 0;
    check(nc_def_var(id_, "time", NC_DOUBLE, 1, &time_dim, &time), "define");
    text(time, "standard_name", "time");
    text(time, "units", d.time_units);
    text(time, "calendar", "standard");
    if (!d.time_comment.empty()) text(time, "comment", d.time_comment);
    check(nc_def_var(id_, "x", NC_DOUBLE, 1, &x_dim, &x), "define");
    text(x, "long_name", "x of the cell centre, metres east of the grid's lower-left corner");
    text(x, "units", "m");
    text(x, "axis", "X");
    check(nc_def_var(id_, "y", NC_DOUBLE, 1, &y_dim, &y), "define");
    text(y, "long_name", "y of the cell centre, metres north of the grid's lower-left corner");
    text(y, "units", "m");
    text(y, "axis", "Y");
    // The last dimension varies fastest, so each cell array holds 46 rows of 62 values, 2852 in
    // all: row 1, column 2 is element 1 * 62 + 2 = 64.
    const int cell_dims[2] = {y_dim, x_dim};
    check(nc_def_var(id_, "lon", NC_DOUBLE, 2, cell_dims, &lon), "define");
    text(lon, "standard_name", "longitude");
    text(lon, "units", "degrees_east");
    check(nc_def_var(id_, "lat", NC_DOUBLE, 2, cell_dims, &lat), "define");
    text(lat, "standard_name", "latitude");
    text(lat, "units", "degrees_north");
    check(nc_def_var(id_, "water_depth", NC_DOUBLE, 2, cell_dims, &depth), "define");
    text(depth, "long_name", "the cell's water depth as the model holds it (0 on land)");
    text(depth, "units", "m");
    text(depth, "coordinates", "lon lat");

    const int dims[3] = {time_dim, y_dim, x_dim};
    // One chunk is one output time of the whole grid, 2852 * 8 = 22816 bytes of doubles. Each
    // write() therefore fills whole chunks and never has to reopen a compressed one.
    const std::size_t chunk[3] = {1, ny, nx};
    const auto field = [&](const char* name, nc_type type, int& var, const char* long_name, const char* units) {
        check(nc_def_var(id_, name, type, 3, dims, &var), "define");
        check(nc_def_var_chunking(id_, var, NC_CHUNKED, chunk), "define");
        check(nc_def_var_deflate(id_, var, 1, 1, 1), "define");
        text(var, "long_name", long_name);
        // An empty string leaves the attribute out, as for the counts and masses.
        if (units[0] != '\0') text(var, "units", units);
        text(var, "coordinates", "lon lat");
    };
    field("drifting_count", NC_INT, drifting_count_, "drifting particles in the cell", "");
    field("drifting_mass", NC_DOUBLE, drifting_mass_, "mass of the drifting particles in the cell", "");
    field("concentration", NC_DOUBLE, concentration_, "drifting mass per cubic metre of the cell's water column", "m-3");
    // Declares the value that readers take as missing. It has to be set before the definitions
    // end. Nothing here replaces values, so a cell reads as missing only where the caller's array
    // holds kCloudFill.
    check(nc_def_var_fill(id_, concentration_, 0, &kCloudFill), "define");
    field("sea_bed_count", NC_INT, sea_bed_count_, "particles that have reached the sea bed in the cell, cumulative", "");
    field("sea_bed_mass", NC_DOUBLE, sea_bed_mass_, "mass that has reached the sea bed in the cell, cumulative", "");
    // One value per column and time, without the y dimension.
    const int boundary_dims[2] = {time_dim, x_dim};
    check(nc_def_var(id_, "left_count", NC_INT, 2, boundary_dims, &left_count_), "define");
    text(left_count_, "long_name", "particles that have left through the open boundary in the column, cumulative");
    // A single map for the run, in the same units and from the same reference date as time.
    check(nc_def_var(id_, "first_arrival", NC_DOUBLE, 2, cell_dims, &first_arrival_), "define");
    check(nc_def_var_fill(id_, first_arrival_, 0, &kCloudFill), "define");
    text(first_arrival_, "long_name", "time the first particle reached the sea bed in the cell");
    text(first_arrival_, "units", d.time_units);
    text(first_arrival_, "coordinates", "lon lat");
    const auto balance = [&](const char* name, int& var, const char* long_name) {
        check(nc_def_var(id_, name, NC_DOUBLE, 1, &time_dim, &var), "define");
        text(var, "long_name", long_name);
    };
    balance("mass_drifting", mass_drifting_, "mass of the drifting particles");
    balance("mass_on_sea_bed", mass_on_sea_bed_, "mass on the sea bed, each particle at the mass it had when it settled");
    balance("mass_gone", mass_gone_, "mass gone through the open boundary, each particle at the mass it had when it left");
    balance("mass_decayed", mass_decayed_, "the initial mass less the rest");
    check(nc_enddef(id_), "define");

    // Each call writes a whole variable, so the arrays must hold d.times, 62 and 46 values, then
    // 2852 for each cell variable.
    check(nc_put_var_double(id_, time, d.times_s), "write");
    check(nc_put_var_double(id_, x, d.x_m), "write");
    check(nc_put_var_double(id_, y, d.y_m), "write");
    check(nc_put_var_double(id_, lon, d.lon), "write");
    check(nc_put_var_double(id_, lat, d.lat), "write");
    check(nc_put_var_double(id_, depth, d.depth_m), "write");
}

FieldsFile::~FieldsFile()
{
    // Reached with an open id when close() was not called or failed before giving it up. The
    // status is dropped because a destructor must not throw.
    if (id_ >= 0) nc_close(id_);
}

// t counts from 0 and must be below the number of times given to the constructor; beyond it netCDF
// returns an error and check() throws.
void FieldsFile::write(std::size_t t, const FieldsRecord& r)
{
    const std::size_t start[3] = {t, 0, 0};
    const std::size_t count[3] = {1, 46, 62};
    check(nc_put_vara_int(id_, drifting_count_, start, count, r.drifting_count), "write");
    check(nc_put_vara_double(id_, drifting_mass_, start, count, r.drifting_mass), "write");
    check(nc_put_vara_double(id_, concentration_, start, count, r.concentration), "write");
    check(nc_put_vara_int(id_, sea_bed_count_, start, count, r.sea_bed_count), "write");
    check(nc_put_vara_double(id_, sea_bed_mass_, start, count, r.sea_bed_mass), "write");
    const std::size_t boundary_start[2] = {t, 0};
    const std::size_t boundary_count[2] = {1, 62};
    check(nc_put_vara_int(id_, left_count_, boundary_start, boundary_count, r.left_count), "write");
    for (const auto& [var, value] : {std::pair{mass_drifting_, r.mass_drifting}, std::pair{mass_on_sea_bed_, r.mass_on_sea_bed},
                                     std::pair{mass_gone_, r.mass_gone}, std::pair{mass_decayed_, r.mass_decayed}}) {
        // Writes the single element at index t of each mass series.
        check(nc_put_var1_double(id_, var, &t, &value), "write");
    }
}

void FieldsFile::close(const double* first_arrival_s)
{
    check(nc_put_var_double(id_, first_arrival_, first_arrival_s), "write");
    const int id = id_;
    // Cleared before nc_close, so that if check() throws, the destructor does not close the same
    // id again.
    id_ = -1;
    check(nc_close(id), "write");
}

}  // namespace coastdrift
