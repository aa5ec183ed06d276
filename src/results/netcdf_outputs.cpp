#include "results/netcdf_outputs.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/failure.hpp"
#include "environment/coordinates.hpp"
#include "environment/environment.hpp"
#include "particles/particle_step.hpp"

namespace coastdrift {

std::size_t committed_cell(const Particles& P, std::size_t p)
{
    return CellField::index(cell_index(P.XO[p], kCellSizeX_m, kNx), cell_index(P.YO[p], kCellSizeY_m, kNy));
}

// ---- The cloud file ----

CloudOutput::CloudOutput(std::unique_ptr<CloudWriter> file, std::size_t n)
    : stop_time(n, kCloudFill), stop_x(n, kCloudFill), stop_y(n, kCloudFill), stop_depth(n, kCloudFill),
      stop_status(n, static_cast<signed char>(fate_code(Fate::drifting))), file_(std::move(file))
{
    for (Buffer& b : buffers_) b.resize(n);
    // Last: nothing after it can throw and leave a running thread behind. A
    // thread that cannot start leaves the file to its writer, which discards it.
    try {
        writer_ = std::thread([this] { write_in_turn(); });
    } catch (const std::system_error& error) {
        throw Failure(FailureKind::internal, std::string("cannot start the thread that writes the netCDF file: ") +
                                                 error.code().message());
    }
}

// Without close(), the file is discarded: what is still to be written is not.
CloudOutput::~CloudOutput()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        discarding_ = true;
    }
    stop_writer();
}

void CloudOutput::Buffer::resize(std::size_t n)
{
    for (auto* v : {&x, &y, &lon, &lat, &depth, &mass}) v->assign(n, 0.0);
    status.assign(n, 0);
}

void CloudOutput::write(std::size_t time_index, const Particles& P, const Grid& grid)
{
    Buffer& b = free_buffer();
    for (std::size_t k = 0; k < b.x.size(); ++k) {
        const std::size_t p = k + 1;
        b.status[k] = static_cast<signed char>(fate_code(P.IP[p]));
        if (P.IP[p] != Fate::drifting) {
            b.x[k] = b.y[k] = b.lon[k] = b.lat[k] = b.depth[k] = b.mass[k] = kCloudFill;
            continue;
        }
        b.x[k] = P.XO[p];
        b.y[k] = P.YO[p];
        const LonLat where = lon_lat_at(grid, b.x[k], b.y[k]);
        b.lon[k] = where.lon;
        b.lat[k] = where.lat;
        b.depth[k] = P.ZO[p];
        b.mass[k] = P.MASS[p];
    }
    std::lock_guard<std::mutex> lock(mutex_);
    b.time_index = time_index;
    b.full = true;
    changed_.notify_all();
}

void CloudOutput::close()
{
    finish();
    file_->write_stops({stop_time.data(), stop_x.data(), stop_y.data(), stop_depth.data(), stop_status.data()});
    file_->close();
}

