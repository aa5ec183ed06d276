// The map's colours and scales, and the run.toml it reads.
#include "map/scales.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "map/run_files.hpp"
#include "map/run_title.hpp"
#include "map/trajectory_map.hpp"
#include "support/test_support.hpp"

namespace coastdrift::map {
namespace {

using coastdrift::testing::ScratchDir;
using coastdrift::testing::write_file;

// CIE L*a*b* of an sRGB colour (D65), and the CIE76 distance between two.
std::array<double, 3> lab(Rgb c)
{
    // The weights below hold for linear light, so each stored channel is first taken out of its
    // sRGB encoding. Dark channels follow a straight line and the rest a power curve: v = 10 gives
    // u = 0.039 and takes the line, v = 11 gives 0.043 and takes the power.
    const auto linear = [](int v) {
        const double u = v / 255.0;
        return u > 0.04045 ? std::pow((u + 0.055) / 1.055, 2.4) : u / 12.92;
    };
    const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
    // Each sum is divided by what white gives, so white comes out at about 1 in x, y and z. For x
    // the weights add up to 0.9505, over 0.95047. Greys then have a* and b* near 0, and white has
    // an L* of 100.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    // A cube root is infinitely steep at 0, so small values take a line that meets it at 0.008856.
    // At t = 0 the line gives 16/116, which makes L* exactly 116 * 16/116 - 16 = 0 for black.
    const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double distance(Rgb a, Rgb b)
{
    const auto p = lab(a), q = lab(b);
    // A straight-line distance over all three coordinates, lightness included: black to white is
    // about 100, which gives the limits of 25 in the tests their size.
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

// Builds one list of every colour the ground can show and one of every colour of the shading, then
// takes the smallest distance over all pairs. A change to either palette that brings a single pair
// too close fails here.
TEST(MapColours, TheShadingIsNeverNearTheLandTheFlatsOrAnyDepth)
{
    std::vector<Rgb> ground = {kLandColour, kFlatsColour};
    // A step of 0.5 is exact in binary, so the loop does reach 120.0 and the deepest colour is
    // among those compared.
    for (double d = 15.0; d <= 120.0; d += 0.5) ground.push_back(depth_colour(d));
    std::vector<Rgb> shading = {kBelowColour};
    for (int k = 0; k <= 200; ++k) shading.push_back(shading_colour(k / 200.0));
    // Larger than a distance between two colours can be, so the first pair replaces it.
    double nearest = 1e9;
    for (const Rgb& s : shading) {
        for (const Rgb& g : ground) nearest = std::min(nearest, distance(s, g));
    }
    // 2.3 is a just noticeable difference; the old red ramp, drawn at 85% over the sea, came within 7 of the land.
    EXPECT_GT(nearest, 25.0);
    // The below colour is off the palette too.
    for (int k = 0; k <= 200; ++k) EXPECT_GT(distance(kBelowColour, shading_colour(k / 200.0)), 25.0) << k;
}

TEST(MapColours, ThePaletteGrowsLighterAllTheWayAndSpansItsEnds)
{
    // Below the L* of black, which is 0, so the first colour passes however dark it is. After that
    // each colour must be strictly lighter than the one before: two equal neighbours fail.
    double previous = -1.0;
    for (int k = 0; k <= 100; ++k) {
        const double lightness = lab(shading_colour(k / 100.0))[0];
        EXPECT_GT(lightness, previous) << k;
        previous = lightness;
    }
    EXPECT_EQ(shading_colour(0.0), (Rgb{65, 4, 157}));
    EXPECT_EQ(shading_colour(1.0), (Rgb{247, 228, 37}));
    // Fractions outside 0 to 1 take the colour of the nearer end, so a value far off the scale
    // still gets a colour of the palette.
    EXPECT_EQ(shading_colour(-3.0), shading_colour(0.0));
    EXPECT_EQ(shading_colour(7.0), shading_colour(1.0));
    EXPECT_EQ(hex(Rgb{216, 201, 160}), "#d8c9a0");
}

TEST(MapScales, PercentilesInterpolateBetweenOrderStatistics)
{
    std::vector<double> hundred;
    for (int k = 0; k <= 100; ++k) hundred.push_back(k);
    // The rank of a percentile is p/100 * (n - 1), counted from 0, with a straight line between
    // neighbours. For 98 of {1, 2, 3, 4} the rank is 2.94, which gives 3 + 0.94 * 1 = 3.94. A
    // single value is every percentile of itself. The input must be sorted already.
    const struct {
        std::vector<double> sorted;
        double p, expected;
    } cases[] = {
        {{1, 2, 3, 4}, 50, 2.5}, {{1, 2, 3, 4}, 0, 1}, {{1, 2, 3, 4}, 100, 4}, {{7}, 2, 7},
        {hundred, 2, 2},         {hundred, 98, 98},    {{0, 10}, 2, 0.2},     {{1, 2, 3, 4}, 98, 3.94},
    };
    for (const auto& c : cases) EXPECT_NEAR(percentile(c.sorted, c.p), c.expected, 1e-12) << c.p;
    EXPECT_TRUE(std::isnan(percentile(std::vector<double>{}, 50)));
}

TEST(MapScales, TheRobustScaleSkipsEmptyCellsAndOutliers)
{
    // One value for each cell of the 62 x 46 grid, most of them 0. Zeros, negative values and NaN
    // must all be left out before the percentiles are taken; counted in, the 2751 or so empty
    // cells would pull both ends of the scale to 0.
    std::vector<double> cells(2852, 0.0);
    for (int k = 1; k <= 100; ++k) cells[static_cast<std::size_t>(k)] = k;
    cells[500] = 1e9;      // one hot cell
    cells[501] = -5.0;     // never above zero
    cells[502] = NAN;
    ShadingScale s = robust_scale(cells);
    // 101 values 1..100 and 1e9: ranks 2 and 98 of 0..100.
    EXPECT_NEAR(s.low, 3.0, 1e-12);
    // The hot cell holds rank 100, above the rank 98 that is read, so its 1e9 leaves the upper end
    // at 99.
    EXPECT_NEAR(s.high, 99.0, 1e-12);
    // A value under the low end gets a colour of its own, apart from the palette, while one above
    // the high end takes the palette's last colour.
    EXPECT_EQ(scale_colour(s, 2.0), kBelowColour);
    EXPECT_EQ(scale_colour(s, 3.0), shading_colour(0.0));
    EXPECT_EQ(scale_colour(s, 1e9), shading_colour(1.0));
    // The fraction runs with the logarithm of the value, so the geometric mean of the ends, about
    // 17.2 here, lies halfway. On a linear scale the halfway value would be 51.
    EXPECT_NEAR(scale_fraction(s, std::sqrt(3.0 * 99.0)), 0.5, 1e-12);

    // Every cell alike: a decade around the value.
    s = robust_scale({0.0, 4.0, 4.0, 0.0});
    // With equal values both percentiles are 4 and the scale would have no width. A product of 16
    // and a ratio of 10 put the ends at 4 / sqrt(10) = 1.26 and 4 * sqrt(10) = 12.6, with 4 in the
    // middle of the logarithmic scale.
    EXPECT_NEAR(s.low * s.high, 16.0, 1e-12);
    EXPECT_NEAR(s.high / s.low, 10.0, 1e-12);
    // Two values: the percentiles lie between them.
    s = robust_scale({1.0, 0.0, 100.0});
    // The zero is dropped first, which leaves 1 and 100. Rank 0.02 between them gives 1 + 0.02 *
    // 99 = 2.98; with the zero kept it would be 0.04.
    EXPECT_NEAR(s.low, 1.0 + 0.02 * 99.0, 1e-12);
    EXPECT_TRUE(robust_scale(std::vector<double>(10, 0.0)).empty());
}

TEST(MapScales, TicksAreRoundValues)
{
    // The ticks depend on how wide the range is. Several decades take powers of ten, thinned to
    // every second one over twelve decades; about one decade takes 1, 2 and 5 times a power of
    // ten. Where that series leaves too few, an even step is used: 1.5 to 6 holds just 2 and 5 of
    // it and gets 2, 4, 6 instead.
    const struct {
        double low, high;
        std::vector<double> ticks;
    } cases[] = {
        {2.08e-5, 2.07, {1e-4, 1e-3, 1e-2, 1e-1, 1}},  // the decaying run's five decades
        {1.0, 38.0, {1, 2, 5, 10, 20}},                 // a footprint
        {1.0, 6.16, {1, 2, 5}},
        {4.7e-5, 0.23, {1e-4, 1e-3, 1e-2, 1e-1}},
        {0.9, 6.0, {1, 2, 5}},
        {1.3, 1.9, {1.4, 1.6, 1.8}},   // too narrow for 1, 2, 5
        {1.5, 6.0, {2, 4, 6}},
        {1e-12, 1.0, {1e-12, 1e-10, 1e-8, 1e-6, 1e-4, 1e-2, 1}},  // every second decade
        {10.0 / std::sqrt(10.0), 10.0 * std::sqrt(10.0), {5, 10, 20}},
    };
    for (const auto& c : cases) {
        const std::vector<double> got = log_ticks(c.low, c.high);
        // The sizes must agree before the loop below indexes both lists. The tolerance there is
        // relative, because a fixed one of 1e-9 would accept any small number in place of the tick
        // at 1e-12.
        ASSERT_EQ(got.size(), c.ticks.size()) << c.low << " " << c.high;
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.ticks[k], 1e-9 * c.ticks[k]) << c.low;
    }
    // A logarithmic axis cannot begin at 0, and a range without width has nothing to divide; both
    // give no ticks.
    EXPECT_TRUE(log_ticks(0.0, 1.0).empty());
    EXPECT_TRUE(log_ticks(2.0, 2.0).empty());

    // The step is the first of 1, 2 or 5 times a power of ten that is not below span / count. With
    // a count of 5, a span of 2000 asks for 400 and gets 500, and 1.25 asks for 0.25 and gets 0.5.
    // The span of 5 is asked for 6 parts: 0.83 becomes 1.
    const std::pair<double, double> steps[] = {{5, 1}, {2000, 500}, {1.25, 0.5}, {20000, 5000}, {38, 10}, {0.3, 0.1}};
    for (const auto& [span, step] : steps) EXPECT_NEAR(round_step(span, span == 5 ? 6 : 5), step, 1e-12) << span;
}

TEST(MapScales, TickLabels)
{
    // Plain digits are used from 0.001 up to 9999 and an exponent beyond either end, without a
    // plus sign or leading zeros. The last case checks that the noise of binary arithmetic does
    // not reach the label.
    const std::pair<double, const char*> cases[] = {
        {1e-4, "1e-4"}, {2e-5, "2e-5"}, {2.5e-7, "2.5e-7"}, {0.001, "0.001"}, {0.02, "0.02"}, {1, "1"},
        {20, "20"},     {9999, "9999"}, {1e4, "1e4"},       {5e6, "5e6"},     {0, "0"},       {0.6000000000000001, "0.6"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(tick_text(v), text) << v;
}

TEST(MapExtent, ZoomsToTheTracksAndEveryEndWithASmallMargin)
{
    std::array<Trajectory, 5> tracks;
    MapLayers layers;
    // Nothing to show: the whole gulf.
    Extent e = cloud_extent(tracks, layers);
    // 62 columns of 1358 m and 46 rows of 1779 m: 84,196 m by 81,834 m. The later cases are cut
    // off or moved at these edges.
    EXPECT_EQ(e.x1, 62 * 1358.0);
    EXPECT_EQ(e.y1, 46 * 1779.0);

    // Tracks from 20 to 40 km east and 30 to 60 km north: a margin of 4% of 30 km.
    tracks[0].points = {{20000, 30000}, {40000, 60000}};
    e = cloud_extent(tracks, layers);
    // The margin comes from the longer side, 30 km, and is the same on all four sides, so the
    // shorter side does not get one of 800 m.
    EXPECT_DOUBLE_EQ(e.x0, 20000 - 1200);
    EXPECT_DOUBLE_EQ(e.x1, 40000 + 1200);
    EXPECT_DOUBLE_EQ(e.y0, 30000 - 1200);
    EXPECT_DOUBLE_EQ(e.y1, 60000 + 1200);

    // The ends count too, those without a position do not; the margin stops at the gulf's edge.
    CloudEnds ends;
    // This end widens the box to 10,000 m in the west and 500 m in the south. The next one must be
    // dropped whole: if its valid 70,000 counted alone, the northern edge would move past 60,000
    // m.
    ends.add(10000, 500, kGone);
    ends.add(NAN, 70000, kDrifting);
    ends.add(30000, NAN, kDrifting);
    // The layers hold a pointer, so ends must stay alive until the last call that uses them; the
    // next case resets the layers first.
    layers.ends = &ends;
    e = cloud_extent(tracks, layers);
    const double margin = 0.04 * (60000 - 500);
    EXPECT_DOUBLE_EQ(e.x0, 10000 - margin);
    EXPECT_DOUBLE_EQ(e.y0, 0.0);
    EXPECT_DOUBLE_EQ(e.y1, 60000 + margin);

    // A small cloud: at least 5 km a side about its middle, the margin at least 1 km.
    layers = {};
    // The points span 500 m by 200 m, of which 4% is 20 m, so the least margin of 1 km applies.
    // That gives 2500 m by 2200 m, still under 5 km each way, and both sides grow to 5 km about
    // (30250, 40100).
    tracks[0].points = {{30000, 40000}, {30500, 40200}};
    e = cloud_extent(tracks, layers);
    EXPECT_DOUBLE_EQ(e.x0, 30250 - 2500);
    EXPECT_DOUBLE_EQ(e.x1, 30250 + 2500);
    EXPECT_DOUBLE_EQ(e.y0, 40100 - 2500);

    // A thin one: never more than twice as long one way, moved back inside the gulf.
    tracks[0].points = {{500, 10000}, {600, 70000}};
    // The height is 60,000 m and two margins of 2400 m, 64,800 m in all, so the width must be
    // 32,400 m. Centred on the track at 550 m, such a box would begin west of 0, so it is shifted
    // east with its width kept.
    e = cloud_extent(tracks, layers);
    EXPECT_DOUBLE_EQ(e.x0, 0.0);
    EXPECT_NEAR(e.x1 - e.x0, (e.y1 - e.y0) / 2, 1e-9);
    EXPECT_DOUBLE_EQ(e.y1, 70000 + 0.04 * 60000);
}

TEST(MapScenario, RunTomlValuesOfEveryKind)
{
    ScratchDir dir;
    // A directory without a run.toml is no error and gives no value; a file that is there but
    // cannot be understood throws instead.
    EXPECT_FALSE(read_scenario(dir.path()).has_value());
    write_file(dir / "run.toml", "# a scenario\n"
                                 "site = \"Axios Delta\"  # by name\n"
                                 "particles = 20000\n"
                                 "diameter = 2e-4\n"
                                 "half-life = 1.5\n"
                                 "mass = 10\n"
                                 "days = 5.0\n"
                                 "walk = 'well-mixed'\n"
                                 "mass-units = \"kg\"\n"
                                 "netcdf = true\n"
                                 "fields = \"gridded # results.nc\"\n"
                                 "start = 2000-01-01T00:00:00\n"
                                 "unknown-to-the-map = [1, 2]\n");
    const std::optional<Scenario> s = read_scenario(dir.path());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->site, "Axios Delta");
    EXPECT_EQ(s->particles, "20000");
    // Numbers are kept as text in their shortest form, whatever way they were typed: 2e-4 becomes
    // 0.0002 and 5.0 becomes 5.
    EXPECT_EQ(s->diameter, "0.0002");
    EXPECT_EQ(s->half_life, "1.5");
    EXPECT_EQ(s->mass, "10");
    EXPECT_EQ(s->days, "5");
    EXPECT_EQ(s->walk, "well-mixed");
    EXPECT_EQ(s->mass_units, "kg");
    EXPECT_FALSE(s->conservative);
    // The value true stands for the file's usual name, and a string names the file itself. The #
    // inside the quotes of the next value must not begin a comment.
    EXPECT_EQ(s->netcdf, "cloud.nc");
    EXPECT_EQ(s->fields, "gridded # results.nc");

    // An output set to false and an output not mentioned look the same to the caller: neither has
    // a name. A missing conservative reads as false.
    const struct {
        std::string toml;
        std::optional<std::string> netcdf, fields;
        bool conservative;
    } outputs[] = {
        {"site = 1\nconservative = true\nnetcdf = false\nfields = true\n", std::nullopt, "fields.nc", true},
        {"site = 1\nconservative = false\nnetcdf = \"c.nc\"\n", "c.nc", std::nullopt, false},
        {"site = 1\n", std::nullopt, std::nullopt, false},  // a run that wrote neither
    };
    for (const auto& c : outputs) {
        write_file(dir / "run.toml", c.toml);
        const std::optional<Scenario> got = read_scenario(dir.path());
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->netcdf, c.netcdf) << c.toml;
        EXPECT_EQ(got->fields, c.fields) << c.toml;
        EXPECT_EQ(got->conservative, c.conservative) << c.toml;
        EXPECT_EQ(got->site, "1");
        EXPECT_EQ(got->mass_units, "");
    }

    const std::pair<std::string, std::string> broken[] = {
        {"site = 1\nparticles = = 3\n", "run.toml, line 2: "},
        {"site = 1\n\nparticles = [1, 2]\n", "run.toml, line 3: particles is not a string, a number or true or false"},
        {"site = 1\nsite = 2\n", "run.toml, line 2: "},
    };
    for (const auto& [toml, message] : broken) {
        write_file(dir / "run.toml", toml);
        const std::string got = coastdrift::testing::failure_of<MapError>([&] { read_scenario(dir.path()); });
        EXPECT_NE(got.find(message), std::string::npos) << got;
    }
}

TEST(MapScenario, TheTitleNamesTheSoundSchemeOrElseAWellMixedWalk)
{
    ScratchDir dir;
    // The sound scheme is named whatever the walk is, and then the walk is left out. With another
    // scheme, or none given, a well-mixed walk is named and a classic one is passed over in
    // silence.
    const struct {
        std::string model;  // run.toml's lines of the model
        std::string ending;
    } cases[] = {
        {"scheme = \"sound\"\nwalk = \"well-mixed\"\n", "1 day, sound scheme"},
        {"scheme = \"sound\"\nwalk = \"classic\"\n", "1 day, sound scheme"},
        {"scheme = \"classic\"\nwalk = \"classic\"\n", "1 day"},
        {"scheme = \"classic\"\nwalk = \"well-mixed\"\n", "1 day, well-mixed walk"},
        // A run.toml from before there were schemes.
        {"walk = \"well-mixed\"\n", "1 day, well-mixed walk"},
        {"walk = \"classic\"\n", "1 day"},
    };
    for (const auto& c : cases) {
        // The first five settings are the same in every case, and a diameter of 0 is what the
        // title words as "without settling". The match is made on the end of the title, so the
        // name of the site does not matter.
        write_file(dir / "run.toml", "site = 1\nparticles = 5\ndiameter = 0\nconservative = true\ndays = 1\n" + c.model);
        const std::optional<Scenario> s = read_scenario(dir.path());
        ASSERT_TRUE(s.has_value()) << c.model;
        const std::string title = run_title(*s, {}, "1");
        EXPECT_TRUE(title.ends_with(": 5 particles without settling, conservative, " + c.ending)) << title;
    }
}

TEST(MapScenario, RunTomlIsASmallRegularFileOfTomlTheParserCanBeTrustedWith)
{
    ScratchDir dir;
    const std::string name = (dir / "run.toml").string();
    const auto failure = [&] { return coastdrift::testing::failure_of<MapError>([&] { read_scenario(dir.path()); }); };
    // Not waited on, not read without end.
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    EXPECT_EQ(failure(), "cannot read " + name + ": it is not a regular file");
    std::filesystem::remove(name);
    // The link is followed and the device behind it judged. Reading it would never reach an end,
    // so a limit on the file's stated size alone would not help.
    std::filesystem::create_symlink("/dev/zero", name);
    EXPECT_EQ(failure(), "cannot read " + name + ": it is not a regular file");
    std::filesystem::remove(name);
    // The text before the x's is 10 bytes, so these and the final line break come to one byte more
    // than the limit.
    write_file(name, "site = 1\n#" + std::string(kLargestRunToml - 10, 'x') + "\n");
    EXPECT_EQ(failure(), name + " is larger than 1 MiB: it is no run's run.toml");
    // Bytes beyond ASCII: in strings and comments, never where TOML takes
    // white space or a key (the parser's test for white space is unsound there).
    write_file(name, "site = 1\n\xc2\xa0particles = 5\n");
    // The bytes before the key are a no-break space, which looks like an indent but is none in
    // TOML. The line number in the message must point at it.
    EXPECT_EQ(failure(), name + ", line 2: a character beyond ASCII outside a quoted string or a comment");
    // The byte order mark at the very start is accepted, and so are bytes beyond ASCII in a basic
    // string, in a comment and in a literal string.
    write_file(name, "\xef\xbb\xbfsite = \"Nea \xce\x9c\"  # \xe2\x80\x93 a comment\nmass-units = '\xc2\xb5g'\n");
    const std::optional<Scenario> s = read_scenario(dir.path());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->site, "Nea \xce\x9c");
    EXPECT_EQ(s->mass_units, "\xc2\xb5g");
    // A link to nothing is no run.toml.
    std::filesystem::remove(name);
    std::filesystem::create_symlink(dir / "nothing", name);
    EXPECT_FALSE(read_scenario(dir.path()).has_value());
}


TEST(MapScenario, ReleaseTablesAndWhereTheyAre)
{
    ScratchDir dir;
    write_file(dir / "run.toml", "days = 1\nconservative = true\n\n"
                                 "[[release]]\nname = \"a\"\nsite = \"axios delta\"\nparticles = 7\n"
                                 "release-start = 2000-01-01T06:00:00\nrelease-duration = \"2h\"\n\n"
                                 "[[release]]\ncell = [3, 4]\nradius = 250.5\nhalf-life = 2\nmass = 3\n\n"
                                 "[[release]]\nposition = [1500, 2000.25]\nrelease-start = 5400\nrelease-duration = 0\n\n"
                                 "[[release]]\nlonlat = [22.9, 40.5]\nparticles = 1\n");
    const std::optional<Scenario> s = read_scenario(dir.path());
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->releases.size(), 4u);
    EXPECT_EQ(s->releases[0].place, ReleasePlace::site);
    // The site is found by its name without regard to case and kept as its number.
    EXPECT_EQ(s->releases[0].site, 2);
    EXPECT_EQ(s->releases[1].place, ReleasePlace::cell);
    EXPECT_EQ(s->releases[1].half_life, "2");
    EXPECT_EQ(s->releases[2].b, 2000.25);
    EXPECT_EQ(s->releases[3].place, ReleasePlace::lonlat);
    EXPECT_EQ(s->releases[3].a, 22.9);

