// The position at a longitude and latitude, on the sample gulf and on
// hand-made coordinate fields: cell centres, round trips, the grid's edges,
// folds and coordinates that span no area.
#include "environment/coordinates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "environment/grid_input.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

constexpr double kWidth_m = kNx * kCellSizeX_m;
constexpr double kHeight_m = kNy * kCellSizeY_m;

std::unique_ptr<Grid> sample_gulf()
{
    auto grid = std::make_unique<Grid>();
    read_grid_files(*grid, testing::kSourceDir / "data", MissingInput::refuse);
    return grid;
}

// Centres on a field turned by 0.5 rad, sheared, unequal in its two
// directions and curved, so that no patch is a parallelogram; south of the
// equator and west of Greenwich for the signs.
std::unique_ptr<Grid> sheared_grid()
{
    auto grid = std::make_unique<Grid>();
    const double turn = 0.5;
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            const double u = i - 0.5;
            const double v = j - 0.5;
            grid->ALON(i, j) = -10.0 + 0.0125 * std::cos(turn) * u - 0.016 * std::sin(turn) * v + 0.004 * v +
                               2.0e-5 * u * v + 1.5e-5 * v * v;
            grid->ALAT(i, j) = -35.0 + 0.0125 * std::sin(turn) * u + 0.016 * std::cos(turn) * v + 1.0e-5 * u * u -
                               1.0e-5 * u * v;
        }
    }
    return grid;
}

struct NamedGrid {
    std::string name;
    std::unique_ptr<Grid> grid;
};

std::vector<NamedGrid> grids()
{
    std::vector<NamedGrid> all;
    all.push_back({"sample gulf", sample_gulf()});
    all.push_back({"sheared", sheared_grid()});
    return all;
}

// A uniform double in [0, 1] from the generator's bits, the same on every
// standard library.
double unit(std::mt19937_64& bits) { return static_cast<double>(bits() >> 11) * 0x1.0p-53; }

TEST(PositionAtLonLat, EachCellCentreGivesItsPositionInItsCell)
{
    for (const NamedGrid& g : grids()) {
        SCOPED_TRACE(g.name);
        for (int j = 1; j <= kNy; ++j) {
            for (int i = 1; i <= kNx; ++i) {
                const std::optional<Position> at = position_at_lon_lat(*g.grid, g.grid->ALON(i, j), g.grid->ALAT(i, j));
                ASSERT_TRUE(at) << i << ", " << j;
                EXPECT_NEAR(at->x_m, (i - 0.5) * kCellSizeX_m, kPositionAccuracy_m) << i << ", " << j;
                EXPECT_NEAR(at->y_m, (j - 0.5) * kCellSizeY_m, kPositionAccuracy_m) << i << ", " << j;
                EXPECT_EQ(cell_index(at->x_m, kCellSizeX_m, kNx), i) << i << ", " << j;
                EXPECT_EQ(cell_index(at->y_m, kCellSizeY_m, kNy), j) << i << ", " << j;
            }
        }
    }
}

