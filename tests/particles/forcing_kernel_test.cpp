// The particle step on grids of other sizes than the text files' gulf, open
// on other sides, under a sea that changes in time, in the classic model and
// the sound one: every path and thread count against the scalar step on one
// thread, bit for bit, step by step, driven as the time loop drives a run.
#include "particles/step_team.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/constants.hpp"
#include "environment/diffusivity.hpp"
#include "environment/forcing.hpp"
#include "environment/sampling.hpp"
#include "particles/particle_step.hpp"
#include "particles/population.hpp"
#include "support/particle_state.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::bits;
using testing::same_state;

constexpr double kFrameSpacing_s = 3600.0;
constexpr double kDt_s = static_cast<double>(kTimeStep_s);

// The current of each frame, one value a cell in the grid's order.
struct FrameData {
    std::vector<double> times;
    std::vector<std::vector<double>> u, v;
};

class SeaFrames : public FrameSource {
public:
    explicit SeaFrames(std::shared_ptr<const FrameData> data) : data_(std::move(data)) {}
    const std::vector<double>& times_s() const override { return data_->times; }
    void read(std::size_t k, std::vector<double>& u, std::vector<double>& v) override
    {
        u = data_->u[k];
        v = data_->v[k];
    }

private:
    std::shared_ptr<const FrameData> data_;
};

struct SeaCase {
    const char* name;
    GridShape shape;
    OpenSides open;
    int frames;  // 3600 s apart from the start; 0 for a steady sea
    int particles;
};

// The middle of the grid, where a patch of flats holds no sea: a particle in
// its middle cell samples no sea cell.
struct Patch {
    int i0, i1, j0, j1, ic, jc;
};
Patch flats_patch(const GridShape& g)
{
    const int ic = (g.nx + 1) / 2;
    const int jc = (g.ny + 1) / 2;
    return {std::max(1, ic - 2), std::min(g.nx, ic + 2), std::max(1, jc - 2), std::min(g.ny, jc + 2), ic, jc};
}

bool on_open_edge(const SeaCase& c, int i, int j)
{
    return (c.open.south && j == 1) || (c.open.north && j == c.shape.ny) || (c.open.west && i == 1) ||
           (c.open.east && i == c.shape.nx);
}

// Depth and mask: mostly sea 15..115 m deep, land and flats here and there
// (never along an open side, so that particles reach it), the patch of flats.
Grid random_sea(const SeaCase& c, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Grid grid(c.shape);
    grid.open = c.open;
    const Patch patch = flats_patch(c.shape);
    for (int j = 1; j <= c.shape.ny; ++j) {
        for (int i = 1; i <= c.shape.nx; ++i) {
            double depth = uniform(random) < 0.15 ? uniform(random) * 2.0 : 15.0 + uniform(random) * 100.0;
            if (on_open_edge(c, i, j) && depth <= 2.0) depth = 20.0;
            if (i >= patch.i0 && i <= patch.i1 && j >= patch.j0 && j <= patch.j1) depth = 1.5;
            grid.H(i, j) = depth;
            grid.FSM(i, j) = depth > 2.0 ? 1.0 : 0.0;
        }
    }
    return grid;
}

// Frames of a current that turns from frame to frame, with some randomness in
// every cell; none on land.
std::shared_ptr<FrameData> random_frames(const Grid& grid, int count, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> uniform(-0.05, 0.05);
    const double mean[5][2] = {{0.25, 0.05}, {-0.05, 0.25}, {-0.25, -0.05}, {0.05, -0.25}, {0.15, 0.15}};
    auto data = std::make_shared<FrameData>();
    for (int k = 0; k < count; ++k) {
        data->times.push_back(kFrameSpacing_s * k);
        data->u.emplace_back(grid.shape.cells(), 0.0);
        data->v.emplace_back(grid.shape.cells(), 0.0);
        for (std::size_t cell = 0; cell < grid.shape.cells(); ++cell) {
            if (grid.FSM.values[cell] == 0.0) continue;
            data->u.back()[cell] = mean[k % 5][0] + uniform(random);
            data->v.back()[cell] = mean[k % 5][1] + uniform(random);
        }
    }
    return data;
}