CloudOutput::Buffer& CloudOutput::free_buffer()
{
    std::unique_lock<std::mutex> lock(mutex_);
    Buffer& b = buffers_[next_fill_];
    changed_.wait(lock, [&] { return !b.full || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    next_fill_ ^= 1;
    return b;
}

void CloudOutput::write_in_turn()
{
    for (std::size_t turn = 0;; turn ^= 1) {
        Buffer& b = buffers_[turn];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return b.full || done_; });
            if (!b.full || discarding_) return;
        }
        try {
            file_->write(b.time_index,
                         {b.x.data(), b.y.data(), b.lon.data(), b.lat.data(), b.depth.data(), b.mass.data(), b.status.data()});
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

void CloudOutput::stop_writer() noexcept
{
    if (!writer_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    writer_.join();
}

void CloudOutput::finish()
{
    stop_writer();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

// ---- The fields file ----

double fields_water_depth(const Grid& grid, int i, int j, int release_i, int release_j)
{
    const double depth = grid.H(i, j);
    if (depth > kLandDepth_m) return depth;
    if (i == release_i && j == release_j && depth > 0.0) return depth;
    return kCloudFill;
}

FieldsOutput::FieldsOutput(const Grid& grid, int release_i, int release_j, double release_mass)
    : grid_(grid), release_mass_(release_mass)
{
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            water_depth_[CellField::index(i, j)] = fields_water_depth(grid, i, j, release_i, release_j);
        }
    }
}

void FieldsOutput::open(const std::filesystem::path& path, const std::string& label, FieldsDescription description)
{
    std::vector<double> x(kNx), x_bounds(2 * kNx), y(kNy), y_bounds(2 * kNy), lon(kCellCount), lat(kCellCount);
    for (int i = 1; i <= kNx; ++i) {
        const auto n = static_cast<std::size_t>(i - 1);
        x[n] = kCellSizeX_m * (i - 0.5);
        x_bounds[2 * n] = kCellSizeX_m * (i - 1);
        x_bounds[2 * n + 1] = kCellSizeX_m * i;
    }
    for (int j = 1; j <= kNy; ++j) {
        const auto n = static_cast<std::size_t>(j - 1);
        y[n] = kCellSizeY_m * (j - 0.5);
        y_bounds[2 * n] = kCellSizeY_m * (j - 1);
        y_bounds[2 * n + 1] = kCellSizeY_m * j;
    }
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            const std::size_t c = CellField::index(i, j);
            lon[c] = grid_.ALON(i, j);
            lat[c] = grid_.ALAT(i, j);
        }
    }
    // The cumulative fields count from the release (the first time) to each output time.
    time_bounds_.assign(2 * description.times, 0.0);
    for (std::size_t t = 0; t < description.times; ++t) {
        time_bounds_[2 * t] = description.times_s[0];
        time_bounds_[2 * t + 1] = description.times_s[t];
    }
    description.x_m = x.data();
    description.x_bounds_m = x_bounds.data();
    description.y_m = y.data();
    description.y_bounds_m = y_bounds.data();
    description.lon = lon.data();
    description.lat = lat.data();
    description.depth_m = water_depth_.data();
    description.time_bounds_s = time_bounds_.data();
    open(create_fields_file(path, label, description));
}

void FieldsOutput::open(std::unique_ptr<FieldsWriter> file) { file_ = std::move(file); }

void FieldsOutput::stopped(const Particles& P, std::size_t p, double t_s)
{
    if (P.IP[p] == Fate::sea_bed) {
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

void FieldsOutput::write(std::size_t time_index, const Particles& P)
{
    std::fill(drifting_count_.begin(), drifting_count_.end(), 0);
    std::fill(drifting_mass_.begin(), drifting_mass_.end(), 0.0);
    // The balance's terms each on its own: the drifting mass and what every
    // particle has lost to decay (a stopped one up to its stop, whose mass it
    // keeps) from the particles now, the sea bed's and the open boundary's
    // from the stops as they came. Their sum is the released mass only if
    // every stop was counted once, at its mass.
    double drifting = 0.0;
    double decayed = 0.0;
    for (int q = 1; q <= P.count; ++q) {
        const auto p = static_cast<std::size_t>(q);
        decayed += release_mass_ - P.MASS[p];
        if (P.IP[p] != Fate::drifting) continue;
        const std::size_t c = committed_cell(P, p);
        ++drifting_count_[c];
        drifting_mass_[c] += P.MASS[p];
        drifting += P.MASS[p];
    }
    for (std::size_t c = 0; c < concentration_.size(); ++c) {
        concentration_[c] = water_depth_[c] != kCloudFill
                                ? drifting_mass_[c] / ((kCellSizeX_m * kCellSizeY_m) * water_depth_[c])
                                : kCloudFill;
    }
    file_->write(time_index, {drifting_count_.data(), drifting_mass_.data(), concentration_.data(), sea_bed_count_.data(),
                              sea_bed_mass_.data(), left_count_.data(), drifting, mass_on_sea_bed_, mass_gone_, decayed});
}

void FieldsOutput::close() { file_->close(first_arrival_.data()); }

}  // namespace coastdrift
