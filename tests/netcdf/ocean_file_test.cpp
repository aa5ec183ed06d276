// The ocean file's reader, through the netCDF module as the run loads it,
// against files in the style of ocean models' products that
// make_ocean_fixtures.py writes with xarray (the ctest fixture
// ocean_fixtures): the grids in the model's order, values converted to the
// model's units, times in seconds since 1970, the level nearest the surface,
// the wind of the ocean file and of a file of its own, and every refusal's
// message naming the file, the variable and what is wrong.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "netcdf/ocean_file.hpp"

namespace coastdrift {
namespace {

// Checks what the ocean and wind readers return against formulas that give the expected value of a
// cell, a time or a label. A test names a fixture, turns the name into a request, opens it, and
// takes from the grid both the sizes it loops over and the sea mask that reading a frame needs, so
// the grid comes before the frames. Fields are flat arrays addressed by 1-based column and row.
// The refusal tests run the same calls, catch Failure, and compare its kind and pieces of its
// text. Tables of cases feed the parameterised tests, whose files are opened only when the test
// body runs.
const std::filesystem::path kFixtures = COASTDRIFT_OCEAN_FIXTURES;

std::filesystem::path fixture(const std::string& name)
{
    // Only the marker "complete" is looked for, not the file asked for. A name that does not exist
    // therefore passes through to the reader, which the case "Missing" relies on to see the
    // reader's own message.
    if (!std::filesystem::exists(kFixtures / "complete")) {
        throw std::runtime_error("the ocean files are not made in " + kFixtures.string() +
                                 ": run the tests with ctest (its test ocean_fixtures makes them), or /usr/bin/python3 "
                                 "tests/netcdf/make_ocean_fixtures.py " + kFixtures.string());
    }
    return kFixtures / name;
}

OceanRequest request_for(const std::string& name)
{
    OceanRequest request;
    request.ocean = fixture(name);
    return request;
}

// Columns vary fastest and both indices start at 1. With nx = 37, (1, 1) is 0, (37, 1) is 36, (1,
// 2) is 37 and (37, 23) is 36 + 22 * 37 = 850, the last of 851 cells. Row 1 is the southernmost,
// whatever order the file stores.
std::size_t cell(const OceanGrid& g, int i, int j)
{
    return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(g.nx);
}

// Inverts the grid's flags: 1 is sea, 0 is land. The mask has one entry per cell in the order of
// cell(), as read_frame needs, and a test may change entries afterwards to treat a cell as land.
std::vector<unsigned char> sea_of(const OceanGrid& g)
{
    std::vector<unsigned char> sea(g.current_missing.size());
    for (std::size_t c = 0; c < sea.size(); ++c) sea[c] = g.current_missing[c] != 0 ? 0 : 1;
    return sea;
}

// Builds the path from kFixtures directly, in the form the reader uses in labels and messages: the
// kind, the word file, then the whole path in double quotes.
std::string label_of(const std::string& kind, const std::string& name)
{
    return kind + " file \"" + (kFixtures / name).string() + "\"";
}

// A case's name in the tests' names: its file's, letters and digits kept.
std::string case_name(const std::string& file)
{
    std::string name;
    // googletest takes only letters, digits and underscores in a parameterised test's name, so
    // "level_down.nc" becomes "level_down_nc". The cast is needed because isalnum is undefined for
    // a negative char. Two files that differ only in punctuation would get the same name, which
    // googletest rejects.
    for (const char c : file) name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    return name;
}

constexpr double kHour = 3600.0;
// From 1970 to 2020 are 50 years with 12 leap days: 50 * 365 + 12 = 18262 days of 86400 s.
constexpr double k2020 = 1577836800.0;  // 2020-01-01 00:00:00 UTC

TEST(OceanFile, ReadsAnXyGridWithItsLandAuxiliaryCoordinatesAndLevel)
{
    const auto file = open_ocean_file(request_for("xy.nc"));
    const OceanGrid& g = file->grid();
    ASSERT_EQ(g.nx, 37);
    ASSERT_EQ(g.ny, 23);
    EXPECT_EQ(g.dx_m, 1000.0);
    EXPECT_EQ(g.dy_m, 500.0);
    EXPECT_FALSE(g.lon_lat);
    ASSERT_EQ(g.x_m.size(), 37u);
    ASSERT_EQ(g.y_m.size(), 23u);
    // Coordinates are those of cell centres, so the first lies half a cell in: 1000 / 2 = 500 m,
    // and the 37th at 36.5 * 1000 = 36500 m. Along y the same holds with 500 m cells: 250 m and
    // 22.5 * 500 = 11250 m.
    EXPECT_EQ(g.x_m.front(), 500.0);
    EXPECT_EQ(g.x_m.back(), 36500.0);
    EXPECT_EQ(g.y_m.front(), 250.0);
    EXPECT_EQ(g.y_m.back(), 11250.0);
    EXPECT_FALSE(g.steady);
    ASSERT_EQ(g.times_s.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(g.times_s[k], k2020 + kHour * static_cast<double>(k)) << k;
    EXPECT_EQ(g.level, "level 1 of 1, 0.494025 m below the surface");
    EXPECT_EQ(g.open_sides, "south");
    EXPECT_EQ(g.ocean_label, label_of("ocean", "xy.nc"));
    EXPECT_EQ(g.depth_label, g.ocean_label);
    EXPECT_EQ(g.u_variable, "u");
    EXPECT_EQ(g.v_variable, "v");
    EXPECT_EQ(g.depth_variable, "depth_b");
    EXPECT_FALSE(g.has_wind);
    ASSERT_EQ(g.lon.size(), 37u * 23u);
    ASSERT_EQ(g.depth_m.size(), 37u * 23u);
    int land = 0;
    for (int j = 1; j <= g.ny; ++j) {
        for (int i = 1; i <= g.nx; ++i) {
            const std::size_t c = cell(g, i, j);
            // Compared exactly, so the order of the operations is part of the expected value:
            // regrouping the sum could change its last bit.
            EXPECT_EQ(g.lon[c], 4.0 + 0.01 * (i - 1) + 0.001 * (j - 1));
            EXPECT_EQ(g.lat[c], 52.0 + 0.005 * (j - 1) + 0.0);
            // Land is the north-west corner: 4 columns by the 5 rows 19 to 23, the 20 cells
            // counted after the loop. It shows up as a missing current, and the depth there is
            // NaN, which needs isnan because NaN equals nothing, itself included.
            const bool is_land = i <= 4 && j >= 19;
            land += is_land ? 1 : 0;
            EXPECT_EQ(g.current_missing[c], is_land ? 1 : 0) << i << ", " << j;
            if (is_land) {
                EXPECT_TRUE(std::isnan(g.depth_m[c]));
            } else {
                EXPECT_EQ(g.depth_m[c], 10.0 + (i - 1) + 0.5 * (j - 1));
            }
        }
    }
    EXPECT_EQ(land, 20);

    OceanFrame frame;
    // Frames count from 0, so 3 is 03:00. The frame's number leads the expected current, which
    // makes a wrong frame visible: cell (5, 7) has u = 3 + 4/16 + 6/64 = 3.34375. Sixteenths and
    // sixty-fourths are exact in binary, so equality can be asked for. Land cells come back as 0,
    // not as NaN.
    file->read_frame(3, sea_of(g), frame);
    ASSERT_EQ(frame.u.size(), g.depth_m.size());
    EXPECT_TRUE(frame.wind_u.empty());
    for (int j = 1; j <= g.ny; ++j) {
        for (int i = 1; i <= g.nx; ++i) {
            const std::size_t c = cell(g, i, j);
            const bool is_land = g.current_missing[c] != 0;
            EXPECT_EQ(frame.u[c], is_land ? 0.0 : 3.0 + (i - 1) / 16.0 + (j - 1) / 64.0) << i << ", " << j;
            EXPECT_EQ(frame.v[c], is_land ? 0.0 : -(3.0 + (i - 1) / 32.0 + (j - 1) / 16.0)) << i << ", " << j;
        }
    }
}

TEST(OceanFile, FlipsALongitudeLatitudeGridStoredNorthFirstAndConvertsItsUnits)
{
    const auto file = open_ocean_file(request_for("lonlat_flipped.nc"));
    const OceanGrid& g = file->grid();
    ASSERT_EQ(g.nx, 21);
    ASSERT_EQ(g.ny, 13);
    EXPECT_TRUE(g.lon_lat);
    EXPECT_TRUE(g.x_m.empty());
    // The model's row 1 is the southern edge although the file starts in the north: 53.625 + 12 *
    // 0.03125 = 54 at row 13.
    EXPECT_EQ(g.lat[cell(g, 1, 1)], 53.625);
    EXPECT_EQ(g.lat[cell(g, 1, 13)], 54.0);
    EXPECT_EQ(g.lon[cell(g, 21, 5)], 4.25);
    // dy = dlat * R * pi / 180, dx = dlon * R * pi / 180 * cos(middle latitude), R = 6371000 m.
    EXPECT_EQ(g.dy_m, 0.03125 * 6371000.0 * std::numbers::pi / 180.0);
    // One cell size serves the whole grid, so the width is taken at the middle latitude, 53.8125
    // degrees. That gives about 4103 m for dx, against about 3475 m for dy.
    EXPECT_EQ(g.dx_m, 0.0625 * 6371000.0 * std::numbers::pi / 180.0 * std::cos((53.625 + 54.0) / 2.0 * std::numbers::pi / 180.0));
    // No calendar attribute: the standard calendar.
    ASSERT_EQ(g.times_s.size(), 4u);
    EXPECT_EQ(g.times_s[3], k2020 + 3 * kHour);
    EXPECT_EQ(g.level, "");
    EXPECT_EQ(g.u_variable, "uo");
    EXPECT_EQ(g.depth_variable, "deptho");
    // Row 13 alone carries an extra half kilometre, which makes a missed flip visible: cell (1,
    // 13) must be 515.625 m deep and cell (1, 1) 15.625 m.
    for (int j = 1; j <= g.ny; ++j) {
        for (int i = 1; i <= g.nx; ++i) {
            // km to m; the file's first row is the model's last.
            EXPECT_EQ(g.depth_m[cell(g, i, j)], (0.015625 * i + (j == 13 ? 0.5 : 0.0)) * 1000.0) << i << ", " << j;
            EXPECT_EQ(g.current_missing[cell(g, i, j)], 0);
        }
    }
    OceanFrame frame;
    file->read_frame(2, sea_of(g), frame);
    for (int j = 1; j <= g.ny; ++j) {
        for (int i = 1; i <= g.nx; ++i) {
            // cm s-1 to m s-1 (the file's rows counted from the north: row 14 - j).
            EXPECT_EQ(frame.u[cell(g, i, j)], (25.0 * i + 2000.0) * 0.01) << i << ", " << j;
            // v depends on the row only and u on the column only, so v is what shows whether the
            // current was flipped with the grid: row 13 gives (-50 - 2000) * 0.01 = -20.5 m/s and
            // row 1 gives (-650 - 2000) * 0.01 = -26.5 m/s.
            EXPECT_EQ(frame.v[cell(g, i, j)], (-50.0 * (14 - j) - 2000.0) * 0.01) << i << ", " << j;
        }
    }
}

// Pairs the level's description with the current expected from it. Because the current equals the
// level's number, the value read proves which level the data came from, independently of the text:
// "level 3 of 3" must come with u = 3.
struct LevelCase {
    const char* file;
    const char* level;
    double u;  // each level's current is its number
};

// googletest finds this overload through the argument's namespace. Without it a failing case would
// be shown as the raw bytes of the struct, pointers included.
void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.file; }

class OceanLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(OceanLevel, TakesTheLevelNearestTheSurface)
{
    const LevelCase& c = GetParam();
    const auto file = open_ocean_file(request_for(c.file));
    const OceanGrid& g = file->grid();
    EXPECT_EQ(g.level, c.level);
    EXPECT_TRUE(g.steady);
    // A steady file still has one entry in its times, 0, and its only frame is read as frame 0.
    EXPECT_EQ(g.times_s, std::vector<double>{0.0});
    OceanFrame frame;
    file->read_frame(0, sea_of(g), frame);
    EXPECT_EQ(frame.u[cell(g, 3, 2)], c.u);
    EXPECT_EQ(frame.v[cell(g, 3, 2)], -c.u);
}

INSTANTIATE_TEST_SUITE_P(Levels, OceanLevel,
                         ::testing::Values(
                             // positive down: the smallest depth
                             LevelCase{"level_down.nc", "level 2 of 3, 0.5 m below the surface", 2.0},
                             // positive up: the largest height
                             LevelCase{"level_up.nc", "level 3 of 3, 0.25 m below the surface", 3.0},
                             // no positive: the level nearest 0
                             LevelCase{"level_unsaid.nc", "level 2 of 3, 0.75 m below the surface", 2.0},
                             // not a length: named by its value
                             LevelCase{"level_sigma.nc", "level 2 of 3, s_rho = -0.125", 2.0},
                             LevelCase{"level_cm.nc", "level 2 of 3, 0.5 m below the surface", 2.0}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return case_name(info.param.file); });

TEST(OceanFile, ReadsASteadyNetcdf3FileWithCoordinatesInKilometresStoredEastToWest)
{
    const auto file = open_ocean_file(request_for("steady_classic.nc"));
    const OceanGrid& g = file->grid();
    EXPECT_TRUE(g.steady);
    EXPECT_EQ(g.times_s, std::vector<double>{0.0});
    EXPECT_EQ(g.dx_m, 1000.0);
    EXPECT_EQ(g.dy_m, 500.0);
    EXPECT_EQ(g.x_m.front(), 500.0);
    EXPECT_EQ(g.y_m.back(), 2250.0);
    EXPECT_TRUE(g.lon.empty());
    EXPECT_EQ(g.level, "");
    OceanFrame frame;
    file->read_frame(0, sea_of(g), frame);
    // The values count along rows of six columns, in eighths. Model column 1 is the file's sixth,
    // so cell (1, 1) holds 5/8 = 0.625 and cell (6, 1) holds 0; unflipped, the two would be
    // swapped.
    for (int j = 1; j <= g.ny; ++j) {
        // The file's first column is the model's last.
        for (int i = 1; i <= g.nx; ++i) EXPECT_EQ(frame.u[cell(g, i, j)], ((j - 1) * 6 + (6 - i)) / 8.0) << i << ", " << j;
    }
    // One frame only; a wrong sea is the caller's mistake.
    for (const auto& [k, sea] : {std::pair{std::size_t{1}, sea_of(g)}, std::pair{std::size_t{0}, std::vector<unsigned char>(3)}}) {
        // The first pair asks for frame 1 of a file that has only frame 0; the second asks for a
        // frame that exists, but with a mask of three entries that does not cover the grid.
        try {
            file->read_frame(k, sea, frame);
            ADD_FAILURE() << "frame " << k << " read";
        } catch (const Failure& e) {
            // The kind separates a wrong call from a wrong file: here it is internal, whereas the
            // tests that refuse a file's content expect input.
            EXPECT_EQ(e.kind, FailureKind::internal) << e.what();
        }
    }
}

TEST(OceanFile, ReadsTheVariablesTheRequestNames)
{
    // This file is refused when opened without names (case "NoStandardNames"), so the names in the
    // request are what leads the reader to the variables.
    OceanRequest request = request_for("named.nc");
    request.u_name = "uu";
    request.v_name = "vv";
    request.depth_name = "hh";
    const auto file = open_ocean_file(request);
    const OceanGrid& g = file->grid();
    EXPECT_EQ(g.u_variable, "uu");
    EXPECT_EQ(g.v_variable, "vv");
    EXPECT_EQ(g.depth_variable, "hh");
    EXPECT_EQ(g.depth_m[cell(g, 8, 9)], 27.0);
    OceanFrame frame;
    file->read_frame(1, sea_of(g), frame);
    // 1 + 7/16 + 8/64 = 1.5625. Column and row differ on purpose of the check: with the indices
    // swapped the same formula would give 1 + 8/16 + 7/64 = 1.609375.
    EXPECT_EQ(frame.u[cell(g, 8, 9)], 1.0 + 7 / 16.0 + 8 / 64.0);
}

TEST(OceanFile, TakesTheDepthFromABathymetryFileOfItsOwnOrder)
{
    OceanRequest request = request_for("bathymetry_ocean.nc");
    request.bathymetry = fixture("bathymetry.nc");
    const auto file = open_ocean_file(request);
    const OceanGrid& g = file->grid();
    EXPECT_EQ(g.depth_label, label_of("bathymetry", "bathymetry.nc"));
    EXPECT_EQ(g.depth_variable, "elevation");
    // Stored north first as heights (positive up): flipped and turned to depths.
    for (int j = 1; j <= g.ny; ++j) {
        // On this grid of 7 x 6 cells, (3, 2) must be 100 + 10 + 2 = 112 m deep. A missed flip
        // would give row 5's 142, and a missed change of sign -112.
        for (int i = 1; i <= g.nx; ++i) EXPECT_EQ(g.depth_m[cell(g, i, j)], 100.0 + (j - 1) * 10.0 + (i - 1)) << i << ", " << j;
    }
}

TEST(OceanFile, UnpacksAPackedCurrent)
{
    const auto file = open_ocean_file(request_for("packed.nc"));
    const OceanGrid& g = file->grid();
    // The fill marks cell (1, 5) as land and leaves its neighbour alone. The loop below skips that
    // cell because the packing formula does not apply to it, and its current is checked to be 0 at
    // the end.
    EXPECT_EQ(g.current_missing[cell(g, 1, 5)], 1);
    EXPECT_EQ(g.current_missing[cell(g, 2, 5)], 0);
    OceanFrame frame;
    file->read_frame(1, sea_of(g), frame);
    for (int j = 1; j <= g.ny; ++j) {
        for (int i = 1; i <= g.nx; ++i) {
            if (i == 1 && j == 5) continue;
            // The packed integer of this cell at frame 1, which the reader must scale by 0.001 and
            // then shift by 0.5. Cell (1, 1) stores 30 * 7 - 300 = -90, which unpacks to 0.41 m/s;
            // its neighbour stores -83, which is 0.417.
            const double stored = (30 + (j - 1) * 6 + (i - 1)) * 7 - 300;
            EXPECT_EQ(frame.u[cell(g, i, j)], stored * 0.001 + 0.5) << i << ", " << j;
        }
    }
    EXPECT_EQ(frame.u[cell(g, 1, 5)], 0.0);
}

TEST(OceanFile, ReadsTheOceanFilesOwnWindUnlessAWindFileIsNamed)
{
    const auto file = open_ocean_file(request_for("wind_in_ocean.nc"));
    const OceanGrid& g = file->grid();
    ASSERT_TRUE(g.has_wind);
    EXPECT_EQ(g.wind_u_variable, "uas");
    EXPECT_EQ(g.wind_v_variable, "vas");
    OceanFrame frame;
    file->read_frame(2, sea_of(g), frame);
    ASSERT_EQ(frame.wind_u.size(), 30u);
    for (int j = 1; j <= g.ny; ++j) {
        for (int i = 1; i <= g.nx; ++i) {
            EXPECT_EQ(frame.wind_u[cell(g, i, j)], 4.0 + (i - 1) / 4.0);
            EXPECT_EQ(frame.wind_v[cell(g, i, j)], -2.0 + (j - 1) / 8.0);
        }
    }
    OceanRequest request = request_for("wind_in_ocean.nc");
    request.wind = fixture("wind.nc");
    const auto without = open_ocean_file(request);
    EXPECT_FALSE(without->grid().has_wind);
    // The frame still holds the 30 wind values of the read above, so the empty vectors show that
    // read_frame clears a reused frame when the file is opened without its own wind.
    without->read_frame(2, sea_of(g), frame);
    EXPECT_TRUE(frame.wind_u.empty());
    EXPECT_TRUE(frame.wind_v.empty());
}

TEST(WindFile, IsInterpolatedOntoTheOceanCellsAtItsOwnTimes)
{
    const auto ocean = open_ocean_file(request_for("lonlat_flipped.nc"));
    const OceanGrid& g = ocean->grid();
    const auto wind = open_wind_file(fixture("wind.nc"), g);
    const WindInfo& info = wind->info();
    EXPECT_EQ(info.wind_label, label_of("wind", "wind.nc"));
    EXPECT_EQ(info.u_variable, "u10");
    EXPECT_EQ(info.v_variable, "v10");
    EXPECT_FALSE(info.steady);
    // The wind keeps its own three-hour steps although the ocean file's times are hourly. A frame
    // number given to the wind reader counts in this list, so frame 1 below is 03:00 and not
    // 01:00.
    EXPECT_EQ(wind->times_s(), (std::vector<double>{k2020, k2020 + 3 * kHour, k2020 + 6 * kHour}));
    std::vector<double> u, v;
    wind->read_frame(1, sea_of(g), u, v);
    ASSERT_EQ(u.size(), g.lon.size());
    // The wind is linear in longitude and latitude, which bilinear
    // interpolation keeps (to rounding).
    for (std::size_t c = 0; c < u.size(); ++c) {
        EXPECT_NEAR(u[c], 1.0 + 2.0 * g.lon[c] + 0.5 * g.lat[c] + 3.0, 1e-12) << c;
        EXPECT_NEAR(v[c], -3.0 + 0.25 * g.lon[c] - g.lat[c] - 3.0, 1e-12) << c;
    }
    // Cell (9, 13), at 3.5 E 54 N, is one of the wind's own points.
    EXPECT_EQ(u[cell(g, 9, 13)], 1.0 + 7.0 + 27.0 + 3.0);
    // The expected values are u = 38 and v = -59.125. Equality can be asked for here because the
    // cell coincides with a wind point, so no neighbour is mixed in, and the terms are exact in
    // binary.
    EXPECT_EQ(v[cell(g, 9, 13)], -3.0 + 0.875 - 54.0 - 3.0);
}

TEST(WindFile, WrapsAWindAllRoundTheEarthAcrossItsFirstMeridian)
{
    const auto ocean = open_ocean_file(request_for("greenwich.nc"));
    const OceanGrid& g = ocean->grid();
    const auto wind = open_wind_file(fixture("wind_global.nc"), g);
    EXPECT_TRUE(wind->info().steady);
    EXPECT_EQ(wind->times_s(), std::vector<double>{0.0});
    std::vector<double> u, v;
    wind->read_frame(0, sea_of(g), u, v);
    for (int j = 1; j <= g.ny; ++j) {
        for (int i = 1; i <= g.nx; ++i) {
            const double lon = -1.0 + 0.25 * (i - 1);
            // West of 0: between 357.5 E (4) and 360 E, the wind's 0 (8); east of it, between 0 (8) and 2.5 E (0).
            const double w = lon < 0.0 ? (lon + 2.5) / 2.5 : lon / 2.5;
            // At 1 W the weight is (-1 + 2.5) / 2.5 = 0.6, giving 0.4 * 4 + 0.6 * 8 = 6.4; at 1 E
            // it is 0.4, giving 0.6 * 8 = 4.8. The western cells lie beyond the last meridian,
            // 357.5 E, so they have an eastern neighbour only if the first meridian is used again
            // at 360.
            const double expected = lon < 0.0 ? (1.0 - w) * 4.0 + w * 8.0 : (1.0 - w) * 8.0;
            EXPECT_NEAR(v[cell(g, i, j)], expected, 1e-12) << i << ", " << j;
            EXPECT_NEAR(u[cell(g, i, j)], 1.0 + 0.5 * (50.0 + 0.125 * (j - 1)), 1e-12) << i << ", " << j;
        }
    }
    EXPECT_EQ(v[cell(g, 5, 1)], 8.0);  // at 0 E itself
}

TEST(OceanFile, IsReadOnAThreadOtherThanTheOneThatOpenedIt)
{
    const auto file = open_ocean_file(request_for("xy.nc"));
    const std::vector<unsigned char> sea = sea_of(file->grid());
    std::vector<OceanFrame> here(6), there(6);
    for (std::size_t k = 0; k < 6; ++k) file->read_frame(k, sea, here[k]);
    // The reads on this thread are finished before the new one starts, so the two do not overlap:
    // the test covers a change of thread, not simultaneous reads. The lambda refers to locals,
    // which is why the thread is joined before they are compared or destroyed.
    std::thread reader([&] {
        for (std::size_t k = 0; k < 6; ++k) file->read_frame(k, sea, there[k]);
    });
    reader.join();
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(here[k].u, there[k].u) << k;
        EXPECT_EQ(here[k].v, there[k].v) << k;
    }
    // Guards the comparison above, which would also hold if one and the same frame came back for
    // each number.
    EXPECT_NE(here[0].u, here[5].u);
}

TEST(OceanFile, GivesTheGridSizeBeforeReadingTheFields)
{
    std::vector<std::pair<int, int>> sizes;
    // Records the size before it throws, so the list shows afterwards that the check ran exactly
    // once and with 37 by 23. The exception must pass through open_ocean_file with its kind and
    // text unchanged.
    const GridSizeCheck check = [&](int nx, int ny) {
        sizes.emplace_back(nx, ny);
        throw Failure(FailureKind::usage, "the grid is too large");
    };
    try {
        open_ocean_file(request_for("xy.nc"), check);
        ADD_FAILURE() << "opened";
    } catch (const Failure& e) {
        EXPECT_EQ(e.kind, FailureKind::usage);
        EXPECT_STREQ(e.what(), "the grid is too large");
    }
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{37, 23}}));
}

