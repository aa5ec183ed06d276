// What a run writes to its netCDF files, kept beside the time loop: every
// particle at the output times and its stop (the cloud file), and the cloud
// counted by cell with the deposition footprint and the mass balance (the
// fields file).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <algorithm>
#include <utility>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "environment/coordinates.hpp"
#include "environment/grid.hpp"
#include "output/netcdf_writers.hpp"
#include "particles/particle_step.hpp"
#include "particles/population.hpp"

namespace coastdrift {

// The cell of particle p's committed position.
inline std::size_t committed_cell(const Particles& P, std::size_t p)
{
    return CellField::index(cell_index(P.XO[p], kCellSizeX_m, kNx), cell_index(P.YO[p], kCellSizeY_m, kNy));
}

// Every particle at the output times, and its stop, for the netCDF file. The
// file is written on a thread of its own, so that compressing and writing an
// output time overlaps the steps that follow; two buffers take turns, and the
// file's contents never depend on the timing.
class CloudOutput {
public:
    CloudOutput(std::unique_ptr<CloudWriter> file, std::size_t n)
        : stop_time(n, kCloudFill), stop_x(n, kCloudFill), stop_y(n, kCloudFill), stop_depth(n, kCloudFill),
          stop_status(n, kCloudStatusFill), file_(std::move(file))
    {
        for (Buffer& b : buffers_) b.resize(n);
        writer_ = std::thread([this] { write_in_turn(); });
    }
    // Stops the writer; a failure it met is reported by close(), never here.
    ~CloudOutput() { stop_writer(); }

    // The particles' state now; the fill value for those that stopped.
    void write(std::size_t time_index, const Particles& P, const Grid& grid)
    {
        Buffer& b = free_buffer();
        for (std::size_t k = 0; k < b.x.size(); ++k) {
            const std::size_t p = k + 1;
            if (P.IP[p] != kActive) {
                b.x[k] = b.y[k] = b.lon[k] = b.lat[k] = b.depth[k] = b.mass[k] = kCloudFill;
                b.status[k] = kCloudStatusFill;
                continue;
            }
            b.x[k] = P.XO[p];
            b.y[k] = P.YO[p];
            const LonLat where = lon_lat_at(grid, b.x[k], b.y[k]);
            b.lon[k] = where.lon;
            b.lat[k] = where.lat;
            b.depth[k] = P.ZO[p];
            b.mass[k] = P.MASS[p];
            b.status[k] = 0;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        b.time_index = time_index;
        b.full = true;
        changed_.notify_all();
    }

    // The stops, then the file closed: every failure of the writer comes out here.
    void close()
    {
        finish();
        file_->write_stops({stop_time.data(), stop_x.data(), stop_y.data(), stop_depth.data(), stop_status.data()});
        file_->close();
    }

    std::vector<double> stop_time, stop_x, stop_y, stop_depth;
    std::vector<signed char> stop_status;

private:
    struct Buffer {
        std::vector<double> x, y, lon, lat, depth, mass;
        std::vector<signed char> status;
        std::size_t time_index = 0;
        bool full = false;
        void resize(std::size_t n)
        {
            for (auto* v : {&x, &y, &lon, &lat, &depth, &mass}) v->assign(n, 0.0);
            status.assign(n, 0);
        }
    };

    Buffer& free_buffer()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        Buffer& b = buffers_[next_fill_];
        changed_.wait(lock, [&] { return !b.full || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        next_fill_ ^= 1;
        return b;
    }

    void write_in_turn()
    {
        for (std::size_t turn = 0;; turn ^= 1) {
            Buffer& b = buffers_[turn];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return b.full || done_; });
                if (!b.full) return;
            }
            try {
                file_->write(b.time_index, {b.x.data(), b.y.data(), b.lon.data(), b.lat.data(), b.depth.data(),
                                            b.mass.data(), b.status.data()});
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                failure_ = std::current_exception();
                changed_.notify_all();
                return;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            b.full = false;
            changed_.notify_all();
        }
    }

