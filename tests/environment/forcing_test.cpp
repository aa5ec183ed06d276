/*
 * Checks how a sea that changes between time frames is turned into environments, and the winds and
 * exit lines that go with them. Random frames go through TestFrames into a Forcing, and the result
 * is compared bit for bit with environments built directly by build_environment from the same
 * frames. ReadLog is the state shared with the thread that reads frames ahead, so its mutex guards
 * each access. Other tests work a level lower: on interval_at, on IntervalSeries with a recording
 * owner, and on samples recomputed from the grids. Seeds are fixed, so each test draws its sea
 * from a repeatable sequence.
 */
#include "environment/forcing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "environment/diffusivity.hpp"
#include "environment/environment.hpp"
#include "environment/grid_input.hpp"
#include "environment/sampling.hpp"
#include "environment/wind.hpp"
#include "particles/particle_step.hpp"
#include "particles/population.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

// The largest size_t, which equals no real frame or interval number. It stands for no failing
// frame in TestFrames and for a slot not yet built in Builds.
constexpr std::size_t kNoFrame = static_cast<std::size_t>(-1);
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Comparing bit patterns is stricter than ==: it tells 0.0 from -0.0, and a NaN equals an
// identical NaN.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
// The nearest double on either side, used to test a limit at the value itself and one step away
// from it.
double below(double v) { return std::nextafter(v, -kInfinity); }
double above(double v) { return std::nextafter(v, kInfinity); }

// The frames a test sea holds: their times and each frame's U and V, one
// value a cell in the grid's order.
struct FrameData {
    // Seconds, rising; entry k belongs with u[k] and v[k].
    std::vector<double> times;
    std::vector<std::vector<double>> u, v;
};

// The frames read so far, in the order asked for (on the builder's thread).
struct ReadLog {
    // Guards frames, which the builder appends to while the test thread reads it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> frames;

    // Returns a copy made under the lock, so the caller can compare it while the builder may still
    // be appending.
    std::vector<std::size_t> read()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    // Whether frame k has been asked for within a minute: the builder works
    // one interval ahead, so this comes at once.
    bool wait_for(std::size_t k)
    {
        // The predicate is tested before the first wait, so a frame logged earlier returns true at
        // once and no notification can be missed. After a minute without it the result is false,
        // which fails the test instead of hanging it.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1),
                                [&] { return std::find(frames.begin(), frames.end(), k) != frames.end(); });
    }
};

// A FrameSource over FrameData; frame `failing` cannot be read, as a file
// with a broken record.
class TestFrames : public FrameSource {
public:
    // Data and log are shared because the source itself is moved into a Forcing: the test keeps
    // its own pointers to inspect both afterwards. With the default for failing no k matches, so
    // every frame can be read.
    TestFrames(std::shared_ptr<const FrameData> data, std::shared_ptr<ReadLog> log, std::size_t failing = kNoFrame)
        : data_(std::move(data)), log_(std::move(log)), failing_(failing)
    {
    }
    const std::vector<double>& times_s() const override { return data_->times; }
    void read(std::size_t k, std::vector<double>& u, std::vector<double>& v) override
    {
        {
            // The request is logged before the failure below is thrown, so wait_for also returns
            // for the failing frame. It therefore tells that a read has begun, not that it has
            // ended. The lock is released before notify_all, so a woken waiter need not queue for
            // the mutex.
            const std::lock_guard<std::mutex> lock(log_->mutex);
            log_->frames.push_back(k);
        }
        log_->changed.notify_all();
        // The tests compare this text in full, so a change here must be made in their expected
        // strings too.
        if (k == failing_) {
            throw Failure(FailureKind::input, "sea.nc: frame " + std::to_string(k) +
                                                  " of variable uo cannot be read (NetCDF: HDF error); check the file");
        }
        // The frames are copied out and stay intact, since the tests build their expected
        // environments from the same data later.
        u = data_->u[k];
        v = data_->v[k];
    }

private:
    std::shared_ptr<const FrameData> data_;
    std::shared_ptr<ReadLog> log_;
    std::size_t failing_;
};

// A sea of the given shape: mostly sea 15..115 m deep, a fifth land or
// flats, a current that varies from cell to cell, the diffusivity from it.
Grid sea_grid(const GridShape& shape, std::mt19937_64& random)
{
    // Each cell takes four draws whichever depth branch it goes through: the choice, the depth, U
    // and V. The sequence left for later users of the generator thus depends only on the number of
    // cells.
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Grid grid(shape);
    for (int j = 1; j <= shape.ny; ++j) {
        for (int i = 1; i <= shape.nx; ++i) {
            // About one cell in five gets a depth of 0..2 m, the others 15..115 m, so no depth
            // lies between 2 and 15 m.
            grid.H(i, j) = uniform(random) < 0.2 ? uniform(random) * 2.0 : 15.0 + uniform(random) * 100.0;
            // The limit of 2 m separates the two branches above exactly: a draw of 0.9 gives 1.8 m
            // and mask 0, while the shallowest sea cell, 15 m, gets mask 1.
            grid.FSM(i, j) = grid.H(i, j) > 2.0 ? 1.0 : 0.0;
            // Both components lie within 0.3 m/s of zero, so currents of either sign occur.
            grid.U(i, j) = (uniform(random) - 0.5) * 0.6;
            grid.V(i, j) = (uniform(random) - 0.5) * 0.6;
        }
    }
    // Must come after the loop, as the diffusivity is derived from the fields filled there.
    compute_diffusivity(grid);
    return grid;
}

// count frames 3600 s apart from first_s, each with its own random current.
std::shared_ptr<FrameData> random_frames(const GridShape& shape, int count, double first_s, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> uniform(-0.4, 0.4);
    auto data = std::make_shared<FrameData>();
    for (int k = 0; k < count; ++k) {
        // With first_s -1800 and count 4 this gives -1800, 1800, 5400 and 9000.
        data->times.push_back(first_s + 3600.0 * k);
        data->u.emplace_back(shape.cells());
        data->v.emplace_back(shape.cells());
        // All of a frame's U is drawn before its V; changing the order would change the sea that a
        // seed gives.
        for (double& u : data->u.back()) u = uniform(random);
        for (double& v : data->v.back()) v = uniform(random);
    }
    return data;
}

// The grid the sea has at frame k: the base's depth and mask, the frame's
// current, the diffusivity from it.
Grid frame_grid(const Grid& base, const FrameData& data, std::size_t k)
{
    // The copy also carries the base's open sides, so the exit lines of the result can be compared
    // as well.
    Grid grid = base;
    // Whole planes are replaced, so the frame must hold exactly one value a cell of the base's
    // shape.
    grid.U.values = data.u[k];
    grid.V.values = data.v[k];
    // Without this the copy would keep the diffusivity of the base's own current.
    compute_diffusivity(grid);
    return grid;
}

