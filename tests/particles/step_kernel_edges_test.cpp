// The vector paths at the scalar step's equality edges: a candidate exactly on
// the open boundary, a depth reached exactly, a draw that rounds up to 1.0f
// and is capped. Each fixture is built by hand so that the scalar step lands
// on the edge, and every vector path must stop and record the same particles
// with the same bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/failure.hpp"
#include "environment/wind.hpp"
#include "particles/random_jump.hpp"
#include "particles/step_kernel.hpp"
#include "support/particle_state.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

// 32 m of sea everywhere, a current of exactly -0.25 m/s along y and no
// diffusivity, except a patch of columns 40 to 50, rows 30 to 40, where the
// diffusivity is 4 m^2/s. Every value is a power of two (or 0), so the
// inverse-distance weights scale it exactly: anywhere a whole block lies in
// one kind of water, the sampled values are these values to the bit, and a
// step moves a particle by exactly -5 m along y, plus (4 * w) * 20 m of walk
// in the patch.
Grid edge_grid()
{
    Grid grid = testing::open_sea_grid();
    grid.H.fill(32.0);
    grid.KH.fill(0.0);
    grid.V.fill(-0.25);
    for (int j = 30; j <= 40; ++j)
        for (int i = 40; i <= 50; ++i) grid.KH(i, j) = 4.0;
    return grid;
}

constexpr double kWs = 0x1p-10;                 // 0.01953125 m per 20 s step, exact
constexpr double kBedStart = 32.0 - 0.01953125;  // one step above the sea bed
constexpr double kExitStart = 889.5 + 5.0;       // one step north of the open boundary

struct Placed {
    double x, y, z;
    int slot;  // sample slot, 0 for none
};

// Thirteen particles: not a whole number of vectors of either width, so the
// edges fall in several lanes and in a partial vector.
const Placed kPlaced[] = {
    {3000.25, 20000.125, 0.0, 0},                              // 1: drifts
    {5500.25, kExitStart, 0.0, 1},                             // 2: candidate y exactly 889.5: leaves
    {8000.25, std::nextafter(kExitStart, 1e9), 0.0, 0},        // 3: one step north of it: stays
    {10500.25, 15000.5, kBedStart, 2},                         // 4: reaches exactly 32 m: sea bed
    {13000.25, 15000.5, std::nextafter(kBedStart, 0.0), 0},    // 5: one step short: drifts
    {60809.5, 61864.75, 0.0, 3},                               // 6: in the patch (cell 45, 35)
    {15500.25, kExitStart, kBedStart, 4},                      // 7: both at once: the exit holds
    {59451.5, 58306.75, 0.0, 0},                               // 8: in the patch (cell 44, 33)
    {18000.25, 30000.5, 0.0, 0},                               // 9: drifts
    {62167.5, 65422.75, 0.0, 5},                               // 10: in the patch (cell 46, 37)
    {100.5, kExitStart, 0.0, 0},                               // 11: column 1, candidate on the boundary
    {84095.5, 40000.5, kBedStart, 0},                          // 12: column 62, exactly on the sea bed
    {21000.25, 50000.5, 0.0, 0},                               // 13: drifts
};
constexpr int kCount = static_cast<int>(std::size(kPlaced));

Particles edge_particles()
{
    Particles P;
    release_particles(P, 20, 31, kCount, {1.0, kWs, 0.0});
    for (int p = 1; p <= kCount; ++p) {
        const Placed& c = kPlaced[p - 1];
        const auto n = static_cast<std::size_t>(p);
        P.XO[n] = c.x;
        P.YO[n] = c.y;
        P.ZO[n] = c.z;
        if (c.slot != 0) P.POUT[static_cast<std::size_t>(c.slot)] = p;
    }
    return P;
}

// The state from which the n-th draw (1-based) ends in state target: the
// multiplier's powers repeat after 2^31 - 2 draws.
std::int32_t state_drawing(std::int32_t target, std::uint64_t n) { return random_state_after(target, kRandomModulus - 1 - n); }

