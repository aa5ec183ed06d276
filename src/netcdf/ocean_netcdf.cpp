/*
 * Reads the current, the depth and the wind from netCDF datasets and hands the current and wind
 * out one frame at a time on the ocean's cells. Constructing OceanNetcdf settles what does not
 * change with time: find_current picks the velocity pair, and the grid, time axis, depth, land
 * mask and any wind in the same file are then measured against it. WindNetcdf takes a wind on a
 * grid of its own and works out four corners and weights per ocean cell up front, so its
 * read_frame only reads and sums. Both read_frame methods take the caller's sea mask, which
 * decides whether a missing value becomes 0 or is refused.
 */
#include "netcdf/ocean_netcdf.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "common/failure.hpp"
#include "netcdf/cloud_netcdf.hpp"
#include "text/quoted.hpp"

namespace coastdrift {
namespace {

std::string file_label(const char* kind, const std::filesystem::path& path)
{
    return std::string(kind) + " file \"" + shown_path(path.string()) + "\"";
}

// The one variable of a standard name; nullopt for none, and several refused
// with the remedy.
std::optional<Variable> one_with_standard_name(const InputDataset& file, const char* standard_name, const std::string& remedy)
{
    // All matches are gathered before judging, so that the message can list every candidate the
    // user has to choose from.
    std::vector<Variable> found;
    for (const Variable& v : all_variables(file)) {
        if (text_or_empty(file, v.id, "standard_name") == standard_name) found.push_back(v);
    }
    // Finding none is no error at this point: callers go on to another standard name or word their
    // own message.
    if (found.empty()) return std::nullopt;
    if (found.size() > 1) {
        std::string names;
        for (const Variable& v : found) names += (names.empty() ? "" : ", ") + coastdrift::quoted(v.name);
        fail_input(file.label() + " has " + std::to_string(found.size()) + " variables of standard_name " + standard_name +
                   " (" + names + "): " + remedy);
    }
    return found.front();
}

// Looks up a variable the user named; a wrong name is answered with the file's own variable names.
// Nothing is returned after fail_input, so this relies on that call not coming back.
Variable named_variable(const InputDataset& file, const std::string& name, const char* option)
{
    if (std::optional<Variable> v = variable_named(file, name)) return *v;
    std::string names;
    for (const Variable& v : all_variables(file)) names += (names.empty() ? "" : ", ") + coastdrift::quoted(v.name);
    fail_input(file.label() + " has no " + variable_label(name) + ", which " + option + " names; its variables: " +
               (names.empty() ? "none" : names));
}

// A pair of variables by the first pair of standard names the file has both of.
template <std::size_t N>
std::pair<std::optional<Variable>, std::optional<Variable>> pair_by_standard_names(
    const InputDataset& file, const char* const (&pairs)[N][2], const std::string& remedy, std::optional<Variable> u = {},
    std::optional<Variable> v = {})
{
    // A u or v passed in stays fixed for every pair, and its standard name is then not looked up
    // at all, so naming a variable also settles a case of several candidates. Without one passed
    // in, the two halves must come from the same pair: a file with only sea_water_x_velocity and
    // northward_sea_water_velocity gives no current. Both halves are looked up before the test, so
    // duplicates of one are refused even where the other is absent.
    for (const auto& pair : pairs) {
        std::optional<Variable> pu = u ? u : one_with_standard_name(file, pair[0], remedy);
        std::optional<Variable> pv = v ? v : one_with_standard_name(file, pair[1], remedy);
        if (pu && pv) return {pu, pv};
    }
    // With no full pair the arguments come back as they were, so one of the two may be set;
    // callers must test both.
    return {u, v};
}

std::string dimension_list(const InputDataset& file, const Variable& v)
{
    std::string names;
    for (const int dim : v.dims) names += (names.empty() ? "" : ", ") + coastdrift::quoted(dimension_name(file, dim));
    return "(" + names + ")";
}

void require_same_dimensions(const InputDataset& file, const Variable& u, const Variable& v)
{
    // Dimension ids are compared in order, so the same dimensions stored in another order are
    // refused too. The grid and frame layout found for u are later used for v, which holds only
    // under this equality.
    if (u.dims == v.dims) return;
    fail_input(file.label() + ": " + variable_label(u.name) + " " + dimension_list(file, u) + " and " + variable_label(v.name) +
               " " + dimension_list(file, v) +
               " are on different dimensions: give both at the cells' centres of one grid (a staggered grid's velocities "
               "interpolated to the centres first)");
}

// The last two dimensions must be the grid's y and then its x; leading ones, such as time or
// level, are not looked at. Ids mean something only within one file, so the variable and the grid
// must come from the same dataset.
bool on_grid(const Variable& v, const HorizontalGrid& grid)
{
    const std::size_t rank = v.dims.size();
    return rank >= 2 && v.dims[rank - 2] == grid.y_dim && v.dims[rank - 1] == grid.x_dim;
}

std::string lower(std::string text)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 can give.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\n");
    // Empty or all-blank text ends here; otherwise the search from the end on the next line is
    // sure to find a character.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// Turns a flat cell index into a column and row counted from 1, x first: index 7 on a grid 5 wide
// gives (3, 2).
std::string cell_label(std::size_t c, std::size_t nx)
{
    // Appended piece by piece: g++ 12 warns (-Wrestrict, wrongly) of "(" + std::to_string(...).
    std::string label(1, '(');
    label.append(std::to_string(c % nx + 1)).append(", ").append(std::to_string(c / nx + 1)).append(")");
    return label;
}

double largest_magnitude(const std::vector<double>& values)
{
    double largest = 0.0;
    for (const double value : values) largest = std::max(largest, std::fabs(value));
    return largest;
}

// The depth's grid, from a file of its own or other dimensions, is the
// current's when its coordinates agree with the current's within the
// precision coordinates are stored in.
void require_same_axis(const InputDataset& file, const Variable& depth, const Axis& own, const Axis& current,
                       const std::string& ocean_label)
{
    // The tolerance follows the larger magnitude of both axes. The loop below indexes the
    // current's values by the depth's positions, so the two must be equally long; read_depth
    // compares nx and ny before calling.
    const double tolerance = coordinate_tolerance(std::max(largest_magnitude(own.values), largest_magnitude(current.values)));
    for (std::size_t k = 0; k < own.values.size(); ++k) {
        // The kind of axis is tested inside the loop so that a mismatch, say degrees against
        // metres, is reported with the first pair of values as its example.
        if (own.kind != current.kind || std::fabs(own.values[k] - current.values[k]) > tolerance) {
            fail_input(file.label() + ": " + variable_label(depth.name) + " is not on the current's grid: its " +
                       variable_label(own.variable) + " has " + shown_number(own.values[k]) + " where the current's " +
                       variable_label(current.variable) + " in " + ocean_label + " has " + shown_number(current.values[k]) +
                       ": give the depth on the current's grid");
        }
    }
}

// Where a point lies along a wind axis: between the values lo and hi, w of
// the way from lo (nullopt: outside it).
struct AxisWeight {
    std::size_t lo = 0;
    std::size_t hi = 0;
    double w = 0.0;
};

// Computes the position from the step instead of searching, so the axis must be ascending and
// evenly spaced, and one that does not wrap needs at least two values. On the values 10, 12, 14
// the point 13 has t = 1.5, which gives lo 1, hi 2 and w 0.5.
std::optional<AxisWeight> weight_along(const Axis& axis, double p)
{
    const std::vector<double>& c = axis.values;
    const std::size_t n = c.size();
    const double tolerance = coordinate_tolerance(std::max(std::fabs(c.front()), std::fabs(c.back())));
    // A longitude may be counted from another meridian than the wind's
    // (-180 to 180 against 0 to 360); a wind all round the earth wraps.
    const bool periodic = axis.kind == AxisKind::longitude && axis.step * static_cast<double>(n) >= 360.0 - tolerance;
    if (periodic) {
        // std::fmod keeps the sign of its first argument, hence the added turn and the second
        // call: with c[0] = 0, p = -10 becomes -10, then 350, and stays 350.
        p = c[0] + std::fmod(std::fmod(p - c[0], 360.0) + 360.0, 360.0);
    } else if (axis.kind == AxisKind::longitude) {
        // A regional axis is tried with the point as it stands, then a turn down and a turn up. On
        // an axis from 200 to 240, -150 fits only as 210. If none fits, p is left alone and
        // refused below.
        for (const double shift : {0.0, -360.0, 360.0}) {
            if (p + shift >= c[0] - tolerance && p + shift <= c[n - 1] + tolerance) {
                p += shift;
                break;
            }
        }
    }
    // A point beyond an end by no more than the tolerance is let through; the clamps below then
    // give it the end value, so nothing is extrapolated.
    if (!periodic && (p < c[0] - tolerance || p > c[n - 1] + tolerance)) return std::nullopt;
    const double t = (p - c[0]) / axis.step;
    AxisWeight weight;
    if (periodic) {
        // Rounding can bring t up to n just short of a full turn, so lo is held at the last index.
        // From there hi wraps to 0: with 360 values, t = 359.5 lies halfway between the last and
        // the first.
        weight.lo = std::min(static_cast<std::size_t>(std::max(std::floor(t), 0.0)), n - 1);
        weight.hi = (weight.lo + 1) % n;
    } else {
        const double inside = std::clamp(t, 0.0, static_cast<double>(n - 1));
        // Holding lo at n - 2 keeps hi in range. A point on the last value then gets lo n - 2 and
        // w 1 instead of reading one past the end.
        weight.lo = std::min(static_cast<std::size_t>(std::floor(inside)), n - 2);
        weight.hi = weight.lo + 1;
    }
    weight.w = std::clamp(t - static_cast<double>(weight.lo), 0.0, 1.0);
    return weight;
}

constexpr const char* kCurrentNames[2][2] = {
    // Along the grid's axes first; eastward and northward are the same on a
    // longitude/latitude grid, and taken as along the axes on a projected one.
    {"sea_water_x_velocity", "sea_water_y_velocity"},
    {"eastward_sea_water_velocity", "northward_sea_water_velocity"},
};
// Order matters here as well: a file with both pairs is read by x_wind and y_wind.
constexpr const char* kWindNames[2][2] = {{"x_wind", "y_wind"}, {"eastward_wind", "northward_wind"}};

}  // namespace

// The order of the steps is fixed by what they use: the grid and layout come from u_var_,
// read_depth compares with horizontal_, the land mask reads through u_ and v_, and find_wind asks
// u_ for its layout.
OceanNetcdf::OceanNetcdf(const OceanRequest& request, const GridSizeCheck& check_size)
{
    silence_hdf5_on_this_thread();
    file_ = std::make_unique<InputDataset>(request.ocean, file_label("ocean", request.ocean));
    const InputDataset& f = *file_;
    grid_.ocean_label = f.label();
    find_current(request);
    horizontal_ = horizontal_grid(f, u_var_, false);
    // Must come before the casts below, since grid_ holds the sizes as int and a larger count
    // would not survive the narrowing.
    if (horizontal_.nx > static_cast<std::size_t>(INT_MAX) || horizontal_.ny > static_cast<std::size_t>(INT_MAX)) {
        fail_input(f.label() + ": " + variable_label(u_var_.name) + " is on a grid of " + std::to_string(horizontal_.nx) +
                   " x " + std::to_string(horizontal_.ny) + " cells, beyond any grid coastdrift can hold");
    }
    grid_.nx = static_cast<int>(horizontal_.nx);
    grid_.ny = static_cast<int>(horizontal_.ny);
    FrameLayout layout = frame_layout(f, u_var_, LevelChoice::nearest_surface);
    // Called before the frame times, the per-cell arrays and any field are read, so the caller can
    // refuse a grid by its size before that work is done. An empty function means no check.
    if (check_size) check_size(grid_.nx, grid_.ny);

    grid_.level = layout.level;
    // Without a time dimension the file counts as one frame at time 0, so the index check in
    // read_frame accepts frame 0 and no other.
    grid_.steady = layout.time_position < 0;
    if (grid_.steady) {
        grid_.times_s = {0.0};
    } else {
        grid_.times_s = frame_times(f, layout.time_dim);
        if (grid_.times_s.empty()) {
            fail_input(f.label() + ": " + variable_label(u_var_.name) + " has no frames: its " +
                       dimension_label(f, layout.time_dim) + " is empty");
        }
    }
    // Units are taken for each component on its own, so u and v may be stored in different ones.
    const UnitConversion u_units = units_of(f, u_var_, "m s-1", "velocity");
    const UnitConversion v_units = units_of(f, v_var_, "m s-1", "velocity");
    // u's layout serves v too, because find_current has required the same dimensions. It is copied
    // here and moved on the next line, so these two must keep their order.
    u_.emplace(f, u_var_, horizontal_, layout, u_units);
    v_.emplace(f, v_var_, horizontal_, std::move(layout), v_units);

    const std::size_t nx = horizontal_.nx, ny = horizontal_.ny, cells = horizontal_.cells();
    if (horizontal_.lon_lat()) {
        grid_.lon_lat = true;
        const std::vector<double>& lon = horizontal_.x.values;
        const std::vector<double>& lat = horizontal_.y.values;
        // The front is taken as the lowest and the back as the highest latitude, which an
        // ascending axis ensures.
        if (lat.front() < -90.0 || lat.back() > 90.0) {
            fail_input(f.label() + ": " + variable_label(horizontal_.y.variable) + " has latitudes beyond the poles (" +
                       shown_number(lat.front()) + " to " + shown_number(lat.back()) + ")");
        }
        if (lon.back() - lon.front() > 360.0) {
            fail_input(f.label() + ": " + variable_label(horizontal_.x.variable) + " spans more than 360 degrees of longitude (" +
                       shown_number(lon.front()) + " to " + shown_number(lon.back()) + ")");
        }
        // The cell sizes on the sphere of radius R at the grid's middle
        // latitude: dy = dlat * R * pi / 180, dx = dlon * R * pi / 180 *
        // cos(middle latitude).
        const double middle = (lat.front() + lat.back()) / 2.0;
        // A step of 0.1 degree gives a dy of about 11119 m; with the middle latitude at 60 degrees
        // the same step in longitude gives a dx of about 5560 m.
        grid_.dy_m = horizontal_.y.step * kEarthRadius_m * std::numbers::pi / 180.0;
        grid_.dx_m = horizontal_.x.step * kEarthRadius_m * std::numbers::pi / 180.0 * std::cos(middle * std::numbers::pi / 180.0);
        // The model takes that one width for every row: the rows' widths may
        // not vary by more than kWidthVariation.
        double widest = 0.0, narrowest = 1.0;
        // The cosine stands for the width, since the longitude step and radius cancel in the
        // ratio. Latitudes are already within the poles, so starting from 0 and 1 brackets the
        // possible cosines. Rows from 10 to 11 degrees differ by about 0.3% and pass; rows from 50
        // to 51 differ by about 2.1% and are refused.
        for (const double row : lat) {
            const double width = std::cos(row * std::numbers::pi / 180.0);
            widest = std::max(widest, width);
            narrowest = std::min(narrowest, width);
        }
        if (!(narrowest > 0.0) || widest / narrowest - 1.0 > kWidthVariation) {
            fail_input(f.label() + ": the cells of " + variable_label(u_var_.name) +
                       "'s longitude/latitude grid vary in width by " +
                       (narrowest > 0.0 ? shown_number(100.0 * (widest / narrowest - 1.0)) + "%" : std::string("all")) +
                       " across its latitudes (" + shown_number(lat.front()) + " to " + shown_number(lat.back()) +
                       " degrees north), more than the 2% that one cell width for the whole grid allows: give the current on a projected "
                       "x/y grid in metres, or a narrower band of latitude");
        }
        // The two axes are spread out to one longitude and latitude per cell, x running fastest,
        // the same form WindNetcdf reads for a projected ocean grid with longitudes and latitudes
        // of its own.
        grid_.lon.resize(cells);
        grid_.lat.resize(cells);
        for (std::size_t j = 0; j < ny; ++j) {
            for (std::size_t i = 0; i < nx; ++i) {
                grid_.lon[i + j * nx] = lon[i];
                grid_.lat[i + j * nx] = lat[j];
            }
        }
    } else {
        grid_.dx_m = horizontal_.x.step;
        grid_.dy_m = horizontal_.y.step;
        // The metre coordinates stay one per column and one per row, unlike lon and lat.
        // WindNetcdf checks these lengths before it places ocean cells on a wind grid in metres.
        grid_.x_m = horizontal_.x.values;
        grid_.y_m = horizontal_.y.values;
        auxiliary_lon_lat(f, u_var_, horizontal_, grid_.lon, grid_.lat);
    }

    read_depth(request);

    // Land: where the first frame has no current.
    std::vector<double> u0, v0;
    // Only frame 0 decides, and a cell lacking either component is marked. A value that goes
    // missing in a later frame does not alter the mask; read_frame refuses it if the caller's mask
    // has the cell as sea.
    u_->read(f, 0, u0);
    v_->read(f, 0, v0);
    grid_.current_missing.assign(cells, 0);
    for (std::size_t c = 0; c < cells; ++c) grid_.current_missing[c] = std::isnan(u0[c]) || std::isnan(v0[c]) ? 1 : 0;

    // With a separate wind file requested, wind variables in the ocean file are not looked at, so
    // an unsuitable one there does no harm.
    if (request.wind.empty()) find_wind();
    grid_.open_sides = trimmed(text_or_empty(f, kGlobalAttributes, "coastdrift_open_sides"));
}

void OceanNetcdf::find_current(const OceanRequest& request)
{
    const InputDataset& f = *file_;
    const std::string remedy = "name the current's variables with --ocean-variables u=NAME,v=NAME";
    std::optional<Variable> u, v;
    if (!request.u_name.empty()) u = named_variable(f, request.u_name, "--ocean-variables u=");
    if (!request.v_name.empty()) v = named_variable(f, request.v_name, "--ocean-variables v=");
    // A name given by the user is passed in and kept; only the other component is then sought by
    // standard name.
    if (!u || !v) std::tie(u, v) = pair_by_standard_names(f, kCurrentNames, remedy, u, v);
    if (!u || !v) {
        fail_input(f.label() +
                   " has no current: no variables of standard_name sea_water_x_velocity and sea_water_y_velocity (on an x/y "
                   "grid), nor eastward_sea_water_velocity and northward_sea_water_velocity (on a longitude/latitude grid); "
                   "its standard names: " +
                   standard_names(f) + ": " + remedy);
    }
    require_same_dimensions(f, *u, *v);
    u_var_ = *u;
    v_var_ = *v;
    grid_.u_variable = u->name;
    grid_.v_variable = v->name;
}

// Fills grid_.depth_m on the current's cells, from the bathymetry file if one is given and
// otherwise from the ocean file. A separate dataset lives only for this call, as the depth is read
// whole.
void OceanNetcdf::read_depth(const OceanRequest& request)
{
    std::unique_ptr<InputDataset> own;
    if (!request.bathymetry.empty()) {
        own = std::make_unique<InputDataset>(request.bathymetry, file_label("bathymetry", request.bathymetry));
    }
    const InputDataset& f = own ? *own : *file_;
    grid_.depth_label = f.label();
    const std::string remedy = own ? "name the depth's variable with --ocean-variables depth=NAME"
                                   : "name the depth's variable with --ocean-variables depth=NAME, or give a --bathymetry file";
    std::optional<Variable> depth;
    if (!request.depth_name.empty()) depth = named_variable(f, request.depth_name, "--ocean-variables depth=");
    for (const char* name : {"sea_floor_depth_below_sea_surface", "sea_floor_depth_below_geoid"}) {
        // The first name found wins. Once depth is set the later name is not searched, so
        // duplicates under it go unnoticed.
        if (!depth) depth = one_with_standard_name(f, name, remedy);
    }
    if (!depth) {
        fail_input(f.label() +
                   " has no depth: no variable of standard_name sea_floor_depth_below_sea_surface or "
                   "sea_floor_depth_below_geoid; its standard names: " +
                   standard_names(f) + ": " + remedy);
    }
    grid_.depth_variable = depth->name;
    // The current's grid, or one of its own that must be the current's; one
    // without coordinates is taken as stored in the current's order.
    HorizontalGrid grid = horizontal_;
    // A file of its own must be tested first: its dimension ids could equal the current's by
    // chance, and on_grid would then accept an unrelated grid. A depth on the current's own
    // dimensions needs no comparison of coordinates.
    if (own || !on_grid(*depth, horizontal_)) {
        grid = horizontal_grid(f, *depth, true);
        if (grid.nx != horizontal_.nx || grid.ny != horizontal_.ny) {
            fail_input(f.label() + ": " + variable_label(depth->name) + " is on a grid of " + std::to_string(grid.nx) + " x " +
                       std::to_string(grid.ny) + " cells, and the current in " + grid_.ocean_label + " on one of " +
                       std::to_string(horizontal_.nx) + " x " + std::to_string(horizontal_.ny) +
                       ": give the depth on the current's grid");
        }
        if (grid.bare) {
            grid.x = horizontal_.x;
            grid.y = horizontal_.y;
        } else {
            require_same_axis(f, *depth, grid.x, horizontal_.x, grid_.ocean_label);
            require_same_axis(f, *depth, grid.y, horizontal_.y, grid_.ocean_label);
        }
    }
    const FrameLayout layout = frame_layout(f, *depth, LevelChoice::single);
    const UnitConversion units = units_of(f, *depth, "m", "length");
    GridField field(f, *depth, grid, layout, units);
    // Frame 0 is the one read, so the depth is constant over the run even if its variable has a
    // time dimension.
    field.read(f, 0, grid_.depth_m);
    // A depth given as a height (positive up) counts down from the surface.
    if (lower(text_or_empty(f, depth->id, "positive")) == "up") {
        for (double& d : grid_.depth_m) {
            // A height of -35 becomes a depth of 35, and ground 12 above the surface becomes -12.
            // Zero is left out so that it does not turn into negative zero; a NaN stays NaN.
            if (d != 0.0) d = -d;
        }
    }
}

void OceanNetcdf::find_wind()
{
    const InputDataset& f = *file_;
    const std::string remedy = "give the wind with --wind FILE";
    const auto [u, v] = pair_by_standard_names(f, kWindNames, remedy);
    // A file without a full wind pair is accepted: has_wind is left untouched and the wind fields
    // stay empty.
    if (!u || !v) return;
    // This wind is used cell for cell with no interpolation, so it has to share the current's y
    // and x dimensions; WindNetcdf handles the other cases.
    if (!on_grid(*u, horizontal_) || !on_grid(*v, horizontal_) || u->dims != v->dims) {
        fail_input(f.label() + ": the wind " + variable_label(u->name) + " " + dimension_list(f, *u) + " and " +
                   variable_label(v->name) + " " + dimension_list(f, *v) + " is not on the current's grid " +
                   dimension_list(f, u_var_) + ": give it with --wind FILE, which reads a wind on a grid of its own");
    }
    const FrameLayout layout = frame_layout(f, *u, LevelChoice::wind);
    const FrameLayout v_layout = frame_layout(f, *v, LevelChoice::wind);
    // A wind without time is allowed beside a current that varies; one with time must share the
    // current's time dimension, because read_frame uses the same index for both. Checking u is
    // enough, as v has the same dimensions.
    if (layout.time_dim >= 0 && layout.time_dim != u_->layout().time_dim) {
        fail_input(f.label() + ": the wind " + variable_label(u->name) + " is on other times than the current (" +
                   dimension_label(f, layout.time_dim) + "): give it with --wind FILE, which reads a wind on times of its own");
    }
    wind_u_.emplace(f, *u, horizontal_, layout, units_of(f, *u, "m s-1", "velocity"));
    wind_v_.emplace(f, *v, horizontal_, v_layout, units_of(f, *v, "m s-1", "velocity"));
    // Set after both fields exist, since read_frame dereferences them on the strength of this
    // flag.
    grid_.has_wind = true;
    grid_.wind_u_variable = u->name;
    grid_.wind_v_variable = v->name;
}

// The index k serves the error message alone; values already holds that frame. Both vectors are
// indexed by the same cell number, so read_frame compares the mask's size with the grid before
// calling.
void OceanNetcdf::check_sea(const GridField& field, std::size_t k, const std::vector<unsigned char>& sea,
                            std::vector<double>& values) const
{
    for (std::size_t c = 0; c < values.size(); ++c) {
        if (!std::isnan(values[c])) continue;
        if (sea[c] != 0) {
            fail_input(grid_.ocean_label + ": " + variable_label(field.name()) + " has no value (a fill or NaN) at " +
                       frame_label(k, grid_.times_s, grid_.steady) + " in cell " + cell_label(c, horizontal_.nx) +
                       ", which is sea: give it in every sea cell at every time (land is where the first frame has no "
                       "current)");
        }
        values[c] = 0.0;
    }
}

void OceanNetcdf::read_frame(std::size_t k, const std::vector<unsigned char>& sea, OceanFrame& frame)
{
    silence_hdf5_on_this_thread();  // on the reading thread
    // A bad index or mask size is the calling code's mistake and not the file's, hence an internal
    // Failure instead of fail_input.
    if (k >= grid_.times_s.size() || sea.size() != horizontal_.cells()) {
        throw Failure(FailureKind::internal, "frame " + std::to_string(k) + " of " + grid_.ocean_label + " asked for, of " +
                                                 std::to_string(grid_.times_s.size()) + ", with a sea of " +
                                                 std::to_string(sea.size()) + " cells for " +
                                                 std::to_string(horizontal_.cells()));
    }
    const InputDataset& f = *file_;
    u_->read(f, k, frame.u);
    check_sea(*u_, k, sea, frame.u);
    v_->read(f, k, frame.v);
    check_sea(*v_, k, sea, frame.v);
    if (grid_.has_wind) {
        // A steady wind has just its frame 0, read again for each k, while messages still name the
        // frame that was asked for.
        const std::size_t wind_k = wind_u_->layout().time_position >= 0 ? k : 0;
        wind_u_->read(f, wind_k, frame.wind_u);
        check_sea(*wind_u_, k, sea, frame.wind_u);
        wind_v_->read(f, wind_k, frame.wind_v);
        check_sea(*wind_v_, k, sea, frame.wind_v);
    } else {
        // The caller may reuse one OceanFrame, so wind left from earlier use is emptied; empty
        // vectors mean that this file supplies no wind.
        frame.wind_u.clear();
        frame.wind_v.clear();
    }
}

// The ocean grid is needed during construction only; its width is kept to turn cell indices into
// labels in later messages.
WindNetcdf::WindNetcdf(const std::filesystem::path& path, const OceanGrid& ocean) : ocean_nx_(ocean.nx)
{
    silence_hdf5_on_this_thread();
    file_ = std::make_unique<InputDataset>(path, file_label("wind", path));
    const InputDataset& f = *file_;
    info_.wind_label = f.label();
    const auto [u, v] = pair_by_standard_names(f, kWindNames, "give the file one wind at 10 m");
    if (!u || !v) {
        fail_input(f.label() +
                   " has no wind: no variables of standard_name eastward_wind and northward_wind, nor x_wind and y_wind; "
                   "its standard names: " +
                   standard_names(f) + ": give the wind at 10 m by those names");
    }
    require_same_dimensions(f, *u, *v);
    info_.u_variable = u->name;
    info_.v_variable = v->name;
    horizontal_ = horizontal_grid(f, *u, false);
    FrameLayout layout = frame_layout(f, *u, LevelChoice::wind);
    info_.steady = layout.time_position < 0;
    if (info_.steady) {
        info_.times_s = {0.0};
    } else {
        info_.times_s = frame_times(f, layout.time_dim);
        if (info_.times_s.empty()) {
            fail_input(f.label() + ": " + variable_label(u->name) + " has no frames: its " +
                       dimension_label(f, layout.time_dim) + " is empty");
        }
    }
    const UnitConversion u_units = units_of(f, *u, "m s-1", "velocity");
    const UnitConversion v_units = units_of(f, *v, "m s-1", "velocity");
    u_.emplace(f, *u, horizontal_, layout, u_units);
    v_.emplace(f, *v, horizontal_, std::move(layout), v_units);

    // Each ocean cell's centre on the wind's grid: by longitude and latitude
    // on a grid in degrees, by x and y (the same projection) on one in metres.
    const std::size_t nx = static_cast<std::size_t>(ocean.nx), ny = static_cast<std::size_t>(ocean.ny), cells = nx * ny;
    const bool degrees = horizontal_.lon_lat();
    // Besides choosing the message, these size checks guard the indexing in the loop below. A
    // projected ocean grid can still take a wind in degrees if it has a longitude and latitude for
    // each cell.
    if (degrees && (ocean.lon.size() != cells || ocean.lat.size() != cells)) {
        fail_input(f.label() + " is on a longitude/latitude grid, and " + ocean.ocean_label +
                   " gives no longitude and latitude of its cells to place it by: give the wind on the ocean's x/y grid, or "
                   "the ocean file two-dimensional longitude and latitude");
    }
    if (!degrees && (ocean.x_m.size() != nx || ocean.y_m.size() != ny)) {
        fail_input(f.label() + " is on an x/y grid in metres, and " + ocean.ocean_label +
                   " on one in degrees: give the wind on longitude and latitude");
    }
    stencils_.resize(cells);
    for (std::size_t j = 0; j < ny; ++j) {
        for (std::size_t i = 0; i < nx; ++i) {
            const std::size_t c = i + j * nx;
            const double px = degrees ? ocean.lon[c] : ocean.x_m[i];
            const double py = degrees ? ocean.lat[c] : ocean.y_m[j];
            const std::optional<AxisWeight> wx = weight_along(horizontal_.x, px);
            const std::optional<AxisWeight> wy = weight_along(horizontal_.y, py);
            // Every ocean cell has to be covered, land included, because no sea mask is consulted
            // here.
            if (!wx || !wy) {
                const Axis& axis = !wx ? horizontal_.x : horizontal_.y;
                fail_input(f.label() + " does not cover the ocean grid: ocean cell " + cell_label(c, nx) + ", at " +
                           (degrees ? "longitude " + shown_number(px) + ", latitude " + shown_number(py)
                                    : "x " + shown_number(px) + " m, y " + shown_number(py) + " m") +
                           ", lies outside its " + variable_label(axis.variable) + " (" + shown_number(axis.values.front()) +
                           " to " + shown_number(axis.values.back()) + "): give a wind that covers the whole ocean grid");
            }
            const std::size_t wnx = horizontal_.nx;
            Stencil& s = stencils_[c];
            // Corners run low x, high x on the lower row, then the same on the upper; the weights
            // below must keep that order. They are bilinear and sum to 1: a quarter of the way
            // along x and half along y gives 0.375, 0.125, 0.375 and 0.125.
            s.corner[0] = wx->lo + wy->lo * wnx;
            s.corner[1] = wx->hi + wy->lo * wnx;
            s.corner[2] = wx->lo + wy->hi * wnx;
            s.corner[3] = wx->hi + wy->hi * wnx;
            s.weight[0] = (1.0 - wx->w) * (1.0 - wy->w);
            s.weight[1] = wx->w * (1.0 - wy->w);
            s.weight[2] = (1.0 - wx->w) * wy->w;
            s.weight[3] = wx->w * wy->w;
        }
    }
    // Work space for one frame on the wind's grid, overwritten by each read_frame, so calls on one
    // object must not overlap.
    grid_u_.resize(horizontal_.cells());
    grid_v_.resize(horizontal_.cells());
}

void WindNetcdf::interpolate(const GridField& field, std::size_t k, const std::vector<unsigned char>& sea,
                             const std::vector<double>& on_wind_grid, std::vector<double>& out) const
{
    // Sized by ocean cells, not wind cells, so the caller may pass an empty vector.
    out.resize(stencils_.size());
    for (std::size_t c = 0; c < stencils_.size(); ++c) {
        const Stencil& s = stencils_[c];
        double sum = 0.0;
        for (int q = 0; q < 4; ++q) {
            // A corner of no weight must be skipped and not multiplied: 0 times NaN is NaN, so a
            // missing value beside an exactly matching point would spoil the sum or be refused
            // needlessly.
            if (s.weight[q] == 0.0) continue;
            const double value = on_wind_grid[s.corner[q]];
            if (std::isnan(value)) {
                if (sea[c] != 0) {
                    fail_input(info_.wind_label + ": " + variable_label(field.name()) + " has no value (a fill or NaN) at " +
                               frame_label(k, info_.times_s, info_.steady) + " in its cell " +
                               cell_label(s.corner[q], horizontal_.nx) + ", which the wind of ocean cell " +
                               cell_label(c, static_cast<std::size_t>(ocean_nx_)) +
                               " is interpolated from: give the wind wherever the sea needs it");
                }
                // On land one missing corner makes the whole cell 0; the part already summed is
                // dropped, not rescaled to the remaining corners.
                sum = 0.0;
                break;
            }
            sum += s.weight[q] * value;
        }
        out[c] = sum;
    }
}

// Here k counts the wind's own times_s, not the ocean's frames, and no interpolation in time takes
// place. A steady wind has one entry there, so k must be 0.
void WindNetcdf::read_frame(std::size_t k, const std::vector<unsigned char>& sea, std::vector<double>& wind_u,
                            std::vector<double>& wind_v)
{
    silence_hdf5_on_this_thread();
    if (k >= info_.times_s.size() || sea.size() != stencils_.size()) {
        throw Failure(FailureKind::internal, "frame " + std::to_string(k) + " of " + info_.wind_label + " asked for, of " +
                                                 std::to_string(info_.times_s.size()) + ", with a sea of " +
                                                 std::to_string(sea.size()) + " cells for " +
                                                 std::to_string(stencils_.size()));
    }
    const InputDataset& f = *file_;
    u_->read(f, k, grid_u_);
    interpolate(*u_, k, sea, grid_u_, wind_u);
    v_->read(f, k, grid_v_);
    interpolate(*v_, k, sea, grid_v_, wind_v);
}

}  // namespace coastdrift
