/*
 * Turns one netCDF variable into frames the model can use, refusing input it can't place with a
 * message that tells the user what to change. The dimensions are settled first: the last two
 * become two increasing, evenly spaced axes, and the ones before them become a start and count for
 * one frame, with a level chosen where there is a vertical. GridField then keeps that layout with
 * the unit conversion and packing, and moves only the time index from read to read. The flipped
 * flags set while reading the axes tie the parts together, since fields and auxiliary coordinates
 * must be reversed the same way. The code relies on fail_input not returning: what follows a
 * failed check uses the value that was checked.
 */
#include "netcdf/netcdf_axes.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "text/quoted.hpp"

namespace coastdrift {
namespace {

std::string lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, and a plain char can be
    // negative for bytes above 127, so each byte goes through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The units CF gives longitudes and latitudes.
bool east_units(const std::string& units)
{
    // Comparing in lower case lets one list cover the capital-letter spellings: "degreesE" becomes
    // "degreese" and "degrees_E" becomes "degrees_e". Plain "degrees" is not in the list, because
    // it does not say which direction is meant; such a variable needs its standard_name to be
    // recognised.
    const std::string u = lower(units);
    return u == "degrees_east" || u == "degree_east" || u == "degree_e" || u == "degrees_e" || u == "degreee" ||
           u == "degreese";
}

bool north_units(const std::string& units)
{
    const std::string u = lower(units);
    return u == "degrees_north" || u == "degree_north" || u == "degree_n" || u == "degrees_n" || u == "degreen" ||
           u == "degreesn";
}

bool is_longitude(const InputDataset& file, const Variable& v)
{
    // Either attribute is enough, so a file with units "degrees_east" and no standard_name is
    // still recognised.
    return text_or_empty(file, v.id, "standard_name") == "longitude" || east_units(text_or_empty(file, v.id, "units"));
}

bool is_latitude(const InputDataset& file, const Variable& v)
{
    return text_or_empty(file, v.id, "standard_name") == "latitude" || north_units(text_or_empty(file, v.id, "units"));
}

std::string where(const InputDataset& file, const Variable& v) { return file.label() + ": " + variable_label(v.name); }

// What a horizontal dimension's coordinate variable says it is.
enum class Role { x, y, longitude, latitude, metres };

Role role_of(const InputDataset& file, const Variable& coordinate)
{
    const std::string standard_name = text_or_empty(file, coordinate.id, "standard_name");
    const std::string axis = lower(text_or_empty(file, coordinate.id, "axis"));
    const std::string units = text_or_empty(file, coordinate.id, "units");
    // Tested before anything else because a rotated-pole coordinate may also carry an axis
    // attribute of X or Y. The tests below would then accept it as a plain x or y, and the grid
    // would be placed wrongly.
    if (standard_name == "grid_longitude" || standard_name == "grid_latitude") {
        fail_input(where(file, coordinate) + " is a " + standard_name +
                   ", of a rotated-pole grid, and coastdrift reads a regular grid in metres or in degrees: regrid the file "
                   "first, e.g. cdo remapbil,GRID in.nc out.nc with GRID a regular longitude/latitude or x/y grid");
    }
    // Longitude and latitude come before the axis tests: a longitude often has axis "X" too, and
    // taken as Role::x it would be counted as metres by horizontal_grid.
    if (is_longitude(file, coordinate)) return Role::longitude;
    if (is_latitude(file, coordinate)) return Role::latitude;
    if (standard_name == "projection_x_coordinate" || axis == "x") return Role::x;
    if (standard_name == "projection_y_coordinate" || axis == "y") return Role::y;
    // A length without a direction. This role satisfies neither of the order checks in
    // horizontal_grid, so the position of the dimension alone decides whether it is x or y.
    if (!units.empty() && is_length(units)) return Role::metres;
    fail_input(where(file, coordinate) + ", the coordinate of " + dimension_label(file, coordinate.dims[0]) +
               ", is neither an x or y in metres nor a longitude or latitude (units " + coastdrift::quoted(units) + ", standard_name " +
               coastdrift::quoted(standard_name) + "): give it standard_name projection_x_coordinate or projection_y_coordinate and "
               "units \"m\", or longitude or latitude and units degrees_east or degrees_north");
}

const char* unit_word(AxisKind kind) { return kind == AxisKind::metres ? "m" : "degrees"; }

// A coordinate read, converted, checked for even spacing and put in
// increasing order.
Axis read_axis(const InputDataset& file, const Variable& coordinate, AxisKind kind)
{
    Axis axis;
    axis.variable = coordinate.name;
    axis.kind = kind;
    const std::string at = where(file, coordinate);
    // The conversion is fetched before the values, so bad units are reported first. Everything
    // after the loop below, the tolerance included, works in converted units: an axis in km is
    // judged in metres.
    const UnitConversion units =
        kind == AxisKind::metres ? units_of(file, coordinate, "m", "length") : units_of(file, coordinate, "degree", "angle");
    axis.values = read_values_1d(file, coordinate);
    for (std::size_t k = 0; k < axis.values.size(); ++k) {
        if (!std::isfinite(axis.values[k])) {
            fail_input(at + " has no value (a fill or NaN) at index " + std::to_string(k) + ": a coordinate needs every value");
        }
        axis.values[k] = units(axis.values[k]);
        // A second check, because a finite stored value can overflow in the conversion: 1e308 km
        // is finite, but is infinite in metres.
        if (!std::isfinite(axis.values[k])) {
            fail_input(at + " at index " + std::to_string(k) + " is too large to be a coordinate once in " +
                       (kind == AxisKind::metres ? "metres" : "degrees"));
        }
    }
    const std::size_t n = axis.values.size();
    // Only the two ends are compared; disorder between them is caught by the spacing check below.
    // Values 50, 49, 48 are reversed to 48, 49, 50, with flipped set and a step of 1. This and the
    // division by n - 1 need at least two values, which horizontal_grid makes sure of before it
    // calls.
    axis.flipped = axis.values[n - 1] < axis.values[0];
    if (axis.flipped) std::reverse(axis.values.begin(), axis.values.end());
    axis.step = (axis.values[n - 1] - axis.values[0]) / static_cast<double>(n - 1);
    double largest = 0.0;
    for (const double value : axis.values) largest = std::max(largest, std::fabs(value));
    const double tolerance = coordinate_tolerance(largest);
    // A step no larger than the tolerance can't be told from rounding of equal values. For an axis
    // of zeros both are 0, and the strict comparison still refuses it.
    if (!(axis.step > tolerance)) {
        fail_input(at + " does not change along " + dimension_label(file, coordinate.dims[0]) +
                   ": its cells would have no size");
    }
    for (std::size_t k = 0; k < n; ++k) {
        // Each value is held against a line from the first one, not against its neighbour, so
        // small errors can't add up unnoticed along a long axis. For 0, 0.25, 0.5, 1 the step is
        // 1/3, and the value at k = 1 is already about 0.083 off, far beyond the tolerance of
        // about 4.8e-7 for a largest value of 1.
        const double even = axis.values[0] + static_cast<double>(k) * axis.step;
        if (std::fabs(axis.values[k] - even) > tolerance) {
            // The message gives the index as the file has it, so the reversal is undone: with five
            // flipped values, k = 1 is stored value 3.
            const std::size_t stored = axis.flipped ? n - 1 - k : k;
            fail_input(at + " is not evenly spaced: its value " + std::to_string(stored) + " is " +
                       shown_number(axis.values[k]) + " " + unit_word(kind) + ", " +
                       shown_number(std::fabs(axis.values[k] - even)) + " " + unit_word(kind) +
                       " from where an even spacing of " + shown_number(axis.step) + " " + unit_word(kind) +
                       " puts it, more than the " + shown_number(tolerance) + " " + unit_word(kind) +
                       " (4 single-precision steps of its largest value) allowed: coastdrift "
                       "reads a regular grid; regrid the file first, e.g. cdo remapbil,GRID in.nc out.nc");
        }
    }
    return axis;
}

// The two-dimensional longitude and latitude over the dimensions (y_dim,
// x_dim): those the variable's "coordinates" attribute names first.
std::pair<std::optional<Variable>, std::optional<Variable>> two_dimensional_lon_lat(const InputDataset& file,
                                                                                    const Variable& variable, int y_dim,
                                                                                    int x_dim)
{
    std::vector<Variable> candidates = named_coordinates(file, variable);
    // The named coordinates turn up again in this list, which does no harm: the first match for
    // each of the two is kept. Longitude and latitude are looked for separately, so either can be
    // found without the other.
    for (const Variable& v : all_variables(file)) candidates.push_back(v);
    std::optional<Variable> lon, lat;
    for (const Variable& v : candidates) {
        // The order of the dimensions counts as well: a variable over (x, y) is passed over, since
        // callers index what they read as (y, x).
        if (v.dims.size() != 2 || v.dims[0] != y_dim || v.dims[1] != x_dim) continue;
        if (!lon && is_longitude(file, v)) lon = v;
        if (!lat && is_latitude(file, v)) lat = v;
    }
    return {lon, lat};
}

std::string dimension_pair(const InputDataset& file, int y_dim, int x_dim)
{
    // Appended piece by piece: g++ 12 warns (-Wrestrict, wrongly) of "(" + a string.
    std::string pair(1, '(');
    pair.append(coastdrift::quoted(dimension_name(file, y_dim))).append(", ");
    pair.append(coastdrift::quoted(dimension_name(file, x_dim))).append(")");
    return pair;
}

bool is_vertical(const InputDataset& file, const Variable& coordinate)
{
    const std::string standard_name = text_or_empty(file, coordinate.id, "standard_name");
    const std::string units = text_or_empty(file, coordinate.id, "units");
    if (lower(text_or_empty(file, coordinate.id, "axis")) == "z") return true;
    // The attribute's presence is enough here, whatever it says; nearest_surface interprets its
    // value.
    if (text_attribute(file, coordinate.id, "positive")) return true;
    // The search for "_coordinate" catches the dimensionless vertical coordinates of CF, such as
    // ocean_sigma_coordinate. It would match projection_x_coordinate too, so this function suits
    // only the dimensions before the horizontal two, which is where frame_layout calls it.
    if (standard_name == "depth" || standard_name == "height" || standard_name == "altitude" ||
        standard_name == "model_level_number" || standard_name.find("_coordinate") != std::string::npos ||
        standard_name.find("pressure") != std::string::npos) {
        return true;
    }
    return !units.empty() && (is_length(units) || convert_units(units, "Pa", "pressure").ok);
}

bool is_time(const InputDataset& file, int dim, const std::optional<Variable>& coordinate)
{
    // Without a coordinate variable, an unlimited dimension of several values is taken as time, so
    // that frame_layout can refuse it with the message about missing times. With one value it
    // isn't called time, and frame_layout passes over it as a dimension of one value.
    if (!coordinate) return dimension_unlimited(file, dim) && dimension_length(file, dim) > 1;
    const std::string units = text_or_empty(file, coordinate->id, "units");
    return text_or_empty(file, coordinate->id, "standard_name") == "time" ||
           lower(text_or_empty(file, coordinate->id, "axis")) == "t" || (!units.empty() && is_time_since(units));
}

// The level nearest the surface, by the coordinate's values and its
// "positive": down (depths), the smallest; up (heights), the largest. Without
// "positive", pressure and standard_name depth count as down, height and
// altitude as up; failing those, the level nearest 0, the surface in either
// sense.
std::size_t nearest_surface(const InputDataset& file, const Variable& coordinate, const std::vector<double>& values,
                            std::string& level)
{
    const std::string positive = lower(text_or_empty(file, coordinate.id, "positive"));
    const std::string standard_name = text_or_empty(file, coordinate.id, "standard_name");
    const std::string units = text_or_empty(file, coordinate.id, "units");
    const bool pressure = !units.empty() && convert_units(units, "Pa", "pressure").ok;
    enum class Sense { down, up, unsaid };
    Sense sense = Sense::unsaid;
    // The attribute, when given, outranks the units and the standard_name. A "positive" that is
    // neither down nor up leaves the sense unsaid, even for a variable named depth.
    if (positive == "down" || (positive.empty() && (pressure || standard_name == "depth"))) sense = Sense::down;
    if (positive == "up" || (positive.empty() && (standard_name == "height" || standard_name == "altitude"))) sense = Sense::up;
    if (values.empty()) fail_input(where(file, coordinate) + " has no levels: the current needs one to be read at");
    std::size_t best = 0;
    for (std::size_t k = 1; k < values.size(); ++k) {
        // With down, depths 0.5, 1.5, 3 give index 0; with up, heights -3, -1.5, -0.5 give index
        // 2; unsaid, the smallest magnitude wins. The strict comparisons keep the first of equal
        // levels. The values must be finite, as frame_layout checks beforehand: a NaN at index 0
        // would compare false with everything and be chosen.
        const bool nearer = sense == Sense::down ? values[k] < values[best]
                            : sense == Sense::up ? values[k] > values[best]
                                                 : std::fabs(values[k]) < std::fabs(values[best]);
        if (nearer) best = k;
    }
    // The text counts levels from 1, while the returned index counts from 0 and goes into the
    // start of the read.
    level = "level " + std::to_string(best + 1) + " of " + std::to_string(values.size()) + ", ";
    if (!units.empty() && is_length(units)) {
        const double metres = convert_units(units, "m", "length").conversion(values[best]);
        // Brings the senses to one sign, positive below the surface: a height of -5 m gives 5, "5
        // m below", and a height of 2 m gives -2, "2 m above". An unsaid sense is described as
        // below. A height of 0 gives -0.0, which still equals 0.0 and reads as "at the surface".
        const double below = sense == Sense::down ? metres : sense == Sense::up ? -metres : std::fabs(metres);
        if (below == 0.0) {
            level += "at the surface";
        } else {
            level += shown_number(std::fabs(below)) + (below > 0.0 ? " m below the surface" : " m above the surface");
        }
    } else {
        level += shown(coordinate.name) + " = " + shown_number(values[best]);
        if (!units.empty() && units != "1") level.append(" ").append(shown(units));
    }
    return best;
}

// A wind is read at one height, which must be 10 m where the file says.
void check_wind_height(const InputDataset& file, const Variable& wind, const Variable& coordinate, double value)
{
    const std::string units = text_or_empty(file, coordinate.id, "units");
    // A coordinate that is not a length says nothing about metres, so the wind is accepted as it
    // stands.
    if (units.empty() || !is_length(units)) return;
    const double metres = convert_units(units, "m", "length").conversion(value);
    // The margin of 1 cm absorbs rounding in storage and conversion; 0.01 km passes as 10 m, while
    // a wind at 2 m is refused.
    if (std::fabs(metres - 10.0) > 0.01) {
        fail_input(where(file, wind) + " is the wind at " + shown_number(metres) + " m (" + variable_label(coordinate.name) +
                   "), and coastdrift takes the wind at 10 m above the surface: give the 10 m wind");
    }
}

}  // namespace

double coordinate_tolerance(double largest_magnitude)
{
    // Zero has no binary exponent to scale from, so an axis of zeros gets no allowance. The
    // negated comparison sends NaN the same way.
    if (!(largest_magnitude > 0.0)) return 0.0;
    int exponent = 0;
    std::frexp(largest_magnitude, &exponent);  // largest = m * 2^exponent, 0.5 <= m < 1
    // For a largest value of 180 degrees the exponent is 8, a step is 2^-16, and the tolerance is
    // about 6.1e-5 degrees. For 500000 m the exponent is 19 and the tolerance is 4 / 32 = 0.125 m.
    return 4.0 * std::ldexp(1.0, exponent - 24);  // a float's step at largest is 2^(exponent - 24)
}

std::string shown_number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

UnitConversion units_of(const InputDataset& file, const Variable& variable, const char* to, const char* quantity)
{
    const std::optional<std::string> units = text_attribute(file, variable.id, "units");
    // An attribute that is empty or only spaces is treated like an absent one, so the user is told
    // that units are missing rather than unreadable.
    if (!units || units->find_first_not_of(' ') == std::string::npos) {
        fail_input(where(file, variable) + " has no units: give it a units attribute (\"" + to + "\", or any " + quantity +
                   " udunits2 reads)");
    }
    const UnitsFound found = convert_units(*units, to, quantity);
    if (!found.ok) {
        fail_input(where(file, variable) + " has units " + coastdrift::quoted(*units) + ", and " + found.problem + ": give it units of " +
                   (std::string(quantity) == "angle" ? "degrees" : "a " + std::string(quantity)) + " udunits2 reads (\"" + to +
                   "\")");
    }
    return found.conversion;
}

HorizontalGrid horizontal_grid(const InputDataset& file, const Variable& variable, bool bare_allowed)
{
    const std::string at = where(file, variable);
    const std::size_t rank = variable.dims.size();
    // Must come before the two subtractions below: rank is unsigned, and rank - 2 would wrap
    // around for a variable of fewer dimensions.
    if (rank < 2) {
        fail_input(at + " has " + std::to_string(rank) + " dimension" + (rank == 1 ? "" : "s") +
                   ": a field needs at least two, (y, x)");
    }
    HorizontalGrid grid;
    grid.y_dim = variable.dims[rank - 2];
    grid.x_dim = variable.dims[rank - 1];
    grid.ny = dimension_length(file, grid.y_dim);
    grid.nx = dimension_length(file, grid.x_dim);
    if (grid.nx < 2 || grid.ny < 2) {
        fail_input(at + " is on a grid of " + std::to_string(grid.nx) + " x " + std::to_string(grid.ny) +
                   " cells: coastdrift needs at least 2 cells each way");
    }
    const std::optional<Variable> xc = coordinate_variable(file, grid.x_dim);
    const std::optional<Variable> yc = coordinate_variable(file, grid.y_dim);
    const std::string dims = dimension_pair(file, grid.y_dim, grid.x_dim);
    if (!xc || !yc) {
        // Looked for before the bare case, so a depth on a curvilinear grid is refused even where
        // bare grids are allowed, instead of being placed as if its cells were regular.
        const auto [lon, lat] = two_dimensional_lon_lat(file, variable, grid.y_dim, grid.x_dim);
        if (lon || lat) {
            fail_input(at + " is on a curvilinear grid: its dimensions " + dims +
                       " have only two-dimensional longitude and latitude (" + (lon ? coastdrift::quoted(lon->name) : "") +
                       (lon && lat ? ", " : "") + (lat ? coastdrift::quoted(lat->name) : "") +
                       "), and coastdrift reads a regular grid of one-dimensional coordinates: regrid the file first, e.g. "
                       "cdo remapbil,GRID in.nc out.nc with GRID a regular longitude/latitude or x/y grid");
        }
        // Both coordinates must be missing; a grid with only one of them is refused. The axes keep
        // their defaults, so neither is flipped and a field on a bare grid is read in the order
        // stored.
        if (!xc && !yc && bare_allowed) {
            grid.bare = true;
            return grid;
        }
        const int missing = !xc ? grid.x_dim : grid.y_dim;
        fail_input(at + " has no coordinates along " + dimension_label(file, missing) +
                   ": it needs a one-dimensional coordinate variable of that name, x or y in metres, or longitude or latitude");
    }
    const Role x_role = role_of(file, *xc);
    const Role y_role = role_of(file, *yc);
    // One role that contradicts its position is enough to refuse. With x along latitude and y
    // along plain metres, the order is reported here, before the mixed units are looked at.
    const bool x_is_y = x_role == Role::y || x_role == Role::latitude;
    const bool y_is_x = y_role == Role::x || y_role == Role::longitude;
    if (x_is_y || y_is_x) {
        fail_input(at + " has its dimensions in the order " + dims +
                   ", x before y: coastdrift reads (y, x), x last, as CF has it; reorder them first, e.g. ncpdq -a " +
                   dimension_name(file, grid.x_dim) + "," + dimension_name(file, grid.y_dim) + " in.nc out.nc");
    }
    const bool x_degrees = x_role == Role::longitude;
    const bool y_degrees = y_role == Role::latitude;
    // Roles x, y and metres all count as metres here; read_axis then checks that their units
    // really are lengths.
    if (x_degrees != y_degrees) {
        fail_input(at + " has " + (x_degrees ? "longitude" : "x in metres") + " along " + dimension_label(file, grid.x_dim) +
                   " and " + (y_degrees ? "latitude" : "y in metres") + " along " + dimension_label(file, grid.y_dim) +
                   ": give both in metres or both in degrees");
    }
    grid.x = read_axis(file, *xc, x_degrees ? AxisKind::longitude : AxisKind::metres);
    grid.y = read_axis(file, *yc, y_degrees ? AxisKind::latitude : AxisKind::metres);
    return grid;
}

bool auxiliary_lon_lat(const InputDataset& file, const Variable& variable, const HorizontalGrid& grid,
                       std::vector<double>& lon, std::vector<double>& lat)
{
    const auto [lon_var, lat_var] = two_dimensional_lon_lat(file, variable, grid.y_dim, grid.x_dim);
    // Both are needed. Returning before the outputs are touched leaves the caller's vectors as
    // they were.
    if (!lon_var || !lat_var) return false;
    const std::size_t start[2] = {0, 0};
    const std::size_t count[2] = {grid.ny, grid.nx};
    std::vector<double> stored(grid.cells());
    for (const auto& [v, out] : {std::pair{&*lon_var, &lon}, std::pair{&*lat_var, &lat}}) {
        const UnitConversion units = units_of(file, *v, "degree", "angle");
        const ValueCoding coding = value_coding(file, *v);
        read_stored(file, *v, start, count, stored.data());
        out->assign(grid.cells(), 0.0);
        for (std::size_t jj = 0; jj < grid.ny; ++jj) {
            for (std::size_t ii = 0; ii < grid.nx; ++ii) {
                const double value = stored[jj * grid.nx + ii];
                // Missing values are recognised in their stored form, before unpacking, because a
                // fill value is written in the packed numbers. Index (jj, ii) in the messages is
                // likewise the file's own.
                if (coding.missing(value)) {
                    fail_input(where(file, *v) + " has no value (a fill or NaN) at index (" + std::to_string(jj) + ", " +
                               std::to_string(ii) + "): a coordinate needs every value");
                }
                // The same reversal as in GridField::read, so that a cell's position and its field
                // value share one index. With ny = 3, nx = 4 and y flipped, stored row 0 goes to j
                // = 2, cells 8 to 11.
                const std::size_t i = grid.x.flipped ? grid.nx - 1 - ii : ii;
                const std::size_t j = grid.y.flipped ? grid.ny - 1 - jj : jj;
                const double unpacked = units(coding.unpack(value));
                if (!std::isfinite(unpacked)) {
                    fail_input(where(file, *v) + " at index (" + std::to_string(jj) + ", " + std::to_string(ii) +
                               ") is not a finite coordinate once unpacked: a coordinate needs every value");
                }
                (*out)[i + j * grid.nx] = unpacked;
            }
        }
    }
    return true;
}

FrameLayout frame_layout(const InputDataset& file, const Variable& variable, LevelChoice choice)
{
    const std::string at = where(file, variable);
    const std::size_t rank = variable.dims.size();
    FrameLayout layout;
    // One value along each dimension, from index 0, is the default; the last two are then widened
    // to the full grid. A variable (time 24, depth 20, y 100, x 200) gets count {1, 1, 100, 200},
    // and start {0, 0, 0, 0} if its first level is nearest the surface. The rank must be at least
    // 2, which horizontal_grid checks.
    layout.start.assign(rank, 0);
    layout.count.assign(rank, 1);
    layout.count[rank - 2] = dimension_length(file, variable.dims[rank - 2]);
    layout.count[rank - 1] = dimension_length(file, variable.dims[rank - 1]);
    int vertical = -1;
    for (std::size_t p = 0; p + 2 < rank; ++p) {
        const int dim = variable.dims[p];
        const std::size_t length = dimension_length(file, dim);
        // A single field needs no meaning for its other dimensions, only that each has one value.
        // Even a time of length 1 is passed over, so time_position stays -1.
        if (choice == LevelChoice::single) {
            if (length != 1) {
                fail_input(at + " varies along " + dimension_label(file, dim) + " (" + std::to_string(length) +
                           " values): give it as one field over its last two dimensions, (y, x)");
            }
            continue;
        }
        const std::optional<Variable> coordinate = coordinate_variable(file, dim);
        if (is_time(file, dim, coordinate)) {
            if (layout.time_position >= 0) {
                fail_input(at + " has two time dimensions, " + dimension_label(file, layout.time_dim) + " and " +
                           dimension_label(file, dim) + ": give it one");
            }
            if (!coordinate) {
                fail_input(at + " has a time dimension, " + dimension_label(file, dim) +
                           ", without times: give it a coordinate variable of that name, in units such as \"hours since "
                           "2020-01-01 00:00:00\"");
            }
            layout.time_position = static_cast<int>(p);
            layout.time_dim = dim;
            continue;
        }
        // Only a dimension with a coordinate variable can be vertical, since the level is picked
        // by value. One without falls through, and is refused unless its length is 1.
        if (coordinate && is_vertical(file, *coordinate)) {
            if (vertical >= 0) {
                fail_input(at + " has two vertical dimensions, " + dimension_label(file, vertical) + " and " +
                           dimension_label(file, dim) + ": give it one");
            }
            vertical = dim;
            const std::vector<double> values = read_values_1d(file, *coordinate);
            for (std::size_t k = 0; k < values.size(); ++k) {
                if (!std::isfinite(values[k])) {
                    fail_input(where(file, *coordinate) + " has no value (a fill or NaN) at index " + std::to_string(k) +
                               ": a coordinate needs every value");
                }
            }
            if (choice == LevelChoice::wind) {
                if (length != 1) {
                    fail_input(at + " has " + std::to_string(length) + " levels along " + dimension_label(file, dim) +
                               ", and coastdrift takes the wind at 10 m alone: give that level only, e.g. cdo sellevel,10 "
                               "in.nc out.nc");
                }
                check_wind_height(file, variable, *coordinate, values[0]);
                continue;
            }
            // The level is fixed here once for every frame; the start for time stays 0 until
            // GridField::read sets it.
            layout.start[p] = nearest_surface(file, *coordinate, values, layout.level);
            continue;
        }
        if (length == 1) continue;  // a dimension of one value: that value
        fail_input(at + " has " + dimension_label(file, dim) + " (" + std::to_string(length) +
                   " values), which is neither its time nor a vertical dimension: give it with dimensions (time, y, x), "
                   "with a vertical one if any");
    }
    if (choice == LevelChoice::wind) {
        // A height given as a scalar coordinate.
        for (const Variable& v : named_coordinates(file, variable)) {
            // A coordinate without dimensions isn't met in the loop above, so a wind at 2 m marked
            // only this way would otherwise pass. Having no dimensions, it is read with no start
            // or count.
            if (v.dims.empty() && text_or_empty(file, v.id, "standard_name") == "height") {
                double value = 0.0;
                read_stored(file, v, nullptr, nullptr, &value);
                check_wind_height(file, variable, v, value_coding(file, v).unpack(value));
            }
        }
    }
    return layout;
}

std::vector<double> frame_times(const InputDataset& file, int time_dim)
{
    const std::optional<Variable> coordinate = coordinate_variable(file, time_dim);
    if (!coordinate) fail_input(file.label() + ": " + dimension_label(file, time_dim) + " has no times");
    const std::string at = where(file, *coordinate);
    const std::optional<std::string> units = text_attribute(file, coordinate->id, "units");
    if (!units) fail_input(at + " has no units: give it units such as \"hours since 2020-01-01 00:00:00\"");
    const std::string calendar_text = text_or_empty(file, coordinate->id, "calendar");
    const Calendar calendar = calendar_named(calendar_text);
    // Other calendars count days differently: one without leap days would drift from the real date
    // by a day at each 29 February.
    if (calendar == Calendar::other) {
        fail_input(at + " has calendar " + coastdrift::quoted(calendar_text) +
                   ", and coastdrift reads the calendars standard, gregorian and proleptic_gregorian only, whose dates are "
                   "the run's real dates: give the times in one of them");
    }
    std::vector<double> times = read_values_1d(file, *coordinate);
    for (std::size_t k = 0; k < times.size(); ++k) {
        if (!std::isfinite(times[k])) {
            fail_input(at + " has no value (a fill or NaN) at index " + std::to_string(k) + ": every frame needs its time");
        }
    }
    // Converts the times in place; an empty string means success. The checks for gaps come before
    // it and those for range and order after it, as they need seconds.
    if (const std::string problem = to_unix_seconds(*units, calendar, times); !problem.empty()) {
        fail_input(at + " has units " + coastdrift::quoted(*units) + ", and " + problem +
                   ": give them as a time since a date, e.g. \"hours since 2020-01-01 00:00:00\"");
    }
    for (std::size_t k = 0; k < times.size(); ++k) {
        // The upper bound is excluded, being the first second of year 10000. Checking the range
        // first means the dates in the messages below are made only from times within it.
        if (!(times[k] >= -62167219200.0 && times[k] < 253402300800.0)) {
            fail_input(at + " at index " + std::to_string(k) + " lies outside the years 0 to 9999: check its units " +
                       coastdrift::quoted(*units));
        }
    }
    for (std::size_t k = 1; k < times.size(); ++k) {
        // Equal times are refused as well as falling ones, so that no instant has two frames. A
        // single frame passes, with nothing to compare.
        if (!(times[k] > times[k - 1])) {
            fail_input(at + " is not strictly increasing: frame " + std::to_string(k) + " (" + utc_date(times[k]) +
                       ") is not after frame " + std::to_string(k - 1) + " (" + utc_date(times[k - 1]) +
                       "): give the frames in the order of their times, each once");
        }
    }
    return times;
}

std::string frame_label(std::size_t k, const std::vector<double>& times_s, bool steady)
{
    if (steady) return "the frame (steady, no time dimension)";
    // The times are not touched for a steady field, so they may be empty. Otherwise at() throws
    // for a k beyond the last frame rather than reading past the end.
    return "frame " + std::to_string(k) + " (" + utc_date(times_s.at(k)) + ")";
}

// Members are initialised in the order the class declares them, so start_ copies from layout_
// after the parameter was moved into it; layout_ must stay declared before start_. The grid must
// be the one the layout's last two counts describe, because stored_ is sized from its cells and
// receives one whole frame.
GridField::GridField(const InputDataset& file, const Variable& variable, const HorizontalGrid& grid, FrameLayout layout,
                     UnitConversion units)
    : variable_(variable),
      coding_(value_coding(file, variable)),
      units_(units),
      layout_(std::move(layout)),
      nx_(grid.nx),
      ny_(grid.ny),
      flip_x_(grid.x.flipped),
      flip_y_(grid.y.flipped),
      start_(layout_.start),
      stored_(grid.cells())
{
}

void GridField::read(const InputDataset& file, std::size_t k, std::vector<double>& values)
{
    // Only the time entry changes between reads, so the level chosen in the layout persists. A
    // steady field ignores k. Since start_ and stored_ are rewritten by each call, one GridField
    // can't serve two reads at once.
    if (layout_.time_position >= 0) start_[static_cast<std::size_t>(layout_.time_position)] = k;
    read_stored(file, variable_, start_.data(), layout_.count.data(), stored_.data());
    values.resize(stored_.size());
    for (std::size_t jj = 0; jj < ny_; ++jj) {
        const std::size_t j = flip_y_ ? ny_ - 1 - jj : jj;
        for (std::size_t ii = 0; ii < nx_; ++ii) {
            const std::size_t i = flip_x_ ? nx_ - 1 - ii : ii;
            const double stored = stored_[jj * nx_ + ii];
            const double value = coding_.missing(stored) ? std::numeric_limits<double>::quiet_NaN() : units_(coding_.unpack(stored));
            // A value that overflows in unpacking or conversion also becomes NaN, so callers have
            // one mark for missing and meet no infinities. The index maps each stored cell to a
            // different place, filling the whole vector: with nx = 4, ny = 3 and both axes
            // flipped, stored cell 0 goes to i = 3, j = 2, cell 11.
            values[i + j * nx_] = std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
        }
    }
}

std::string standard_names(const InputDataset& file)
{
    std::string names;
    for (const Variable& v : all_variables(file)) {
        const std::string name = text_or_empty(file, v.id, "standard_name");
        if (name.empty()) continue;
        names += (names.empty() ? "" : ", ") + shown(name) + " (" + shown(v.name) + ")";
    }
    return names.empty() ? "none" : names;
}

}  // namespace coastdrift