TEST(OceanFile, RefusesAFillInASeaCellAtTheFrameThatHasIt)
{
    const auto file = open_ocean_file(request_for("fill_frame2.nc"));
    const OceanGrid& g = file->grid();
    std::vector<unsigned char> sea = sea_of(g);
    OceanFrame frame;
    // Opening succeeds and the first two frames read normally, because the values are checked
    // frame by frame. Land is settled by the first frame, so a cell that loses its current at
    // frame 2 counts as sea without a value.
    file->read_frame(0, sea, frame);
    file->read_frame(1, sea, frame);
    try {
        file->read_frame(2, sea, frame);
        ADD_FAILURE() << "frame 2 read";
    } catch (const Failure& e) {
        EXPECT_EQ(e.kind, FailureKind::input);
        EXPECT_EQ(std::string(e.what()),
                  label_of("ocean", "fill_frame2.nc") +
                      ": variable \"u\" has no value (a fill or NaN) at frame 2 (2020-01-01 02:00 UTC) in cell (5, 7), "
                      "which is sea: give it in every sea cell at every time (land is where the first frame has no current)");
    }
    // Where the caller takes the cell for land, its current is 0.
    sea[cell(g, 5, 7)] = 0;
    file->read_frame(2, sea, frame);
    EXPECT_EQ(frame.u[cell(g, 5, 7)], 0.0);
    // 2 + 5/16 + 6/64 = 2.40625. The neighbour keeps its current, so only the masked cell is set
    // to 0, and the file can still be read after the refused attempt.
    EXPECT_EQ(frame.u[cell(g, 6, 7)], 2.0 + 5 / 16.0 + 6 / 64.0);
}

