#include "run/program.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <vector>

#include "common/failure.hpp"
#include "environment/coordinates.hpp"
#include "environment/grid_input.hpp"
#include "output/cloud_netcdf.hpp"
#include "output/fields_netcdf.hpp"
#include "output/netcdf_writers.hpp"
#include "output/summary.hpp"
#include "run/console.hpp"
#include "run/driver.hpp"
#include "run/exit_status.hpp"
#include "run/time_loop.hpp"

namespace coastdrift {
namespace {

std::string number_text(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

std::string settings_line(const Scenario& s, int threads)
{
    const RunParameters& p = s.parameters;
    std::string line = std::string("coastdrift: ") + kSourceSites[p.site - 1].name + ", " + std::to_string(p.NP) +
                       " particles of " + number_text(s.diameter_m) + " m (settling " + number_text(p.ws_m_s) + " m/s), ";
    line += s.conservative ? std::string("conservative")
                           : "half-life " + number_text(s.half_life_d) + " days, mass " + number_text(p.mass0);
    line += ", " + number_text(s.days) + " days in " + std::to_string(s.steps) + " steps of " + number_text(s.dt_s) + " s, " +
            (s.well_mixed ? "well-mixed walk, " : "") + std::to_string(threads) +
            (threads == 1 ? " thread" : " threads") + ", in " + s.dir.string();
    return line;
}

// The cell of particle p's committed position.
std::size_t committed_cell(const Particles& P, std::size_t p)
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

FateCount fate_of(const Particles& P, const std::vector<double>& stop_time, std::int32_t status, double days_per_s)
{
    FateCount f;
    std::vector<double> times;
    for (int p = 1; p <= P.count; ++p) {
        if (P.IP[static_cast<std::size_t>(p)] != status) continue;
        ++f.particles;
        f.mass += P.MASS[static_cast<std::size_t>(p)];
        if (status != kActive) times.push_back(stop_time[static_cast<std::size_t>(p - 1)] * days_per_s);
    }
    f.share = P.count > 0 ? static_cast<double>(f.particles) / P.count : 0.0;
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        f.first_d = times.front();
        const std::size_t n = times.size();
        f.median_d = n % 2 == 1 ? times[n / 2] : 0.5 * (times[n / 2 - 1] + times[n / 2]);
    }
    return f;
}

CloudSummary summarise(const RunState& run, const Scenario& s, const std::vector<double>& stop_time)
{
    const Particles& P = run.particles;
    CloudSummary summary;
    summary.days = s.days;
    summary.particles = P.count;
    summary.initial_mass = P.count * run.parameters.mass0;
    summary.drifting = fate_of(P, stop_time, kActive, 1.0 / kSecondsPerDay);
    summary.sea_bed = fate_of(P, stop_time, kReachedSeaBed, 1.0 / kSecondsPerDay);
    summary.open_boundary = fate_of(P, stop_time, kLeftOpenBoundary, 1.0 / kSecondsPerDay);
    if (summary.drifting.particles > 0) {
        double sx = 0.0, sy = 0.0;
        for (int p = 1; p <= P.count; ++p) {
            if (P.IP[static_cast<std::size_t>(p)] != kActive) continue;
            sx += P.XO[static_cast<std::size_t>(p)];
            sy += P.YO[static_cast<std::size_t>(p)];
        }
        const double n = static_cast<double>(summary.drifting.particles);
        summary.centre_x_m = sx / n;
        summary.centre_y_m = sy / n;
        double vx = 0.0, vy = 0.0;
        for (int p = 1; p <= P.count; ++p) {
            if (P.IP[static_cast<std::size_t>(p)] != kActive) continue;
            vx += (P.XO[static_cast<std::size_t>(p)] - summary.centre_x_m) * (P.XO[static_cast<std::size_t>(p)] - summary.centre_x_m);
            vy += (P.YO[static_cast<std::size_t>(p)] - summary.centre_y_m) * (P.YO[static_cast<std::size_t>(p)] - summary.centre_y_m);
        }
        summary.spread_x_m = std::sqrt(vx / n);
        summary.spread_y_m = std::sqrt(vy / n);
        const LonLat centre = lon_lat_at(run.grid, summary.centre_x_m, summary.centre_y_m);
        summary.centre_lon = centre.lon;
        summary.centre_lat = centre.lat;
    }
    return summary;
}

std::string read_whole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CloudFileDescription cloud_description(const Scenario& s, std::size_t times)
{
    const RunParameters& p = s.parameters;
    CloudFileDescription d;
    d.title = std::string("coastdrift: ") + std::to_string(p.NP) + " particles released at " + kSourceSites[p.site - 1].name;
    d.source = version_text();
    d.history = s.command_line;
    std::string start = s.start;
    start[10] = ' ';
    d.time_units = "seconds since " + start;
    if (!s.start_given) d.time_comment = "nominal release time: the run was given no --start";
    d.text_attributes = {{"release_site", kSourceSites[p.site - 1].name},
                         {"substance", s.conservative ? "conservative" : "decaying"},
                         {"random_walk", s.well_mixed ? "well-mixed" : "classic"},
                         {"release_time", s.start}};
    d.number_attributes = {{"release_cell_i", p.isrc},
                           {"release_cell_j", p.jsrc},
                           {"particles", p.NP},
                           {"diameter_m", s.diameter_m},
                           {"settling_velocity_m_s", p.ws_m_s},
                           {"particle_mass", p.mass0},
                           {"days", s.days},
                           {"time_step_s", s.dt_s},
                           {"output_every_s", s.output_every_s}};
    if (!s.conservative) {
        d.number_attributes.push_back({"half_life_d", s.half_life_d});
        d.number_attributes.push_back({"decay_rate_per_s", p.decay_rate_per_s});
    }
    d.trajectories = static_cast<std::size_t>(p.NP);
    d.times = times;
    return d;
}

void progress_bar(std::ostream& err, int n, int steps)
{
    const int percent = static_cast<int>(100LL * n / steps);
    if (percent == static_cast<int>(100LL * (n - 1) / steps)) return;
    const int filled = percent / 2;
    err << "\r[" << std::string(static_cast<std::size_t>(filled), '#') << std::string(static_cast<std::size_t>(50 - filled), ' ')
        << "] " << percent << "%" << (n == steps ? "\n" : "") << std::flush;
}

void run_scenario_phases(const Scenario& s, std::ostream& out, std::ostream& err, OutputSet& outputs)
{
    // The scenario this run writes; the file given to --config is never
    // overwritten: repeating a run from its own run.toml leaves it as it is.
    const std::string scenario = scenario_toml(s);
    const std::filesystem::path scenario_path = s.dir / "run.toml";
    std::error_code ignored;
    const bool repeats_its_config = s.config && std::filesystem::equivalent(*s.config, scenario_path, ignored);
    if (repeats_its_config && read_whole(scenario_path) != scenario) {
        throw Failure(FailureKind::usage, "the run's scenario differs from the --config file " + scenario_path.string() +
                                              ", which it would overwrite: give another --dir");
    }

    auto run = std::make_unique<RunState>();
    // Input: a missing file is an error here, never created.
    const GridReport report = read_grid_files(run->grid, s.dir, MissingInput::refuse);
    if (!s.quiet) {
        for (const std::string& warning : report.warnings) warn(err, warning);
    }
    run->parameters = s.parameters;
    if (!s.quiet) warn_of_land_release(*run, err);
    const RunParameters& p = run->parameters;

    release_particles(run->particles, p.isrc, p.jsrc, p.NP, p.mass0);
    prepare_environment(*run);
    run->dt_s = s.dt_s;
    run->walk = s.well_mixed ? Walk::well_mixed : Walk::classic;
    // The vector lanes take the classic walk at 20 s; anything else runs the scalar step.
    if (run->walk != Walk::classic || run->dt_s != static_cast<double>(kTimeStep_s)) run->path = StepPath::scalar;
    run->threads = thread_count(p.NP, s.threads, err);
    if (!s.quiet) write_console_message(out, settings_line(s, run->threads));

    // The outputs, all in the run's set: the scenario, the sample
    // particles' files, the netCDF of every particle, the summary.
    if (!repeats_its_config) outputs.write_file(scenario_path, "scenario file " + scenario_path.string(), scenario);
    select_sample_particles(run->particles);
    for (int k = 1; k <= kSampleCount; ++k) {
        open_trajectory_file(run->trajectories, outputs, s.dir, k, run->particles.POUT[static_cast<std::size_t>(k)]);
    }
    const auto every_steps = static_cast<int>(s.output_every_s / s.dt_s);
    const std::size_t times = static_cast<std::size_t>(s.steps / every_steps) + 1;
    std::vector<double> stop_time(static_cast<std::size_t>(p.NP), kCloudFill);
    std::vector<double> time_values(times);  // seconds since the release
    for (std::size_t t = 0; t < times; ++t) time_values[t] = static_cast<double>(t) * s.output_every_s;
    std::unique_ptr<CloudOutput> cloud;
    if (s.netcdf) {
        const std::filesystem::path final_path = s.dir / *s.netcdf;
        const std::string label = "netCDF file " + final_path.string();
        const std::filesystem::path temp = outputs.create_path(final_path, label);
        std::vector<std::int32_t> numbers(static_cast<std::size_t>(p.NP));
        for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k] = static_cast<std::int32_t>(k + 1);
        cloud = std::make_unique<CloudOutput>(
            create_cloud_file(temp, label, cloud_description(s, times), time_values.data(), numbers.data()),
            static_cast<std::size_t>(p.NP));
        cloud->write(0, run->particles, run->grid);  // the release
    }

