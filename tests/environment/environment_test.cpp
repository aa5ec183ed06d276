#include "environment/environment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "environment/sampling.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

struct SeaCell {
    int i, j;
    double kh;
};

// Land everywhere but the given sea cells.
Grid land_with(const std::vector<SeaCell>& sea)
{
    Grid grid;
    grid.H.fill(0.5);
    for (const SeaCell& c : sea) {
        grid.H(c.i, c.j) = 40.0;
        grid.FSM(c.i, c.j) = 1.0;
        grid.KH(c.i, c.j) = c.kh;
    }
    return grid;
}

// A land cell beside the sea takes the mean of the sea cells among its four
// neighbours inside the grid, however many there are; diagonal ones and the
// cells outside the grid take no part.
TEST(SmoothDiffusivity, ALandCellTakesTheMeanOfItsSeaNeighbours)
{
    testing::FloatingPointTraps traps;
    struct Case {
        const char* name;
        std::vector<SeaCell> sea;
        int i, j;         // the land cell
        double expected;  // m^2/s
    };
    const Case cases[] = {
        {"one, to the west", {{9, 10, 8.0}}, 10, 10, 8.0},
        {"two, west and north", {{9, 10, 8.0}, {10, 11, 16.0}}, 10, 10, 12.0},
        {"three, west, north and east", {{9, 10, 8.0}, {10, 11, 16.0}, {11, 10, 24.0}}, 10, 10, 16.0},
        {"four", {{9, 10, 8.0}, {10, 11, 16.0}, {11, 10, 24.0}, {10, 9, 32.0}}, 10, 10, 20.0},
        {"one, with a diagonal sea cell that does not count", {{9, 10, 8.0}, {11, 11, 100.0}}, 10, 10, 8.0},
        {"column 62: two inside the grid", {{61, 10, 6.0}, {62, 11, 10.0}}, 62, 10, 8.0},
        {"row 46: three inside the grid", {{4, 46, 3.0}, {6, 46, 5.0}, {5, 45, 10.0}}, 5, 46, 6.0},
        {"corner (1, 1): its two neighbours", {{2, 1, 3.0}, {1, 2, 7.0}}, 1, 1, 5.0},
    };
    for (const Case& c : cases) {
        auto env = std::make_unique<Environment>();
        build_environment(land_with(c.sea), *env);
        EXPECT_EQ(env->kh_smooth[env->index(c.i, c.j)], c.expected) << c.name;
        // The sea cells keep their own.
        for (const SeaCell& s : c.sea) EXPECT_EQ(env->kh_smooth[env->index(s.i, s.j)], s.kh) << c.name;
        // At the land cell's centre the interpolated field is that mean.
        const Diffusion at = smooth_diffusion(*env, kCellSizeX_m * (c.i - 0.5), kCellSizeY_m * (c.j - 0.5));
        EXPECT_EQ(at.k_m2_s, c.expected) << c.name;
    }
}

TEST(SmoothDiffusivity, TheOuterRingRepeatsTheEdge)
{
    auto env = std::make_unique<Environment>();
    build_environment(land_with({{61, 10, 6.0}, {62, 11, 10.0}}), *env);
    EXPECT_EQ(env->kh_smooth[env->index(63, 10)], 8.0);
    EXPECT_EQ(env->kh_smooth[env->index(63, 11)], 10.0);
    EXPECT_EQ(env->kh_smooth[env->index(62, 47)], env->kh_smooth[env->index(62, 46)]);
}

// The depth floor lies under every depth the sampling gives in its cell: at
// the centre (where it snaps), at the snap distance and just beyond it, in
// the corners and anywhere, over depths of every size, flats and land; and
// only a little under the shallowest depth that takes part. A mask of
// another value than 0 and 1 in a block leaves the floor unknown.
TEST(DepthFloor, NoDepthSampledInACellLiesBelowItsFloor)
{
    testing::FloatingPointTraps traps;
    std::mt19937_64 random(20261224);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Grid grid;
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            const double kind = uniform(random);
            grid.H(i, j) = kind < 0.15 ? uniform(random) * 2.0 : kind < 0.3 ? std::ldexp(1.0 + uniform(random), -20) + 2.0
                                                                           : 2.0 + std::exp(uniform(random) * 9.0);
            grid.FSM(i, j) = grid.H(i, j) > 2.0 ? 1.0 : 0.0;
        }
    }
    grid.FSM(40, 40) = 0.5;
    auto env = std::make_unique<Environment>();
    build_environment(grid, *env);
    const double inf = std::numeric_limits<double>::infinity();
    int cells = 0;
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            const double floor = env->depth_floor[env->index(i, j)];
            const bool beside_half = std::abs(i - 40) <= 1 && std::abs(j - 40) <= 1;
            if (beside_half) {
                EXPECT_EQ(floor, -inf) << i << ", " << j;
                continue;
            }
            ASSERT_GT(floor, -inf) << i << ", " << j;
            const double xc = cell_centre(kCellSizeX_m, i);
            const double yc = cell_centre(kCellSizeY_m, j);
            const double positions[][2] = {{xc, yc},
                                           {xc + kSnapDistance_m, yc},
                                           {xc, std::nextafter(yc + kSnapDistance_m, inf)},
                                           {(i - 1) * kCellSizeX_m, (j - 1) * kCellSizeY_m},
                                           {std::nextafter(i * kCellSizeX_m, 0.0), std::nextafter(j * kCellSizeY_m, 0.0)},
                                           {(i - 1 + uniform(random)) * kCellSizeX_m, (j - 1 + uniform(random)) * kCellSizeY_m}};
            for (const auto& at : positions) {
                const double depth = sample_neighbourhood(*env, at[0], at[1], i, j).depth_m;
                EXPECT_GE(depth, floor) << i << ", " << j << " at " << at[0] << ", " << at[1];
            }
            // The shallowest of the cell's own depth and its block's sea
            // cells, less a margin of a millionth of a millionth.
            double shallowest = grid.H(i, j);
            for (int m = j - 1; m <= j + 1; ++m) {
                for (int n = i - 1; n <= i + 1; ++n) {
                    if (grid.inside(n, m) && grid.FSM(n, m) == 1.0) shallowest = std::min(shallowest, grid.H(n, m));
                }
            }
            EXPECT_LT(floor, shallowest) << i << ", " << j;
            EXPECT_GE(floor, shallowest * (1.0 - 2e-12)) << i << ", " << j;
            ++cells;
        }
    }
    EXPECT_GT(cells, 2800);
    EXPECT_EQ(env->depth_floor[env->index(0, 5)], -inf);
}

}  // namespace
}  // namespace coastdrift