// Names the first difference between two results of the same step.
::testing::AssertionResult same_step(const Particles& a, const ActiveParticles& aa, const StepSamples& as,
                                     const RandomSource& ar, const Particles& b, const ActiveParticles& ba,
                                     const StepSamples& bs, const RandomSource& br)
{
    if (const ::testing::AssertionResult state = testing::same_state(a, b); !state) return state;
    if (aa.index != ba.index) return ::testing::AssertionFailure() << "the particles left active differ";
    if (aa.stopped != ba.stopped) return ::testing::AssertionFailure() << "the particles that stopped differ";
    if (ar.state != br.state) return ::testing::AssertionFailure() << "random state " << ar.state << " vs " << br.state;
    if (const ::testing::AssertionResult samples = testing::same_samples(as, bs); !samples) return samples;
    return ::testing::AssertionSuccess();
}

// One step of the edge particles from stream on path, all it leaves.
struct OneStep {
    Particles particles;
    ActiveParticles active;
    RandomSource random;
    StepSamples samples;
};

OneStep one_step(const Environment& env, const StepClock& clock, const RandomSource& stream, StepPath path)
{
    OneStep step{edge_particles(), {}, stream, {}};
    collect_active(step.particles, env.shape, step.active);
    step_active(step.particles, step.active, env, clock, step.random, path, step.samples);
    sync_particles(step.particles, step.active, path);
    if (path != StepPath::scalar) {
        EXPECT_TRUE(testing::same_cells(step.particles, step.active)) << step_path_name(path);
    }
    return step;
}

::testing::AssertionResult same_step(const OneStep& a, const OneStep& b)
{
    return same_step(a.particles, a.active, a.samples, a.random, b.particles, b.active, b.samples, b.random);
}

std::vector<StepPath> vector_paths()
{
    std::vector<StepPath> paths;
    for (const StepPath path : {StepPath::avx2, StepPath::avx512}) {
        if (step_path_supported(path)) paths.push_back(path);
    }
    return paths;
}

struct DrawCase {
    const char* name;
    int particle;         // whose draw is capped
    bool y_draw;          // its second draw, else its first
    std::int32_t state;   // the state that draw ends in
};

// The walk factor of a capped draw: (r + r) - 1 with r = 1 - 2^-23, exact in
// single precision.
constexpr double kCappedFactor = 1.0 - 0x1p-22;

