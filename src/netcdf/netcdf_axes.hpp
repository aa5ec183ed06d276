// The grids, times and levels of the fields in the files the program reads
// (CF conventions): a field's last two dimensions are its horizontal grid (y,
// x), each with a one-dimensional coordinate, evenly spaced, in metres or in
// degrees; the dimensions before them are its time and a vertical one, of
// which one level is read. Fields are read into the model's order: west to
// east, south to north, i fastest. Called with the netCDF module's lock held.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "netcdf/netcdf_input.hpp"
#include "netcdf/units.hpp"

namespace coastdrift {

enum class AxisKind { metres, longitude, latitude };

// One coordinate of a grid, in the model's (increasing) order.
struct Axis {
    std::string variable;  // its coordinate variable
    AxisKind kind = AxisKind::metres;
    std::vector<double> values;  // the cell centres, in metres or degrees
    bool flipped = false;        // the file stores them decreasing
    double step = 0.0;           // (last - first) / (n - 1), > 0
};

// The horizontal grid of a field: its last two dimensions.
struct HorizontalGrid {
    int y_dim = -1;
    int x_dim = -1;
    std::size_t nx = 0;
    std::size_t ny = 0;
    Axis x, y;
    // Neither dimension has a coordinate variable (allowed for a depth,
    // placed by the current's grid); x and y are then empty.
    bool bare = false;

    bool lon_lat() const { return x.kind == AxisKind::longitude; }
    std::size_t cells() const { return nx * ny; }
};

// Two values of one coordinate agree within the precision ocean models store
// coordinates in: single precision is the norm, so a few (4) single-precision
// steps (ulps) of the largest |value| of the coordinate, in the units it is
// read in. Evenly spaced coordinates are those within this of c[0] + k * step.
double coordinate_tolerance(double largest_magnitude);

// The grid of variable; a curvilinear, rotated, transposed or unevenly spaced
// grid is refused, with the remedy. bare_allowed: dimensions without
// coordinate variables give a bare grid instead of a refusal.
HorizontalGrid horizontal_grid(const InputDataset& file, const Variable& variable, bool bare_allowed);

// Every cell's longitude and latitude in the model's order, from
// two-dimensional auxiliary coordinates over the grid's dimensions (those
// variable's "coordinates" attribute names, else any with standard_name
// longitude and latitude); false, and nothing read, when there are none.
bool auxiliary_lon_lat(const InputDataset& file, const Variable& variable, const HorizontalGrid& grid,
                       std::vector<double>& lon, std::vector<double>& lat);

// Which of a field's other dimensions' values are read.
enum class LevelChoice {
    nearest_surface,  // a current: its time, and the level nearest the surface
    wind,             // a wind: its time, and one level, at 10 m if it says
    single,           // a depth: one field, every other dimension of one value
};

// Where a field's frame k lies in its variable.
struct FrameLayout {
    std::vector<std::size_t> start, count;  // for frame 0
    int time_position = -1;                 // of the time dimension in the variable's, -1 for none
    int time_dim = -1;
    std::string level;  // "level 1 of 20, 0.5 m below the surface"; "" without a vertical dimension
};

FrameLayout frame_layout(const InputDataset& file, const Variable& variable, LevelChoice choice);

// The values of a time dimension's coordinate in seconds since 1970-01-01
// 00:00:00 UTC, strictly increasing; the units by udunits2, the calendar
// standard (or none), gregorian or proleptic_gregorian.
std::vector<double> frame_times(const InputDataset& file, int time_dim);

// "frame 7 (2020-01-01 07:00 UTC)"; "the frame" of a steady field.
std::string frame_label(std::size_t k, const std::vector<double>& times_s, bool steady);

// A variable's units converted to the program's (to, a quantity's name for
// the message); a variable without units, or with units of another quantity,
// is refused.
UnitConversion units_of(const InputDataset& file, const Variable& variable, const char* to, const char* quantity);

// A field read a frame at a time onto its grid, in the model's order and the
// program's units, NaN where missing; one library call a frame, into a
// buffer kept for the next.
class GridField {
public:
    GridField(const InputDataset& file, const Variable& variable, const HorizontalGrid& grid, FrameLayout layout,
              UnitConversion units);
    void read(const InputDataset& file, std::size_t k, std::vector<double>& values);
    const std::string& name() const { return variable_.name; }
    const FrameLayout& layout() const { return layout_; }

private:
    Variable variable_;
    ValueCoding coding_;
    UnitConversion units_;
    FrameLayout layout_;
    std::size_t nx_ = 0;
    std::size_t ny_ = 0;
    bool flip_x_ = false;
    bool flip_y_ = false;
    std::vector<std::size_t> start_;
    std::vector<double> stored_;
};

// The standard names the file's variables have, for a message: "time
// (time), sea_water_x_velocity (u)"; "none" when there are none.
std::string standard_names(const InputDataset& file);

// A number as messages show it (six significant digits).
std::string shown_number(double value);

}  // namespace coastdrift