// The two cases differ by 864000 s, the 10 days between the calendars at that date. The proleptic
// one counts 146097 days for the 400 years to 1900-03-01 and 25508 more to 1970, together 171605
// days or 14826672000 s before 1970; the standard one is 171595 days before.
struct DateCase {
    const char* file;
    double first_s;
};

void PrintTo(const DateCase& c, std::ostream* out) { *out << c.file; }

class OceanDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(OceanDates, CountsTimesInTheFilesCalendar)
{
    const auto file = open_ocean_file(request_for(GetParam().file));
    ASSERT_EQ(file->grid().times_s.size(), 2u);
    EXPECT_EQ(file->grid().times_s[0], GetParam().first_s);
    EXPECT_EQ(file->grid().times_s[1], GetParam().first_s + 86400.0);
}

INSTANTIATE_TEST_SUITE_P(Calendars, OceanDates,
                         ::testing::Values(
                             // "days since 1500-03-01": a Julian date in the standard
                             // calendar (1500-03-11 Gregorian), a Gregorian one in the
                             // proleptic Gregorian calendar.
                             DateCase{"early_standard.nc", -14825808000.0},
                             DateCase{"early_proleptic_gregorian.nc", -14826672000.0}),
                         [](const ::testing::TestParamInfo<DateCase>& info) { return case_name(info.param.file); });