    std::unique_ptr<FieldsOutput> fields;
    if (s.fields) {
        const std::filesystem::path final_path = s.dir / *s.fields;
        const std::string label = "fields file " + final_path.string();
        const std::filesystem::path temp = outputs.create_path(final_path, label);
        const CloudFileDescription cloud = cloud_description(s, times);
        FieldsDescription d{};
        d.title = cloud.title + ": concentration, deposition and mass balance";
        d.source = cloud.source;
        d.history = cloud.history;
        d.time_units = cloud.time_units;
        d.time_comment = cloud.time_comment;
        d.times = times;
        d.times_s = time_values.data();
        fields = std::make_unique<FieldsOutput>(run->grid, p.NP * p.mass0);
        fields->open(temp, label, d);
        fields->write(0, run->particles);  // the release
    }

    const bool bar = !s.quiet && ::isatty(2) == 1;
    step_through(
        *run, s.steps, [](int, const StepClock&) {},
        [&](int n, const StepClock& clock, StepTeam& team) {
            for (const std::int32_t stopped : team.stopped()) {
                stop_time[static_cast<std::size_t>(stopped - 1)] = clock.t_s;
                if (fields) fields->stopped(run->particles, static_cast<std::size_t>(stopped), clock.t_s);
            }
            if ((cloud || fields) && n % every_steps == 0) {
                team.sync();
                const auto index = static_cast<std::size_t>(n / every_steps);
                if (cloud) cloud->write(index, run->particles, run->grid);
                if (fields) fields->write(index, run->particles);
            }
            if (bar) progress_bar(err, n, s.steps);
        });

