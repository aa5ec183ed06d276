// Stranding against holding, on Philox with the sound choices: a particle's
// draws are its own, so a particle follows the same path under either rule
// until its move first meets land; with --coast strand it stops there. The
// stranded, then, are exactly the particles whose hold run took a move back,
// each stopped at the step of its first take-back, and the command line's
// strand run counts as many.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "environment/diffusivity.hpp"
#include "environment/environment.hpp"
#include "environment/grid_input.hpp"
#include "particles/particle_step.hpp"
#include "run/exit_status.hpp"
#include "support/program_run.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::GulfDir;
using testing::read_file;
using testing::run_with;

constexpr int kParticles = 400;
constexpr int kSteps = 4320;  // a day of 20 s
constexpr std::uint64_t kSeed = 77;

struct Outcome {
    std::vector<int> touched;       // by particle: the step of the first take-back, or 0
    std::vector<Fate> fate;         // at the end
    std::vector<double> x, y;       // committed positions at the end
};

// 400 particles from the centre of cell (20, 45), in the gulf's northern
// row of sea beside the coast, for a day, stepped through the library as a
// command-line run steps them.
Outcome bay_day(const Environment& env, Coast coast)
{
    Particles P;
    release_particles(P, 20, 45, kParticles);
    Outcome o{std::vector<int>(kParticles + 1, 0), {}, {}, {}};
    RandomSource unused;
    double t_s = 0.0;
    for (int n = 1; n <= kSteps; ++n) {
        const double start_s = t_s;
        t_s = t_s + 20.0;
        StepClock clock = step_clock(n, t_s, 20.0);
        clock.start_s = start_s;
        clock.walk = Walk::well_mixed;
        clock.random = {RandomKind::philox, kSeed};
        clock.advection = Advection::rk4;
        clock.interpolation = Interpolation::bilinear;
        clock.coast = coast;
        for (int p = 1; p <= kParticles; ++p) {
            if (P.IP[static_cast<std::size_t>(p)] != Fate::drifting) continue;
            const double x0 = P.XO[static_cast<std::size_t>(p)], y0 = P.YO[static_cast<std::size_t>(p)];
            step_particle(P, p, env, clock, unused);
            // A take-back leaves a coordinate as it was, to the bit; a walk
            // of metres a step never does.
            const bool kept = std::bit_cast<std::uint64_t>(P.XO[static_cast<std::size_t>(p)]) == std::bit_cast<std::uint64_t>(x0) ||
                              std::bit_cast<std::uint64_t>(P.YO[static_cast<std::size_t>(p)]) == std::bit_cast<std::uint64_t>(y0);
            const bool stopped_on_land = P.IP[static_cast<std::size_t>(p)] == Fate::stranded;
            if ((kept && P.IP[static_cast<std::size_t>(p)] == Fate::drifting) || stopped_on_land) {
                if (o.touched[static_cast<std::size_t>(p)] == 0) o.touched[static_cast<std::size_t>(p)] = n;
            }
        }
    }
    o.fate.assign(P.IP.begin(), P.IP.end());
    o.x.assign(P.XO.begin(), P.XO.end());
    o.y.assign(P.YO.begin(), P.YO.end());
    return o;
}

TEST(CoastValidation, TheStrandedAreTheParticlesWhoseHoldRunFirstTookAMoveBack)
{
    GulfDir dir;
    Grid grid;
    read_grid_files(grid, dir.path());
    compute_diffusivity(grid);
    auto env = std::make_unique<Environment>();
    build_environment(grid, *env);
    const Outcome hold = bay_day(*env, Coast::hold);
    const Outcome strand = bay_day(*env, Coast::strand);
    int touched = 0, stranded = 0;
    for (std::size_t p = 1; p <= kParticles; ++p) {
        if (strand.fate[p] == Fate::stranded) ++stranded;
        if (hold.touched[p] == 0) {
            // Never at the coast: the same path to the end, to the bit.
            EXPECT_NE(strand.fate[p], Fate::stranded) << p;
            EXPECT_EQ(strand.fate[p], hold.fate[p]) << p;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(strand.x[p]), std::bit_cast<std::uint64_t>(hold.x[p])) << p;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(strand.y[p]), std::bit_cast<std::uint64_t>(hold.y[p])) << p;
            continue;
        }
        ++touched;
        EXPECT_EQ(strand.fate[p], Fate::stranded) << p;
        EXPECT_EQ(strand.touched[p], hold.touched[p]) << p;
    }
    std::cout << touched << " of " << kParticles << " particles met the coast\n";
    EXPECT_GT(touched, kParticles / 10);
    EXPECT_LT(touched, kParticles - kParticles / 10);
    EXPECT_EQ(stranded, touched);

    // The command line's strand run of the same particles counts them.
    const testing::ProgramResult r =
        run_with({"--cell", "20,45", "--particles", std::to_string(kParticles), "--diameter", "0", "--conservative", "--days", "1",
                  "--walk", "well-mixed", "--random", "philox", "--seed", std::to_string(kSeed), "--advection", "rk4",
                  "--interpolation", "bilinear", "--coast", "strand", "--summary", "--quiet", "--dir", dir.str()});
    ASSERT_EQ(r.status, kExitComplete) << r.err;
    const nlohmann::json summary = nlohmann::json::parse(read_file(dir / "summary.json"));
    EXPECT_EQ(summary.at("stranded").at("particles").get<int>(), touched);
}

}  // namespace
}  // namespace coastdrift