// Particles everywhere the step has a case to tell apart: on cell centres
// (where the sampling snaps) and exactly the snap distance off them, close
// inside every open side, in the corners, in the patch without sea,
// anywhere; a quarter released later, one every other step, of a decaying
// substance.
Particles place_particles(const SeaCase& c, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const GridShape& g = c.shape;
    std::vector<int> sides;  // 0 south, 1 north, 2 west, 3 east
    if (c.open.south) sides.push_back(0);
    if (c.open.north) sides.push_back(1);
    if (c.open.west) sides.push_back(2);
    if (c.open.east) sides.push_back(3);
    const Patch patch = flats_patch(g);
    Particles particles;
    size_particles(particles, c.particles);
    particles.substances = {Substance{1.0, 0.001, 0.0}, Substance{2.0, 0.0008, 1.0e-5}};
    const int drifting = c.particles * 3 / 4;
    for (int p = 1; p <= c.particles; ++p) {
        const int i = 1 + static_cast<int>(uniform(random) * g.nx);
        const int j = 1 + static_cast<int>(uniform(random) * g.ny);
        double x = (i - 1 + uniform(random)) * g.dx_m;
        double y = (j - 1 + uniform(random)) * g.dy_m;
        switch (p % 8) {
        case 0:
            x = cell_centre(g.dx_m, i);
            y = cell_centre(g.dy_m, j);
            break;
        case 1:
            x = cell_centre(g.dx_m, i) + kSnapDistance_m;
            y = cell_centre(g.dy_m, j);
            break;
        case 2:
        case 3: {
            // Up to a cell and a half inside an open side's line.
            if (sides.empty()) break;
            const double in = 0.51 + uniform(random) * 1.5;
            switch (sides[static_cast<std::size_t>(p / 8) % sides.size()]) {
            case 0: y = g.dy_m * in; break;
            case 1: y = g.dy_m * (g.ny - in); break;
            case 2: x = g.dx_m * in; break;
            case 3: x = g.dx_m * (g.nx - in); break;
            }
            break;
        }
        case 4: {
            const int corner = (p / 8) % 4;
            x = (corner % 2 == 0 ? uniform(random) : g.nx - 1 + uniform(random)) * g.dx_m;
            y = (corner / 2 == 0 ? uniform(random) : g.ny - 1 + uniform(random)) * g.dy_m;
            break;
        }
        case 5:
            x = (patch.ic - 1 + 0.1 + 0.8 * uniform(random)) * g.dx_m;
            y = (patch.jc - 1 + 0.1 + 0.8 * uniform(random)) * g.dy_m;
            break;
        default: break;
        }
        const bool later = p > drifting;
        place_particle(particles, p, x, y, uniform(random) * 30.0, later ? 1 : 0, later ? 2 + 2 * (p - drifting - 1) : 1);
    }
    select_sample_particles(particles);
    return particles;
}

struct Sea {
    Grid base;  // for a steady sea, its current and diffusivity too
    std::shared_ptr<const FrameData> frames;
    int steps = 0;
};

Sea random_sea_case(const SeaCase& c, std::mt19937_64& random)
{
    Sea sea{random_sea(c, random), nullptr, 0};
    const std::shared_ptr<FrameData> frames = random_frames(sea.base, c.frames == 0 ? 1 : c.frames, random);
    if (c.frames == 0) {
        sea.base.U.values = frames->u[0];
        sea.base.V.values = frames->v[0];
        compute_diffusivity(sea.base);
        sea.steps = 720;
    } else {
        sea.frames = frames;
        // To the last frame: the steps sample every interval and cross
        // every frame between.
        sea.steps = static_cast<int>((c.frames - 1) * kFrameSpacing_s / kDt_s);
    }
    return sea;
}