    if (cloud) {
        for (int q = 1; q <= p.NP; ++q) {
            const auto k = static_cast<std::size_t>(q - 1);
            const auto n = static_cast<std::size_t>(q);
            if (run->particles.IP[n] == kActive) continue;
            cloud->stop_time[k] = stop_time[k];
            cloud->stop_x[k] = run->particles.X[n];
            cloud->stop_y[k] = run->particles.Y[n];
            cloud->stop_depth[k] = run->particles.Z[n];
            cloud->stop_status[k] = static_cast<signed char>(run->particles.IP[n]);
        }
        cloud->close();
    }

    if (fields) fields->close();

    const CloudSummary summary = summarise(*run, s, stop_time);
    if (!s.quiet) {
        for (const std::string& line : summary_lines(summary)) write_console_message(out, line);
    }
    if (s.summary) {
        const std::filesystem::path path = s.dir / *s.summary;
        outputs.write_file(path, "summary file " + path.string(), summary_json(summary));
    }

    close_trajectory_files(run->trajectories);
    out.flush();
    if (!out) throw Failure(FailureKind::output, console_failure(out));
    outputs.commit();
}

}  // namespace

int run_scenario(const Scenario& scenario, std::ostream& out, std::ostream& err)
{
    return run_guarded(out, err, [&](OutputSet& outputs) { run_scenario_phases(scenario, out, err, outputs); });
}

int run_program(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err)
{
    if (argc <= 1) return run_model(in, out, err, ".");
    std::optional<Scenario> scenario;
    const int status = run_guarded(out, err, [&](OutputSet&) {
        CommandLine line = parse_command_line(argc, argv, out);
        if (line.kind == CommandLine::Kind::run) scenario = std::move(line.scenario);
    });
    if (status != kExitComplete || !scenario) return status;
    return run_scenario(*scenario, out, err);
}

}  // namespace coastdrift