TEST(StepKernelEdges, EveryVectorPathStopsAndRecordsAsTheScalarStepAtItsEqualities)
{
    const std::vector<StepPath> paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "this processor has no vector path";
    testing::FloatingPointTraps traps;
    auto env = std::make_unique<Environment>();
    build_environment(edge_grid(), *env);

    // State * 2^-31 rounded to single precision: 2^31 - 64 lies half way
    // between 1 - 2^-24 and 1 and rounds to even, 1.0f; 2^31 - 2 gives 1.0f;
    // 2^31 - 128 gives 1 - 2^-24, which is above the cap too. Each is capped
    // at 1 - 2^-23.
    const DrawCase cases[] = {
        {"x draw of particle 6 (lane 1 of the second AVX2 vector) at 2^31 - 64", 6, false, 2147483584},
        {"y draw of particle 10 (the second AVX-512 vector) at 2^31 - 2", 10, true, 2147483646},
        {"x draw of particle 8 at 2^31 - 128", 8, false, 2147483520},
    };
    for (const DrawCase& c : cases) {
        ASSERT_EQ(uniform_from_state(c.state), kLargestUniform) << c.name;
        const std::uint64_t draw = 2 * static_cast<std::uint64_t>(c.particle - 1) + (c.y_draw ? 2 : 1);
        const RandomSource start{state_drawing(c.state, draw)};
        ASSERT_EQ(random_state_after(start.state, draw), c.state) << c.name;
        const StepClock clock = step_clock(1, 20.0);

        const OneStep scalar_step = one_step(*env, clock, start, StepPath::scalar);
        const Particles& scalar = scalar_step.particles;

        // The scalar step is on its edges: the stops and the capped walk.
        const std::int32_t expected_status[] = {0, 0, 3, 0, 1, 0, 0, 3, 0, 0, 0, 3, 1, 0};
        for (int p = 1; p <= kCount; ++p) {
            EXPECT_EQ(fate_code(scalar.IP[static_cast<std::size_t>(p)]), expected_status[p]) << c.name << ", particle " << p;
        }
        EXPECT_EQ(scalar.YO[2], 889.5);
        EXPECT_EQ(scalar.YO[11], 889.5);
        EXPECT_EQ(scalar.ZO[4], 32.0);
        EXPECT_EQ(scalar.ZO[12], 32.0);
        const auto q = static_cast<std::size_t>(c.particle);
        const Placed& at = kPlaced[c.particle - 1];
        if (c.y_draw) {
            EXPECT_EQ(scalar.YO[q], (at.y + -0.25 * 20.0) + ((4.0 * kCappedFactor) * 20.0)) << c.name;
        } else {
            EXPECT_EQ(scalar.XO[q], (at.x + 0.0 * 20.0) + ((4.0 * kCappedFactor) * 20.0)) << c.name;
        }
        ASSERT_EQ(scalar_step.samples.count, 5) << c.name;

        for (const StepPath path : paths) {
            EXPECT_TRUE(same_step(scalar_step, one_step(*env, clock, start, path))) << step_path_name(path) << ": " << c.name;
        }
    }
}

// The sound model (the well-mixed walk on Philox's draws, the Runge-Kutta
// current interpolated bilinearly) at the same edges. Where the diffusivity
// is 0 all round, K and its gradient are 0 and the walk moves nothing; where
// it is 4 m^2/s all round, the walk is w sqrt(6 * 4 * 20) with no drift; and
// between four centres of a current of -0.25 m/s every Runge-Kutta stage is
// -0.25 m/s to the bit. So the particles stop as in the classic step, but
// for the one in column 1, whose current is blended with the zero of the
// ring outside the grid and which stays clear of the boundary.
TEST(StepKernelEdges, EveryVectorPathStopsAndRecordsAsTheScalarStepAtItsEqualitiesInTheSoundModel)
{
    const std::vector<StepPath> paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "this processor has no vector path";
    testing::FloatingPointTraps traps;
    auto env = std::make_unique<Environment>();
    build_environment(edge_grid(), *env);
    // Seeds of an empty high half, of both halves, the largest.
    for (const std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{0x123456789abcdefULL}, kLargestSeed}) {
        for (const int step : {1, 2147483647}) {
            StepClock clock = step_clock(step, 20.0 * step);
            clock.walk = Walk::well_mixed;
            clock.random = {RandomKind::philox, seed};
            clock.advection = Advection::rk4;
            clock.interpolation = Interpolation::bilinear;
            const RandomSource start{12345};
            const OneStep scalar_step = one_step(*env, clock, start, StepPath::scalar);
            const Particles& scalar = scalar_step.particles;
            const std::int32_t expected_status[] = {0, 0, 3, 0, 1, 0, 0, 3, 0, 0, 0, 0, 1, 0};
            for (int p = 1; p <= kCount; ++p) {
                EXPECT_EQ(fate_code(scalar.IP[static_cast<std::size_t>(p)]), expected_status[p]) << seed << ", particle " << p;
            }
            EXPECT_EQ(scalar.YO[2], 889.5);
            EXPECT_EQ(scalar.ZO[4], 32.0);
            EXPECT_EQ(scalar.ZO[12], 32.0);
            EXPECT_EQ(scalar.XO[1], kPlaced[0].x);
            EXPECT_EQ(scalar.YO[1], kPlaced[0].y - 5.0);
            EXPECT_GT(scalar.YO[11], 889.5);
            for (const int p : {6, 8, 10}) {
                const auto n = static_cast<std::size_t>(p);
                const Placed& at = kPlaced[p - 1];
                const double step_m = std::sqrt(480.0);
                const double w1 = 2.0 * uniform_draw(seed, p, step, 0) - 1.0;
                const double w2 = 2.0 * uniform_draw(seed, p, step, 1) - 1.0;
                EXPECT_EQ(scalar.XO[n], ((at.x + 0.0) + 0.0) + w1 * step_m) << p;
                EXPECT_EQ(scalar.YO[n], ((at.y - 5.0) + 0.0) + w2 * step_m) << p;
            }
            ASSERT_EQ(scalar_step.samples.count, 5);
            // Philox's draws leave the classic stream as it was.
            EXPECT_EQ(scalar_step.random.state, start.state);
            for (const StepPath path : paths) {
                EXPECT_TRUE(same_step(scalar_step, one_step(*env, clock, start, path))) << step_path_name(path) << ", seed " << seed;
            }
        }
    }
}

