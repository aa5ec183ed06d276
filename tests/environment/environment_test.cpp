#include "environment/environment.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

}  // namespace
}  // namespace coastdrift
