#include "map/trajectory_map.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(t.points[1].time_d, 0.000463);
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

TEST(TrajectoryMap, HugeCoordinatesAreWrittenWhole)
{
    std::array<Trajectory, 5> tracks;
    tracks[0].file_name = "particle_1.txt";
    tracks[0].particle = 1;
    tracks[0].records = 2;
    tracks[0].points = {{0.000231, 1000.0, 1000.0, 0}, {0.000463, 1e308, 1000.0, 0}};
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
    tracks[2].points.push_back({0.000231, 16975.0 + 60.0, 59596.5 - 40.0, 0});
    EXPECT_EQ(release_site_of(tracks), 2);
}

}  // namespace
}  // namespace coastdrift::map