std::unique_ptr<Forcing> forcing_of(const Sea& sea)
{
    if (!sea.frames) return std::make_unique<Forcing>(sea.base);
    return std::make_unique<Forcing>(sea.base, std::make_unique<SeaFrames>(sea.frames));
}

// The model a run takes: the walk, its draws, the current's scheme and
// interpolation, the coast.
struct Model {
    const char* name;
    Walk walk;
    RandomKind random;
    Advection advection;
    Interpolation interpolation;
    Coast coast;
};

const Model kClassic{"classic", Walk::classic, RandomKind::classic, Advection::euler, Interpolation::neighbourhood, Coast::hold};
// The well-mixed walk on Philox's draws, the Runge-Kutta current interpolated bilinearly.
const Model kSound{"sound", Walk::well_mixed, RandomKind::philox, Advection::rk4, Interpolation::bilinear, Coast::hold};
const Model kSoundStranding{"sound, stranding", Walk::well_mixed, RandomKind::philox, Advection::rk4, Interpolation::bilinear,
                            Coast::strand};

// One run as the time loop takes it: the clock advanced first, the sea
// sampled at the step's start.
struct TimeLoopRun {
    Particles particles;
    std::unique_ptr<Forcing> forcing;
    RandomSource random{20261221};
    StepTeam team;
    Model model;
    double t_s = 0.0;
    std::set<double> intervals;  // the earlier frame's time of every environment stepped through

    TimeLoopRun(const Sea& sea, const Particles& start, const Model& m, StepPath path, int threads)
        : particles(start), forcing(forcing_of(sea)),
          team(particles, forcing->first(), path, threads), model(m)
    {
    }
    StepClock step(int n)
    {
        const double sampled_s = t_s;
        t_s = t_s + kDt_s;
        StepClock clock = step_clock(n, t_s, kDt_s);
        clock.start_s = sampled_s;
        clock.walk = model.walk;
        clock.random = {model.random, 20261224};
        clock.advection = model.advection;
        clock.interpolation = model.interpolation;
        clock.coast = model.coast;
        const Environment& env = forcing->environment_at(sampled_s, clock.weight);
        clock.wind = forcing->wind_at(sampled_s, clock.wind_weight);
        intervals.insert(env.t0_s);
        team.step(clock, random, env);
        return clock;
    }
};

