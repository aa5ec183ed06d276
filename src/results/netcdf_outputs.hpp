// What a run writes to its netCDF files, kept beside the time loop: every
// particle at the output times and its stop (the cloud file), and the cloud
// counted by cell with the deposition footprint and the mass balance (the
// fields file).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "environment/grid.hpp"
#include "netcdf/netcdf_writers.hpp"
#include "particles/population.hpp"

namespace coastdrift {

// The cell of particle p's committed position on a grid of shape.
std::size_t committed_cell(const GridShape& shape, const Particles& P, std::size_t p);

// The open sides, in the order a particle past two of their lines at a
// corner counts for the first of them.
enum class Side { south, north, west, east };
// Where a particle that left the grid went out: the first open side (south,
// north, west, east) whose line through the outer cells' centres the
// candidate position it stopped at (P.XO, P.YO) lies at or beyond (the first open side when
// it lies beyond none, which no step gives), and the cell along that side,
// 1-based: the column for the south and the north, the row for the west and
// the east, a candidate beyond the grid's corner counting in the corner's.
struct Exit {
    Side side = Side::south;
    int cell = 1;
};
Exit exit_of(const GridShape& shape, const OpenSides& open, double x_m, double y_m);

// Every particle at the output times, and its stop, for the netCDF file. The
// file is written on a thread of its own, so that compressing and writing an
// output time overlaps the steps that follow; two buffers take turns, and the
// file's contents never depend on the timing. Everything it needs is
// allocated when it is made: writing an output time allocates nothing.
class CloudOutput {
public:
    // Creates the file at path (a temporary of the run's output set), each of
    // P's particles a trajectory, with its number, release and release time;
    // description.releases describes P's releases, one for each of
    // P.substances (description.trajectories is set here). Throws Failure
    // (output, or internal for releases that do not match).
    CloudOutput(const std::filesystem::path& path, const std::string& label, CloudFileDescription description,
                const double* times_s, const Particles& P);
    // Writes n particles to file, made elsewhere. Throws Failure (internal)
    // when the writer's thread cannot be started.
    CloudOutput(std::unique_ptr<CloudWriter> file, std::size_t n);
    // Stops the writer, leaving what is not written yet: a file not closed is
    // discarded. A failure it met is reported by close(), never here.
    ~CloudOutput();
    CloudOutput(const CloudOutput&) = delete;
    CloudOutput& operator=(const CloudOutput&) = delete;

    // The particles' state now: a particle not released yet or stopped has
    // its fate's code in status, its position, depth and mass the fill value.
    void write(std::size_t time_index, const Particles& P, const Grid& grid);

    // The stops, then the file closed: every failure of the writer comes out
    // here. stop_time[p - 1] is the time of particle p's stop in seconds
    // since the run's start, read for a particle that has stopped (P.IP on
    // the sea bed or past the open boundary), where P.XO, P.YO, P.ZO are the
    // stop's position; the others keep the fill value and their fate's code
    // (drifting, or not released yet).
    void close(const Particles& P, const std::vector<double>& stop_time);

private:
    // An output time's values. The arrays are not cleared when made: the
    // time loop's thread fills x, y, depth, mass and status, the writer's
    // thread lon and lat from them, before each is read; the writer's thread
    // touches the second buffer's pages first (ready), so that neither the
    // start nor the time loop pays for them.
    struct Buffer {
        std::unique_ptr<double[]> x, y, lon, lat, depth, mass;
        std::unique_ptr<signed char[]> status;
        const Grid* grid = nullptr;
        std::size_t time_index = 0;
        bool full = false;
        bool ready = false;
        void make(std::size_t n);
    };

    Buffer& free_buffer();
    void write_in_turn();
    void stop_writer() noexcept;  // waits until every output time is written
    void finish();
    void keep_failure() noexcept;  // the exception being handled, for the time loop's thread
    CloudStops stops() const;

    // Filled by close(); their pages touched first, and the file's room for
    // them made, by the writer's thread.
    std::unique_ptr<double[]> stop_time_, stop_x_, stop_y_, stop_depth_;
    std::unique_ptr<signed char[]> stop_status_;
    std::unique_ptr<CloudWriter> file_;
    std::size_t n_ = 0;
    Buffer buffers_[2];
    int next_fill_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool discarding_ = false;
    std::exception_ptr failure_;
    std::thread writer_;
};

// The water depth the fields file gives cell (i, j): the depth the grid
// holds wherever a particle can be, the fill value elsewhere. A particle is
// held back only by a cell of 1.1 m or less, so it can be in every cell
// deeper than that (the sea, and the flats of 1.1 to 2 m that the depth rule
// makes land), and in a cell it starts in (start_cell), if it holds water.
double fields_water_depth(const Grid& grid, int i, int j, bool start_cell);

// The gridded results: the drifting cloud counted by cell at each output
// time, the deposition footprint and the exits accumulated as particles stop,
// and the mass balance, each of its terms summed on its own. With several
// releases, the drifting and sea-bed counts and masses also by release, the
// totals then the sums over the releases in their order (so that a sum over
// origin in the file gives them to the bit). Everything it needs is
// allocated when it is made: writing an output time allocates nothing.
class FieldsOutput {
public:
    // P's particles placed, released or not: its releases are
    // P.substances, and the cells its particles start in are cells where a
    // particle can be.
    FieldsOutput(const Grid& grid, const Particles& P);

    // Completes description with the cells (the grid's shape and open
    // sides, centres, edges, lon, lat, water depth) and the time bounds
    // (description.times_s and times given), and creates the file;
    // description.releases describes P's releases, one for each of
    // P.substances. Throws Failure (output, or internal for releases that do
    // not match).
    // With description.stopped_mass_decays, the mass on the sea bed and
    // stranded is summed at each write from the particles' mass then.
    void open(const std::filesystem::path& path, const std::string& label, FieldsDescription description);
    // Writes to file, which is given its description elsewhere.
    void open(std::unique_ptr<FieldsWriter> file, bool stopped_mass_decays = false);

    // A particle that has just stopped, at t_s: on the sea bed, past the
    // open boundary, counted by exit_of, or stranded (anything else is a
    // Failure, internal).
    void stopped(const Particles& P, std::size_t p, double t_s);

    void write(std::size_t time_index, const Particles& P);

    void close();

    // ny x nx, j slowest.
    const std::vector<double>& water_depth() const { return water_depth_; }

private:
    const Grid& grid_;
    std::size_t cells_;
    std::size_t releases_;
    std::unique_ptr<FieldsWriter> file_;
    std::vector<double> water_depth_;
    std::vector<double> time_bounds_;
    // By release: releases x cells, release slowest. With one release these
    // are the totals themselves.
    std::vector<std::int32_t> drifting_count_by_origin_, sea_bed_count_by_origin_;
    std::vector<double> drifting_mass_by_origin_, sea_bed_mass_by_origin_;
    // The totals, summed over the releases (several releases only).
    std::vector<std::int32_t> drifting_count_, sea_bed_count_;
    std::vector<double> drifting_mass_, sea_bed_mass_;
    std::vector<double> concentration_;
    // The exits by side (Side's order), along it; a closed side's stay zero.
    std::vector<std::int32_t> left_count_[4];
    std::vector<double> first_arrival_;
    double mass_on_sea_bed_ = 0.0;
    double mass_gone_ = 0.0;
    // The stranded, by the cell each stranded in: totals over the releases.
    std::vector<std::int32_t> stranded_count_;
    std::vector<double> stranded_mass_;
    double mass_stranded_ = 0.0;
    bool stopped_mass_decays_ = false;
};

}  // namespace coastdrift