// 1000 random positions over the whole grid, 250 more in each band between
// the outer centres and the grid's edges and in the north-west corner's, and
// the grid's four corners: position -> lon/lat -> position, and that
// lon/lat -> position -> lon/lat.
TEST(PositionAtLonLat, RandomPositionsRoundTripBothWays)
{
    std::mt19937_64 bits(20240611);
    std::vector<Position> table;
    for (int k = 0; k < 1000; ++k) table.push_back({unit(bits) * kWidth_m, unit(bits) * kHeight_m});
    const double band_x = 0.5 * kCellSizeX_m;
    const double band_y = 0.5 * kCellSizeY_m;
    for (int k = 0; k < 250; ++k) {
        table.push_back({unit(bits) * band_x, unit(bits) * kHeight_m});  // west
        table.push_back({kWidth_m - unit(bits) * band_x, unit(bits) * kHeight_m});  // east
        table.push_back({unit(bits) * kWidth_m, unit(bits) * band_y});  // south
        table.push_back({unit(bits) * kWidth_m, kHeight_m - unit(bits) * band_y});  // north
        table.push_back({unit(bits) * band_x, kHeight_m - unit(bits) * band_y});  // north-west corner
    }
    table.insert(table.end(), {{0.0, 0.0}, {kWidth_m, 0.0}, {0.0, kHeight_m}, {kWidth_m, kHeight_m}});
    for (const NamedGrid& g : grids()) {
        SCOPED_TRACE(g.name);
        for (const Position& start : table) {
            const LonLat where = lon_lat_at(*g.grid, start.x_m, start.y_m);
            const PositionLookup found = locate_lon_lat(*g.grid, where.lon, where.lat);
            ASSERT_TRUE(found.position) << start.x_m << ", " << start.y_m;
            EXPECT_EQ(found.miss, LonLatMiss::none);
            EXPECT_NEAR(found.position->x_m, start.x_m, kPositionAccuracy_m) << start.x_m << ", " << start.y_m;
            EXPECT_NEAR(found.position->y_m, start.y_m, kPositionAccuracy_m) << start.x_m << ", " << start.y_m;
            const LonLat back = lon_lat_at(*g.grid, found.position->x_m, found.position->y_m);
            EXPECT_NEAR(back.lon, where.lon, kLonLatAccuracy_deg) << start.x_m << ", " << start.y_m;
            EXPECT_NEAR(back.lat, where.lat, kLonLatAccuracy_deg) << start.x_m << ", " << start.y_m;
        }
    }
}

// One centre pushed 1.5 cells east and 0.75 north of a regular field: the
// patches around it fold over themselves and over each other, so that some
// longitudes and latitudes have two positions. Whichever is found has them.
TEST(PositionAtLonLat, WhereTheCoordinatesFoldThePositionFoundHasTheLonLat)
{
    auto grid = std::make_unique<Grid>();
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            grid->ALON(i, j) = 20.0 + 0.016 * (i - 0.5);
            grid->ALAT(i, j) = 40.0 + 0.016 * (j - 0.5);
        }
    }
    grid->ALON(30, 20) += 1.5 * 0.016;
    grid->ALAT(30, 20) += 0.75 * 0.016;
    std::mt19937_64 bits(77);
    int elsewhere = 0;
    for (int k = 0; k < 2000; ++k) {
        const double x = (28.0 + 3.0 * unit(bits)) * kCellSizeX_m;
        const double y = (18.0 + 3.0 * unit(bits)) * kCellSizeY_m;
        const LonLat where = lon_lat_at(*grid, x, y);
        const std::optional<Position> at = position_at_lon_lat(*grid, where.lon, where.lat);
        ASSERT_TRUE(at) << x << ", " << y;
        const LonLat back = lon_lat_at(*grid, at->x_m, at->y_m);
        EXPECT_NEAR(back.lon, where.lon, kLonLatAccuracy_deg) << x << ", " << y;
        EXPECT_NEAR(back.lat, where.lat, kLonLatAccuracy_deg) << x << ", " << y;
        if (std::hypot(at->x_m - x, at->y_m - y) > 1.0) ++elsewhere;
    }
    EXPECT_GT(elsewhere, 100);  // the field does fold
}