// The wind is the scalar step's alone: a step with a wind and a substance
// with a windage is refused on a vector path (the program keeps such runs
// from it), and one whose substances have none takes no notice of it.
TEST(StepKernelEdges, EveryVectorPathRefusesAWindWithAWindageAndIgnoresOneWithout)
{
    const std::vector<StepPath> paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "this processor has no vector path";
    auto env = std::make_unique<Environment>();
    build_environment(edge_grid(), *env);
    const WindField wind;
    const StepClock plain = step_clock(1, 20.0);
    StepClock windy = plain;
    windy.wind = &wind;
    const OneStep scalar_step = one_step(*env, plain, RandomSource{}, StepPath::scalar);
    for (const StepPath path : paths) {
        EXPECT_TRUE(same_step(scalar_step, one_step(*env, windy, RandomSource{}, path))) << step_path_name(path);
        Particles particles = edge_particles();
        particles.substances[0].windage = 0.03;
        ActiveParticles active;
        collect_active(particles, env->shape, active);
        RandomSource random;
        StepSamples samples;
        EXPECT_EQ(testing::failure_of(FailureKind::internal,
                                      [&] { step_active(particles, active, *env, windy, random, path, samples); }),
                  "the vector lanes take no wind")
            << step_path_name(path);
    }
}

// Block records with factors outside the moderate range (2^-400 to 2^400)
// that the kernels divide through a reciprocal untested: every vector with
// such a lane divides instead, with the scalar step's bits, in the classic
// step and in the other kernel (the Runge-Kutta current of the
// neighbourhood).
TEST(StepKernelEdges, EveryVectorPathDividesFactorsOutsideTheReciprocalsRangeAsTheScalarStep)
{
    const std::vector<StepPath> paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "this processor has no vector path";
    testing::FloatingPointTraps traps;
    struct Case {
        const char* name;
        void (*change)(Grid&);
        std::size_t outside;  // cells whose block records hold such a factor: the changed cells' blocks
    };
    const Case cases[] = {
        {"a subnormal current everywhere", [](Grid& g) { g.U.fill(0x1p-1070); }, kNx * kNy},
        // Weights and their sums of a few significant bits, where a quotient
        // through the reciprocal can be a unit off and move a particle.
        {"a subnormal mask everywhere", [](Grid& g) { g.FSM.fill(0x1.fp-1060); }, kNx * kNy},
        {"a current of 2^-401 in the west half",
         [](Grid& g) {
             for (int j = 1; j <= kNy; ++j)
                 for (int i = 1; i <= 31; ++i) g.U(i, j) = 0x1p-401;
         },
         32 * kNy},
        {"a current of 2^-400 in the west half, at the range's end",
         [](Grid& g) {
             for (int j = 1; j <= kNy; ++j)
                 for (int i = 1; i <= 31; ++i) g.U(i, j) = 0x1p-400;
         },
         0},
        {"a diffusivity of 2^401 in one cell of the patch", [](Grid& g) { g.KH(45, 35) = 0x1p401; }, 9},
        {"a diffusivity of 2^400 in one cell of the patch, at the range's end", [](Grid& g) { g.KH(45, 35) = 0x1p400; }, 0},
    };
    for (const Case& c : cases) {
        Grid grid = edge_grid();
        c.change(grid);
        auto env = std::make_unique<Environment>();
        build_environment(grid, *env);
        std::size_t outside = 0;
        for (int j = 1; j <= kNy; ++j) {
            for (int i = 1; i <= kNx; ++i) outside += env->block_moderate[env->index(i, j)] == 0 ? 1 : 0;
        }
        EXPECT_EQ(outside, c.outside) << c.name;
        StepClock rk4 = step_clock(1, 20.0);
        rk4.advection = Advection::rk4;
        for (const StepClock& clock : {step_clock(1, 20.0), rk4}) {
            const RandomSource start{12345};
            const OneStep scalar_step = one_step(*env, clock, start, StepPath::scalar);
            for (const StepPath path : paths) {
                EXPECT_TRUE(same_step(scalar_step, one_step(*env, clock, start, path)))
                    << step_path_name(path) << ": " << c.name << (clock.advection == Advection::rk4 ? ", rk4" : "");
            }
        }
    }
}

