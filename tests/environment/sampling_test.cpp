/*
 * Checks sample_neighbourhood, which gives depth, diffusivity and current at a position as the
 * mean over the sea cells of the block around cell (i, j), each weighted by one over its distance.
 * Tests fill a Grid, build_environment turns it into an Environment, and the sample is taken from
 * that table. Special cases are a position within a centimetre of the cell's centre, a block
 * without sea and a block that reaches past the grid's edge. The last test compares the table's
 * results bit for bit with a plain cell-by-cell calculation.
 */
#include "environment/sampling.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "support/test_support.hpp"

namespace coastdrift {
namespace {

// Samples a grid through a freshly built environment.
Sample sample_neighbourhood(const Grid& grid, double x, double y, int i, int j)
{
    // The table is built anew on every call, so a test may change the grid between two samples.
    // The inner call passes an Environment and so picks the other overload, not this function
    // again.
    auto table = std::make_unique<Environment>();
    build_environment(grid, *table);
    return sample_neighbourhood(*table, x, y, i, j);
}

// Currents U = 0.1, 0.2, 0.3 in columns 9, 10, 11.
Grid three_current_columns_grid()
{
    Grid grid = testing::open_sea_grid();
    for (int j = 1; j <= kNy; ++j) {
        grid.U(9, j) = 0.1;
        grid.U(10, j) = 0.2;
        grid.U(11, j) = 0.3;
    }
    return grid;
}

TEST(Sampling, ThreeCurrentColumnsWithAndWithoutLandInTheEastColumn)
{
    testing::FloatingPointTraps traps;
    Grid grid = three_current_columns_grid();
    // The position is 300 m east of the centre of cell (10, 20). The weights of columns 9, 10 and
    // 11 add up to 0.001426, 0.004442 and 0.001911, so the mean is 0.0016044 / 0.0077789 =
    // 0.20625.
    EXPECT_NEAR(sample_neighbourhood(grid, 13201.0, 34690.5, 10, 20).u_m_s, 0.20624611613, 1e-11);
    // Land drops column 11 from both the sum and the weight: 0.0010309 / 0.0058675 = 0.17570.
    for (int j = 1; j <= kNy; ++j) grid.FSM(11, j) = 0.0;
    EXPECT_NEAR(sample_neighbourhood(grid, 13201.0, 34690.5, 10, 20).u_m_s, 0.17570398050, 1e-11);
}

TEST(Sampling, SnapsToTheOwnCellWithinOneCentimetre)
{
    Grid grid = three_current_columns_grid();
    grid.H(10, 20) = 33.0;
    grid.KH(10, 20) = 7.0;
    grid.V(10, 20) = -0.05;
    // The centre of cell (10, 20) is 1358 * 9.5 = 12901 east and 1779 * 19.5 = 34690.5 north.
    const double xc = 12901.0;
    const double yc = 34690.5;
    // Exact equality tells snapping from weighting even this close: at 5 mm the own cell weighs
    // 200 against about 0.0044 for its neighbours, so a weighted depth would be about 33.00015.
    const Sample near = sample_neighbourhood(grid, xc + 0.005, yc, 10, 20);
    EXPECT_EQ(near.depth_m, 33.0);
    EXPECT_EQ(near.diffusivity_m2_s, 7.0);
    EXPECT_EQ(near.u_m_s, 0.2);
    EXPECT_EQ(near.v_m_s, -0.05);
    const Sample edge = sample_neighbourhood(grid, xc, yc - 0.0099, 10, 20);
    EXPECT_EQ(edge.u_m_s, 0.2);
    const Sample far = sample_neighbourhood(grid, xc + 0.02, yc, 10, 20);
    EXPECT_NE(far.depth_m, 33.0);
    EXPECT_NE(far.u_m_s, 0.2);
}

TEST(Sampling, SnapDistanceAtItsLimitAndOneStepPast)
{
    testing::FloatingPointTraps traps;
    const Grid grid = three_current_columns_grid();
    const double xc = 12901.0;
    const double yc = 34690.5;
    const double at_limit = xc + kSnapDistance_m;  // exact: the centre is a whole number
    // The limit is 0.01 rounded to a float, slightly below 0.01, so a position a full 0.01 m away
    // would already be past it.
    ASSERT_EQ(at_limit - xc, 0.009999999776482582);
    // The next double up is only about 2e-12 m further out. Below, nextafter towards 0.0 moves y
    // down, which is also away from the centre.
    const double past_limit = std::nextafter(at_limit, 1e9);
    EXPECT_EQ(sample_neighbourhood(grid, at_limit, yc, 10, 20).u_m_s, 0.2);
    EXPECT_NE(sample_neighbourhood(grid, past_limit, yc, 10, 20).u_m_s, 0.2);
    EXPECT_EQ(sample_neighbourhood(grid, xc, yc - kSnapDistance_m, 10, 20).u_m_s, 0.2);
    EXPECT_NE(sample_neighbourhood(grid, xc, std::nextafter(yc - kSnapDistance_m, 0.0), 10, 20).u_m_s, 0.2);
}

TEST(Sampling, SnapTakesALandCellsOwnValues)
{
    Grid grid = testing::open_sea_grid();
    grid.FSM(10, 20) = 0.0;
    grid.H(10, 20) = -3.5;
    grid.U(10, 20) = 9.0;
    // Snapping ignores the mask, so the land cell's own current comes back. Its depth of -3.5 is
    // returned as the absolute value 3.5.
    const Sample s = sample_neighbourhood(grid, 12901.0, 34690.5, 10, 20);
    EXPECT_EQ(s.depth_m, 3.5);
    EXPECT_EQ(s.u_m_s, 9.0);
}

TEST(Sampling, EqualValuesGiveThatValueAndLandWeighsNothing)
{
    testing::FloatingPointTraps traps;
    Grid grid = testing::open_sea_grid();
    grid.U.fill(0.25);
    grid.FSM(11, 21) = 0.0;
    grid.U(11, 21) = 1000.0;  // a large current on land changes nothing
    grid.H(11, 21) = -50.0;
    // A weighted mean of equal values is that value whatever the weights, so the tolerances only
    // cover rounding. If (11, 21) carried weight, its 1000 m/s would show at once.
    const Sample s = sample_neighbourhood(grid, 13500.0, 35000.0, 10, 20);
    EXPECT_NEAR(s.u_m_s, 0.25, 1e-15);
    EXPECT_NEAR(s.depth_m, 40.0, 1e-12);
    EXPECT_NEAR(s.diffusivity_m2_s, 5.0, 1e-13);
}

TEST(Sampling, OneSeaCellGivesItsValues)
{
    testing::FloatingPointTraps traps;
    Grid grid = testing::open_sea_grid();
    grid.FSM.fill(0.0);
    // The only sea cell is a corner of the block. Its weight cancels, (22 / d) / (1 / d) = 22, so
    // distance plays no part.
    grid.FSM(9, 19) = 1.0;
    grid.H(9, 19) = 22.0;
    grid.V(9, 19) = 0.125;
    const Sample s = sample_neighbourhood(grid, 13500.0, 35000.0, 10, 20);
    EXPECT_NEAR(s.depth_m, 22.0, 1e-12);
    EXPECT_NEAR(s.v_m_s, 0.125, 1e-15);
}

TEST(Sampling, FirstRowReadsOnlyRowsOneAndTwo)
{
    Grid grid = testing::open_sea_grid();
    for (int i = 1; i <= kNx; ++i) {
        grid.U(i, 1) = 0.1;
        grid.U(i, 2) = 0.3;
        grid.U(i, 3) = 100.0;
    }
    // Row 1 has no row below it, so the block is rows 1 and 2. Any share of row 3's 100 m/s would
    // push the mean above 0.3.
    const Sample s = sample_neighbourhood(grid, 12901.0 + 200.0, 989.5, 10, 1);
    EXPECT_GT(s.u_m_s, 0.1);
    EXPECT_LT(s.u_m_s, 0.3);
}

TEST(Sampling, BlockWithoutSeaTakesTheOwnCellInsteadOfDividingByZero)
{
    testing::FloatingPointTraps traps;
    Grid grid = testing::open_sea_grid();
    grid.FSM.fill(0.0);
    grid.H(10, 20) = 1.5;
    grid.V(10, 20) = 0.01;
    // This point is over 300 m from the centre, so snapping does not apply; the own cell is used
    // because the weights add up to zero.
    const Sample s = sample_neighbourhood(grid, 13000.0, 35000.0, 10, 20);
    EXPECT_EQ(s.depth_m, 1.5);
    EXPECT_EQ(s.v_m_s, 0.01);
}

TEST(Sampling, CellsOutsideTheGridCountAsLand)
{
    testing::FloatingPointTraps traps;
    Grid grid = testing::open_sea_grid();
    grid.U.fill(0.2);
    // Column 1 and row 46, away from the centre: the block reaches outside.
    const Sample corner = sample_neighbourhood(grid, 100.0, 46.0 * 1779.0 - 10.0, 1, 46);
    EXPECT_NEAR(corner.u_m_s, 0.2, 1e-15);
    // A position left of the grid used to truncate into column 1 and be
    // sampled there; it now lies outside the grid, so no committed position
    // is ever there. The grid's western edge itself is column 1, and the
    // outside column 0 takes no part.
    const Sample edge = sample_neighbourhood(grid, 0.0, 34690.5, 1, 20);
    EXPECT_NEAR(edge.u_m_s, 0.2, 1e-15);
}

// The weighting written out cell by cell from the grid fields, the slow way:
// every block cell inside the grid in block order, product first, division
// second, each sum added left to right.
Sample reference_sample(const Grid& g, double x, double y, int i, int j)
{
    const auto centre = [](double size, int n) { return static_cast<double>(static_cast<float>(size * (n - 0.5))); };
    const auto distance = [&](int n, int m) {
        const double ex = centre(kCellSizeX_m, n) - x;
        const double ey = centre(kCellSizeY_m, m) - y;
        return std::sqrt(ex * ex + ey * ey);
    };
    // Snapping has to come before the sums: exactly on the centre the distance is 0 and the
    // division below would fail.
    if (distance(i, j) <= static_cast<double>(0.01f)) return {std::abs(g.H(i, j)), g.KH(i, j), g.U(i, j), g.V(i, j)};
    double w = 0.0, depth = 0.0, k = 0.0, u = 0.0, v = 0.0;
    // Row 1 starts the block at itself; inside_grid drops cells beyond the other edges.
    for (int m = j == 1 ? j : j - 1; m <= j + 1; ++m) {
        for (int n = i - 1; n <= i + 1; ++n) {
            if (!inside_grid(n, m)) continue;
            const double d = distance(n, m);
            w += g.FSM(n, m) / d;
            depth += (g.FSM(n, m) * std::abs(g.H(n, m))) / d;
            k += (g.FSM(n, m) * g.KH(n, m)) / d;
            u += (g.FSM(n, m) * g.U(n, m)) / d;
            v += (g.FSM(n, m) * g.V(n, m)) / d;
        }
    }
    // The exact comparison is sound: land adds exactly 0 and sea adds more than 0, so w is zero
    // only when the block has no sea.
    if (w == 0.0) return {std::abs(g.H(i, j)), g.KH(i, j), g.U(i, j), g.V(i, j)};
    return {depth / w, k / w, u / w, v / w};
}

TEST(Sampling, BitForBitTheCellByCellWeighting)
{
    // The fixed seed gives the same sequence on every run, so a failing position comes back.
    std::mt19937_64 random(20261220);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Grid grid = testing::open_sea_grid();
    for (std::size_t c = 0; c < grid.H.values.size(); ++c) {
        // About a quarter of the cells become land, and depths from -10 to 110 m include negative
        // ones, so the mask and the absolute value both matter.
        grid.FSM.values[c] = uniform(random) < 0.75 ? 1.0 : 0.0;
        grid.H.values[c] = uniform(random) * 120.0 - 10.0;
        grid.KH.values[c] = 5.0 + uniform(random) * 40.0;
        grid.U.values[c] = uniform(random) - 0.5;
        grid.V.values[c] = uniform(random) - 0.5;
    }
    auto table = std::make_unique<Environment>();
    build_environment(grid, *table);
    const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
    for (int n = 0; n < 200000; ++n) {
        const double x = uniform(random) * kNx * kCellSizeX_m;
        // Positions start just above the centre line of row 1, which is at 889.5 m.
        const double y = 889.6 + uniform(random) * (kNy * kCellSizeY_m - 889.6);
        // Truncation plus 1 gives the cell: x = 12901 is 9.5 cell widths, hence column 10.
        const int i = static_cast<int>(x / kCellSizeX_m) + 1;
        const int j = static_cast<int>(y / kCellSizeY_m) + 1;
        const Sample got = sample_neighbourhood(*table, x, y, i, j);
        const Sample want = reference_sample(grid, x, y, i, j);
        // ASSERT stops at the first differing position, so one mismatch does not print up to
        // 200000 failures.
        ASSERT_EQ(bits(got.depth_m), bits(want.depth_m)) << "cell (" << i << ", " << j << ") at " << x << ", " << y;
        ASSERT_EQ(bits(got.diffusivity_m2_s), bits(want.diffusivity_m2_s)) << "cell (" << i << ", " << j << ")";
        ASSERT_EQ(bits(got.u_m_s), bits(want.u_m_s)) << "cell (" << i << ", " << j << ")";
        ASSERT_EQ(bits(got.v_m_s), bits(want.v_m_s)) << "cell (" << i << ", " << j << ")";
    }
}

}  // namespace
}  // namespace coastdrift