// Points on each edge, and a step either side of it: 1 m and 10 um (beyond
// the 1.4 um and 1.8 um that still count as on the edge). Outside, the
// longitude and latitude come from the linear extension past the edge.
TEST(PositionAtLonLat, JustOutsideEachEdgeIsNoneJustInsideIsFound)
{
    struct Row {
        double offset_m;  // inward from the edge
        bool found;
    };
    const Row rows[] = {{-1.0, false}, {-1.0e-5, false}, {0.0, true}, {1.0e-5, true}, {1.0, true}};
    struct Edge {
        const char* name;
        double x0, y0;              // a point on the edge, as a fraction of the grid's size
        double inward_x, inward_y;  // the direction inward
    };
    const Edge edges[] = {{"west", 0.0, 0.3, 1.0, 0.0}, {"east", 1.0, 0.6, -1.0, 0.0},
                          {"south", 0.4, 0.0, 0.0, 1.0}, {"north", 0.7, 1.0, 0.0, -1.0},
                          {"south-west corner", 0.0, 0.0, 1.0, 1.0}, {"north-east corner", 1.0, 1.0, -1.0, -1.0}};
    for (const NamedGrid& g : grids()) {
        for (const Edge& edge : edges) {
            for (const Row& row : rows) {
                SCOPED_TRACE(g.name + ", " + edge.name + ", " + std::to_string(row.offset_m));
                const double x = edge.x0 * kWidth_m + edge.inward_x * row.offset_m;
                const double y = edge.y0 * kHeight_m + edge.inward_y * row.offset_m;
                const LonLat where = lon_lat_at(*g.grid, x, y);
                const PositionLookup found = locate_lon_lat(*g.grid, where.lon, where.lat);
                if (!row.found) {
                    EXPECT_FALSE(found.position);
                    EXPECT_EQ(found.miss, LonLatMiss::outside_grid);
                    continue;
                }
                ASSERT_TRUE(found.position);
                EXPECT_NEAR(found.position->x_m, x, kPositionAccuracy_m);
                EXPECT_NEAR(found.position->y_m, y, kPositionAccuracy_m);
                EXPECT_GE(found.position->x_m, 0.0);
                EXPECT_LE(found.position->x_m, kWidth_m);
                EXPECT_GE(found.position->y_m, 0.0);
                EXPECT_LE(found.position->y_m, kHeight_m);
            }
        }
    }
}

TEST(PositionAtLonLat, FarFromTheGridAndNotFiniteIsNone)
{
    const auto grid = sample_gulf();
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    struct Row {
        double lon, lat;
        LonLatMiss miss;
    };
    const Row rows[] = {{0.0, 0.0, LonLatMiss::outside_grid},    {23.0, 45.0, LonLatMiss::outside_grid},
                        {-23.0, 40.0, LonLatMiss::outside_grid}, {nan, 40.0, LonLatMiss::not_finite},
                        {23.0, nan, LonLatMiss::not_finite},     {inf, 40.0, LonLatMiss::not_finite},
                        {23.0, -inf, LonLatMiss::not_finite}};
    for (const Row& row : rows) {
        const PositionLookup found = locate_lon_lat(*grid, row.lon, row.lat);
        EXPECT_FALSE(found.position) << row.lon << ", " << row.lat;
        EXPECT_EQ(found.miss, row.miss) << row.lon << ", " << row.lat;
        EXPECT_FALSE(position_at_lon_lat(*grid, row.lon, row.lat)) << row.lon << ", " << row.lat;
    }
}

// Coordinates that span no area: none at all (every ALON and ALAT 0.0, as in a
// grid read without them), every centre at one point, every centre on one line.
TEST(PositionAtLonLat, DegenerateCoordinatesGiveNoneWithTheReason)
{
    auto none = std::make_unique<Grid>(testing::open_sea_grid());
    auto one_point = std::make_unique<Grid>();
    auto one_line = std::make_unique<Grid>();
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            one_point->ALON(i, j) = 23.0;
            one_point->ALAT(i, j) = 40.0;
            one_line->ALON(i, j) = 22.0 + 0.25 * i + 0.5 * j;
            one_line->ALAT(i, j) = 39.0 + 0.5 * i + 1.0 * j;
        }
    }
    struct Row {
        const char* name;
        const Grid* grid;
        double lon, lat;
    };
    const Row rows[] = {{"no coordinates", none.get(), 0.0, 0.0}, {"no coordinates", none.get(), 23.0, 40.0},
                        {"one point", one_point.get(), 23.0, 40.0}, {"one point", one_point.get(), 0.0, 0.0},
                        {"one line", one_line.get(), 23.0, 41.0}, {"one line", one_line.get(), 23.0, 40.0}};
    for (const Row& row : rows) {
        const PositionLookup found = locate_lon_lat(*row.grid, row.lon, row.lat);
        EXPECT_FALSE(found.position) << row.name << " " << row.lon << ", " << row.lat;
        EXPECT_EQ(found.miss, LonLatMiss::degenerate_coordinates) << row.name << " " << row.lon << ", " << row.lat;
    }
}

}  // namespace
}  // namespace coastdrift