    // A grid without coordinates places no longitude and latitude.
    const std::vector<ReleaseMark> marks = scenario_releases(*s, Grid{});
    ASSERT_EQ(marks.size(), 4u);
    // Cells count from 1, so cell 3, 4 has its centre at 2.5 and 3.5 cell sizes. A release without
    // a name is called after its place in the file, one without a count has -1, and a start of
    // 5400 s is shown as 1.5 h. With a duration of 0 the text says "at", otherwise "from" and
    // "over".
    const struct {
        const char* name;
        double x, y, radius;
        const char* where;
        const char* when;
        std::int64_t particles;
    } expected[] = {
        {"a", 12.5 * 1358.0, 33.5 * 1779.0, 0.0, "Axios Delta", "from 2000-01-01T06:00:00 over 2h", 7},
        {"release-2", 2.5 * 1358.0, 3.5 * 1779.0, 250.5, "cell 3, 4, within 250.5 m", "at the start", -1},
        {"release-3", 1500.0, 2000.25, 0.0, "x 1.5 km, y 2.0 km", "at 1.5 h", -1},
        {"release-4", NAN, NAN, 0.0, "22.900\u00b0E, 40.500\u00b0N", "at the start", 1},
    };
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& e = expected[k];
        EXPECT_EQ(marks[k].name, e.name);
        // NaN is not equal to itself, so a comparison of the expected and the found position would
        // fail even where both are missing.
        if (std::isnan(e.x)) {
            EXPECT_TRUE(std::isnan(marks[k].x_m) && std::isnan(marks[k].y_m)) << k;
        } else {
            EXPECT_EQ(marks[k].x_m, e.x) << k;
            EXPECT_EQ(marks[k].y_m, e.y) << k;
        }
        EXPECT_EQ(marks[k].radius_m, e.radius) << k;
        EXPECT_EQ(marks[k].where, e.where) << k;
        EXPECT_EQ(marks[k].when, e.when) << k;
        EXPECT_EQ(marks[k].particles, e.particles) << k;
    }

    // An older run.toml: its site at the top level, or none.
    write_file(dir / "run.toml", "site = 3\nparticles = 25\n");
    const std::vector<ReleaseMark> old = scenario_releases(*read_scenario(dir.path()), Grid{});
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].name, "Nea Michaniona");
    EXPECT_EQ(old[0].x_m, 19.5 * 1358.0);
    EXPECT_EQ(old[0].particles, 25);
    write_file(dir / "run.toml", "particles = 25\n");
    EXPECT_TRUE(scenario_releases(*read_scenario(dir.path()), Grid{}).empty());

    // At most 1000 releases.
    std::string tables;
    for (int k = 0; k < 1000; ++k) tables += "[[release]]\nsite = 1\n";
    write_file(dir / "run.toml", tables);
    EXPECT_EQ(read_scenario(dir.path())->releases.size(), 1000u);
    write_file(dir / "run.toml", tables + "[[release]]\nsite = 1\n");
    EXPECT_EQ(coastdrift::testing::failure_of<MapError>([&] { read_scenario(dir.path()); }),
              (dir / "run.toml").string() + ", line 2001: more than 1000 [[release]] tables");
}

}  // namespace
}  // namespace coastdrift::map
