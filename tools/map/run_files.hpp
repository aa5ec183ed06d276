// What coastdrift-map reads of a run besides the trajectory files: the
// scenario it was run with (run.toml), every particle's end (the netCDF
// trajectory file) and the gridded results (the fields file).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "environment/grid.hpp"
#include "map/trajectory_map.hpp"

namespace coastdrift::map {

// Where a release of run.toml is: one of site, cell, position and lonlat.
enum class ReleasePlace { none, site, cell, position, lonlat };

// A [[release]] table of run.toml: its keys the map shows, each as its text
// (as Scenario's); the substance's keys empty where the table leaves them to
// the top level.
struct ScenarioRelease {
    std::string name;  // empty when not given
    ReleasePlace place = ReleasePlace::none;
    int site = 0;                 // 1 to 3, for a site
    double a = 0.0, b = 0.0;      // cell i and j, position x and y (m), or lon and lat (degrees)
    std::string particles, radius, start, duration;
    std::string diameter, settling_velocity, half_life, mass;
    std::string conservative;     // "true", "false" or empty
};

// The keys of run.toml the map shows, each as its text (a number in its
// shortest form, a boolean as true or false); empty when not given.
struct Scenario {
    std::string site, particles, diameter, settling_velocity, half_life, mass, days, walk, scheme;
    std::string mass_units;  // as given; empty when not
    bool conservative = false;
    // The [[release]] tables, in the file's order; an older run.toml names
    // its one release's site at the top level instead.
    std::vector<ScenarioRelease> releases;
    // The netCDF outputs the run wrote, named relative to the run directory;
    // none when run.toml does not list it or says false.
    std::optional<std::string> netcdf, fields;
};
// std::nullopt when there is no run.toml. It must be a regular file of at
// most 1 MiB (a FIFO or a device is refused, not waited on), its bytes beyond
// ASCII inside quoted strings and comments. Throws MapError naming the file
// (and the line) when it is not, when it is not TOML, when a key the map
// shows holds a table, an array or a date, when release is not a list of
// [[release]] tables (at most kMostReleases) or when a release's site is
// none of the three or its cell, position or lonlat not two numbers.
std::optional<Scenario> read_scenario(const std::filesystem::path& run_dir);

// run.toml's releases as the map marks them, in the file's order (a top-level
// site as one release): a position at a longitude and latitude found with
// the grid's cell coordinates, and none where they have none there. None
// when run.toml names no release.
std::vector<ReleaseMark> scenario_releases(const Scenario& scenario, const Grid& grid);
inline constexpr std::size_t kLargestRunToml = 1u << 20;

// The netCDF files the map reads: no more particles than a run has, no more
// output times than this (a 3650-day run writes 87,601 at the hourly
// default, 1,051,201 every 5 minutes), no variable stored in chunks of
// more than 16 MiB (a run's are at most 8 MiB). Every variable read
// is checked first: its dimensions, by name and length, and that it holds
// numbers. A file that does not fit is a MapError naming the file and the
// variable.
inline constexpr std::size_t kMostParticles = 10'000'000;
inline constexpr std::size_t kMostOutputTimes = 1u << 21;
inline constexpr std::size_t kLargestChunk = std::size_t{16} << 20;  // netCDF-C's cache for a variable
// No grid the map reads has more cells than this along a side, or in all.
inline constexpr std::size_t kMostGridSide = std::size_t{1} << 16;
inline constexpr std::size_t kMostGridCells = std::size_t{1} << 24;

// The grid a fields file is on: its shape from the cell centres x and y
// (x_bnds, y_bnds, when there, must bound them; a file without x and y is
// on the text files' 62 x 46 cells of 1358 x 1779 m), its open sides (the
// global attribute coastdrift_open_sides, else the south alone) and, to
// draw it, the cells' longitude, latitude and water depth, j slowest (each
// empty where the file has none; the depth NaN where it has its fill value).
// The centres must lie at (i - 1/2) dx, (j - 1/2) dy, dx and dy above zero,
// to a billionth of the grid's side. Throws MapError.
struct FieldsGrid {
    GridShape shape;
    OpenSides open;
    std::vector<double> lon, lat, water_depth;
};
// Without cells, the shape and the open sides alone.
FieldsGrid read_fields_grid(const std::filesystem::path& path, bool cells = true);
// The same of a file open already.
class NetcdfFile;
FieldsGrid fields_grid(const NetcdfFile& file, bool cells);

// The grid the map draws a run on: the text files' (Bathymetry.dat of
// run_dir, with the depth rule) for a run without a fields file or with one
// on their 62 x 46 cells, else the fields file's (for one of another shape,
// or with no Bathymetry.dat beside it): its cells deeper than 2 m sea, the
// depth rule's, those of 1.1 to 2 m flats, the rest land. The open sides
// are the fields file's. from_text says which. Throws MapError (also for a
// fields grid without water_depth, and without Bathymetry.dat or a fields
// file: the message says how a run on a netCDF sea is drawn) or Failure.
std::unique_ptr<Grid> run_grid(const std::filesystem::path& run_dir, const FieldsGrid* fields, bool* from_text = nullptr);

// Every particle's end and fate, and how many were in each state at each
// output time.
struct Cloud {
    // Where each particle is at the last output time or where it stopped;
    // without a position when the file holds none for it. By release when
    // the file numbers them (origin).
    CloudEnds ends;
    std::vector<double> time_d;  // the output times, days since the run's start: increasing
    // At each output time; they sum to the particles. not_released is all
    // zero for a file whose particles all enter the water at the start,
    // stranded for a file of a run that does not strand.
    std::vector<std::int64_t> drifting, sea_bed, gone, not_released, stranded;
    // A run with --coast strand: its status names the fate stranded (4), or
    // a particle stranded.
    bool strands = false;
    // The releases the file describes (the release dimension), in the order
    // origin numbers them; none in a file without them, or without release_x
    // and release_y.
    std::vector<ReleaseMark> releases;
};
// A particle counts as stopped from the first output time at or after its
// stop_time, whatever its time-dimensioned values hold then, and as not
// released yet where status says so (2): read one output time at a time,
// for the particles that enter the water after the first output time (by
// release_time, or stop_status 2: never), up to the first output time after
// the latest release_time; one with stop_status 2 (never released) counts
// as not released at every output time. Reads only the last output time of
// x and y, a slab of particles at a time: memory for the output times and
// the cells, not the particles (a bit each when some were never released). The new variables are optional (an older file has
// none); one that is there is checked as every other. The ends are counted
// on grid. Throws MapError.
Cloud read_cloud(const std::filesystem::path& path, const GridShape& grid = kTextGridShape);

// The releases to mark: the cloud file's, else run.toml's; a dialogue run,
// with neither, tells none.
std::vector<ReleaseMark> release_marks(const std::optional<Cloud>& cloud, const std::optional<Scenario>& scenario,
                                       const Grid& grid);

// The deposition footprint (particles on the sea bed per cell at the end)
// and the time-integrated concentration (mass s m^-3), cells j slowest; the
// mass balance at each output time and the mass's unit ("1" when the file
// names none).
struct Fields {
    GridShape shape;  // the cells, as read_fields_grid reads them
    std::vector<double> footprint, integrated_concentration;
    std::vector<double> time_d, mass_drifting, mass_on_sea_bed, mass_gone, mass_decayed;
    std::vector<double> mass_stranded;  // only from a run with --coast strand; empty without
    std::string mass_units = "1";
};
// Concentrations at output times are integrated by the trapezoidal rule;
// ones the file marks as means over time_bnds ("time: mean") by those
// intervals, one output time at a time. Fill values count as zero; a
// negative count or concentration, a mass without a value, or an
// integral beyond the largest number is refused. The grid is the one
// read_fields_grid reads. Throws MapError.
Fields read_fields(const std::filesystem::path& path);

// When a file was last written, as "YYYY-MM-DD HH:MM UTC".
std::string written_at(const std::filesystem::path& path);

}  // namespace coastdrift::map
