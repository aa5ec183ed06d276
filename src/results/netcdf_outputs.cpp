/*
 * Writes the run's results to two netCDF files, one of particle records and one of fields on the
 * grid. For the cloud file the caller's thread fills one of two buffers at each output time while
 * a second thread adds longitudes and latitudes and writes the other; a mutex, one condition
 * variable and each buffer's full flag pass them to and fro in strict turn. The fields are
 * gathered on the caller's thread: stops are added as they are reported, the drifting particles
 * are counted afresh at each output time. FieldsOutput must be built while the particles are at
 * their starting positions, opened before its first write, and told of each stop once before the
 * write that is to include it. Both outputs need close() to complete their files.
 */
#include "results/netcdf_outputs.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "common/failure.hpp"
#include "environment/coordinates.hpp"
#include "environment/environment.hpp"
#include "particles/particle_step.hpp"

namespace coastdrift {

// The cell is worked out from the particle's present position, with no range check here, so it is
// meant for particles whose position lies within the grid.
std::size_t committed_cell(const GridShape& shape, const Particles& P, std::size_t p)
{
    return shape.index(cell_index(P.XO[p], shape.dx_m, shape.nx), cell_index(P.YO[p], shape.dy_m, shape.ny));
}

// Finds one side and one cell for a particle that left. An open side whose line the position has
// reached is preferred; if there is none, the first open side is taken, and south if no side is
// open, so that a stop is always counted somewhere.
Exit exit_of(const GridShape& shape, const OpenSides& open, double x_m, double y_m)
{
    // The lines the step itself tests, a closed side's at infinity.
    const ExitLines lines = exit_lines(shape, open);
    // Both arrays run south, north, west, east, and the index found is cast to Side, so this order
    // must match the values of Side.
    const bool beyond[4] = {y_m <= lines.south_m, y_m >= lines.north_m, x_m <= lines.west_m, x_m >= lines.east_m};
    const bool is_open[4] = {open.south, open.north, open.west, open.east};
    int side = -1;
    // The first match wins: a particle beyond both the south and the west line, both open, counts
    // as leaving south, and only there.
    for (int s = 0; s < 4 && side < 0; ++s) {
        if (is_open[s] && beyond[s]) side = s;
    }
    for (int s = 0; s < 4 && side < 0; ++s) {
        if (is_open[s]) side = s;
    }
    Exit exit;
    exit.side = side < 0 ? Side::south : static_cast<Side>(side);
    const bool along_x = exit.side == Side::south || exit.side == Side::north;
    // A particle leaving near a corner can lie past the end of the side it crossed; clamping puts
    // it in the side's first or last cell. With nx = 10, an x beyond the east edge on a southern
    // exit counts in cell 10.
    exit.cell = along_x ? std::clamp(cell_index(x_m, shape.dx_m, shape.nx), 1, shape.nx)
                        : std::clamp(cell_index(y_m, shape.dy_m, shape.ny), 1, shape.ny);
    return exit;
}

namespace {

// A description of releases other than P's is a programming error.
void check_releases(const std::vector<ReleaseDescription>& releases, const Particles& P, const std::string& label)
{
    // Only the number of releases is compared; their order must match P.substances, since origins
    // index both.
    if (releases.size() != P.substances.size()) {
        throw Failure(FailureKind::internal, "cannot create " + label + ": " + std::to_string(releases.size()) +
                                                 " releases described for " + std::to_string(P.substances.size()));
    }
}

// The cloud file for P's particles, each with its number, its release
// (1-based) and its release time.
std::unique_ptr<CloudWriter> create_cloud_for(const std::filesystem::path& path, const std::string& label,
                                              CloudFileDescription description, const double* times_s, const Particles& P)
{
    check_releases(description.releases, P, label);
    const auto n = static_cast<std::size_t>(P.count);
    // The count comes from P and replaces whatever the caller's description held.
    description.trajectories = n;
    std::vector<std::int32_t> numbers(n), origin(n);
    std::vector<double> release_times(n);
    for (std::size_t k = 0; k < n; ++k) {
        // File entry k is particle k + 1. Origins count from 0 in P and from 1 in the file, so
        // origin 0 is written as release 1.
        numbers[k] = static_cast<std::int32_t>(k + 1);
        origin[k] = P.origin[k + 1] + 1;
        release_times[k] = release_time(P, k + 1);
    }
    // The three vectors end with this function, so the pointers hold only during the call.
    return create_cloud_file(path, label, description, times_s, {numbers.data(), origin.data(), release_times.data()});
}

}  // namespace

// ---- The cloud file ----

CloudOutput::CloudOutput(const std::filesystem::path& path, const std::string& label, CloudFileDescription description,
                         const double* times_s, const Particles& P)
    : CloudOutput(create_cloud_for(path, label, std::move(description), times_s, P), static_cast<std::size_t>(P.count))
{
}

// The arrays are allocated without being set. Reading one before it has been filled would give
// indeterminate values, which is why the ready flags and the order of the steps below matter.
CloudOutput::CloudOutput(std::unique_ptr<CloudWriter> file, std::size_t n)
    : stop_time_(std::make_unique_for_overwrite<double[]>(n)), stop_x_(std::make_unique_for_overwrite<double[]>(n)),
      stop_y_(std::make_unique_for_overwrite<double[]>(n)), stop_depth_(std::make_unique_for_overwrite<double[]>(n)),
      stop_status_(std::make_unique_for_overwrite<signed char[]>(n)), file_(std::move(file)), n_(n)
{
    for (Buffer& b : buffers_) b.make(n);
    // The first buffer may be used at once because write() sets its entries before handing it
    // over. No lock is needed, as the second thread does not exist yet.
    buffers_[0].ready = true;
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
        // Set before stop_writer() raises done_: otherwise the thread could wake on done_ alone
        // and still write a full buffer. After close() the thread is already joined and this
        // changes nothing.
        std::lock_guard<std::mutex> lock(mutex_);
        discarding_ = true;
    }
    stop_writer();
}