// Files just inside a limit open.
TEST(OceanFile, OpensAGridJustInsideEachLimit)
{
    const auto uneven = open_ocean_file(request_for("uneven_inside.nc"));
    // 0x1p-8 is 1/256, so the value is 0.015625 m off its even place, exactly the limit that the
    // refusal of uneven_outside.nc quotes. A deviation equal to the limit is accepted, and one of
    // 5/256 = 0.0195312 m is refused. The coordinate is kept as stored, while the spacing stays
    // 1000 m.
    EXPECT_EQ(uneven->grid().x_m[17], 17500.0 + 4 * 0x1p-8);
    EXPECT_EQ(uneven->grid().dx_m, 1000.0);
    // A cell's width follows the cosine of its latitude. The neighbouring case width_over.nc spans
    // 50 to 50.9375 degrees, where the cosines are 0.64279 and 0.63017, a ratio of 1.02003 and so
    // just past 2%; this file has to stay under that.
    const auto wide = open_ocean_file(request_for("width_under.nc"));
    EXPECT_TRUE(wide->grid().lon_lat);
    EXPECT_GT(wide->grid().ny, 10);
}

struct Refusal {
    // Becomes part of the test's name unchanged, so it must be unique in the list and hold only
    // characters googletest accepts there.
    const char* name;  // the case
    // A function rather than a finished request, because googletest builds the list before any
    // test runs. Fixtures that have not been made then fail the single test instead of stopping
    // the program during set-up.
    std::function<OceanRequest()> request;
    std::vector<std::string> message;  // what it says, in this order
};

