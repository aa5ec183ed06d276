/*
 * Runs compute_diffusivity on invented currents and compares the KH it leaves in the grid with
 * values known beforehand. In the interior these are 0.1 times the cell area times the rate at
 * which the current deforms, with 5 m^2/s as the least; on the outer ring they are the inward
 * neighbour's value at sea and 0 on land. Each test sets velocities and mask before the call,
 * since KH comes from what the grid holds then.
 */
#include "environment/diffusivity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/test_support.hpp"

namespace coastdrift {
namespace {

// Sea inside, land on the outer ring except row 1, as the sample gulf has it.
Grid basin()
{
    Grid grid = testing::open_sea_grid();
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            // The corners (1, 1) and (62, 1) count as ring through their columns, so row 1 is sea
            // only between them.
            const bool ring = i == 1 || i == kNx || j == kNy;
            grid.FSM(i, j) = ring ? 0.0 : 1.0;
            grid.KH(i, j) = 0.0;
        }
    }
    return grid;
}

TEST(Diffusivity, UniformCurrentGivesTheFloorAndMaskedEdges)
{
    testing::FloatingPointTraps traps;
    Grid grid = basin();
    grid.U.fill(0.3);
    grid.V.fill(-0.2);
    compute_diffusivity(grid);
    // Without velocity differences the deformation is 0 and the floor takes over.
    for (int j = 2; j <= kNy - 1; ++j)
        for (int i = 2; i <= kNx - 1; ++i) ASSERT_EQ(grid.KH(i, j), 5.0) << i << ", " << j;
    for (int i = 2; i <= kNx - 1; ++i) {
        EXPECT_EQ(grid.KH(i, 1), 5.0) << i;  // outer sea row
        EXPECT_EQ(grid.KH(i, kNy), 0.0) << i;  // outer land row
    }
    for (int j = 1; j <= kNy; ++j) {
        EXPECT_EQ(grid.KH(1, j), 0.0) << j;
        EXPECT_EQ(grid.KH(kNx, j), 0.0) << j;
    }
}

TEST(Diffusivity, StretchingAlongX)
{
    Grid grid = basin();
    // U rises by 0.0002 cell widths per column, so the stretching rate is 0.0002 per second
    // throughout the interior.
    for (int j = 1; j <= kNy; ++j)
        for (int i = 1; i <= kNx; ++i) grid.U(i, j) = 0.0002 * kCellSizeX_m * (i - 0.5);
    compute_diffusivity(grid);
    // The first factor is single-precision 0.1 widened to double; a plain 0.1 would shift the
    // result by about 7e-7, far beyond the 1e-9 allowed below.
    const double expected = 0.10000000149011612 * 1358.0 * 1779.0 * 0.0002;  // about 48.3176
    EXPECT_NEAR(expected, 48.3176, 1e-4);
    for (int j = 2; j <= kNy - 1; ++j)
        for (int i = 2; i <= kNx - 1; ++i) ASSERT_NEAR(grid.KH(i, j), expected, 1e-9) << i << ", " << j;
}

TEST(Diffusivity, ShearOnly)
{
    Grid grid = basin();
    for (int j = 1; j <= kNy; ++j)
        for (int i = 1; i <= kNx; ++i) grid.U(i, j) = 0.0001 * kCellSizeY_m * (j - 0.5);
    compute_diffusivity(grid);
    // The squared shear counts half in the deformation, hence the root of 2.
    const double expected = 0.10000000149011612 * 1358.0 * 1779.0 * (0.0001 / std::sqrt(2.0));
    EXPECT_NEAR(expected, 17.0829, 1e-4);
    for (int j = 2; j <= kNy - 1; ++j)
        for (int i = 2; i <= kNx - 1; ++i) ASSERT_NEAR(grid.KH(i, j), expected, 1e-9) << i << ", " << j;
}

TEST(Diffusivity, InteriorLandIsFloorEdgesCopyInwardAndCornersFollow)
{
    Grid grid = basin();
    for (int j = 1; j <= kNy; ++j)
        for (int i = 1; i <= kNx; ++i) grid.U(i, j) = 0.001 * kCellSizeX_m * (i - 0.5) * (i % 3);  // strong, uneven
    grid.FSM(30, 20) = 0.0;
    grid.FSM(1, 10) = 1.0;   // an outer sea cell on column 1
    grid.FSM(1, 1) = 1.0;    // corner and its row neighbour (2, 1) are sea
    grid.FSM(62, 1) = 1.0;   // corner sea, its row neighbour (61, 1) made land
    grid.FSM(61, 1) = 0.0;
    compute_diffusivity(grid);
    EXPECT_EQ(grid.KH(30, 20), 5.0);
    // Being above the floor, this cell shows that the next equality is a real copy and not two
    // floors.
    EXPECT_GT(grid.KH(2, 10), 5.0);
    EXPECT_EQ(grid.KH(1, 10), grid.KH(2, 10));
    EXPECT_EQ(grid.KH(1, 11), 0.0);
    EXPECT_EQ(grid.KH(5, 1), grid.KH(5, 2));
    // The corner follows (2, 1), itself a copy of (2, 2).
    EXPECT_EQ(grid.KH(1, 1), grid.KH(2, 2));
    EXPECT_EQ(grid.KH(62, 1), 0.0);
    EXPECT_EQ(grid.KH(1, 46), 0.0);
}

// Exact values whose last bits depend on the grouping of the sums: the
// deformation's (a + b) + c and the shear's ((a + b) - c) - d.
TEST(Diffusivity, EvaluationOrderShowsInTheLastBits)
{
    struct Velocity {
        bool along_x;  // U, else V
        int i, j;
        double value;  // m/s
    };
    struct Case {
        const char* name;
        std::vector<Velocity> velocities;
        double kh;  // KH(10, 20), m^2/s
    };
    // Both results must exceed 5, or the floor would hide the last bits. In the second, ((0.01 +
    // 0.01) - 0.09) - 0.15 = -0.22 m/s over four 1779 m cell heights gives a shear of about
    // 3.09e-5 per second in size, and so a KH of about 5.28.
    const Case cases[] = {
        {"stretching and shear of both components",
         {{true, 11, 20, 0.01}, {false, 10, 21, 0.04}, {true, 10, 21, 0.22}},
         7.7823163200271654},
        {"shear of U from four cells", {{true, 10, 21, 0.01}, {true, 11, 21, 0.01}, {true, 10, 19, 0.09}, {true, 11, 19, 0.15}},
         5.2813806273810249},
    };
    for (const Case& c : cases) {
        testing::FloatingPointTraps traps;
        Grid grid = testing::open_sea_grid();
        for (const Velocity& v : c.velocities) (v.along_x ? grid.U : grid.V)(v.i, v.j) = v.value;
        compute_diffusivity(grid);
        EXPECT_EQ(grid.KH(10, 20), c.kh) << c.name;
    }
}

TEST(Diffusivity, SecondCallGivesTheSameField)
{
    Grid grid = basin();
    for (int j = 1; j <= kNy; ++j)
        for (int i = 1; i <= kNx; ++i) grid.V(i, j) = 0.01 * std::sin(0.3 * i) * std::cos(0.2 * j);
    compute_diffusivity(grid);
    // A copy, because the second call writes into the same KH, starting from the first call's
    // output instead of basin's zeros.
    const CellField first = grid.KH;
    compute_diffusivity(grid);
    EXPECT_EQ(first.values, grid.KH.values);
}

}  // namespace
}  // namespace coastdrift