std::unique_ptr<Environment> interval_environment(const Grid& base, const FrameData& data, std::size_t k)
{
    // The reference for interval k, made without Forcing or its thread. It uses frames k and k +
    // 1, so k may be at most the number of frames less 2.
    auto env = std::make_unique<Environment>();
    build_environment(frame_grid(base, data, k), frame_grid(base, data, k + 1), data.times[k], data.times[k + 1], *env);
    return env;
}

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b)
{
    // Sizes are compared first, so memcmp never reads past the shorter vector. The test for empty
    // is there because data() of an empty vector may be null, which memcmp must not be given even
    // for zero bytes. Any padding inside T would be compared too.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Every plane of two environments, bit for bit.
::testing::AssertionResult same_environment(const Environment& a, const Environment& b)
{
    // Shape and stride come first, and each later check returns at once, so the message names the
    // first part that differs.
    if (!(a.shape == b.shape) || a.columns != b.columns || a.rows != b.rows) return ::testing::AssertionFailure() << "shape";
    // Compared as bits, which also works for the infinite lines of closed sides.
    if (bits(a.exits.south_m) != bits(b.exits.south_m) || bits(a.exits.north_m) != bits(b.exits.north_m) ||
        bits(a.exits.west_m) != bits(b.exits.west_m) || bits(a.exits.east_m) != bits(b.exits.east_m)) {
        return ::testing::AssertionFailure() << "exit lines";
    }
    if (a.varying != b.varying || bits(a.t0_s) != bits(b.t0_s) || bits(a.t1_s) != bits(b.t1_s)) {
        return ::testing::AssertionFailure() << "frames: " << a.t0_s << ".." << a.t1_s << " vs " << b.t0_s << ".." << b.t1_s;
    }
    // The index of the failing plane is put in the message, since the planes are otherwise alike.
    for (int q = 0; q < Environment::kFactors; ++q) {
        if (!same_bytes(a.factor[static_cast<std::size_t>(q)], b.factor[static_cast<std::size_t>(q)])) {
            return ::testing::AssertionFailure() << "factor " << q;
        }
    }
    for (std::size_t q = 0; q < a.factor_change.size(); ++q) {
        if (!same_bytes(a.factor_change[q], b.factor_change[q])) return ::testing::AssertionFailure() << "factor change " << q;
    }
    if (!same_bytes(a.own, b.own)) return ::testing::AssertionFailure() << "own values";
    if (!same_bytes(a.own_change, b.own_change)) return ::testing::AssertionFailure() << "own changes";
    if (!same_bytes(a.land, b.land)) return ::testing::AssertionFailure() << "land";
    if (!same_bytes(a.xc, b.xc) || !same_bytes(a.yc, b.yc)) return ::testing::AssertionFailure() << "cell centres";
    if (!same_bytes(a.block, b.block)) return ::testing::AssertionFailure() << "block records";
    if (!same_bytes(a.block_change, b.block_change)) return ::testing::AssertionFailure() << "change records";
    if (!same_bytes(a.kh_smooth, b.kh_smooth)) return ::testing::AssertionFailure() << "smooth diffusivity";
    if (!same_bytes(a.kh_smooth_change, b.kh_smooth_change)) return ::testing::AssertionFailure() << "smooth diffusivity change";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_sample(const Sample& a, const Sample& b)
{
    // Exact bits, not a tolerance: blending in another order of operations can differ in the last
    // digit and would be reported.
    if (bits(a.depth_m) == bits(b.depth_m) && bits(a.diffusivity_m2_s) == bits(b.diffusivity_m2_s) &&
        bits(a.u_m_s) == bits(b.u_m_s) && bits(a.v_m_s) == bits(b.v_m_s)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "D, K, U, V " << a.depth_m << ", " << a.diffusivity_m2_s << ", " << a.u_m_s << ", "
                                         << a.v_m_s << " vs " << b.depth_m << ", " << b.diffusivity_m2_s << ", " << b.u_m_s
                                         << ", " << b.v_m_s;
}

::testing::AssertionResult same_diffusion(const Diffusion& a, const Diffusion& b)
{
    // The gradient counts as much as the value: two fields can agree at a point and still differ
    // in slope there.
    if (bits(a.k_m2_s) == bits(b.k_m2_s) && bits(a.dk_dx) == bits(b.dk_dx) && bits(a.dk_dy) == bits(b.dk_dy)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << a.k_m2_s << ", " << a.dk_dx << ", " << a.dk_dy << " vs " << b.k_m2_s << ", "
                                         << b.dk_dx << ", " << b.dk_dy;
}

// ---------------------------------------------------------------------------
// The interval of a time.

TEST(IntervalAt, FrameTimesAndOneUlpEitherSide)
{
    // Four frames make three intervals, numbered 0 to 2 by their earlier frame.
    const std::vector<double> times = {-1800.0, 1800.0, 5400.0, 9000.0};
    struct Row {
        double t_s;
        std::size_t interval;
    };
    // An interval includes its earlier frame and excludes its later one: 1800 gives 1, while one
    // ulp less still gives 0. Times before the first frame fall to interval 0, and the last
    // interval also takes its own end and everything after it.
    const Row rows[] = {
        {-1.0e9, 0},           {below(-1800.0), 0}, {-1800.0, 0}, {above(-1800.0), 0},
        {below(1800.0), 0},    {1800.0, 1},         {above(1800.0), 1},
        {below(5400.0), 1},    {5400.0, 2},         {above(5400.0), 2},
        {below(9000.0), 2},    {9000.0, 2},         {above(9000.0), 2}, {1.0e9, 2},  // never past the last interval
    };
    for (const Row& row : rows) EXPECT_EQ(interval_at(times, row.t_s), row.interval) << row.t_s;
}

TEST(IntervalAt, FewerThanTwoFramesGiveTheFirst)
{
    // With no frame or one there is no interval at all, and the answer must still be 0. Counting
    // size() - 2 in an unsigned type would wrap to a huge number here.
    EXPECT_EQ(interval_at({}, 5.0), 0u);
    EXPECT_EQ(interval_at({7.0}, 100.0), 0u);
    // Two frames make the single interval 0, so the time of the last frame must not move on to an
    // interval 1.
    EXPECT_EQ(interval_at({0.0, 10.0}, 10.0), 0u);
    EXPECT_EQ(interval_at({0.0, 10.0}, above(10.0)), 0u);
}

// ---------------------------------------------------------------------------
// The series of intervals, built one ahead.

// An owner that remembers which interval each slot holds and every build.
struct Builds {
    // The series may call build from its own thread while the test asks holds, so both members
    // below are used under this lock.
    std::mutex mutex;
    // A series works with two slots: one can be in use while the other is being filled.
    std::size_t in_slot[2] = {kNoFrame, kNoFrame};
    std::vector<std::size_t> built;

    // Static and with a void pointer, since the series takes a plain function and the object to
    // pass to it. The pointer must be the address of a Builds, or the cast below is undefined.
    static void build(void* self, std::size_t k, std::size_t slot)
    {
        Builds& b = *static_cast<Builds*>(self);
        const std::lock_guard<std::mutex> lock(b.mutex);
        // A later build in the same slot overwrites the number, so the array shows what each slot
        // holds now, while built keeps the whole history.
        b.in_slot[slot] = k;
        b.built.push_back(k);
    }
    std::size_t holds(std::size_t slot)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return in_slot[slot];
    }
};

TEST(IntervalSeries, EachIntervalInOrderIsBuiltOnceAndNoneBeyondTheLast)
{
    // Declared before the series so that it outlives it: the series keeps a pointer to this
    // object.
    Builds builds;
    {
        // The inner scope ends the series before built is read below without the lock.
        IntervalSeries series(&builds, &Builds::build, 5);
        // Repeats stand for several time steps within one interval. The nine calls must lead to
        // five builds, as the list at the end shows.
        for (const std::size_t k : {0u, 0u, 1u, 1u, 1u, 2u, 3u, 4u, 4u}) {
            const std::size_t slot = series.hold(k);
            ASSERT_LT(slot, 2u);
            // The slot must already hold k when hold returns, and the work on the next interval
            // must not have overwritten it.
            EXPECT_EQ(builds.holds(slot), k);
        }
    }
    // The exact list rules out a second build of an interval, a wrong order, and a build of
    // interval 5, which does not exist.
    EXPECT_EQ(builds.built, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(IntervalSeries, AJumpBuildsTheIntervalAskedFor)
{
    Builds builds;
    IntervalSeries series(&builds, &Builds::build, 10);
    // The step from 1 to 4 skips 2 and 3, and that from 5 to 9 lands on the last of ten intervals.
    // Only the slots are checked, not the list of builds, because an interval begun ahead and then
    // skipped may be in it.
    for (const std::size_t k : {0u, 1u, 4u, 5u, 9u, 9u}) {
        const std::size_t slot = series.hold(k);
        ASSERT_LT(slot, 2u);
        EXPECT_EQ(builds.holds(slot), k) << "after a jump to " << k;
    }
}

// ---------------------------------------------------------------------------
// The forcing of a sea in time.

struct SeaInTime {
    // Gives the depth, mask and open sides; the frames in data replace its current.
    Grid base;
    std::shared_ptr<FrameData> data;
    // Each sea has its own log, so the reads of one test are not mixed with another's.
    std::shared_ptr<ReadLog> log = std::make_shared<ReadLog>();
};

SeaInTime sea_in_time(const GridShape& shape, int frames, double first_s, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    // Members in braces are initialised from left to right, so the grid takes its draws first and
    // the frames continue the same sequence. The log keeps its default.
    SeaInTime sea{sea_grid(shape, random), random_frames(shape, frames, first_s, random)};
    // South and east are open, north and west closed, so comparing environments covers both finite
    // and infinite exit lines.
    sea.base.open = {true, false, false, true};
    return sea;
}

TEST(Forcing, TheIntervalOfEachTimeAndItsWeight)
{
    testing::FloatingPointTraps traps;
    const SeaInTime sea = sea_in_time({9, 7, 500.0, 731.0}, 4, -1800.0, 11);
    // The Forcing takes the source over; the test still reaches the frames and the log through the
    // sea's shared pointers.
    Forcing forcing(sea.base, std::make_unique<TestFrames>(sea.data, sea.log));
    ASSERT_TRUE(forcing.varying());
    struct Row {
        double t_s;
        std::size_t interval;
        double weight;  // the later frame's where it is a short decimal, else NaN
    };
    // One ulp below a frame the earlier interval still holds, its weight
    // rounded to 1: (3600 - 2^-42) / 3600 is 1 to the nearest double.
    const double none = std::numeric_limits<double>::quiet_NaN();
    // Times rise from row to row without skipping an interval, which the count of reads at the end
    // relies on. For example 900 lies 2700 s after the frame at -1800, and 2700 / 3600 is 0.75.
    const Row rows[] = {
        {-1800.0, 0, 0.0},    {0.0, 0, 0.5},    {900.0, 0, 0.75}, {below(1800.0), 0, 1.0},
        {1800.0, 1, 0.0},     {above(1800.0), 1, none},           {2000.0, 1, none},
        {5400.0, 2, 0.0},     {7200.0, 2, 0.5},                   {9000.0, 2, 1.0},
    };
    for (const Row& row : rows) {
        // A value no weight can have, so a call that fails to set it is noticed.
        double weight = -1.0;
        const Environment& env = forcing.environment_at(row.t_s, weight);
        const double t0 = sea.data->times[row.interval];
        const double t1 = sea.data->times[row.interval + 1];
        EXPECT_TRUE(env.varying);
        EXPECT_EQ(env.t0_s, t0) << row.t_s;
        EXPECT_EQ(env.t1_s, t1) << row.t_s;
        // The weight is recomputed from the frame times with the same operations, so it can be
        // compared to the last bit even where it is no short decimal.
        EXPECT_EQ(bits(weight), bits((row.t_s - t0) / (t1 - t0))) << row.t_s;
        if (!std::isnan(row.weight)) {
            EXPECT_EQ(bits(weight), bits(row.weight)) << row.t_s;
        }
        EXPECT_EQ(bits(weight), bits(frame_weight(env, row.t_s))) << row.t_s;
        // The contents are compared too: right times with the planes of another interval would
        // otherwise pass.
        EXPECT_TRUE(same_environment(env, *interval_environment(sea.base, *sea.data, row.interval))) << "at " << row.t_s;
    }
    // Every frame read once, though two intervals take it; none after the last.
    EXPECT_EQ(sea.log->read(), (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(Forcing, TheFirstEnvironmentIsTheIntervalOfTheStart)
{
    testing::FloatingPointTraps traps;
    // Frames at -600, 3000 and 6600: the start, time 0, lies inside interval 0 and not on a frame.
    const SeaInTime sea = sea_in_time({6, 8, 1201.0, 437.0}, 3, -600.0, 12);
    Forcing forcing(sea.base, std::make_unique<TestFrames>(sea.data, sea.log));
    // Asked before any call of environment_at, so first() must be complete once the Forcing is
    // constructed.
    EXPECT_TRUE(same_environment(forcing.first(), *interval_environment(sea.base, *sea.data, 0)));
    double weight = -1.0;
    forcing.environment_at(0.0, weight);
    // Time 0 is 600 s after the first frame, a sixth of the interval.
    EXPECT_EQ(bits(weight), bits(600.0 / 3600.0));
}

TEST(Forcing, AJumpOverIntervalsGivesTheIntervalOfTheTime)
{
    testing::FloatingPointTraps traps;
    const SeaInTime sea = sea_in_time({7, 5, 500.0, 731.0}, 7, 0.0, 13);
    Forcing forcing(sea.base, std::make_unique<TestFrames>(sea.data, sea.log));
    // From interval 0 straight to 3, then on in order to 5, the last one that seven frames have.
    // This shows that the series goes on correctly after a jump.
    for (const std::size_t k : {0u, 3u, 4u, 5u}) {
        double weight = -1.0;
        // Whole seconds are exact in a double, so the subtraction inside gives 1200 again and the
        // weight can be compared as bits.
        const double t = sea.data->times[k] + 1200.0;
        const Environment& env = forcing.environment_at(t, weight);
        EXPECT_TRUE(same_environment(env, *interval_environment(sea.base, *sea.data, k))) << "interval " << k;
        EXPECT_EQ(bits(weight), bits(1200.0 / 3600.0)) << "interval " << k;
    }
}

TEST(Forcing, ASteadySeaHasOneEnvironmentAndWeightZero)
{
    std::mt19937_64 random(14);
    const Grid grid = sea_grid({8, 6, 500.0, 731.0}, random);
    // A Forcing made from a grid alone has no frames and nothing to read.
    Forcing forcing(grid);
    EXPECT_FALSE(forcing.varying());
    auto expected = std::make_unique<Environment>();
    build_environment(grid, *expected);
    for (const double t : {0.0, 3600.0, 1.0e7}) {
        double weight = -1.0;
        const Environment& env = forcing.environment_at(t, weight);
        EXPECT_EQ(bits(weight), bits(0.0)) << t;
        // The same object each time, not an equal copy: a steady sea must not be built again as
        // time passes.
        EXPECT_EQ(&env, &forcing.first());
        EXPECT_TRUE(same_environment(env, *expected)) << t;
    }
}

TEST(Forcing, AFrameThatCannotBeReadFailsTheIntervalThatNeedsItOnly)
{
    testing::FloatingPointTraps traps;
    // Six frames at 0, 3600 and so on to 18000. Frame 3 is the later frame of interval 2 and the
    // earlier one of interval 3.
    const SeaInTime sea = sea_in_time({7, 5, 500.0, 731.0}, 6, 0.0, 15);
    Forcing forcing(sea.base, std::make_unique<TestFrames>(sea.data, sea.log, 3));
    double weight = 0.0;
    forcing.environment_at(0.0, weight);
    // Moving on to interval 1 is what lets the work on interval 2 begin.
    forcing.environment_at(3600.0, weight);
    // The interval after the one held, frames 2 and 3, is being built: frame
    // 3 fails there, but interval 1 is still whole and usable to its end.
    ASSERT_TRUE(sea.log->wait_for(3));
    // The start, the inside and the last double of interval 1. The failure may arrive before or
    // between these calls, and none of them may show it.
    for (const double t : {3600.0, 5000.0, below(7200.0)}) {
        const Environment* env = nullptr;
        // The call must give the text for no failure; the lambda hands the environment out through
        // the pointer, which stays null if it throws.
        EXPECT_EQ(testing::failure_of([&] { env = &forcing.environment_at(t, weight); }), "no failure") << t;
        ASSERT_NE(env, nullptr);
        EXPECT_TRUE(same_environment(*env, *interval_environment(sea.base, *sea.data, 1))) << t;
    }
    // Interval 2 needs frame 3: the reader's failure, as it gave it.
    EXPECT_EQ(testing::failure_of(FailureKind::input, [&] { forcing.environment_at(7200.0, weight); }),
              "sea.nc: frame 3 of variable uo cannot be read (NetCDF: HDF error); check the file");
}

TEST(Forcing, AFrameThatCannotBeReadDoesNotFailAJumpPastIt)
{
    // Steps longer than two frames apart jump over intervals: a frame that
    // only the skipped intervals hold is never needed.
    testing::FloatingPointTraps traps;
    const SeaInTime sea = sea_in_time({7, 5, 500.0, 731.0}, 7, 0.0, 16);
    Forcing forcing(sea.base, std::make_unique<TestFrames>(sea.data, sea.log, 2));
    double weight = 0.0;
    forcing.environment_at(0.0, weight);
    // The builder has gone on to interval 1 (frames 1 and 2) and failed on frame 2.
    ASSERT_TRUE(sea.log->wait_for(2));
    // FAILS: IntervalSeries::hold rethrows the failure of the build started
    // ahead (interval 1) whatever interval is asked for, so interval 3
    // (frames 3 and 4) fails with frame 2's message.
    const Environment* env = nullptr;
    EXPECT_EQ(testing::failure_of([&] { env = &forcing.environment_at(3.0 * 3600.0, weight); }), "no failure");
    if (env != nullptr) {
        EXPECT_TRUE(same_environment(*env, *interval_environment(sea.base, *sea.data, 3)));
    }
}

// ---------------------------------------------------------------------------
// The environment between two frames.

struct TwoFrames {
    Grid a, b;
};

// Two frames of one sea: the same depth and mask, another current.
TwoFrames two_frames(const GridShape& shape, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    // Only a is drawn here; b becomes a copy, so that both share depth and mask, and then gets its
    // own current.
    TwoFrames f{sea_grid(shape, random), {}};
    f.b = f.a;
    std::uniform_real_distribution<double> uniform(-0.5, 0.5);
    for (double& u : f.b.U.values) u = uniform(random);
    for (double& v : f.b.V.values) v = uniform(random);
    // A patch of flats with no sea around its middle cell.
    for (int j = 2; j <= 4; ++j) {
        // Cells 2 to 4 each way, so the block of nine around (3, 3) has no sea cell and its
        // weights sum to zero. The grid must have at least four rows and columns.
        for (int i = 2; i <= 4; ++i) {
            for (Grid* g : {&f.a, &f.b}) {
                // A depth other than 0, so that the cell's own value can be told from an empty
                // result.
                g->H(i, j) = 1.5;
                g->FSM(i, j) = 0.0;
            }
        }
    }
    // Repeated for a and done for b only now, since the patch and the new current have changed
    // what the diffusivity is derived from.
    compute_diffusivity(f.a);
    compute_diffusivity(f.b);
    return f;
}

// Positions in cell (i, j): its centre, exactly the snap distance east of it,
// its lower-left corner and two anywhere inside.
std::vector<std::pair<double, double>> positions_in(const GridShape& g, int i, int j, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double xc = cell_centre(g.dx_m, i);
    const double yc = cell_centre(g.dy_m, j);
    // The second position tests the snap limit itself. The corner tests that a cell owns its lower
    // and left edges: for cell (3, 2) with 500 m by 731 m it is (1000, 731).
    std::vector<std::pair<double, double>> at = {{xc, yc}, {xc + kSnapDistance_m, yc}, {(i - 1) * g.dx_m, (j - 1) * g.dy_m}};
    for (int n = 0; n < 2; ++n) at.emplace_back((i - 1 + uniform(random)) * g.dx_m, (j - 1 + uniform(random)) * g.dy_m);
    return at;
}

// The sample between frames a and b at weight w, from the grids themselves:
// every factor at its value in a plus w times its change to b, the
// inverse-distance sums over the block's cells inside the grid in block order.
Sample expected_sample(const TwoFrames& f, double w, double x, double y, int i, int j)
{
    const GridShape& g = f.a.shape;
    // The form of the blend matters for the bit comparison: (1 - w) * from + w * to can round
    // differently.
    const auto between = [w](double from, double to) { return from + w * (to - from); };
    // The centre is rounded to float and widened again, so the distances start from float values,
    // and the result must match to the last bit.
    const auto centre = [](double size, int n) { return static_cast<double>(static_cast<float>(size * (n - 0.5))); };
    // The cell's own values are not masked, so land gives them too. The depth is the same in both
    // frames and needs no blend.
    const Sample own{std::abs(f.a.H(i, j)), between(f.a.KH(i, j), f.b.KH(i, j)), between(f.a.U(i, j), f.b.U(i, j)),
                     between(f.a.V(i, j), f.b.V(i, j))};
    const double ex_own = centre(g.dx_m, i) - x;
    const double ey_own = centre(g.dy_m, j) - y;
    // At or within the snap distance the cell's own value is taken. This also keeps the sums below
    // from dividing by a distance of zero at the centre. The limit is the float 0.01 widened, not
    // the double 0.01.
    if (std::sqrt(ex_own * ex_own + ey_own * ey_own) <= static_cast<double>(0.01f)) return own;
    // Entry 0 is the sum of the weights; 1 to 4 are depth, diffusivity, U and V.
    double sum[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    // Clamped to the grid: in the corner cell (1, 1) only four of the nine cells remain. The
    // order, row by row, is kept because sums of doubles depend on it.
    for (int m = std::max(1, j - 1); m <= std::min(g.ny, j + 1); ++m) {
        for (int n = std::max(1, i - 1); n <= std::min(g.nx, i + 1); ++n) {
            const double ex = centre(g.dx_m, n) - x;
            const double ey = centre(g.dy_m, m) - y;
            const double d = std::sqrt(ex * ex + ey * ey);
            const double fsm = f.a.FSM(n, m);
            // A land cell has mask 0 and adds nothing to any of the five sums, the weights
            // included, so it does not pull the mean towards zero.
            const double factor[5] = {fsm, fsm * std::abs(f.a.H(n, m)),
                                      between(fsm * f.a.KH(n, m), fsm * f.b.KH(n, m)),
                                      between(fsm * f.a.U(n, m), fsm * f.b.U(n, m)),
                                      between(fsm * f.a.V(n, m), fsm * f.b.V(n, m))};
            for (int q = 0; q < 5; ++q) sum[q] += factor[q] / d;
        }
    }
    // No sea in the block: the division below would be 0 / 0.
    if (sum[0] == 0.0) return own;
    // Two sea cells at 100 m and 300 m with depths of 20 m and 40 m weigh 3 to 1 and give 25 m.
    return {sum[1] / sum[0], sum[2] / sum[0], sum[3] / sum[0], sum[4] / sum[0]};
}

TEST(EnvironmentBetweenFrames, AtWeightZeroItSamplesAsTheEarlierFrameAlone)
{
    testing::FloatingPointTraps traps;
    // One grid is wider than tall with narrow cells, the other the reverse, so mixing up the axes
    // would show.
    for (const GridShape shape : {GridShape{9, 7, 500.0, 731.0}, GridShape{5, 11, 1201.0, 437.0}}) {
        const TwoFrames f = two_frames(shape, 21);
        auto steady = std::make_unique<Environment>();
        auto between = std::make_unique<Environment>();
        build_environment(f.a, *steady);
        build_environment(f.a, f.b, 3600.0, 7200.0, *between);
        ASSERT_TRUE(between->varying);
        EXPECT_FALSE(steady->varying);
        // Land and the block records must come from the earlier frame unchanged; what varies is
        // kept in separate change planes.
        EXPECT_TRUE(same_bytes(between->land, steady->land));
        EXPECT_TRUE(same_bytes(between->block, steady->block));
        std::mt19937_64 random(22);
        for (int j = 1; j <= shape.ny; ++j) {
            for (int i = 1; i <= shape.nx; ++i) {
                for (const auto& [x, y] : positions_in(shape, i, j, random)) {
                    // Confirms that each position lies in the cell that is handed to the sampling
                    // along with it, the corner and snap positions included.
                    ASSERT_EQ(cell_index(x, shape.dx_m, shape.nx), i);
                    ASSERT_EQ(cell_index(y, shape.dy_m, shape.ny), j);
                    const Sample want = sample_neighbourhood(*steady, x, y, i, j);
                    // At weight 0 the changes count for nothing, so blending must not cost a
                    // single bit.
                    EXPECT_TRUE(same_sample(sample_neighbourhood(*between, x, y, i, j, 0.0), want))
                        << shape.nx << " x " << shape.ny << ", cell " << i << ", " << j << " at " << x << ", " << y;
                    // A steady environment takes no weight.
                    EXPECT_TRUE(same_sample(sample_neighbourhood(*steady, x, y, i, j, 0.75), want));
                    EXPECT_TRUE(same_diffusion(smooth_diffusion(*between, x, y, 0.0), smooth_diffusion(*steady, x, y)))
                        << "cell " << i << ", " << j;
                }
            }
        }
    }
}

TEST(EnvironmentBetweenFrames, AtWeightWEachFactorIsTheEarlierPlusWTimesTheChange)
{
    testing::FloatingPointTraps traps;
    const GridShape shape{9, 7, 500.0, 731.0};
    const TwoFrames f = two_frames(shape, 23);
    auto env = std::make_unique<Environment>();
    build_environment(f.a, f.b, 3600.0, 7200.0, *env);
    auto steady_a = std::make_unique<Environment>();
    auto steady_b = std::make_unique<Environment>();
    build_environment(f.a, *steady_a);
    build_environment(f.b, *steady_b);

    // The changes themselves, from the grids: the factors of KH, U, V and
    // the own values; every record holds its block's changes.
    for (int j = 0; j <= shape.ny + 1; ++j) {
        // Starts at 0 and runs one past the end, to take in the ring of cells around the grid,
        // where the changes must be zero.
        for (int i = 0; i <= shape.nx + 1; ++i) {
            const std::size_t c = env->index(i, j);
            const bool inside = shape.inside(i, j);
            const double fsm = inside ? f.a.FSM(i, j) : 0.0;
            // The difference of the masked values, so a land cell's change is zero in size
            // whatever its current does.
            const double change[3] = {inside ? fsm * f.b.KH(i, j) - fsm * f.a.KH(i, j) : 0.0,
                                      inside ? fsm * f.b.U(i, j) - fsm * f.a.U(i, j) : 0.0,
                                      inside ? fsm * f.b.V(i, j) - fsm * f.a.V(i, j) : 0.0};
            for (int q = 0; q < 3; ++q) {
                EXPECT_EQ(bits(env->factor_change[static_cast<std::size_t>(q)][c]), bits(change[q]))
                    << q << " at " << i << ", " << j;
            }
            // Checked on the ring too, since the smooth field has values there that the
            // interpolation near an edge can use.
            EXPECT_EQ(bits(env->kh_smooth_change[c]), bits(steady_b->kh_smooth[c] - steady_a->kh_smooth[c]))
                << i << ", " << j;
            if (!inside) continue;
            // Unlike the factors, the own values are not masked: on land they still change with
            // the current.
            const Sample& own = env->own_change[c];
            EXPECT_EQ(bits(own.depth_m), bits(0.0));
            EXPECT_EQ(bits(own.diffusivity_m2_s), bits(f.b.KH(i, j) - f.a.KH(i, j)));
            EXPECT_EQ(bits(own.u_m_s), bits(f.b.U(i, j) - f.a.U(i, j)));
            EXPECT_EQ(bits(own.v_m_s), bits(f.b.V(i, j) - f.a.V(i, j)));
            for (int q = 0; q < 3; ++q) {
                for (int r = 0; r < 3; ++r) {
                    for (int k = 0; k < 3; ++k) {
                        const std::size_t from = env->index(i - 1 + k, j - 1 + r);
                        // Factor, then row, then column: q 1, r 2, k 0 is entry 15, the change of
                        // U in cell (i - 1, j + 1). Blocks at the edge take their outer entries
                        // from the ring.
                        EXPECT_EQ(bits(env->block_change[c].f[static_cast<std::size_t>(q * 9 + r * 3 + k)]),
                                  bits(env->factor_change[static_cast<std::size_t>(q)][from]));
                    }
                }
            }
        }
    }

    std::mt19937_64 random(24);
    // A short binary fraction, one that must be rounded, the last double before 1, and 1 itself.
    for (const double w : {0.25, 1900.0 / 3600.0, below(1.0), 1.0}) {
        // The smooth diffusivity at w: the bilinear interpolation of the
        // blended field, as a steady environment holding it gives it.
        auto blended = std::make_unique<Environment>(*steady_a);
        for (std::size_t c = 0; c < blended->kh_smooth.size(); ++c) {
            blended->kh_smooth[c] = steady_a->kh_smooth[c] + w * (steady_b->kh_smooth[c] - steady_a->kh_smooth[c]);
        }
        for (int j = 1; j <= shape.ny; ++j) {
            for (int i = 1; i <= shape.nx; ++i) {
                for (const auto& [x, y] : positions_in(shape, i, j, random)) {
                    // Unlike the test at weight 0, the expected value comes from the grids and not
                    // from another environment, so an error common to both kinds of build would
                    // show.
                    EXPECT_TRUE(same_sample(sample_neighbourhood(*env, x, y, i, j, w), expected_sample(f, w, x, y, i, j)))
                        << "w " << w << ", cell " << i << ", " << j << " at " << x << ", " << y;
                    EXPECT_TRUE(same_diffusion(smooth_diffusion(*env, x, y, w), smooth_diffusion(*blended, x, y)))
                        << "w " << w << ", cell " << i << ", " << j;
                }
            }
        }
    }
    // The case shows what it is meant to: the sample moves with w.
    EXPECT_NE(sample_neighbourhood(*env, 1000.0, 5000.0, 3, 7, 0.25).u_m_s,
              sample_neighbourhood(*env, 1000.0, 5000.0, 3, 7, 0.5).u_m_s);
}

// ---------------------------------------------------------------------------
// The exit lines.

TEST(ExitLines, EachSideOpenOrClosed)
{
    // Lines lie half a cell inside the grid: south 0.5 * 731 = 365.5, north 40.5 * 731 = 29605.5,
    // west 0.5 * 500 = 250, east 69.5 * 500 = 34750.
    const GridShape shape{70, 41, 500.0, 731.0};
    struct Row {
        const char* name;
        OpenSides open;
        ExitLines want;
    };
    const double far = kInfinity;
    // Sides are listed as south, north, west, east. A closed side has its line at infinity, where
    // no finite position can reach it.
    const Row rows[] = {
        {"none", {false, false, false, false}, {-far, far, -far, far}},
        {"south", {true, false, false, false}, {365.5, far, -far, far}},
        {"north", {false, true, false, false}, {-far, 29605.5, -far, far}},
        {"west", {false, false, true, false}, {-far, far, 250.0, far}},
        {"east", {false, false, false, true}, {-far, far, -far, 34750.0}},
        {"east and north", {false, true, false, true}, {-far, 29605.5, -far, 34750.0}},
        {"all four", {true, true, true, true}, {365.5, 29605.5, 250.0, 34750.0}},
    };
    for (const Row& row : rows) {
        const ExitLines got = exit_lines(shape, row.open);
        EXPECT_EQ(got.south_m, row.want.south_m) << row.name;
        EXPECT_EQ(got.north_m, row.want.north_m) << row.name;
        EXPECT_EQ(got.west_m, row.want.west_m) << row.name;
        EXPECT_EQ(got.east_m, row.want.east_m) << row.name;
        // An environment takes its grid's, steady or between frames.
        Grid grid(shape);
        grid.open = row.open;
        auto env = std::make_unique<Environment>();
        build_environment(grid, *env);
        // The four lines are split between the two kinds of build: north and west are checked on
        // the steady one, south and east on the one between frames.
        EXPECT_EQ(env->exits.north_m, row.want.north_m) << row.name;
        EXPECT_EQ(env->exits.west_m, row.want.west_m) << row.name;
        // The same grid serves as both frames, and the environment already filled is built again
        // in place.
        build_environment(grid, grid, 0.0, 3600.0, *env);
        EXPECT_EQ(env->exits.south_m, row.want.south_m) << row.name;
        EXPECT_EQ(env->exits.east_m, row.want.east_m) << row.name;
    }
}

TEST(ExitLines, TheTextGridIsOpenToTheSouthOnlyHalfACellIn)
{
    Grid grid;
    read_grid(grid, testing::read_file(testing::kSourceDir / "data" / kDepthFileName),
              testing::read_file(testing::kSourceDir / "data" / kCurrentFileName));
    EXPECT_EQ(grid.shape, kTextGridShape);
    // The grid read from text must keep the default sides, which the lines below show to be open
    // to the south alone.
    EXPECT_EQ(grid.open, OpenSides{});
    auto env = std::make_unique<Environment>();
    build_environment(grid, *env);
    EXPECT_EQ(bits(env->exits.south_m), bits(889.5));  // 1779 * 0.5
    EXPECT_EQ(env->exits.north_m, kInfinity);
    EXPECT_EQ(env->exits.west_m, -kInfinity);
    EXPECT_EQ(env->exits.east_m, kInfinity);
}

TEST(ExitLines, AParticleOnAnOpenLineLeavesAndOneUlpInsideStays)
{
    testing::FloatingPointTraps traps;
    const GridShape shape{70, 41, 500.0, 731.0};
    // Still water without diffusion: the candidate is the start itself.
    Grid grid(shape);
    // A uniform sea without land, so that only the exit lines can end a particle's drift.
    grid.H.fill(40.0);
    grid.FSM.fill(1.0);
    struct Row {
        const char* side;
        OpenSides open;
        double x_m, y_m;          // on the side's line
        double inside_x, inside_y;  // one ulp inside
    };
    // Mid-grid along the line being tested, far from the other sides and their corners.
    const double xm = cell_centre(shape.dx_m, 35);
    const double ym = cell_centre(shape.dy_m, 20);
    const Row rows[] = {
        {"south", {true, false, false, false}, xm, 365.5, xm, above(365.5)},
        {"north", {false, true, false, false}, xm, 29605.5, xm, below(29605.5)},
        {"west", {false, false, true, false}, 250.0, ym, above(250.0), ym},
        {"east", {false, false, false, true}, 34750.0, ym, below(34750.0), ym},
    };
    for (const Row& row : rows) {
        // The same positions with all sides closed must keep drifting, which shows that the open
        // side and not the place decides.
        for (const bool open : {true, false}) {
            grid.open = open ? row.open : OpenSides{false, false, false, false};
            auto env = std::make_unique<Environment>();
            build_environment(grid, *env);
            for (const bool on_line : {true, false}) {
                const double x = on_line ? row.x_m : row.inside_x;
                const double y = on_line ? row.y_m : row.inside_y;
                Particles particles;
                // The arrays are sized before particle 1 is placed in them; particles count from
                // 1.
                size_particles(particles, 1);
                particles.substances.assign(1, Substance{});
                place_particle(particles, 1, x, y, 0.0, 0, 1);
                RandomSource random;
                const StepReport r = step_particle(particles, 1, *env, step_clock(1, 20.0), random);
                // The line itself counts as outside: at y 365.5 with the south open the particle
                // leaves, and at the next double above it stays.
                const Fate want = open && on_line ? Fate::open_boundary : Fate::drifting;
                EXPECT_EQ(r.status, want) << row.side << (open ? " open" : " closed")
                                          << (on_line ? ", on the line" : ", inside");
                // The position is reported unchanged in both cases, so leaving does not move the
                // particle.
                EXPECT_EQ(bits(r.x_m), bits(x)) << row.side;
                EXPECT_EQ(bits(r.y_m), bits(y)) << row.side;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The wind.

// A wind of whole and half metres a second, so that every bilinear and
// linear blend of it is exact.
struct DyadicWind {
    // Earlier frame u0 and v0, later frame u1 and v1, one value a cell.
    std::vector<double> u0, v0, u1, v1;
};

DyadicWind dyadic_wind(const GridShape& g)
{
    DyadicWind w;
    // Rows outside, columns inside: this is the order that g.index counts in, as the tests look
    // cells up with it.
    for (int j = 1; j <= g.ny; ++j) {
        for (int i = 1; i <= g.nx; ++i) {
            // Unique for up to eight columns, so a value taken from the wrong cell is noticed:
            // cell (2, 3) has 26 and cell (3, 2) has 19.
            w.u0.push_back(i + 8.0 * j);
            w.v0.push_back(-2.0 * i + j);
            // The change differs from cell to cell in steps of a half, while that of V is -4
            // throughout.
            w.u1.push_back(i + 8.0 * j + 0.5 * (i - j));
            w.v1.push_back(-2.0 * i + j - 4.0);
        }
    }
    return w;
}

TEST(Wind, ExactAtCellCentresAndBilinearBetween)
{
    testing::FloatingPointTraps traps;
    const GridShape g{5, 4, 731.0, 500.0};
    const DyadicWind f = dyadic_wind(g);
    WindField wind;
    build_wind(g, f.u0, f.v0, f.u1, f.v1, 0.0, 3600.0, wind);
    const auto u0 = [&](int i, int j) { return f.u0[g.index(i, j)]; };
    const auto v0 = [&](int i, int j) { return f.v0[g.index(i, j)]; };
    for (int j = 1; j <= g.ny; ++j) {
        for (int i = 1; i <= g.nx; ++i) {
            // At weight 0, so the later frame must not show. At a centre the neighbours must have
            // no share, not even a rounding error.
            const Wind at = wind_at(wind, g.dx_m * (i - 0.5), g.dy_m * (j - 0.5), 0.0);
            EXPECT_EQ(bits(at.u_m_s), bits(u0(i, j))) << i << ", " << j;
            EXPECT_EQ(bits(at.v_m_s), bits(v0(i, j))) << i << ", " << j;
        }
    }
    // Halfway between four centres: their mean.
    const Wind middle = wind_at(wind, g.dx_m * 2.0, g.dy_m * 3.0, 0.0);
    // For U this is (26 + 27 + 34 + 35) / 4 = 30.5.
    EXPECT_EQ(middle.u_m_s, (u0(2, 3) + u0(3, 3) + u0(2, 4) + u0(3, 4)) / 4.0);
    EXPECT_EQ(middle.v_m_s, (v0(2, 3) + v0(3, 3) + v0(2, 4) + v0(3, 4)) / 4.0);
    // A quarter of a cell east of centre (2, 2), three quarters north of it.
    const Wind quarter = wind_at(wind, g.dx_m * 1.75, g.dy_m * 2.25, 0.0);
    // The weights are products of the shares along each axis, such as 0.75 * 0.25 = 0.1875 for
    // cell (2, 2). With U of 18, 19, 26 and 27 the result is 24.25.
    EXPECT_EQ(quarter.u_m_s, 0.1875 * u0(2, 2) + 0.0625 * u0(3, 2) + 0.5625 * u0(2, 3) + 0.1875 * u0(3, 3));
    EXPECT_EQ(quarter.v_m_s, 0.1875 * v0(2, 2) + 0.0625 * v0(3, 2) + 0.5625 * v0(2, 3) + 0.1875 * v0(3, 3));
    // On the grid's edge and beyond: the edge cell's own.
    for (const double x : {0.0, -5000.0}) EXPECT_EQ(wind_at(wind, x, g.dy_m * 2.5, 0.0).u_m_s, u0(1, 3)) << x;
    for (const double x : {g.dx_m * g.nx, g.dx_m * g.nx + 5000.0}) {
        EXPECT_EQ(wind_at(wind, x, g.dy_m * 2.5, 0.0).u_m_s, u0(5, 3)) << x;
    }
    EXPECT_EQ(wind_at(wind, g.dx_m * 3.5, -1000.0, 0.0).v_m_s, v0(4, 1));
    // A position far outside must still end at the last row and not at an index out of range.
    EXPECT_EQ(wind_at(wind, g.dx_m * 3.5, 1.0e9, 0.0).v_m_s, v0(4, 4));
}

TEST(Wind, LinearInTimeBetweenItsFrames)
{
    testing::FloatingPointTraps traps;
    const GridShape g{5, 4, 731.0, 500.0};
    const DyadicWind f = dyadic_wind(g);
    WindField wind;
    build_wind(g, f.u0, f.v0, f.u1, f.v1, 1800.0, 5400.0, wind);
    struct Row {
        double t_s;
        double weight;
    };
    // The frames are 3600 s apart, so 2700, 900 s after the first, has weight 0.25.
    for (const Row row : {Row{1800.0, 0.0}, Row{2700.0, 0.25}, Row{3600.0, 0.5}, Row{5400.0, 1.0}}) {
        const double w = wind_weight(wind, row.t_s);
        EXPECT_EQ(bits(w), bits(row.weight)) << row.t_s;
        for (int j = 1; j <= g.ny; ++j) {
            for (int i = 1; i <= g.nx; ++i) {
                const std::size_t c = g.index(i, j);
                const Wind at = wind_at(wind, g.dx_m * (i - 0.5), g.dy_m * (j - 0.5), w);
                // Exact because values and weights are short binary fractions: in cell (3, 1) U
                // goes from 11 to 12 and is 11.5 at weight 0.5.
                EXPECT_EQ(bits(at.u_m_s), bits(f.u0[c] + w * (f.u1[c] - f.u0[c]))) << row.t_s << ": " << i << ", " << j;
                EXPECT_EQ(bits(at.v_m_s), bits(f.v0[c] + w * (f.v1[c] - f.v0[c]))) << row.t_s << ": " << i << ", " << j;
            }
        }
    }
    // One steady frame: no change and weight 0 at any time.
    build_wind(g, f.u0, f.v0, f.u0, f.v0, 0.0, 0.0, wind);
    EXPECT_EQ(bits(wind_weight(wind, 1.0e6)), bits(0.0));
    EXPECT_EQ(wind_at(wind, g.dx_m * 0.5, g.dy_m * 0.5, 0.0).u_m_s, f.u0[0]);
}

TEST(Wind, TheForcingGivesTheWindOfEachIntervalAndItsWeight)
{
    testing::FloatingPointTraps traps;
    const GridShape g{5, 4, 731.0, 500.0};
    std::mt19937_64 random(31);
    Forcing forcing(sea_grid(g, random));
    double weight = -1.0;
    EXPECT_FALSE(forcing.has_wind());
    // Without a wind the answer is a null pointer, and the weight is still set, to 0. Callers must
    // test the pointer before using it.
    EXPECT_EQ(forcing.wind_at(100.0, weight), nullptr);
    EXPECT_EQ(bits(weight), bits(0.0));

    const std::shared_ptr<FrameData> data = random_frames(g, 3, 0.0, random);
    // The wind has a source of its own, apart from the sea's, so a steady sea can have a varying
    // wind.
    forcing.add_wind(std::make_unique<TestFrames>(data, std::make_shared<ReadLog>()));
    ASSERT_TRUE(forcing.has_wind());
    // The last double before 3600 still belongs to the first interval; 7200, the last frame, stays
    // in the second with weight 1.
    for (const double t : {0.0, 900.0, below(3600.0), 3600.0, 6000.0, 7200.0}) {
        const std::size_t k = t < 3600.0 ? 0 : 1;
        const WindField* wind = forcing.wind_at(t, weight);
        ASSERT_NE(wind, nullptr);
        EXPECT_EQ(wind->t0_s, data->times[k]) << t;
        EXPECT_EQ(wind->t1_s, data->times[k + 1]) << t;
        EXPECT_EQ(bits(weight), bits((t - data->times[k]) / 3600.0)) << t;
        WindField want;
        build_wind(g, data->u[k], data->v[k], data->u[k + 1], data->v[k + 1], data->times[k], data->times[k + 1], want);
        // The earlier values and the changes are both compared, since right values with the wrong
        // changes would show only at weights above 0.
        EXPECT_TRUE(same_bytes(wind->u, want.u) && same_bytes(wind->v, want.v)) << t;
        EXPECT_TRUE(same_bytes(wind->u_change, want.u_change) && same_bytes(wind->v_change, want.v_change)) << t;
    }
}

TEST(Wind, OneFrameIsASteadyWind)
{
    const GridShape g{5, 4, 731.0, 500.0};
    std::mt19937_64 random(32);
    Forcing forcing(sea_grid(g, random));
    const std::shared_ptr<FrameData> data = random_frames(g, 1, 0.0, random);
    forcing.add_wind(std::make_unique<TestFrames>(data, std::make_shared<ReadLog>()));
    // Times at the frame and long after it: a single frame has no interval to leave.
    for (const double t : {0.0, 3600.0, 86400.0}) {
        double weight = -1.0;
        const WindField* wind = forcing.wind_at(t, weight);
        ASSERT_NE(wind, nullptr);
        EXPECT_EQ(bits(weight), bits(0.0)) << t;
        // The centre of cell (3, 4), where the interpolation must return that cell's value
        // exactly.
        const Wind at = wind_at(*wind, g.dx_m * 2.5, g.dy_m * 3.5, weight);
        EXPECT_EQ(bits(at.u_m_s), bits(data->u[0][g.index(3, 4)])) << t;
        EXPECT_EQ(bits(at.v_m_s), bits(data->v[0][g.index(3, 4)])) << t;
    }
}

}  // namespace
}  // namespace coastdrift