// Allocates seven arrays of n entries without touching them; the caller's thread fills five of
// them, and lon and lat are left to the writing thread.
void CloudOutput::Buffer::make(std::size_t n)
{
    for (auto* v : {&x, &y, &lon, &lat, &depth, &mass}) *v = std::make_unique_for_overwrite<double[]>(n);
    status = std::make_unique_for_overwrite<signed char[]>(n);
}

// Copies the particles into the next buffer and returns without waiting for the file, unless that
// buffer is still being written. The copy lets the particles move on meanwhile. The grid is kept
// by address only, so it must stay alive and unchanged until this output time has been written.
void CloudOutput::write(std::size_t time_index, const Particles& P, const Grid& grid)
{
    if (static_cast<std::size_t>(P.count) != n_) {
        throw Failure(FailureKind::internal, "the netCDF file was made for " + std::to_string(n_) +
                                                 " particles, not " + std::to_string(P.count));
    }
    // This can throw what went wrong with an earlier output time, since writing runs behind the
    // caller. The copying below needs no lock: a buffer that is not full belongs to the caller
    // alone.
    Buffer& b = free_buffer();
    for (std::size_t k = 0; k < n_; ++k) {
        const std::size_t p = k + 1;
        const Fate fate = P.IP[p];
        b.status[k] = static_cast<signed char>(fate_code(fate));
        switch (fate) {
        case Fate::drifting:
            b.x[k] = P.XO[p];
            b.y[k] = P.YO[p];
            b.depth[k] = P.ZO[p];
            b.mass[k] = P.MASS[p];
            break;
        case Fate::scheduled:
        case Fate::sea_bed:
        case Fate::open_boundary:
        case Fate::stranded:
            // Only drifting particles have a position in the time series; where the others stopped
            // is written by close().
            b.x[k] = b.y[k] = b.depth[k] = b.mass[k] = kCloudFill;
            break;
        }
    }
    // Setting full under the mutex hands the buffer over and makes the values copied above visible
    // to the writing thread; it must come after them.
    std::lock_guard<std::mutex> lock(mutex_);
    b.grid = &grid;
    b.time_index = time_index;
    b.full = true;
    changed_.notify_all();
}

