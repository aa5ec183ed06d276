/*
 * Lays out and fills one CF netCDF file with a run's gridded results. The constructor defines
 * every variable and writes the coordinates, write() then puts the fields and balance of one
 * output time, and close() adds the arrival times and finishes the file. The description settles
 * at construction which optional variables exist; the flags, sizes and variable ids kept from it
 * steer the later calls, so each record must bring the arrays those flags ask for. Values go out
 * as the caller computed them: how stopped mass is treated changes only the texts here. The
 * description's pointers and names are read during construction alone and need not outlive it.
 */
#include "netcdf/fields_netcdf.hpp"

#include <netcdf.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "netcdf/cloud_netcdf.hpp"

namespace coastdrift {
namespace {

// A field of the particles at the output time, and one accumulated from the
// run's start up to it (time_bnds gives that span).
constexpr const char* kSnapshot = "time: point";
constexpr const char* kSinceRelease = "time: sum";

// What the texts call the reference time of time:units (see CloudFile).
std::string reference(bool at_start) { return at_start ? "the release" : "the run's start"; }

// A gridded field's chunk holds one output time of every row while that
// takes at most this; a larger grid's holds as many whole rows as fit (one
// at least), so that no reader needs a cache of more than a few MiB.
constexpr std::size_t kLargestFieldChunk = std::size_t{4} << 20;

// Divides the limit by the bytes of a row and clamps to 1..ny. For nx = 62, ny = 46 a row is 496
// bytes, 8456 rows would fit, and the result is 46, the whole grid; for nx = 2000, ny = 1000 a row
// is 16000 bytes and the result is 262. A row above the limit gives a quotient of 0, raised to 1.
// Both sizes must be at least 1: nx = 0 would divide by zero and ny = 0 would turn the clamp's
// range around. Integer fields use the same row count, so their chunks take half the bytes.
std::size_t rows_per_chunk(std::size_t nx, std::size_t ny)
{
    const std::size_t row = nx * sizeof(double);
    return std::clamp<std::size_t>(kLargestFieldChunk / row, 1, ny);
}

}  // namespace

// Works in two phases: everything is defined and described first, then end_definitions() is called
// and the data known in advance is written. A new variable must be defined in the first phase, and
// if it is optional, under the same flag that guards it in write().
FieldsFile::FieldsFile(const std::filesystem::path& path, const std::string& label, const FieldsDescription& d)
    : releases_(d.releases.size()), by_origin_(fields_by_origin(d)), not_released_(fields_mass_not_released(d)),
      strands_(d.strands), north_(d.open.north), west_(d.open.west), east_(d.open.east)
{
    // Both checks come before file_.create(), so a description refused here leaves no file behind.
    // Later code relies on this one: d.releases[0] is read without another test, and the names are
    // joined into a blank-separated list.
    if (d.releases.empty() || !release_names_usable(d.releases)) {
        throw Failure(FailureKind::internal, "cannot create " + label + ": its releases have no usable names");
    }
    // The sizes are tested while still in the shape's own type; a negative one cast to std::size_t
    // would become a huge dimension. rows_per_chunk() also needs both to be at least 1.
    if (d.shape.nx < 1 || d.shape.ny < 1) {
        throw Failure(FailureKind::internal, "cannot create " + label + ": a grid of " + std::to_string(d.shape.nx) + " x " +
                                                 std::to_string(d.shape.ny) + " cells");
    }
    nx_ = static_cast<std::size_t>(d.shape.nx);
    ny_ = static_cast<std::size_t>(d.shape.ny);
    const std::size_t nx = nx_, ny = ny_;
    // Chooses the wording of the texts that name a reference time: with every release at the start
    // they say "since the release", otherwise "since the run's start". No number depends on it.
    const bool at_start = released_at_start(d.releases);
    const std::string since = " since " + reference(at_start);
    file_.create(path, label);
    const int id = file_.id();
    const auto check = [&](int status, const char* what) { file_.check(status, what); };
    // The length passed is the string's size, so no terminating null is stored in the attribute.
    // NC_GLOBAL as var makes it an attribute of the file.
    const auto text = [&](int var, const char* name, const std::string& value) {
        check(nc_put_att_text(id, var, name, value.size(), value.c_str()), "write");
    };
    text(NC_GLOBAL, "Conventions", "CF-1.10");
    text(NC_GLOBAL, "title", d.title);
    text(NC_GLOBAL, kStoppedMassAttribute, stopped_mass_text(d.stopped_mass_decays, d.strands));
    text(NC_GLOBAL, "source", d.source);
    text(NC_GLOBAL, "history", d.history);
    // The open sides of a grid open elsewhere than to the south alone, as an
    // ocean file records them ("south,east"); a file without the attribute
    // is open to the south.
    if (d.open != OpenSides{}) {
        // The names come in the fixed order south, north, west, east, joined by commas without
        // blanks: south and east open give "south,east". With every side closed the string stays
        // empty and "none" is written, which keeps a closed grid distinct from a file without the
        // attribute.
        std::string sides;
        for (const auto& [open, name] : {std::pair{d.open.south, "south"}, std::pair{d.open.north, "north"},
                                         std::pair{d.open.west, "west"}, std::pair{d.open.east, "east"}}) {
            if (open) sides += std::string(sides.empty() ? "" : ",") + name;
        }
        text(NC_GLOBAL, kFieldsOpenSides, sides.empty() ? "none" : sides);
    }

    int time_dim = 0, y_dim = 0, x_dim = 0, vertex_dim = 0;
    // Given a nonzero d.times the dimension has a fixed length, so the index passed to write()
    // must stay below it.
    check(nc_def_dim(id, "time", d.times, &time_dim), "define");
    check(nc_def_dim(id, "y", ny, &y_dim), "define");
    check(nc_def_dim(id, "x", nx, &x_dim), "define");
    // Length 2 for the two edges of a cell or the two ends of a time span; the bounds variables
    // share it as their last dimension.
    check(nc_def_dim(id, "nv", 2, &vertex_dim), "define");
    int origin_dim = 0;
    if (by_origin_) check(nc_def_dim(id, "origin", releases_, &origin_dim), "define");
    int time = 0, time_bounds = 0, x = 0, x_bounds = 0, y = 0, y_bounds = 0, lon = 0, lat = 0, depth = 0;
    // Defines an n x 2 variable without attributes: under CF a bounds variable takes its units and
    // meaning from the coordinate whose "bounds" attribute names it. That attribute and the name
    // given here must therefore match.
    const auto bounds = [&](const char* name, int dim, int& var) {
        const int dims[2] = {dim, vertex_dim};
        check(nc_def_var(id, name, NC_DOUBLE, 2, dims, &var), "define");
    };
    check(nc_def_var(id, "time", NC_DOUBLE, 1, &time_dim, &time), "define");
    text(time, "standard_name", "time");
    text(time, "long_name", "time");
    text(time, "units", d.time_units);
    text(time, "calendar", "standard");
    text(time, "axis", "T");
    text(time, "bounds", "time_bnds");
    if (!d.time_comment.empty()) text(time, "comment", d.time_comment);
    bounds("time_bnds", time_dim, time_bounds);
    check(nc_def_var(id, "x", NC_DOUBLE, 1, &x_dim, &x), "define");
    text(x, "standard_name", "projection_x_coordinate");
    text(x, "long_name", "x of the cell centre, metres east of the grid's lower-left corner");
    text(x, "units", "m");
    text(x, "axis", "X");
    text(x, "bounds", "x_bnds");
    bounds("x_bnds", x_dim, x_bounds);
    check(nc_def_var(id, "y", NC_DOUBLE, 1, &y_dim, &y), "define");
    text(y, "standard_name", "projection_y_coordinate");
    text(y, "long_name", "y of the cell centre, metres north of the grid's lower-left corner");
    text(y, "units", "m");
    text(y, "axis", "Y");
    text(y, "bounds", "y_bnds");
    bounds("y_bnds", y_dim, y_bounds);
    // y comes first and so varies slowest, which is the row-by-row order of the caller's lon, lat
    // and depth arrays. Swapping the two would scramble the grid without an error from netCDF.
    const int cell_dims[2] = {y_dim, x_dim};
    check(nc_def_var(id, "lon", NC_DOUBLE, 2, cell_dims, &lon), "define");
    text(lon, "standard_name", "longitude");
    text(lon, "long_name", "longitude of the cell centre");
    text(lon, "units", "degrees_east");
    check(nc_def_var(id, "lat", NC_DOUBLE, 2, cell_dims, &lat), "define");
    text(lat, "standard_name", "latitude");
    text(lat, "long_name", "latitude of the cell centre");
    text(lat, "units", "degrees_north");
    check(nc_def_var(id, "water_depth", NC_DOUBLE, 2, cell_dims, &depth), "define");
    // The 0 is netCDF's no_fill argument, so filling stays on with kCloudFill as the value. It is
    // set before any data is written, and the caller's depth array must mark its empty cells with
    // the same value.
    check(nc_def_var_fill(id, depth, 0, &kCloudFill), "define");
    text(depth, "standard_name", "sea_floor_depth_below_sea_surface");
    text(depth, "long_name", "the cell's water depth as the model holds it, wherever a particle can be");
    text(depth, "units", "m");
    text(depth, "coordinates", "lon lat");
    // Only the wording of the comment below depends on this: a single release of radius exactly 0
    // starts in one cell, while several releases or a spread may start in many.
    const bool one_point = releases_ == 1 && d.releases[0].radius_m == 0.0;
    text(depth, "comment",
         std::string("Every cell deeper than 1.1 m, the depth at or below which a cell holds a particle back: the sea, and "
                     "the flats of 1.1 to 2 m that the depth rule takes for land but a particle can enter, and ") +
             (one_point ? "the release cell" : "every cell a particle starts in") +
             " if it holds water; the fill value elsewhere.");

    const std::string mass_units = d.mass_units;
    const int dims[3] = {time_dim, y_dim, x_dim};
    const std::size_t rows = rows_per_chunk(nx, ny);
    // The 1 along time means no chunk spans two output times, so writing one time does not touch
    // the compressed data of another. Full rows, nx wide, keep the chunk contiguous in the
    // caller's array.
    const std::size_t chunk[3] = {1, rows, nx};
    // A gridded field of rank dimensions, chunked by output time (and origin).
    const auto gridded = [&](const char* name, nc_type type, int& var, int rank, const int* dimensions,
                             const std::size_t* chunks, const std::string& long_name, const std::string& units,
                             const char* cell_methods) {
        check(nc_def_var(id, name, type, rank, dimensions, &var), "define");
        check(nc_def_var_chunking(id, var, NC_CHUNKED, chunks), "define");
        // The three ones turn on the shuffle filter, turn on deflate and pick its level 1, the
        // fastest. Shuffling groups bytes of equal significance, which helps the compression of
        // numbers at little cost.
        check(nc_def_var_deflate(id, var, 1, 1, 1), "define");
        // No room for a chunk: each is written by the call that fills it (see
        // CloudFile), not kept for the close.
        check(nc_set_var_chunk_cache(id, var, 1, 1, 1.0f), "define");
        text(var, "long_name", long_name);
        text(var, "units", units);
        text(var, "coordinates", "lon lat");
        text(var, "cell_methods", cell_methods);
    };
    const auto field = [&](const char* name, nc_type type, int& var, const std::string& long_name, const std::string& units,
                           const char* cell_methods) {
        gridded(name, type, var, 3, dims, chunk, long_name, units, cell_methods);
    };
    field("drifting_count", NC_INT, drifting_count_, "drifting particles in the cell", "1", kSnapshot);
    field("drifting_mass", NC_DOUBLE, drifting_mass_, "mass of the drifting particles in the cell", mass_units, kSnapshot);
    field("concentration", NC_DOUBLE, concentration_, "drifting mass per cubic metre of the cell's water column",
          concentration_units(mass_units), kSnapshot);
    // Follows field(), which has just set the id. Concentration needs a fill value because it
    // divides by the water depth, which is itself missing in some cells; the counts and masses
    // have a plain zero there instead.
    check(nc_def_var_fill(id, concentration_, 0, &kCloudFill), "define");
    text(concentration_, "comment",
         "drifting_mass / (cell area * water_depth); the fill value where water_depth is, which no particle can reach");
    field("sea_bed_count", NC_INT, sea_bed_count_, "particles that have reached the sea bed in the cell" + since,
          "1", kSinceRelease);
    // Mass that stopped keeps its mass at the stop, or goes on decaying.
    const bool decays = d.stopped_mass_decays;
    field("sea_bed_mass", NC_DOUBLE, sea_bed_mass_,
          "mass that has reached the sea bed in the cell" + since +
              (decays ? ", each particle at its mass now, decaying on where it lies" : ", each particle at its mass when it settled"),
          mass_units, kSinceRelease);
    if (strands_) {
        field("stranded_count", NC_INT, stranded_count_, "particles stranded on the coast from the cell" + since, "1",
              kSinceRelease);
        field("stranded_mass", NC_DOUBLE, stranded_mass_,
              "mass stranded on the coast from the cell" + since +
                  (decays ? ", each particle at its mass now, decaying on where it lies" : ", each particle at its mass when it stranded"),
              mass_units, kSinceRelease);
        for (const int var : {stranded_count_, stranded_mass_}) {
            text(var, "comment", "a particle strands in the cell it was in when its move would have put it on land");
        }
    }
    // The exits by side: the southern side's as files have always had them,
    // each other open side's beside them.
    const int boundary_dims[2] = {time_dim, x_dim};
    // Defined whatever sides are open, and written by write() without a test, so r.left_count must
    // point to nx values even when the southern side is closed.
    check(nc_def_var(id, "left_count", NC_INT, 2, boundary_dims, &left_count_), "define");
    text(left_count_, "long_name", "particles that have left through the open boundary in the column" + since);
    text(left_count_, "units", "1");
    text(left_count_, "cell_methods", kSinceRelease);
    constexpr const char* kCorner = "; a particle beyond the lines of two sides at a corner counts for the first of south, "
                                    "north, west, east";
    if (d.open != OpenSides{}) {
        // Collects the names of the companion variables defined further down; the tests and names
        // must stay in step with the side() calls. North and east open give "left_count_north,
        // left_count_east", and with none of the three open the closing clause is dropped.
        std::string others;
        for (const auto& [open, name] : {std::pair{north_, "left_count_north"}, std::pair{west_, "left_count_west"},
                                         std::pair{east_, "left_count_east"}}) {
            if (open) others += std::string(others.empty() ? "" : ", ") + name;
        }
        text(left_count_, "comment",
             std::string("the southern side's exits, by the column of the position the last step reached, at or below the "
                         "line through the first row's cell centres (y <= dy / 2)") +
                 (d.open.south ? "" : "; that side is closed in this run, so none") + kCorner +
                 (others.empty() ? std::string() : "; the other open sides' are in " + others));
    }
    // Defines the exits of one side other than the south. dim is the axis running along that side,
    // x for the north and y for the west and east, and it must agree with the count write() uses
    // for the variable.
    const auto side = [&](const char* name, int& var, int dim, const char* side_name, const char* along, const char* line) {
        const int dims[2] = {time_dim, dim};
        check(nc_def_var(id, name, NC_INT, 2, dims, &var), "define");
        text(var, "long_name",
             std::string("particles that have left through the open ") + side_name + " side in the " + along + since);
        text(var, "units", "1");
        text(var, "cell_methods", kSinceRelease);
        text(var, "comment",
             std::string("by the ") + along + " of the position the last step reached, at or beyond the line through the " +
                 line + kCorner);
    };
    if (north_) {
        // Row j, counted from 0, has its centre at dy * (j + 1/2), so the last one, j = ny - 1,
        // lies at dy * (ny - 1/2): 45.5 dy for 46 rows. The eastern line follows in the same way
        // from nx.
        side("left_count_north", left_count_north_, x_dim, "northern", "column", "last row's cell centres (y >= dy * (ny - 1/2))");
    }
    if (west_) side("left_count_west", left_count_west_, y_dim, "western", "row", "first column's cell centres (x <= dx / 2)");
    if (east_) {
        side("left_count_east", left_count_east_, y_dim, "eastern", "row", "last column's cell centres (x >= dx * (nx - 1/2))");
    }
    // Has no time dimension: one value per cell for the whole run, put in by close() and not by
    // write().
    check(nc_def_var(id, "first_arrival", NC_DOUBLE, 2, cell_dims, &first_arrival_), "define");
    check(nc_def_var_fill(id, first_arrival_, 0, &kCloudFill), "define");
    text(first_arrival_, "long_name",
         "time from " + reference(at_start) + " to the first particle's arrival on the sea bed in the cell");
    text(first_arrival_, "units", "s");
    text(first_arrival_, "coordinates", "lon lat");
    text(first_arrival_, "comment",
         "seconds from " + reference(at_start) + ", the reference time of time:units; the fill value where no particle arrived");
    // Defines one term of the balance, a single number per output time. All terms share
    // mass_units, so they can be added up directly.
    const auto balance = [&](const char* name, int& var, const std::string& long_name, const char* cell_methods) {
        check(nc_def_var(id, name, NC_DOUBLE, 1, &time_dim, &var), "define");
        text(var, "long_name", long_name);
        text(var, "units", mass_units);
        text(var, "cell_methods", cell_methods);
    };
    balance("mass_drifting", mass_drifting_, "mass of the drifting particles", kSnapshot);
    balance("mass_on_sea_bed", mass_on_sea_bed_,
            decays ? "mass on the sea bed, each particle at its mass now, decaying on where it lies"
                   : "mass on the sea bed, each particle at the mass it had when it settled",
            kSinceRelease);
    balance("mass_gone", mass_gone_, "mass gone through the open boundary, each particle at the mass it had when it left",
            kSinceRelease);
    if (strands_) {
        balance("mass_stranded", mass_stranded_,
                decays ? "mass stranded on the coast, each particle at its mass now, decaying on where it lies"
                       : "mass stranded on the coast, each particle at the mass it had when it stranded",
                kSinceRelease);
    }
    // The text names the moment at which a particle's loss stops being counted. If stopped mass
    // goes on decaying, only the exit through the boundary ends it; if it is held, any stop does.
    // The std::string around the first literal is what allows the pieces to be joined with +.
    balance("mass_decayed", mass_decayed_,
            at_start ? std::string("mass lost to decay: the sum over the particles of the release mass less the mass now, or at the ") +
                           (decays ? "exit through the open boundary" : "stop")
                     : std::string("mass lost to decay: the sum over the particles released of each one's release mass less its mass "
                                   "now, or at its ") + (decays ? "exit through the open boundary" : "stop"),
            kSinceRelease);
    // Lists mass_stranded only where that variable is defined, so the comment does not refer a
    // reader to a term the file lacks.
    const std::string terms = strands_ ? "mass_drifting + mass_on_sea_bed + mass_gone + mass_stranded + mass_decayed"
                                       : "mass_drifting + mass_on_sea_bed + mass_gone + mass_decayed";
    // A closed balance without stranding might read 4 drifting + 3 on the sea bed + 1 gone + 2
    // decayed = 10 released. When releases come later, the part still waiting has to be added
    // before the sum stays constant over the run.
    text(mass_decayed_, "comment",
         not_released_ ? terms + " + mass_not_released is the mass of every release, to rounding: each term is summed on its own"
                       : terms + " is the released mass, to rounding: each term is summed on its own");
    if (not_released_) {
        balance("mass_not_released", mass_not_released_, "mass of the particles not released yet, each at its release mass",
                kSnapshot);
    }

    // By release: the same counts and masses of each, summing over origin to
    // the totals above.
    int origin = 0, release_name = 0;
    // Declared outside the block because they are filled during the definitions and written after
    // end_definitions(). names holds pointers into the strings of d.releases, which must stay
    // unchanged until then.
    std::vector<std::int32_t> numbers(releases_);
    std::vector<const char*> names(releases_);
    if (by_origin_) {
        check(nc_def_var(id, "origin", NC_INT, 1, &origin_dim, &origin), "define");
        text(origin, "long_name", "the release, numbered from 1");
        std::string meanings;
        for (std::size_t r = 0; r < releases_; ++r) {
            numbers[r] = static_cast<std::int32_t>(r + 1);
            names[r] = d.releases[r].name.c_str();
            // flag_meanings is one blank-separated list matched by position to flag_values, so two
            // releases "a" and "b" give "a b" beside 1, 2. A blank inside a name would shift every
            // later match, hence the test of the names at the top.
            meanings += (r == 0 ? "" : " ") + d.releases[r].name;
        }
        check(nc_put_att_int(id, origin, "flag_values", NC_INT, numbers.size(), numbers.data()), "write");
        text(origin, "flag_meanings", meanings);
        check(nc_def_var(id, "release_name", NC_STRING, 1, &origin_dim, &release_name), "define");
        text(release_name, "long_name", "name of the release");
        const int origin_dims[4] = {time_dim, origin_dim, y_dim, x_dim};
        // One release at one output time per chunk, so reading a single release does not unpack
        // the others.
        const std::size_t origin_chunk[4] = {1, 1, rows, nx};
        // Adds a comment naming the variable the field sums to. total is plain text that nothing
        // compares with the definitions, so renaming a total means changing it here too.
        const auto by_origin = [&](const char* name, nc_type type, int& var, const std::string& long_name,
                                   const std::string& units, const char* cell_methods, const char* total) {
            gridded(name, type, var, 4, origin_dims, origin_chunk, long_name, units, cell_methods);
            text(var, "comment", std::string("summed over origin: ") + total);
        };
        by_origin("drifting_count_by_origin", NC_INT, drifting_count_by_origin_, "drifting particles of the release in the cell",
                  "1", kSnapshot, "drifting_count");
        by_origin("drifting_mass_by_origin", NC_DOUBLE, drifting_mass_by_origin_,
                  "mass of the release's drifting particles in the cell", mass_units, kSnapshot, "drifting_mass");
        by_origin("sea_bed_count_by_origin", NC_INT, sea_bed_count_by_origin_,
                  "particles of the release that have reached the sea bed in the cell" + since, "1", kSinceRelease,
                  "sea_bed_count");
        by_origin("sea_bed_mass_by_origin", NC_DOUBLE, sea_bed_mass_by_origin_,
                  "mass of the release that has reached the sea bed in the cell" + since +
                      ", each particle at its mass when it settled",
                  mass_units, kSinceRelease, "sea_bed_mass");
    }
    // Chunking, compression and fill values have to be settled by now; netCDF refuses to change
    // them once the definitions have ended.
    file_.end_definitions();

    // Each call writes a whole variable and reads as many values as its dimensions hold: d.times
    // for the times, twice the cells for the bounds, ny * nx for the grids. The pointers carry no
    // length and have no default, so the caller must set every one to an array of full size.
    check(nc_put_var_double(id, time, d.times_s), "write");
    check(nc_put_var_double(id, time_bounds, d.time_bounds_s), "write");
    check(nc_put_var_double(id, x, d.x_m), "write");
    check(nc_put_var_double(id, x_bounds, d.x_bounds_m), "write");
    check(nc_put_var_double(id, y, d.y_m), "write");
    check(nc_put_var_double(id, y_bounds, d.y_bounds_m), "write");
    check(nc_put_var_double(id, lon, d.lon), "write");
    check(nc_put_var_double(id, lat, d.lat), "write");
    check(nc_put_var_double(id, depth, d.depth_m), "write");
    // The numbers and names follow the order of d.releases, which is also the order the origin
    // arrays of each record must have.
    if (by_origin_) {
        check(nc_put_var_int(id, origin, numbers.data()), "write");
        check(nc_put_var_string(id, release_name, names.data()), "write");
    }
}

// Puts one output time at index t. The index alone decides the place in the file and nothing is
// remembered between calls; writing the same t again replaces its values.
void FieldsFile::write(std::size_t t, const FieldsRecord& r)
{
    silence_hdf5_on_this_thread();
    const int id = file_.id();
    const auto check = [&](int status, const char* what) { file_.check(status, what); };
    const std::size_t start[3] = {t, 0, 0};
    // Covers all rows and columns of one time, 46 * 62 = 2852 values for the smaller example grid.
    // Since the call fills every chunk of that time completely, the chunks need no cache: a 2000 x
    // 1000 grid goes out as three chunks of 262 rows and a last one holding 214.
    const std::size_t count[3] = {1, ny_, nx_};
    check(nc_put_vara_int(id, drifting_count_, start, count, r.drifting_count), "write");
    check(nc_put_vara_double(id, drifting_mass_, start, count, r.drifting_mass), "write");
    check(nc_put_vara_double(id, concentration_, start, count, r.concentration), "write");
    check(nc_put_vara_int(id, sea_bed_count_, start, count, r.sea_bed_count), "write");
    check(nc_put_vara_double(id, sea_bed_mass_, start, count, r.sea_bed_mass), "write");
    // The guard matters beyond the record's null defaults: ids of variables that were not defined
    // stay 0, and 0 is a valid id in netCDF. An unguarded put could land in another variable
    // instead of failing.
    if (strands_) {
        check(nc_put_vara_int(id, stranded_count_, start, count, r.stranded_count), "write");
        check(nc_put_vara_double(id, stranded_mass_, start, count, r.stranded_mass), "write");
        check(nc_put_var1_double(id, mass_stranded_, &t, &r.mass_stranded), "write");
    }
    const std::size_t boundary_start[2] = {t, 0};
    // Exits through the north and south are counted by column, those through the west and east by
    // row. On a grid that is not square, mixing up the two would read past the array or leave part
    // of the variable unwritten.
    const std::size_t along_x[2] = {1, nx_}, along_y[2] = {1, ny_};
    check(nc_put_vara_int(id, left_count_, boundary_start, along_x, r.left_count), "write");
    if (north_) check(nc_put_vara_int(id, left_count_north_, boundary_start, along_x, r.left_count_north), "write");
    if (west_) check(nc_put_vara_int(id, left_count_west_, boundary_start, along_y, r.left_count_west), "write");
    if (east_) check(nc_put_vara_int(id, left_count_east_, boundary_start, along_y, r.left_count_east), "write");
    // The four terms present in every file; the optional ones are written under their own flags.
    // &t serves as the index array of a variable with one dimension.
    for (const auto& [var, value] : {std::pair{mass_drifting_, r.mass_drifting}, std::pair{mass_on_sea_bed_, r.mass_on_sea_bed},
                                     std::pair{mass_gone_, r.mass_gone}, std::pair{mass_decayed_, r.mass_decayed}}) {
        check(nc_put_var1_double(id, var, &t, &value), "write");
    }
    // In a run whose particles all start at once the id is unset and the record's value is
    // ignored.
    if (not_released_) check(nc_put_var1_double(id, mass_not_released_, &t, &r.mass_not_released), "write");
    if (by_origin_) {
        const std::size_t origin_start[4] = {t, 0, 0, 0};
        // Takes all releases in one call from a single array with origin slowest: three releases
        // on a 62 x 46 grid need 3 * 2852 = 8556 values.
        const std::size_t origin_count[4] = {1, releases_, ny_, nx_};
        check(nc_put_vara_int(id, drifting_count_by_origin_, origin_start, origin_count, r.drifting_count_by_origin), "write");
        check(nc_put_vara_double(id, drifting_mass_by_origin_, origin_start, origin_count, r.drifting_mass_by_origin), "write");
        check(nc_put_vara_int(id, sea_bed_count_by_origin_, origin_start, origin_count, r.sea_bed_count_by_origin), "write");
        check(nc_put_vara_double(id, sea_bed_mass_by_origin_, origin_start, origin_count, r.sea_bed_mass_by_origin), "write");
    }
}

// To be called once, after the last write(). The arrival times are complete only when the run has
// ended, and they must be put before file_.close(), after which the dataset takes no more data.
void FieldsFile::close(const double* first_arrival_s)
{
    silence_hdf5_on_this_thread();
    file_.check(nc_put_var_double(file_.id(), first_arrival_, first_arrival_s), "write");
    file_.close();
}

}  // namespace coastdrift