    // Waits until every output time is written.
    void stop_writer() noexcept
    {
        if (!writer_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            changed_.notify_all();
        }
        writer_.join();
    }

    void finish()
    {
        stop_writer();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

    std::unique_ptr<CloudWriter> file_;
    Buffer buffers_[2];
    int next_fill_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::exception_ptr failure_;
    std::thread writer_;
};

// The gridded results: the drifting cloud counted by cell at each output
// time, the deposition footprint and the exits accumulated as particles stop.
class FieldsOutput {
public:
    FieldsOutput(const Grid& grid, double initial_mass) : grid_(grid), initial_mass_(initial_mass) {}

    void open(const std::filesystem::path& path, const std::string& label, FieldsDescription description)
    {
        std::vector<double> x(kNx), y(kNy), lon(kCellCount), lat(kCellCount), depth(kCellCount);
        for (int i = 1; i <= kNx; ++i) x[static_cast<std::size_t>(i - 1)] = kCellSizeX_m * (i - 0.5);
        for (int j = 1; j <= kNy; ++j) y[static_cast<std::size_t>(j - 1)] = kCellSizeY_m * (j - 0.5);
        for (int j = 1; j <= kNy; ++j) {
            for (int i = 1; i <= kNx; ++i) {
                const std::size_t c = CellField::index(i, j);
                lon[c] = grid_.ALON(i, j);
                lat[c] = grid_.ALAT(i, j);
                depth[c] = grid_.FSM(i, j) == 1.0 ? grid_.H(i, j) : 0.0;
            }
        }
        description.x_m = x.data();
        description.y_m = y.data();
        description.lon = lon.data();
        description.lat = lat.data();
        description.depth_m = depth.data();
        file_ = create_fields_file(path, label, description);
    }

    // A particle that has just stopped, at t_s.
    void stopped(const Particles& P, std::size_t p, double t_s)
    {
        if (P.IP[p] == kReachedSeaBed) {
            const std::size_t c = committed_cell(P, p);
            ++sea_bed_count_[c];
            sea_bed_mass_[c] += P.MASS[p];
            if (first_arrival_[c] == kCloudFill) first_arrival_[c] = t_s;
            mass_on_sea_bed_ += P.MASS[p];
        } else {
            // The column it left through; the candidate may lie beyond the grid's side.
            const int i = std::clamp(cell_index(P.X[p], kCellSizeX_m, kNx), 1, kNx);
            ++left_count_[static_cast<std::size_t>(i - 1)];
            mass_gone_ += P.MASS[p];
        }
    }

    void write(std::size_t time_index, const Particles& P)
    {
        std::fill(drifting_count_.begin(), drifting_count_.end(), 0);
        std::fill(drifting_mass_.begin(), drifting_mass_.end(), 0.0);
        double drifting = 0.0;
        for (int q = 1; q <= P.count; ++q) {
            const auto p = static_cast<std::size_t>(q);
            if (P.IP[p] != kActive) continue;
            const std::size_t c = committed_cell(P, p);
            ++drifting_count_[c];
            drifting_mass_[c] += P.MASS[p];
            drifting += P.MASS[p];
        }
        for (int j = 1; j <= kNy; ++j) {
            for (int i = 1; i <= kNx; ++i) {
                const std::size_t c = CellField::index(i, j);
                concentration_[c] = grid_.FSM(i, j) == 1.0
                                        ? drifting_mass_[c] / ((kCellSizeX_m * kCellSizeY_m) * grid_.H(i, j))
                                        : kCloudFill;
            }
        }
        file_->write(time_index, {drifting_count_.data(), drifting_mass_.data(), concentration_.data(), sea_bed_count_.data(),
                                  sea_bed_mass_.data(), left_count_.data(), drifting, mass_on_sea_bed_, mass_gone_,
                                  initial_mass_ - (drifting + mass_on_sea_bed_ + mass_gone_)});
    }

    void close() { file_->close(first_arrival_.data()); }

private:
    const Grid& grid_;
    double initial_mass_;
    std::unique_ptr<FieldsWriter> file_;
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
