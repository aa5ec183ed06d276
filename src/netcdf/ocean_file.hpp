// An ocean model's output as the run sees it: the grid a CF netCDF file
// describes, and its frames of current (and wind) read one at a time. The
// reading itself is in the netCDF module, loaded only by a run that reads or
// writes netCDF.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace coastdrift {

// What the command line names: the files and, where a file lacks standard
// names, the variables (empty: found by standard_name).
struct OceanRequest {
    std::filesystem::path ocean;       // --ocean
    std::filesystem::path bathymetry;  // --bathymetry; empty: the depth is in the ocean file
    std::filesystem::path wind;        // --wind; empty: the ocean file's wind, if it has one
    std::string u_name, v_name, depth_name;  // --ocean-variables u=,v=,depth=
};

// Called with the grid's size as soon as it is known, before any field of
// that size is read: the caller's limit on the grid (a Failure thrown there
// ends the opening, the file closed). It runs inside the netCDF module,
// holding its lock: it may not call into the module itself.
using GridSizeCheck = std::function<void(int nx, int ny)>;

// The grid, in the model's order: cell (i, j), 1-based, i fastest in every
// per-cell vector (index (i - 1) + (j - 1) * nx), i = 1 the western (smallest
// x or longitude) column and j = 1 the southern (smallest y or latitude) row,
// whatever the file's order.
struct OceanGrid {
    int nx = 0;
    int ny = 0;
    double dx_m = 0.0;  // cell sizes in metres (on a longitude/latitude grid,
    double dy_m = 0.0;  // from the spacing at the middle latitude)
    bool lon_lat = false;  // the file's grid is in degrees
    // On an x/y grid, the cell centres' x (nx values, west to east) and y (ny
    // values, south to north) in metres as the file gives them; empty on a
    // longitude/latitude grid.
    std::vector<double> x_m, y_m;
    // Longitude and latitude of every cell centre (from a longitude/latitude
    // grid, or from two-dimensional auxiliary coordinates beside x/y); empty
    // when the file gives none.
    std::vector<double> lon, lat;
    // Depth in metres, positive down, NaN where the file has a fill.
    std::vector<double> depth_m;
    // 1 where the current is a fill, masked or NaN in the first frame: land.
    std::vector<unsigned char> current_missing;
    // Frame times in seconds since 1970-01-01 00:00:00 UTC (standard or
    // proleptic Gregorian calendar), increasing; one frame and no time
    // dimension (steady) gives one time of 0 and steady = true.
    std::vector<double> times_s;
    bool steady = true;
    // The ocean file's own wind (10 m, on the current's grid and times),
    // read into every frame; false when the request names a wind file, which
    // WindFile reads instead.
    bool has_wind = false;
    // The vertical level taken, for the settings line ("level 1 of 20, 0.5
    // m below the surface"); empty without a vertical dimension.
    std::string level;
    // Open sides the file itself records (coastdrift-convert writes them as
    // the global attribute "coastdrift_open_sides", e.g. "south"); empty if none.
    std::string open_sides;
    // What the run's messages and settings line call the file and its variables.
    std::string ocean_label;   // e.g. "ocean file \"tides.nc\""
    std::string u_variable, v_variable, depth_variable;  // names found
    std::string depth_label;  // the file the depth is in: ocean_label or the bathymetry file's
    std::string wind_u_variable, wind_v_variable;  // with has_wind
};

// One frame, in metres per second, per cell in the grid's order; wind empty
// without one.
struct OceanFrame {
    std::vector<double> u, v;
    std::vector<double> wind_u, wind_v;
};

class OceanFile {
public:
    virtual ~OceanFile() = default;
    virtual const OceanGrid& grid() const = 0;
    // Reads frame k (0-based) into frame (resized as needed). A NaN or fill in
    // a cell where sea[cell] != 0 is a Failure (input) naming the file, the
    // variable, the frame (its index and date) and the cell (i, j).
    // Safe to call from one thread other than the one that opened the file.
    virtual void read_frame(std::size_t k, const std::vector<unsigned char>& sea, OceanFrame& frame) = 0;
};

// A wind file (--wind): the wind at 10 m on a grid and at times of its own,
// read onto the ocean grid's cell centres.
struct WindInfo {
    // As OceanGrid::times_s: seconds since 1970-01-01 00:00:00 UTC,
    // increasing; one time of 0 and steady = true without a time dimension.
    std::vector<double> times_s;
    bool steady = true;
    std::string wind_label;  // e.g. "wind file \"era5.nc\""
    std::string u_variable, v_variable;
};

class WindFile {
public:
    virtual ~WindFile() = default;
    virtual const WindInfo& info() const = 0;
    const std::vector<double>& times_s() const { return info().times_s; }
    // Reads the wind's frame k (0-based) onto the ocean grid's cells, in
    // metres per second, bilinear in space from the wind's grid (resized as
    // needed). A NaN or fill that a cell where sea[cell] != 0 needs is a
    // Failure (input) naming the file, the variable, the frame and the cell;
    // a land cell's wind is then 0. Safe to call from one thread other than
    // the one that opened the file.
    virtual void read_frame(std::size_t k, const std::vector<unsigned char>& sea, std::vector<double>& wind_u,
                            std::vector<double>& wind_v) = 0;
};

// Opens the files and checks everything that can be checked before a run
// (variables, units, spacing, calendar, dimensions); throws Failure (input,
// status 1) naming the file and the variable. Loads the netCDF module.
std::unique_ptr<OceanFile> open_ocean_file(const OceanRequest& request, const GridSizeCheck& check_size = {});

// Opens a wind file for the grid of an ocean file opened before: a grid in
// degrees is placed by the ocean cells' longitude and latitude, one in metres
// by their x and y (the same projection as the ocean's); a wind grid that
// does not cover every ocean cell is refused. Throws as open_ocean_file.
std::unique_ptr<WindFile> open_wind_file(const std::filesystem::path& wind, const OceanGrid& grid);

// The module's entry points, by these names.
using OpenOceanFile = OceanFile* (*)(const OceanRequest&, const GridSizeCheck&);
inline constexpr const char* kOpenOceanFile = "coastdrift_open_ocean_file";
using OpenWindFile = WindFile* (*)(const std::filesystem::path&, const OceanGrid&);
inline constexpr const char* kOpenWindFile = "coastdrift_open_wind_file";

}  // namespace coastdrift
