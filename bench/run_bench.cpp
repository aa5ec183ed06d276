// Speed of the model on the sample gulf.
//   build/coastdrift_bench
// TimeLoop/500/T: the time loop of 500 particles for the full 5 days on T
// threads; TimeLoop/100000/T and TimeLoop/1000000/T: 100,000 and a million
// particles for 200 steps; SeaInTime/1
// against SeaInTime/0: a current in time against a steady one; Model/1/S
// against Model/0/S: the sound model against the classic one; WholeRun: the
// program's whole run of 500 particles (input, dialogue, loop, files). The
// thread counts go up to the processors this program may use. Set
// COASTDRIFT_STEP_PATH=scalar (or avx2) to time a slower path.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "common/constants.hpp"
#include "environment/forcing.hpp"
#include "environment/grid_input.hpp"
#include "output/output_set.hpp"
#include "particles/step_team.hpp"
#include "run/driver.hpp"
#include "run/program.hpp"

namespace {

using namespace coastdrift;

const std::filesystem::path kData = std::filesystem::path(COASTDRIFT_SOURCE_DIR) / "data";

std::filesystem::path scratch_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "coastdrift-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// The time loop of a run that prepare() has made ready (grid read, particles
// released, environment built), with the sample particles' files open;
// only the loop is timed. Counts the particle steps.
template <class Prepare>
long long timed_loop(benchmark::State& state, const std::filesystem::path& dir, int steps, Prepare prepare)
{
    state.PauseTiming();
    auto run = std::make_unique<RunState>();
    read_grid_files(run->grid, kData);
    prepare(*run);
    select_sample_particles(run->particles);
    OutputSet outputs;
    for (int k = 1; k <= kSampleCount; ++k) {
        open_trajectory_file(run->trajectories, outputs, dir, k, run->particles.POUT[static_cast<std::size_t>(k)]);
    }
    std::ostringstream console;
    state.ResumeTiming();
    const long long particle_steps = run_time_loop(*run, console, steps);
    state.PauseTiming();
    close_trajectory_files(run->trajectories);
    outputs.commit();
    run.reset();
    state.ResumeTiming();
    return particle_steps;
}

// Light particles released at the Axios Delta, which stay adrift.
constexpr Substance kLight{1.0, 5.192677867855062e-06, 0.0};

// The time loop alone; reports particle steps per second.
void TimeLoop(benchmark::State& state)
{
    const int particles = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int steps = particles <= 500 ? step_count() : 200;
    const std::filesystem::path dir = scratch_dir();
    long long particle_steps = 0;
    for (auto _ : state) {
        particle_steps += timed_loop(state, dir, steps, [&](RunState& run) {
            run.threads = threads;
            release_particles(run.particles, 13, 34, particles, kLight);
            prepare_environment(run);
        });
    }
    state.counters["particle_steps_per_s"] = benchmark::Counter(static_cast<double>(particle_steps), benchmark::Counter::kIsRate);
    state.SetLabel(step_path_name(default_step_path()));
    std::filesystem::remove_all(dir);
}

void thread_counts(benchmark::internal::Benchmark* b)
{
    const int most = default_thread_count(1 << 30);  // every processor this program may use
    for (const int particles : {500, 100000, 1000000}) {
        for (int t = 1; t <= most && t <= 16; t = t < 4 ? t + 1 : t * 2) b->Args({particles, t});
    }
}
BENCHMARK(TimeLoop)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same loop of 100,000 particles for 200 steps on a current that changes
// in time (SeaInTime/1: frames 600 s apart, the gulf's current scaled by a
// tide, so the loop crosses six frames and builds each interval ahead) and
// on the steady current of its first frame (SeaInTime/0).
class TidalGulf : public FrameSource {
public:
    explicit TidalGulf(const Grid& grid) : u_(grid.U.values), v_(grid.V.values)
    {
        for (int k = 0; k <= 12; ++k) times_.push_back(600.0 * k);
    }
    const std::vector<double>& times_s() const override { return times_; }
    void read(std::size_t k, std::vector<double>& u, std::vector<double>& v) override
    {
        const double tide = 1.0 + 0.5 * std::sin(0.7 * static_cast<double>(k));
        for (std::size_t c = 0; c < u_.size(); ++c) {
            u[c] = tide * u_[c];
            v[c] = tide * v_[c];
        }
    }

private:
    std::vector<double> u_, v_, times_;
};

void SeaInTime(benchmark::State& state)
{
    const bool varying = state.range(0) != 0;
    const std::filesystem::path dir = scratch_dir();
    long long particle_steps = 0;
    for (auto _ : state) {
        particle_steps += timed_loop(state, dir, 200, [&](RunState& run) {
            release_particles(run.particles, 13, 34, 100000, kLight);
            if (varying) {
                prepare_environment(run, std::make_unique<TidalGulf>(run.grid));
            } else {
                TidalGulf frames(run.grid);
                frames.read(0, run.grid.U.values, run.grid.V.values);
                prepare_environment(run);
            }
        });
    }
    state.counters["particle_steps_per_s"] = benchmark::Counter(static_cast<double>(particle_steps), benchmark::Counter::kIsRate);
    state.SetLabel(step_path_name(default_step_path()));
    std::filesystem::remove_all(dir);
}
BENCHMARK(SeaInTime)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sound model (--walk well-mixed --random philox --advection rk4
// --interpolation bilinear) against the classic one on the same run: the
// loop of 100,000 particles for 200 steps on one thread. Model/M/S: M 0 the
// classic model, 1 the sound one; S 0 the steady gulf, 1 its tidal current
// in time. The ratio of the two models' particle steps per second is the
// figure to watch; each path's kernel (COASTDRIFT_STEP_PATH) has its own.
void Model(benchmark::State& state)
{
    const bool sound = state.range(0) != 0;
    const bool varying = state.range(1) != 0;
    const std::filesystem::path dir = scratch_dir();
    long long particle_steps = 0;
    for (auto _ : state) {
        particle_steps += timed_loop(state, dir, 200, [&](RunState& run) {
            run.threads = 1;
            if (sound) {
                run.walk = Walk::well_mixed;
                run.choice = {RandomKind::philox, 20261220};
                run.advection = Advection::rk4;
                run.interpolation = Interpolation::bilinear;
            }
            release_particles(run.particles, 13, 34, 100000, kLight);
            if (varying) {
                prepare_environment(run, std::make_unique<TidalGulf>(run.grid));
            } else {
                prepare_environment(run);
            }
        });
    }
    state.counters["particle_steps_per_s"] = benchmark::Counter(static_cast<double>(particle_steps), benchmark::Counter::kIsRate);
    state.SetLabel(step_path_name(default_step_path()));
    std::filesystem::remove_all(dir);
}
BENCHMARK(Model)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole run as the program does it: input files, dialogue, time loop, files.
void WholeRun500Particles5Days(benchmark::State& state)
{
    const std::filesystem::path dir = scratch_dir();
    for (const char* name : {kDepthFileName, kCurrentFileName}) std::filesystem::copy_file(kData / name, dir / name);
    for (auto _ : state) {
        std::istringstream answers("2\n500\n0.0001\ny\n\n");
        std::ostringstream console;
        std::ostringstream errors;
        if (run_model(answers, console, errors, dir) != 0) state.SkipWithError(errors.str().c_str());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(WholeRun500Particles5Days)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
