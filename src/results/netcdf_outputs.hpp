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
#include "output/netcdf_writers.hpp"
#include "particles/population.hpp"

namespace coastdrift {

// The cell of particle p's committed position.
std::size_t committed_cell(const Particles& P, std::size_t p);

// Every particle at the output times, and its stop, for the netCDF file. The
// file is written on a thread of its own, so that compressing and writing an
// output time overlaps the steps that follow; two buffers take turns, and the
// file's contents never depend on the timing.
class CloudOutput {
public:
    // Throws Failure (internal) when the writer's thread cannot be started.
    CloudOutput(std::unique_ptr<CloudWriter> file, std::size_t n);
    // Stops the writer, leaving what is not written yet: a file not closed is
    // discarded. A failure it met is reported by close(), never here.
    ~CloudOutput();
    CloudOutput(const CloudOutput&) = delete;
    CloudOutput& operator=(const CloudOutput&) = delete;

    // The particles' state now: a stopped particle's status is how it
    // stopped, its position, depth and mass the fill value.
    void write(std::size_t time_index, const Particles& P, const Grid& grid);

    // The stops, then the file closed: every failure of the writer comes out here.
    void close();

    // The fill value until a particle stops; stop_status 0 until then.
    std::vector<double> stop_time, stop_x, stop_y, stop_depth;
    std::vector<signed char> stop_status;

private:
    struct Buffer {
        std::vector<double> x, y, lon, lat, depth, mass;
        std::vector<signed char> status;
        std::size_t time_index = 0;
        bool full = false;
        void resize(std::size_t n);
    };

    Buffer& free_buffer();
    void write_in_turn();
    void stop_writer() noexcept;  // waits until every output time is written
    void finish();

    std::unique_ptr<CloudWriter> file_;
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
// makes land), and in the release cell, where it starts.
double fields_water_depth(const Grid& grid, int i, int j, int release_i, int release_j);

// The gridded results: the drifting cloud counted by cell at each output
// time, the deposition footprint and the exits accumulated as particles stop,
// and the mass balance, each of its terms summed on its own.
class FieldsOutput {
public:
    // Particles are released in cell (release_i, release_j), each of
    // release_mass.
    FieldsOutput(const Grid& grid, int release_i, int release_j, double release_mass);

    // Completes description with the cells (centres, edges, lon, lat, water
    // depth) and the time bounds (description.times_s and times given), and
    // creates the file.
    void open(const std::filesystem::path& path, const std::string& label, FieldsDescription description);
    // Writes to file, which is given its description elsewhere.
    void open(std::unique_ptr<FieldsWriter> file);

    // A particle that has just stopped, at t_s.
    void stopped(const Particles& P, std::size_t p, double t_s);

    void write(std::size_t time_index, const Particles& P);

    void close();

    // 46 x 62, j slowest.
    const std::vector<double>& water_depth() const { return water_depth_; }

private:
    const Grid& grid_;
    double release_mass_;
    std::unique_ptr<FieldsWriter> file_;
    std::vector<double> water_depth_ = std::vector<double>(kCellCount, 0.0);
    std::vector<double> time_bounds_;
    std::vector<std::int32_t> drifting_count_ = std::vector<std::int32_t>(kCellCount, 0);
    std::vector<double> drifting_mass_ = std::vector<double>(kCellCount, 0.0);
    std::vector<double> concentration_ = std::vector<double>(kCellCount, 0.0);
    std::vector<std::int32_t> sea_bed_count_ = std::vector<std::int32_t>(kCellCount, 0);
    std::vector<double> sea_bed_mass_ = std::vector<double>(kCellCount, 0.0);
    std::vector<std::int32_t> left_count_ = std::vector<std::int32_t>(kNx, 0);
    std::vector<double> first_arrival_ = std::vector<double>(kCellCount, kCloudFill);
    double mass_on_sea_bed_ = 0.0;
    double mass_gone_ = 0.0;
};

}  // namespace coastdrift
