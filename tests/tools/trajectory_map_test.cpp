#include "map/trajectory_map.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <random>
#include <sstream>

#include "map/run_files.hpp"
#include "output/text_layout.hpp"
#include "support/test_support.hpp"

namespace coastdrift::map {
namespace {

using coastdrift::testing::ScratchDir;
using coastdrift::testing::write_file;

const std::string kHeaders = "  Particle No:         20\r\ntime[d] x[m] y[m] z[m] mass   ip\r\n";

std::string failure_of(const std::filesystem::path& path)
{
    return coastdrift::testing::failure_of<MapError>([&] { read_trajectory_file(path); });
}

TEST(TrajectoryFile, ReadsRecordsAndTheirFate)
{
    ScratchDir dir;
    write_file(dir / "particle_1.txt", kHeaders +
                                           "0.000231 31913.000000 70270.500000    -0.020000     1.000000     0\r\n"
                                           "0.000463 31900.250000   880.000000     0.040000     1.000000     3\r\n");
    const Trajectory t = read_trajectory_file(dir / "particle_1.txt");
    EXPECT_EQ(t.particle, 20);
    ASSERT_EQ(t.points.size(), 2u);
    EXPECT_EQ(t.points[1].x_m, 31900.25);
    EXPECT_EQ(t.last_time_d, 0.000463);
    EXPECT_EQ(fate_of(t), Fate::open_boundary);

    write_file(dir / "particle_2.txt", kHeaders);
    EXPECT_EQ(fate_of(read_trajectory_file(dir / "particle_2.txt")), Fate::no_records);

    write_file(dir / "particle_3.txt", kHeaders + "0.000231 ************ 70270.500000    -0.020000     1.000000     1\n");
    const Trajectory wide = read_trajectory_file(dir / "particle_3.txt");
    EXPECT_EQ(wide.points.size(), 0u);
    EXPECT_EQ(wide.skipped, 1);
    // Its status still tells the fate, and its time when.
    EXPECT_EQ(fate_of(wide), Fate::sea_bed);
    EXPECT_EQ(wide.last_time_d, 0.000231);
}

// A record as the program writes it, with the time column of a run of run_days.
std::string record(double time_d, double x, double y, int status, double run_days = 5)
{
    return std::string(trajectory_data_line(time_d, x, y, -0.5, 1.0, status, trajectory_time_width(run_days)).view()) + "\r\n";
}

TEST(TrajectoryFile, ReadsTheTimeColumnOfEveryRunLength)
{
    struct Case {
        std::string line;
        double time_d;
        bool known;
    };
    const Case cases[] = {
        {record(4.354398, 14573.4, 856.4, 3), 4.354398, true},                        // 8 characters: the dialogue's
        {record(10.5, 14573.4, 856.4, 0, 11), 10.5, true},                            // 9 characters
        {record(3650.0, 14573.4, 856.4, 1, 3650), 3650.0, true},                      // 11 characters
        {"******** 14573.400000   856.400000    -0.500000     1.000000     0\r\n", 10, false},  // an older file's
        {"*********** 14573.400000   856.400000    -0.500000     1.000000     0\r\n", 10000, false},
    };
    for (const Case& c : cases) {
        std::istringstream in(kHeaders + record(0.000231, 14000.0, 900.0, 0) + c.line);
        const Trajectory t = parse_trajectory(in, "particle_1.txt");
        EXPECT_EQ(t.records, 2) << c.line;
        EXPECT_EQ(t.last_time_d, c.time_d) << c.line;
        EXPECT_EQ(t.last_time_known, c.known) << c.line;
        ASSERT_EQ(t.points.size(), 2u) << c.line;  // the position is drawn whatever the time
        EXPECT_EQ(t.points[1].x_m, 14573.4) << c.line;
    }
}

// The distance from (x, y) to the segment from a to b.
double to_segment(double x, double y, const TrackPoint& a, const TrackPoint& b)
{
    const double dx = b.x_m - a.x_m, dy = b.y_m - a.y_m, length2 = dx * dx + dy * dy;
    const double u = length2 > 0 ? std::clamp(((x - a.x_m) * dx + (y - a.y_m) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(x - (a.x_m + u * dx), y - (a.y_m + u * dy));
}

TEST(TrajectoryFile, ALongTrackIsSimplifiedAsItIsReadWithinTheToleranceOfEveryRecord)
{
    // A random walk of 100,000 steps of up to 40 m, three runs of the
    // simplification and a part, as the program writes it.
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> step(-40.0, 40.0);
    std::vector<TrackPoint> walk;
    std::string text = kHeaders;
    double x = 30000.0, y = 50000.0;
    for (int n = 1; n <= 100000; ++n) {
        x += step(random);
        y += step(random);
        text += record(n * 20.0 / 86400.0, x, y, 0, 30);
        // x and y as the line holds them.
        walk.push_back({std::stod(text.substr(text.size() - 59, 12)), std::stod(text.substr(text.size() - 46, 12))});
    }
    const auto read = [&](double tolerance) {
        std::istringstream in(text);
        return parse_trajectory(in, "particle_1.txt", tolerance);
    };
    EXPECT_EQ(read(kEveryRecord).points.size(), walk.size());
    const Trajectory span = read(kSpanOnly);
    ASSERT_EQ(span.points.size(), 2u);
    EXPECT_EQ(span.points[0].x_m, walk.front().x_m);
    EXPECT_EQ(span.points[1].y_m, walk.back().y_m);
    const auto [x0, x1] = std::minmax_element(walk.begin(), walk.end(), [](auto& a, auto& b) { return a.x_m < b.x_m; });
    const auto [y0, y1] = std::minmax_element(walk.begin(), walk.end(), [](auto& a, auto& b) { return a.y_m < b.y_m; });
    EXPECT_EQ(span.x0, x0->x_m);
    EXPECT_EQ(span.x1, x1->x_m);
    EXPECT_EQ(span.y0, y0->y_m);
    EXPECT_EQ(span.y1, y1->y_m);
    EXPECT_EQ(span.positions, 100000);

    // The whole gulf's tolerance: 0.75 map pixels, 93.75 m.
    const Trajectory t = read(kTrackTolerance);
    EXPECT_EQ(t.positions, 100000);
    EXPECT_LT(t.points.size(), walk.size() / 4);
    // The points kept are records, in order, the first and the last among
    // them; every record lies within the tolerance of the line between the
    // kept ones around it.
    std::size_t at = 0;
    std::vector<std::size_t> kept;
    for (const TrackPoint& p : t.points) {
        while (at < walk.size() && (walk[at].x_m != p.x_m || walk[at].y_m != p.y_m)) ++at;
        ASSERT_LT(at, walk.size());
        kept.push_back(at);
    }
    EXPECT_EQ(kept.front(), 0u);
    EXPECT_EQ(kept.back(), walk.size() - 1);
    double farthest = 0.0;
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
        for (std::size_t n = kept[k] + 1; n < kept[k + 1]; ++n) {
            farthest = std::max(farthest, to_segment(walk[n].x_m, walk[n].y_m, walk[kept[k]], walk[kept[k + 1]]));
        }
    }
    EXPECT_LE(farthest, 93.75 * (1 + 1e-12));
    EXPECT_GT(farthest, 80.0);  // and no finer than it needs
}

TEST(TrajectoryFile, OnlyARegularFileIsReadAndNeverALineWithoutEnd)
{
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    std::filesystem::create_directory(dir / "directory");
    write_file(dir / "long", kHeaders + std::string(1025, '1') + "\r\n");
    write_file(dir / "longest", kHeaders + "0.1 1 2 3 4 0" + std::string(1024 - 14, ' ') + "\r\n");  // 1024 with the CR
    for (const char* name : {"fifo", "zero", "directory"}) {
        EXPECT_EQ(failure_of(dir / name), "cannot read " + (dir / name).string() + ": it is not a regular file");
    }
    EXPECT_EQ(failure_of(dir / "long"),
              (dir / "long").string() + ", line 3: a line longer than 1024 characters: this is no trajectory file");
    EXPECT_EQ(read_trajectory_file(dir / "longest").records, 1);
}

TEST(CloudEnds, OnePointEachUpToTheLimitThenCountsPerCell)
{
    CloudEnds ends;
    for (std::size_t k = 0; k < kMostEndPoints; ++k) ends.add(100.0 + 0.1 * static_cast<double>(k), 200.0, kOnSeaBed);
    EXPECT_FALSE(ends.as_density());
    EXPECT_EQ(ends.points().size(), kMostEndPoints);
    // One more: counts only, in cell (1, 1) and the cells of the grid's edges.
    ends.add(NAN, NAN, kDrifting);
    ends.add(-5.0, 1e308, kGone);      // beyond the top left corner
    ends.add(62 * 1358.0, 0.0, kGone);  // on the right edge
    EXPECT_TRUE(ends.as_density());
    EXPECT_TRUE(ends.points().empty());
    EXPECT_EQ(ends.count(), static_cast<std::int64_t>(kMostEndPoints) + 3);
    EXPECT_EQ(ends.count(kDrifting), 1);
    EXPECT_EQ(ends.count(kOnSeaBed), static_cast<std::int64_t>(kMostEndPoints));
    EXPECT_EQ(ends.count(kGone), 2);
    EXPECT_EQ(ends.cells(kOnSeaBed)[0], static_cast<std::int64_t>(kMostEndPoints));
    EXPECT_EQ(ends.cells(kGone)[45 * 62], 1);
    EXPECT_EQ(ends.cells(kGone)[61], 1);
    std::int64_t drifting = 0;
    for (const std::int64_t n : ends.cells(kDrifting)) drifting += n;
    EXPECT_EQ(drifting, 0);  // counted, without a position
    EXPECT_EQ(ends.x0, -5.0);
    EXPECT_EQ(ends.x1, 62 * 1358.0);
    EXPECT_EQ(ends.y1, 1e308);
}

TEST(TrajectoryMap, TextFromTheFilesIsValidInSvg)
{
    const std::pair<std::string, std::string> cases[] = {
        {"kg m-3 <&>\"", "kg m-3 &lt;&amp;&gt;&quot;"},
        {"\x1b[2J\x01\x7f\t", "?[2J??\t"},
        {"\xc2\xb5g \xe2\x80\x93 \xf0\x9f\x8c\x8a", "\xc2\xb5g \xe2\x80\x93 \xf0\x9f\x8c\x8a"},  // UTF-8 kept whole
        {"\xb5g \xc2 \xe2\x80", "?g ? ??"},       // no UTF-8: each byte a '?'
        {"\xc0\xaf \xed\xa0\x80", "?? ???"},      // an overlong slash, a surrogate
    };
    for (const auto& [text, svg] : cases) EXPECT_EQ(xml_text(text), svg) << text;
}

TEST(TrajectoryMap, ParticleCountOfTheLargestSampleNumber)
{
    std::array<Trajectory, 5> tracks;
    tracks[0].particle = 2147483647;
    EXPECT_EQ(particle_count_of(tracks), (std::pair<std::int64_t, std::int64_t>{10737418235, 10737418239}));
}

TEST(TrajectoryMap, HugeCoordinatesAreWrittenWhole)
{
    std::array<Trajectory, 5> tracks;
    tracks[0].file_name = "particle_1.txt";
    tracks[0].particle = 1;
    tracks[0].records = 2;
    tracks[0].points = {{1000.0, 1000.0}, {1e308, 1000.0}};
    Grid grid;
    const std::string svg = render_map_svg(grid, tracks);
    // x = 1e308 m is about 8e305 pixels: 306 digits, the point and a decimal.
    std::size_t longest = 0;
    for (std::size_t at = svg.find_first_of("0123456789"); at != std::string::npos;
         at = svg.find_first_of("0123456789", at)) {
        const std::size_t end = svg.find_first_not_of("0123456789.", at);
        longest = std::max(longest, end - at);
        at = end;
    }
    EXPECT_GE(longest, 307u);  // never cut at 31 digits
}

TEST(TrajectoryFile, MalformedFileNamesTheFileAndTheLine)
{
    ScratchDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"", "particle_1.txt, line 1: the file ends before its two header lines"},
        {"Particle 20\r\n", "particle_1.txt, line 1: expected \"Particle No:\" and the particle number"},
        {"  Particle No:         20\r\n", "particle_1.txt, line 2: the file ends before its two header lines"},
        {kHeaders + "0.000231 31913.000000 70270.500000\r\n", "particle_1.txt, line 3: expected 6 values, found 3"},
        {kHeaders + "0.000231 31913.000000 70270.500000 0 1 0\r\n0.000463 x 1 0 1 0\r\n",
         "particle_1.txt, line 4: \"x\" is not a number"},
        {kHeaders + "0.000231 31913.000000 70270.500000 0 1 2\r\n", "particle_1.txt, line 3: status \"2\" is not 0, 1 or 3"},
    };
    for (const auto& [content, message] : cases) {
        write_file(dir / "particle_1.txt", content);
        const std::string got = failure_of(dir / "particle_1.txt");
        EXPECT_EQ(got.substr(got.size() - std::min(got.size(), message.size())), message);
    }
    EXPECT_EQ(failure_of(dir / "particle_9.txt"),
              "cannot open " + (dir / "particle_9.txt").string() + ": No such file or directory");
}

TEST(TrajectoryMap, ReleaseSiteFromTheFirstRecords)
{
    std::array<Trajectory, 5> tracks;
    EXPECT_EQ(release_site_of(tracks), 0);
    tracks[2].points.push_back({16975.0 + 60.0, 59596.5 - 40.0});
    EXPECT_EQ(release_site_of(tracks), 2);
}

}  // namespace
}  // namespace coastdrift::map