// Ends the writing thread, then writes the stops and closes the file on the caller's thread. An
// exception on the way leaves the file unclosed.
void CloudOutput::close(const Particles& P, const std::vector<double>& stop_time)
{
    // This must come first: the other thread fills and reads the stop arrays and uses file_, and
    // only after its join may they be used here without a lock.
    finish();
    if (static_cast<std::size_t>(P.count) != n_ || stop_time.size() < n_) {
        throw Failure(FailureKind::internal, "the netCDF file was made for " + std::to_string(n_) +
                                                 " particles, not " + std::to_string(P.count) + " with " +
                                                 std::to_string(stop_time.size()) + " stop times");
    }
    for (std::size_t k = 0; k < n_; ++k) {
        const std::size_t p = k + 1;
        const Fate fate = P.IP[p];
        stop_status_[k] = static_cast<signed char>(fate_code(fate));
        switch (fate) {
        case Fate::drifting:
        case Fate::scheduled:
            stop_time_[k] = stop_x_[k] = stop_y_[k] = stop_depth_[k] = kCloudFill;
            break;
        case Fate::sea_bed:
        case Fate::open_boundary:
        case Fate::stranded:
            // stop_time counts from 0 like the file's entries, while P's arrays are read from 1.
            stop_time_[k] = stop_time[k];
            stop_x_[k] = P.XO[p];
            stop_y_[k] = P.YO[p];
            stop_depth_[k] = P.ZO[p];
            break;
        }
    }
    file_->write_stops(stops());
    file_->close();
}

// Hands out the buffers 0, 1, 0, 1 in the same order as write_in_turn() empties them, which keeps
// the output times in order. The third output time thus waits until the first has been written.
CloudOutput::Buffer& CloudOutput::free_buffer()
{
    std::unique_lock<std::mutex> lock(mutex_);
    Buffer& b = buffers_[next_fill_];
    // The second buffer may not be ready yet, which also means waiting. failure_ must be part of
    // the condition: after a failure the writing thread has ended and no buffer would ever be
    // emptied.
    changed_.wait(lock, [&] { return (b.ready && !b.full) || failure_; });
    // failure_ is left in place, so a later write() or close() throws it again.
    if (failure_) std::rethrow_exception(failure_);
    next_fill_ ^= 1;
    return b;
}

// The body of the writing thread: it prepares the second buffer, writes the stops once, then takes
// the buffers in turn until told to end. Its file errors are kept for the caller, because an
// exception leaving a thread's function would end the program.
void CloudOutput::write_in_turn()
{
    {
        // The second buffer's pages and the stops', while the first output
        // time is filled (close() reads the stops after this thread ends).
        Buffer& second = buffers_[1];
        for (auto* v : {&second.x, &second.y, &second.lon, &second.lat, &second.depth, &second.mass, &stop_time_, &stop_x_,
                        &stop_y_, &stop_depth_}) {
            std::fill_n(v->get(), n_, kCloudFill);
        }
        for (auto* v : {&second.status, &stop_status_}) std::fill_n(v->get(), n_, static_cast<signed char>(0));
        // The filling above ran without the lock, which is sound because nobody else uses the
        // second buffer until ready is set.
        std::lock_guard<std::mutex> lock(mutex_);
        second.ready = true;
        changed_.notify_all();
    }
    try {
        // The stops as the start has them, none stopped: they take their
        // room in the file now, while the time loop runs, and close() then
        // writes the run's over pages the system already holds instead of
        // making them after the loop.
        file_->write_stops(stops());
    } catch (...) {
        keep_failure();
        return;
    }
    for (std::size_t turn = 0;; turn ^= 1) {
        Buffer& b = buffers_[turn];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // With done_ set, a full buffer is still written, so close() loses nothing: with both
            // full, both are written in turn, and the next look finds an empty one and ends. As
            // the caller fills in the same order, an empty buffer here means the other holds
            // nothing waiting either.
            changed_.wait(lock, [&] { return b.full || done_; });
            if (!b.full || discarding_) return;
        }
        // The lock is released for the conversion and the writing, so the caller can fill the
        // other buffer meanwhile.
        for (std::size_t k = 0; k < n_; ++k) {
            // The status decides, since x and y of the other particles hold the fill value, which
            // must not go through the conversion.
            if (b.status[k] == static_cast<signed char>(fate_code(Fate::drifting))) {
                const LonLat where = lon_lat_at(*b.grid, b.x[k], b.y[k]);
                b.lon[k] = where.lon;
                b.lat[k] = where.lat;
            } else {
                b.lon[k] = b.lat[k] = kCloudFill;
            }
        }
        try {
            file_->write(b.time_index, {b.x.get(), b.y.get(), b.lon.get(), b.lat.get(), b.depth.get(), b.mass.get(), b.status.get()});
        } catch (...) {
            keep_failure();
            return;
        }
        // Only now may the caller overwrite the buffer; clearing full earlier would let new values
        // mix into a record still being written.
        std::lock_guard<std::mutex> lock(mutex_);
        b.full = false;
        changed_.notify_all();
    }
}