::testing::AssertionResult same_events(const std::vector<LaneEvent>& a, const std::vector<LaneEvent>& b)
{
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " vs " << b.size() << " sample records";
    for (std::size_t e = 0; e < a.size(); ++e) {
        const LaneEvent& x = a[e];
        const LaneEvent& y = b[e];
        if (x.slot != y.slot || x.number != y.number || x.status != y.status || bits(x.time_d) != bits(y.time_d) ||
            bits(x.x_m) != bits(y.x_m) || bits(x.y_m) != bits(y.y_m) || bits(x.z_m) != bits(y.z_m) ||
            bits(x.mass) != bits(y.mass)) {
            return ::testing::AssertionFailure() << "sample record " << e << " (slot " << x.slot << ", particle " << x.number
                                                 << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Steps the path's run and the scalar step's on one thread side by side,
// comparing all that a step leaves after every step.
::testing::AssertionResult same_as_scalar(const Sea& sea, const Particles& start, const Model& model, StepPath path, int threads)
{
    TimeLoopRun want(sea, start, model, StepPath::scalar, 1);
    TimeLoopRun got(sea, start, model, path, threads);
    for (int n = 1; n <= sea.steps; ++n) {
        const StepClock want_clock = want.step(n);
        const StepClock got_clock = got.step(n);
        const auto failure = [&] { return ::testing::AssertionFailure() << "step " << n << ": "; };
        if (bits(want_clock.weight) != bits(got_clock.weight)) return failure() << "weight";
        if (want.team.stepped() != got.team.stepped()) return failure() << "particles stepped";
        if (want.team.released() != got.team.released()) return failure() << "particles released";
        if (want.random.state != got.random.state) return failure() << "random state";
        if (want.team.stopped() != got.team.stopped()) return failure() << "particles stopped";
        if (const auto r = same_events(want.team.samples(), got.team.samples()); !r) return failure() << r.message();
        got.team.sync();
        if (const auto r = same_state(want.particles, got.particles); !r) {
            return failure() << r.message();
        }
    }
    return ::testing::AssertionSuccess();
}

const OpenSides kAllSides{true, true, true, true};
const OpenSides kEastAndNorth{false, true, false, true};

TEST(ForcingKernel, EveryPathAndThreadCountGivesTheScalarStateOnGridsOfAnySize)
{
    testing::FloatingPointTraps traps;
    const SeaCase cases[] = {
        {"70 x 41, open east and north, 5 frames", {70, 41, 500.0, 731.0}, kEastAndNorth, 5, 301},
        {"70 x 41, open on every side, 4 frames", {70, 41, 500.0, 731.0}, kAllSides, 4, 203},
        {"5 x 67, open on every side, 5 frames", {5, 67, 1777.0, 437.0}, kAllSides, 5, 257},
        {"70 x 41, open east and north, steady", {70, 41, 500.0, 731.0}, kEastAndNorth, 0, 301},
        {"5 x 67, open south and west, steady", {5, 67, 1777.0, 437.0}, {true, false, true, false}, 0, 157},
    };
    std::mt19937_64 random(20261221);
    for (const SeaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Sea sea = random_sea_case(c, random);
        const Particles start = place_particles(c, random);
        for (const Model& model : {kClassic, kSound, kSoundStranding}) {
            SCOPED_TRACE(model.name);
            // The case shows what it is meant to: steps through every interval,
            // particles leaving by every open side, on the sea bed, still drifting
            // (and stranded, where the model strands).
            {
                TimeLoopRun run(sea, start, model, StepPath::scalar, 1);
                for (int n = 1; n <= sea.steps; ++n) run.step(n);
                EXPECT_EQ(run.intervals.size(), static_cast<std::size_t>(c.frames == 0 ? 1 : c.frames - 1));
                const ExitLines lines = exit_lines(c.shape, c.open);
                int south = 0, north = 0, west = 0, east = 0, bed = 0, drifting = 0, stranded = 0;
                for (int p = 1; p <= start.count; ++p) {
                    const auto n = static_cast<std::size_t>(p);
                    const Particles& P = run.particles;
                    bed += P.IP[n] == Fate::sea_bed;
                    drifting += P.IP[n] == Fate::drifting;
                    stranded += P.IP[n] == Fate::stranded;
                    if (P.IP[n] != Fate::open_boundary) continue;
                    south += P.YO[n] <= lines.south_m;
                    north += P.YO[n] >= lines.north_m;
                    west += P.XO[n] <= lines.west_m;
                    east += P.XO[n] >= lines.east_m;
                }
                EXPECT_EQ(south > 0, c.open.south) << south;
                EXPECT_EQ(north > 0, c.open.north) << north;
                EXPECT_EQ(west > 0, c.open.west) << west;
                EXPECT_EQ(east > 0, c.open.east) << east;
                EXPECT_GT(bed, 0);
                EXPECT_GT(drifting, 10);
                EXPECT_EQ(stranded > 0, model.coast == Coast::strand) << stranded;
            }

            for (const StepPath path : {StepPath::scalar, StepPath::avx2, StepPath::avx512}) {
                if (!step_path_supported(path)) continue;
                for (int threads = 1; threads <= 5; ++threads) {
                    if (path == StepPath::scalar && threads == 1) continue;
                    EXPECT_TRUE(same_as_scalar(sea, start, model, path, threads)) << step_path_name(path) << ", " << threads << " threads";
                }
            }
        }
    }
}

}  // namespace
}  // namespace coastdrift