OceanRequest named(const char* file, std::string u = "", std::string v = "", std::string depth = "")
{
    OceanRequest request = request_for(file);
    request.u_name = std::move(u);
    request.v_name = std::move(v);
    request.depth_name = std::move(depth);
    return request;
}

OceanRequest with_bathymetry(const char* file, const char* bathymetry)
{
    OceanRequest request = request_for(file);
    request.bathymetry = fixture(bathymetry);
    return request;
}

std::vector<Refusal> refusals()
{
    // Returns a function that holds only the pointer to the name. That is enough because the names
    // are string literals, which outlive the list.
    const auto plain = [](const char* file) { return [file] { return request_for(file); }; };
    // Leaves the quotation mark open, so that a piece can continue with the file's name and close
    // it: the label and the start of the complaint are then matched as one unbroken text.
    const std::string ocean = "ocean file \"" + kFixtures.string() + "/";
    return {
        {"NoCurrent", plain("no_current.nc"),
         {ocean + "no_current.nc\" has no current", "sea_water_x_velocity and sea_water_y_velocity",
          "its standard names: ", "sea_floor_depth_below_sea_surface (depth_b)", "--ocean-variables u=NAME,v=NAME"}},
        {"NoStandardNames", plain("named.nc"), {ocean + "named.nc\" has no current", "projection_x_coordinate (x)"}},
        {"NoVariableOfTheNameGiven", [] { return named("named.nc", "nope", "vv"); },
         {ocean + "named.nc\" has no variable \"nope\", which --ocean-variables u= names; its variables: ", "\"uu\""}},
        {"TwoCurrents", plain("two_currents.nc"),
         {ocean + "two_currents.nc\" has 2 variables of standard_name sea_water_x_velocity (\"u\", \"u2\")",
          "--ocean-variables u=NAME,v=NAME"}},
        {"NoDepth", plain("no_depth.nc"),
         {ocean + "no_depth.nc\" has no depth", "sea_floor_depth_below_geoid", "sea_water_x_velocity (u)",
          "--ocean-variables depth=NAME, or give a --bathymetry file"}},
        {"NoDepthWithoutBathymetry", plain("bathymetry_ocean.nc"), {ocean + "bathymetry_ocean.nc\" has no depth", "--bathymetry"}},
        {"BathymetryOfAnotherSize", [] { return with_bathymetry("bathymetry_ocean.nc", "bathymetry_other_grid.nc"); },
         {"bathymetry file \"" + kFixtures.string() + "/bathymetry_other_grid.nc\": variable \"h\" is on a grid of 7 x 7 cells",
          "bathymetry_ocean.nc\" on one of 7 x 6", "give the depth on the current's grid"}},
        {"BathymetryElsewhere", [] { return with_bathymetry("bathymetry_ocean.nc", "bathymetry_shifted.nc"); },
         {"bathymetry_shifted.nc\": variable \"h\" is not on the current's grid: its variable \"lon\" has 3.0625",
          "give the depth on the current's grid"}},
        {"UnreadableUnits", plain("bad_units.nc"),
         {ocean + "bad_units.nc\": variable \"u\" has units \"m s^{-1}\", and udunits2 cannot read them",
          "(\"m s-1\")"}},
        {"UnitsOfAnotherQuantity", plain("unconvertible_units.nc"),
         {ocean + "unconvertible_units.nc\": variable \"u\" has units \"kg m-3\", and they are not a velocity (m s-1)"}},
        {"UnevenJustOutside", plain("uneven_outside.nc"),
         {ocean + "uneven_outside.nc\": variable \"x\" is not evenly spaced: its value 17 is 17500 m, 0.0195312 m from "
                  "where an even spacing of 1000 m puts it, more than the 0.015625 m (4 single-precision steps",
          "cdo remapbil"}},
        {"Curvilinear", plain("curvilinear.nc"),
         {ocean + "curvilinear.nc\": variable \"u\" is on a curvilinear grid", "(\"nav_lon\", \"nav_lat\")",
          "cdo remapbil,GRID in.nc out.nc"}},
        {"Transposed", plain("transposed.nc"),
         {ocean + "transposed.nc\": variable \"u\" has its dimensions in the order (\"x\", \"y\")", "ncpdq -a y,x"}},
        {"TimeNotIncreasing", plain("time_not_increasing.nc"),
         {ocean + "time_not_increasing.nc\": variable \"time\" is not strictly increasing: frame 2 (2020-01-01 01:00 UTC) "
                  "is not after frame 1 (2020-01-01 01:00 UTC)"}},
        {"TimeBeyondTheYear9999", plain("time_far.nc"),
         {ocean + "time_far.nc\": variable \"time\" at index 2 lies outside the years 0 to 9999: check its units"}},
        {"TimeNotATime", plain("time_not_a_time.nc"),
         {ocean + "time_not_a_time.nc\": variable \"time\" has units \"metres\", and they are not a time since a date"}},
        {"Noleap", plain("calendar_noleap.nc"),
         {ocean + "calendar_noleap.nc\": variable \"time\" has calendar \"noleap\"", "standard, gregorian and proleptic_gregorian"}},
        {"Calendar360Day", plain("calendar_360_day.nc"), {"calendar_360_day.nc\": variable \"time\" has calendar \"360_day\""}},
        {"Julian", plain("calendar_julian.nc"), {"calendar_julian.nc\": variable \"time\" has calendar \"julian\""}},
        {"WidthJustOver2Percent", plain("width_over.nc"),
         {ocean + "width_over.nc\": the cells of variable \"uo\"'s longitude/latitude grid vary in width by 2.0",
          "across its latitudes (50 to 50.9375 degrees north), more than the 2%", "a projected x/y grid in metres, or a narrower band of latitude"}},
        {"WindAt2m", plain("wind_at_2m.nc"),
         {ocean + "wind_at_2m.nc\": variable \"uas\" is the wind at 2 m", "the wind at 10 m above the surface"}},
        {"NotNetcdf", plain("not_netcdf.nc"), {"cannot read " + ocean + "not_netcdf.nc\": it is not a netCDF file"}},
        {"Missing", plain("missing.nc"), {"cannot open " + ocean + "missing.nc\": No such file or directory"}},
        {"Directory", [] { return request_for("."); }, {"cannot open " + ocean + ".\": it is a directory"}},
    };
}

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class OceanRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(OceanRefusal, SaysWhichFileAndVariableAndWhatToDo)
{
    const Refusal& r = GetParam();
    // The request is built inside the try, yet only Failure is caught: the runtime_error that
    // fixture() throws passes by and fails the test under its own message.
    try {
        open_ocean_file(r.request());
        ADD_FAILURE() << r.name << " opened";
    } catch (const Failure& e) {
        EXPECT_EQ(e.kind, FailureKind::input) << e.what();
        const std::string message = e.what();
        std::size_t at = 0;
        for (const std::string& piece : r.message) {
            // The search starts after the previous piece, so the pieces must appear in the listed
            // order without overlapping. When one is not found the position stays where it was,
            // and the remaining pieces are still checked and reported.
            const std::size_t found = message.find(piece, at);
            EXPECT_NE(found, std::string::npos) << "\"" << piece << "\" in\n" << message;
            if (found != std::string::npos) at = found + piece.size();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OceanRefusal, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Holds plain file names, so fixture() is first called in the test body. Unlike those of Refusal,
// the pieces of the message may appear in any order.
struct WindRefusal {
    const char* name;
    const char* wind;
    std::vector<std::string> message;
};

void PrintTo(const WindRefusal& r, std::ostream* out) { *out << r.name; }

class WindFileRefusal : public ::testing::TestWithParam<WindRefusal> {};

TEST_P(WindFileRefusal, SaysWhyTheWindCannotBePlaced)
{
    // Opened outside the try, so a Failure from the ocean file cannot be taken for the refusal of
    // the wind.
    const auto ocean = open_ocean_file(request_for("lonlat_flipped.nc"));
    try {
        open_wind_file(fixture(GetParam().wind), ocean->grid());
        ADD_FAILURE() << GetParam().name << " opened";
    } catch (const Failure& e) {
        EXPECT_EQ(e.kind, FailureKind::input) << e.what();
        const std::string message = e.what();
        for (const std::string& piece : GetParam().message) {
            EXPECT_NE(message.find(piece), std::string::npos) << "\"" << piece << "\" in\n" << message;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindFileRefusal,
    ::testing::Values(
        WindRefusal{"Short", "wind_short.nc",
                    {"wind file \"", "wind_short.nc\" does not cover the ocean grid: ocean cell (1, 1), at longitude 3, "
                                     "latitude 53.625, lies outside its variable \"longitude\" (3.25 to 5)",
                     "give a wind that covers the whole ocean grid"}},
        WindRefusal{"InMetres", "wind_metres.nc", {"wind_metres.nc\" is on an x/y grid in metres", "on longitude and latitude"}},
        WindRefusal{"NoWind", "xy.nc", {"xy.nc\" has no wind", "eastward_wind and northward_wind"}}),
    [](const ::testing::TestParamInfo<WindRefusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace coastdrift

namespace coastdrift {
namespace {

// Files made by hand or found by fuzzing that once crashed the reader, read
// out of bounds, allocated what their header claimed or let an infinite
// cell size through: each is refused, naming the file and what is wrong.
TEST(OceanFile, RefusesHostileFilesWithAMessage)
{
    // These files are kept in the source tree, so this test does not need the generated fixtures
    // and does not go through fixture().
    const std::filesystem::path hostile = std::filesystem::path(COASTDRIFT_SOURCE_DIR) / "tests" / "netcdf" / "hostile";
    // The messages are parts of the full text, checked apart from the label. The record count
    // shows why a header's claim is tested before memory is reserved: 2147483647 values as doubles
    // would take about 17 GB. The kilometre case concerns the converted value, since a finite
    // number above about 1.8e305 overflows a double when multiplied by 1000.
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"aux-lon-nan.nc", "variable \"lon\" at index (0, 0) is not a finite coordinate once unpacked"},
        {"empty-vertical.nc", "variable \"z\" has no levels: the current needs one to be read at"},
        {"huge-record-count.nc", "variable \"time\" has 2147483647 values, more than the 10000000 a coordinate or a time may have"},
        {"cdf5-record-count.nc", "values, more than the 10000000 a coordinate or a time may have"},
        {"x-infinite-km.nc", "variable \"x\" at index 1 is too large to be a coordinate once in metres"},
        {"time-minus-infinity.nc", "variable \"time\" at index 0 lies outside the years 0 to 9999"},
        {"time-far-beyond.nc", "lies outside the years 0 to 9999"},
    };
    for (const auto& c : cases) {
        OceanRequest request;
        request.ocean = hostile / c.file;
        try {
            open_ocean_file(request);
            ADD_FAILURE() << c.file << " was opened";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind, FailureKind::input) << c.file;
            const std::string message = failure.what();
            EXPECT_NE(message.find("ocean file \"" + request.ocean.string() + "\""), std::string::npos) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace coastdrift