// Between two frames: a change outside the moderate range clears its
// blocks' flags, and a weight of 2^-40 or less (frames 2^50 s apart) has
// the factors at the weight tested in the kernel; either way every vector
// path gives the scalar step's bits, at the weight of its step and of its
// Runge-Kutta stages.
TEST(StepKernelEdges, EveryVectorPathDividesChangesOutsideTheRangeAndFactorsAtTinyWeightsAsTheScalarStep)
{
    const std::vector<StepPath> paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "this processor has no vector path";
    testing::FloatingPointTraps traps;
    const Grid earlier = edge_grid();
    Grid later = edge_grid();
    for (int j = 1; j <= kNy; ++j)
        for (int i = 1; i <= 31; ++i) later.U(i, j) = 0x1p-450;  // a change of 2^-450 in the west half
    later.V(45, 35) = -0.25 + 0x1p-30;
    struct Case {
        const char* name;
        double span_s;  // between the frames
        bool calm;      // the step's weight of 2^-40 to 2^40
    };
    const Case cases[] = {{"frames an hour apart", 3600.0, true}, {"frames 2^50 s apart", 0x1p50, false}};
    for (const Case& c : cases) {
        auto env = std::make_unique<Environment>();
        build_environment(earlier, later, 0.0, c.span_s, *env);
        std::size_t outside = 0;
        for (int j = 1; j <= kNy; ++j) {
            for (int i = 1; i <= kNx; ++i) outside += env->block_moderate[env->index(i, j)] == 0 ? 1 : 0;
        }
        EXPECT_EQ(outside, static_cast<std::size_t>(32 * kNy)) << c.name;
        StepClock euler = step_clock(2, 40.0);
        euler.weight = frame_weight(*env, euler.start_s);
        EXPECT_EQ(std::abs(euler.weight) >= 0x1p-40, c.calm) << c.name;
        StepClock rk4 = euler;
        rk4.advection = Advection::rk4;
        for (const StepClock& clock : {euler, rk4}) {
            const RandomSource start{12345};
            const OneStep scalar_step = one_step(*env, clock, start, StepPath::scalar);
            for (const StepPath path : paths) {
                EXPECT_TRUE(same_step(scalar_step, one_step(*env, clock, start, path)))
                    << step_path_name(path) << ": " << c.name << (clock.advection == Advection::rk4 ? ", rk4" : "");
            }
        }
    }
}

}  // namespace
}  // namespace coastdrift