// To be called from within a catch block, where the current exception is the one to keep. The
// notification wakes a caller waiting in free_buffer().
void CloudOutput::keep_failure() noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::current_exception();
    changed_.notify_all();
}

// The pointers are views of this object's arrays, which it goes on owning.
CloudStops CloudOutput::stops() const
{
    return {stop_time_.get(), stop_x_.get(), stop_y_.get(), stop_depth_.get(), stop_status_.get()};
}

// Can be called twice: after close() has joined the thread, the destructor's call finds nothing to
// join and returns.
void CloudOutput::stop_writer() noexcept
{
    if (!writer_.joinable()) return;
    {
        // The lock must be given up before the join, because the thread needs the mutex to see
        // done_; holding it would leave both waiting for ever.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    writer_.join();
}

void CloudOutput::finish()
{
    stop_writer();
    // After the join the thread can no longer change failure_, so no lock is needed. It is cleared
    // as it is thrown.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

// ---- The fields file ----

double fields_water_depth(const Grid& grid, int i, int j, bool start_cell)
{
    // A cell at or below the land depth still counts as water if its depth is positive and a
    // particle started in it. Every other such cell gets the fill value, which write() takes to
    // mean that it has no concentration.
    const double depth = grid.H(i, j);
    if (depth > kLandDepth_m) return depth;
    if (start_cell && depth > 0.0) return depth;
    return kCloudFill;
}

// Arrays by origin hold one block of cells_ entries for each release, one block after another. The
// sizes come from cells_ and releases_, which must therefore stay declared ahead of the arrays in
// the class, as members are initialised in declaration order.
FieldsOutput::FieldsOutput(const Grid& grid, const Particles& P)
    : grid_(grid), cells_(grid.shape.cells()), releases_(P.substances.size()), water_depth_(cells_, 0.0),
      drifting_count_by_origin_(releases_ * cells_, 0), sea_bed_count_by_origin_(releases_ * cells_, 0),
      drifting_mass_by_origin_(releases_ * cells_, 0.0), sea_bed_mass_by_origin_(releases_ * cells_, 0.0),
      concentration_(cells_, 0.0), first_arrival_(cells_, kCloudFill), stranded_count_(cells_, 0), stranded_mass_(cells_, 0.0)
{
    if (releases_ == 0) throw Failure(FailureKind::internal, "the fields file needs the particles' releases");
    const GridShape& shape = grid.shape;
    // With a single release the arrays by origin already are the totals, so these four stay empty
    // and write() does not touch them.
    if (releases_ > 1) {
        drifting_count_.assign(cells_, 0);
        sea_bed_count_.assign(cells_, 0);
        drifting_mass_.assign(cells_, 0.0);
        sea_bed_mass_.assign(cells_, 0.0);
    }
    for (const Side side : {Side::south, Side::north, Side::west, Side::east}) {
        const bool along_x = side == Side::south || side == Side::north;
        // One counter for each cell along the side: nx for south and north, ny for west and east.
        left_count_[static_cast<int>(side)].assign(static_cast<std::size_t>(along_x ? shape.nx : shape.ny), 0);
    }
    // Marks the cells the particles are in now, so the constructor must run before the first step
    // for these to be the starting cells. Positions outside the grid are skipped.
    std::vector<bool> start(cells_, false);
    for (int q = 1; q <= P.count; ++q) {
        const auto p = static_cast<std::size_t>(q);
        const int i = cell_index(P.XO[p], shape.dx_m, shape.nx);
        const int j = cell_index(P.YO[p], shape.dy_m, shape.ny);
        if (shape.inside(i, j)) start[shape.index(i, j)] = true;
    }
    for (int j = 1; j <= shape.ny; ++j) {
        for (int i = 1; i <= shape.nx; ++i) {
            const std::size_t c = shape.index(i, j);
            water_depth_[c] = fields_water_depth(grid, i, j, start[c]);
        }
    }
}

// Builds the file's axes from the grid, then creates the file. The description is a copy, whose
// shape, open sides and pointers are replaced here.
void FieldsOutput::open(const std::filesystem::path& path, const std::string& label, FieldsDescription description)
{
    if (description.releases.size() != releases_) {
        throw Failure(FailureKind::internal, "cannot create " + label + ": " + std::to_string(description.releases.size()) +
                                                 " releases described for " + std::to_string(releases_));
    }
    const GridShape& shape = grid_.shape;
    const auto nx = static_cast<std::size_t>(shape.nx), ny = static_cast<std::size_t>(shape.ny);
    std::vector<double> x(nx), x_bounds(2 * nx), y(ny), y_bounds(2 * ny), lon(cells_), lat(cells_);
    for (int i = 1; i <= shape.nx; ++i) {
        const auto n = static_cast<std::size_t>(i - 1);
        // Cell centres and edges in metres: with dx_m = 100, cell 3 has its centre at 250 and its
        // bounds at 200 and 300.
        x[n] = shape.dx_m * (i - 0.5);
        x_bounds[2 * n] = shape.dx_m * (i - 1);
        x_bounds[2 * n + 1] = shape.dx_m * i;
    }
    for (int j = 1; j <= shape.ny; ++j) {
        const auto n = static_cast<std::size_t>(j - 1);
        y[n] = shape.dy_m * (j - 0.5);
        y_bounds[2 * n] = shape.dy_m * (j - 1);
        y_bounds[2 * n + 1] = shape.dy_m * j;
    }
    for (int j = 1; j <= shape.ny; ++j) {
        for (int i = 1; i <= shape.nx; ++i) {
            const std::size_t c = shape.index(i, j);
            lon[c] = grid_.ALON(i, j);
            lat[c] = grid_.ALAT(i, j);
        }
    }
    description.shape = shape;
    description.open = grid_.open;
    // The cumulative fields count from the run's start (the first time) to each output time.
    time_bounds_.assign(2 * description.times, 0.0);
    // Each time has a pair of bounds: output times 0, 3600 and 7200 s give (0, 0), (0, 3600) and
    // (0, 7200).
    for (std::size_t t = 0; t < description.times; ++t) {
        time_bounds_[2 * t] = description.times_s[0];
        time_bounds_[2 * t + 1] = description.times_s[t];
    }
    // The axis vectors end with this function, so these pointers hold only until it returns; the
    // depths and time bounds are members and last longer.
    description.x_m = x.data();
    description.x_bounds_m = x_bounds.data();
    description.y_m = y.data();
    description.y_bounds_m = y_bounds.data();
    description.lon = lon.data();
    description.lat = lat.data();
    description.depth_m = water_depth_.data();
    description.time_bounds_s = time_bounds_.data();
    open(create_fields_file(path, label, description), description.stopped_mass_decays);
}

// Takes over the file. The flag decides whether write() sums the stopped masses afresh or leaves
// them as stopped() added them.
void FieldsOutput::open(std::unique_ptr<FieldsWriter> file, bool stopped_mass_decays)
{
    file_ = std::move(file);
    stopped_mass_decays_ = stopped_mass_decays;
}

// Adds one stopped particle to the running counts. It has to be called once for each stop, with
// the particle's final fate, position and mass already set; a second call would count it twice.
void FieldsOutput::stopped(const Particles& P, std::size_t p, double t_s)
{
    switch (P.IP[p]) {
    case Fate::sea_bed: {
        const std::size_t c = committed_cell(grid_.shape, P, p);
        // The entry in the release's block: with 100 cells, origin 2 and cell index 7 give 2 * 100
        // + 7 = 207.
        const std::size_t at = static_cast<std::size_t>(P.origin[p]) * cells_ + c;
        ++sea_bed_count_by_origin_[at];
        sea_bed_mass_by_origin_[at] += P.MASS[p];
        // The first report for a cell stays, so stops must be reported in order of time for this
        // to be the earliest. The comparison is exact because the fill value was stored unchanged.
        if (first_arrival_[c] == kCloudFill) first_arrival_[c] = t_s;
        mass_on_sea_bed_ += P.MASS[p];
        break;
    }
    case Fate::open_boundary: {
        // The side it left through and the cell along it; the candidate
        // may lie beyond the grid's edge.
        const Exit exit = exit_of(grid_.shape, grid_.open, P.XO[p], P.YO[p]);
        ++left_count_[static_cast<int>(exit.side)][static_cast<std::size_t>(exit.cell - 1)];
        // This sum is never reset, so mass that has left stays at its value when it crossed.
        mass_gone_ += P.MASS[p];
        break;
    }
    case Fate::stranded: {
        const std::size_t c = committed_cell(grid_.shape, P, p);
        // Stranded particles are kept by cell only, not by release.
        ++stranded_count_[c];
        stranded_mass_[c] += P.MASS[p];
        mass_stranded_ += P.MASS[p];
        break;
    }
    case Fate::drifting:
    case Fate::scheduled:
        throw Failure(FailureKind::internal, "particle " + std::to_string(p) + " reported stopped while " +
                                                 fate_info(P.IP[p]).flag_meaning);
    }
}

// Works out the fields and the mass balance for one output time from the particles as they are now
// and the stops reported so far. A stop not yet reported through stopped() is missing from the
// counts written.
void FieldsOutput::write(std::size_t time_index, const Particles& P)
{
    // Drifting particles change cells between output times, so they are counted from zero; the sea
    // bed's counts only grow and are left alone.
    std::fill(drifting_count_by_origin_.begin(), drifting_count_by_origin_.end(), 0);
    std::fill(drifting_mass_by_origin_.begin(), drifting_mass_by_origin_.end(), 0.0);
    // The balance's terms each on its own: the drifting mass, what every
    // released particle has lost to decay (a stopped one up to its stop,
    // whose mass it keeps, or up to now where it goes on decaying) and the
    // mass not released yet from the particles now, the sea bed's and the
    // open boundary's from the stops as they came.
    // Their sum is the mass of every release only if every stop was counted
    // once, at its mass.
    double drifting = 0.0;
    // Three particles of mass 2, one scheduled, one drifting at 1.5 and one on the sea bed at 1.2,
    // give 2 not released, 1.5 drifting, 1.2 on the bed and 0.5 + 0.8 = 1.3 decayed, in all 6 = 3
    // * 2. Had the stop gone unreported, with stopped mass not decaying, the sum would be 4.8.
    double decayed = 0.0;
    double not_released = 0.0;
    // Mass that goes on decaying where it stopped, the sea bed's and the
    // stranded, is summed afresh, each particle at its mass now, in particle
    // order; otherwise it stays as the stops added it.
    if (stopped_mass_decays_) {
        // Only masses are reset. The counts come from stopped() alone and would be lost if cleared
        // here.
        std::fill(sea_bed_mass_by_origin_.begin(), sea_bed_mass_by_origin_.end(), 0.0);
        std::fill(stranded_mass_.begin(), stranded_mass_.end(), 0.0);
        mass_on_sea_bed_ = 0.0;
        mass_stranded_ = 0.0;
    }
    for (int q = 1; q <= P.count; ++q) {
        const auto p = static_cast<std::size_t>(q);
        const auto origin = static_cast<std::size_t>(P.origin[p]);
        const double mass0 = P.substances[origin].mass0;
        switch (P.IP[p]) {
        case Fate::scheduled:
            not_released += mass0;
            break;
        case Fate::drifting: {
            decayed += mass0 - P.MASS[p];
            const std::size_t at = origin * cells_ + committed_cell(grid_.shape, P, p);
            ++drifting_count_by_origin_[at];
            drifting_mass_by_origin_[at] += P.MASS[p];
            drifting += P.MASS[p];
            break;
        }
        case Fate::sea_bed:
            decayed += mass0 - P.MASS[p];
            // Without decay after the stop, stopped() has already added this mass; adding it again
            // would count it twice.
            if (stopped_mass_decays_) {
                sea_bed_mass_by_origin_[origin * cells_ + committed_cell(grid_.shape, P, p)] += P.MASS[p];
                mass_on_sea_bed_ += P.MASS[p];
            }
            break;
        case Fate::stranded:
            decayed += mass0 - P.MASS[p];
            if (stopped_mass_decays_) {
                stranded_mass_[committed_cell(grid_.shape, P, p)] += P.MASS[p];
                mass_stranded_ += P.MASS[p];
            }
            break;
        case Fate::open_boundary:
            // The mass that left was summed at the crossing, while the loss is taken from P.MASS
            // now, so the balance needs this particle's mass to stay as it was at its stop.
            decayed += mass0 - P.MASS[p];
            break;
        }
    }
    // The totals: with one release the counts themselves, else their sums
    // over the releases in order.
    const std::int32_t* drifting_count = drifting_count_by_origin_.data();
    const double* drifting_mass = drifting_mass_by_origin_.data();
    const std::int32_t* sea_bed_count = sea_bed_count_by_origin_.data();
    const double* sea_bed_mass = sea_bed_mass_by_origin_.data();
    if (releases_ > 1) {
        for (std::size_t c = 0; c < cells_; ++c) {
            std::int32_t drifting_n = drifting_count_by_origin_[c], sea_bed_n = sea_bed_count_by_origin_[c];
            double drifting_m = drifting_mass_by_origin_[c], sea_bed_m = sea_bed_mass_by_origin_[c];
            // The same cell in each further release's block: with 100 cells and three releases,
            // cell index 7 adds entries 107 and 207 to entry 7.
            for (std::size_t r = 1; r < releases_; ++r) {
                drifting_n += drifting_count_by_origin_[r * cells_ + c];
                sea_bed_n += sea_bed_count_by_origin_[r * cells_ + c];
                drifting_m += drifting_mass_by_origin_[r * cells_ + c];
                sea_bed_m += sea_bed_mass_by_origin_[r * cells_ + c];
            }
            drifting_count_[c] = drifting_n;
            sea_bed_count_[c] = sea_bed_n;
            drifting_mass_[c] = drifting_m;
            sea_bed_mass_[c] = sea_bed_m;
        }
        drifting_count = drifting_count_.data();
        drifting_mass = drifting_mass_.data();
        sea_bed_count = sea_bed_count_.data();
        sea_bed_mass = sea_bed_mass_.data();
    }
    for (std::size_t c = 0; c < concentration_.size(); ++c) {
        // Mass over the water's volume in the cell: 10 units in a 100 m by 100 m cell 5 m deep
        // give 10 / 50000 = 0.0002 per cubic metre. A cell without a water depth gets the fill
        // value, though its drifting mass is still written.
        concentration_[c] = water_depth_[c] != kCloudFill
                                ? drifting_mass[c] / ((grid_.shape.dx_m * grid_.shape.dy_m) * water_depth_[c])
                                : kCloudFill;
    }
    // These values are matched to the record's members by position, so their order must follow its
    // declaration. The pointers lead into this object's arrays, which the next stopped() or
    // write() changes.
    FieldsRecord record{drifting_count, drifting_mass, concentration_.data(), sea_bed_count, sea_bed_mass,
                        left_count_[static_cast<int>(Side::south)].data(), drifting, mass_on_sea_bed_, mass_gone_, decayed};
    record.drifting_count_by_origin = drifting_count_by_origin_.data();
    record.drifting_mass_by_origin = drifting_mass_by_origin_.data();
    record.sea_bed_count_by_origin = sea_bed_count_by_origin_.data();
    record.sea_bed_mass_by_origin = sea_bed_mass_by_origin_.data();
    record.mass_not_released = not_released;
    record.left_count_north = left_count_[static_cast<int>(Side::north)].data();
    record.left_count_west = left_count_[static_cast<int>(Side::west)].data();
    record.left_count_east = left_count_[static_cast<int>(Side::east)].data();
    record.stranded_count = stranded_count_.data();
    record.stranded_mass = stranded_mass_.data();
    record.mass_stranded = mass_stranded_;
    file_->write(time_index, record);
}

// The arrival times go out only now because a later stop could still fill a cell; cells never
// reached keep the fill value.
void FieldsOutput::close() { file_->close(first_arrival_.data()); }

}  // namespace coastdrift
