#include "map/trajectory_map.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "environment/grid_input.hpp"
#include "map/run_files.hpp"
#include "map/timeline.hpp"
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
        {kHeaders + "0.000231 31913.000000 70270.500000 0 1 2\r\n", "particle_1.txt, line 3: status \"2\" is not 0, 1, 3 or 4"},
        {kHeaders + "0.000231 31913.000000 70270.500000 0 1 5\r\n", "particle_1.txt, line 3: status \"5\" is not 0, 1, 3 or 4"},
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


// ---- Cloud files of several releases, written here with netCDF-C ----

constexpr double kFill = 9.969209968386869e36;

// A cloud file as the model writes it for two releases: "north" at
// Thessaloniki Bay at the start (particles 1 to 3: still drifting, on the
// sea bed at 5000 s, gone at 7200 s) and "plume", a disc of 500 m at 40 km,
// 30 km from 1 h over 1 h (particles 4 and 5, released at 3600 s and 7200 s,
// status 2 at the output times before and at their release; particle 6
// never released). Each variable may be left out or written with another
// type or other dimensions (without values).
struct CloudFixture {
    struct Particle {
        int origin;
        double release_time;
        int stop_status;
        double stop_time, x, y;
        std::vector<int> status;  // at each output time
    };
    std::vector<double> times = {0.0, 3600.0, 7200.0, 10800.0};
    std::vector<Particle> particles = {
        {1, 0.0, 0, kFill, 30000.0, 60000.0, {0, 0, 0, 0}},
        {1, 0.0, 1, 5000.0, 32000.0, 65000.0, {0, 0, 1, 1}},
        {1, 0.0, 3, 7200.0, 33000.0, 600.0, {0, 0, 3, 3}},
        {2, 3600.0, 0, kFill, 41000.0, 31000.0, {2, 2, 0, 0}},
        {2, 7200.0, 0, kFill, 42000.0, 32000.0, {2, 2, 2, 0}},
        {2, 14400.0, 2, kFill, kFill, kFill, {2, 2, 2, 2}},
    };
    std::vector<std::string> names = {"north", "plume"};
    std::vector<double> release_x = {31913.0, 40000.0}, release_y = {70270.5, 30000.0};
    std::vector<double> radius = {0.0, 500.0}, start = {0.0, 3600.0}, duration = {0.0, 3600.0};
    std::vector<double> lon = {22.9, 22.95}, lat = {40.6, 40.45}, depth = {0.0, 2.0};
    std::vector<long long> counts = {3, 3};
    std::size_t release_dim = 0;  // the release dimension's length; 0: as many as names
    std::set<std::string> left_out;
    struct Override {
        nc_type type;
        std::vector<std::string> dims;
    };
    std::map<std::string, Override> overrides;

    // Without the variables the model writes for releases: an older file.
    void old_style()
    {
        for (const char* v : {"origin", "release_time", "release_name", "release_x", "release_y", "release_lon", "release_lat",
                              "release_depth", "release_radius", "release_start", "release_duration", "release_particles"}) {
            left_out.insert(v);
        }
        release_dim = kNoDimension;
        for (Particle& p : particles) {
            if (p.stop_status == 2) p.stop_status = 0;
            for (int& status : p.status) status = status == 2 ? 0 : status;
        }
    }
    static constexpr std::size_t kNoDimension = static_cast<std::size_t>(-1);

    void write(const std::filesystem::path& path) const
    {
        int id = -1;
        ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id), NC_NOERR);
        const std::size_t n = particles.size(), times_n = times.size();
        std::map<std::string, int> dims;
        const auto dim = [&](const char* name, std::size_t length) { ASSERT_EQ(nc_def_dim(id, name, length, &dims[name]), NC_NOERR); };
        dim("trajectory", n);
        dim("time", times_n);
        if (release_dim != kNoDimension) dim("release", release_dim == 0 ? names.size() : release_dim);
        // Defines a variable: its id, or -1 when it is left out or overridden (then defined without values).
        const auto define = [&](const std::string& name, nc_type type, std::vector<std::string> over) {
            if (left_out.count(name) != 0) return -1;
            const auto o = overrides.find(name);
            if (o != overrides.end()) {
                type = o->second.type;
                over = o->second.dims;
            }
            std::vector<int> ids;
            for (const std::string& d : over) ids.push_back(dims.at(d));
            int var = -1;
            EXPECT_EQ(nc_def_var(id, name.c_str(), type, static_cast<int>(ids.size()), ids.data(), &var), NC_NOERR) << name;
            if (type == NC_DOUBLE) nc_def_var_fill(id, var, 0, &kFill);
            if (type == NC_BYTE) {
                const signed char fill = -127;
                nc_def_var_fill(id, var, 0, &fill);
            }
            return o != overrides.end() ? -1 : var;
        };
        const int time = define("time", NC_DOUBLE, {"time"});
        const int x = define("x", NC_DOUBLE, {"trajectory", "time"}), y = define("y", NC_DOUBLE, {"trajectory", "time"});
        const int status = define("status", NC_BYTE, {"trajectory", "time"});
        const int stop_time = define("stop_time", NC_DOUBLE, {"trajectory"});
        const int stop_x = define("stop_x", NC_DOUBLE, {"trajectory"}), stop_y = define("stop_y", NC_DOUBLE, {"trajectory"});
        const int stop_status = define("stop_status", NC_BYTE, {"trajectory"});
        const int origin = define("origin", NC_INT, {"trajectory"});
        const int release_time = define("release_time", NC_DOUBLE, {"trajectory"});
        if (origin >= 0) {
            std::string meanings;
            for (const std::string& name : names) meanings += (meanings.empty() ? "" : " ") + name;
            nc_put_att_text(id, origin, "flag_meanings", meanings.size(), meanings.c_str());
        }
        std::map<std::string, int> per_release;
        if (release_dim != kNoDimension) {
            per_release["release_name"] = define("release_name", NC_STRING, {"release"});
            for (const char* v : {"release_x", "release_y", "release_lon", "release_lat", "release_depth", "release_radius",
                                  "release_start", "release_duration"}) {
                per_release[v] = define(v, NC_DOUBLE, {"release"});
            }
            per_release["release_particles"] = define("release_particles", NC_INT64, {"release"});
        }
        ASSERT_EQ(nc_enddef(id), NC_NOERR);

        const auto column = [&](int var, auto value) {
            if (var < 0) return;
            std::vector<double> values(n);
            for (std::size_t k = 0; k < n; ++k) values[k] = value(particles[k]);
            EXPECT_EQ(nc_put_var_double(id, var, values.data()), NC_NOERR);
        };
        if (time >= 0) {
            EXPECT_EQ(nc_put_var_double(id, time, times.data()), NC_NOERR);
        }
        const auto grid = [&](int var, auto value) {
            if (var < 0) return;
            std::vector<double> values;
            for (const Particle& p : particles) {
                for (std::size_t t = 0; t < times_n; ++t) values.push_back(value(p, t));
            }
            EXPECT_EQ(nc_put_var_double(id, var, values.data()), NC_NOERR);
        };
        grid(x, [](const Particle& p, std::size_t t) { return p.status[t] == 0 ? p.x : kFill; });
        grid(y, [](const Particle& p, std::size_t t) { return p.status[t] == 0 ? p.y : kFill; });
        grid(status, [](const Particle& p, std::size_t t) { return static_cast<double>(p.status[t]); });
        const auto stopped = [](const Particle& p) { return p.stop_status == 1 || p.stop_status == 3; };
        column(stop_time, [&](const Particle& p) { return stopped(p) ? p.stop_time : kFill; });
        column(stop_x, [&](const Particle& p) { return stopped(p) ? p.x : kFill; });
        column(stop_y, [&](const Particle& p) { return stopped(p) ? p.y : kFill; });
        column(stop_status, [](const Particle& p) { return static_cast<double>(p.stop_status); });
        column(origin, [](const Particle& p) { return static_cast<double>(p.origin); });
        column(release_time, [](const Particle& p) { return p.release_time; });
        const std::size_t r = release_dim == 0 ? names.size() : release_dim;
        if (release_dim != kNoDimension) {
            if (per_release["release_name"] >= 0) {
                std::vector<const char*> texts;
                for (const std::string& name : names) texts.push_back(name.c_str());
                texts.resize(r, "");
                EXPECT_EQ(nc_put_var_string(id, per_release["release_name"], texts.data()), NC_NOERR);
            }
            const std::pair<const char*, const std::vector<double>*> values[] = {
                {"release_x", &release_x},           {"release_y", &release_y},     {"release_lon", &lon},
                {"release_lat", &lat},               {"release_depth", &depth},     {"release_radius", &radius},
                {"release_start", &start},           {"release_duration", &duration}};
            for (const auto& [name, v] : values) {
                std::vector<double> all = *v;
                all.resize(r, 0.0);
                if (per_release[name] >= 0) {
                    EXPECT_EQ(nc_put_var_double(id, per_release[name], all.data()), NC_NOERR) << name;
                }
            }
            std::vector<long long> all = counts;
            all.resize(r, 0);
            if (per_release["release_particles"] >= 0) {
                EXPECT_EQ(nc_put_var_longlong(id, per_release["release_particles"], all.data()), NC_NOERR);
            }
        }
        ASSERT_EQ(nc_close(id), NC_NOERR);
    }
};

TEST(CloudFile, ReleasesTheirParticlesAndTheNotReleasedCounts)
{
    ScratchDir dir;
    CloudFixture fixture;
    fixture.write(dir / "cloud.nc");
    const Cloud cloud = read_cloud(dir / "cloud.nc");
    // As status holds them: particle 4 not released at its release time,
    // particle 6 at every output time.
    EXPECT_EQ(cloud.drifting, (std::vector<std::int64_t>{3, 3, 2, 3}));
    EXPECT_EQ(cloud.sea_bed, (std::vector<std::int64_t>{0, 0, 1, 1}));
    EXPECT_EQ(cloud.gone, (std::vector<std::int64_t>{0, 0, 1, 1}));
    EXPECT_EQ(cloud.not_released, (std::vector<std::int64_t>{3, 3, 2, 1}));
    for (std::size_t t = 0; t < fixture.times.size(); ++t) {
        std::int64_t waiting = 0, moving = 0;
        for (const CloudFixture::Particle& p : fixture.particles) {
            waiting += p.status[t] == 2;
            moving += p.status[t] == 0;
        }
        EXPECT_EQ(cloud.not_released[t], waiting) << t;
        EXPECT_EQ(cloud.drifting[t], moving) << t;
        EXPECT_EQ(cloud.drifting[t] + cloud.sea_bed[t] + cloud.gone[t] + cloud.not_released[t], 6) << t;
    }

    // Every end of its release; the one never released counted, not drawn.
    const CloudEnds& ends = cloud.ends;
    EXPECT_EQ(ends.releases(), 2u);
    EXPECT_TRUE(ends.shaped());
    EXPECT_EQ(ends.count(), 5);
    EXPECT_EQ(ends.count(kNotReleased), 1);
    const std::int64_t by_release[2][4] = {{1, 1, 0, 1}, {2, 0, 1, 0}};  // drifting, sea bed, not released, gone
    for (int origin = 1; origin <= 2; ++origin) {
        for (const int fate : {kDrifting, kOnSeaBed, kNotReleased, kGone}) {
            EXPECT_EQ(ends.count(origin, fate), by_release[origin - 1][fate]) << origin << " " << fate;
        }
    }
    ASSERT_EQ(ends.points().size(), 5u);
    EXPECT_EQ(ends.points()[2].x_m, 33000.0);
    EXPECT_EQ(ends.points()[2].fate, kGone);
    EXPECT_EQ(ends.points()[4].origin, 2);

    ASSERT_EQ(cloud.releases.size(), 2u);
    const ReleaseMark& north = cloud.releases[0];
    const ReleaseMark& plume = cloud.releases[1];
    EXPECT_EQ(north.name, "north");
    EXPECT_EQ(north.x_m, 31913.0);
    EXPECT_EQ(north.y_m, 70270.5);
    EXPECT_EQ(north.where, "Thessaloniki Bay");
    EXPECT_EQ(north.when, "at the start");
    EXPECT_EQ(north.particles, 3);
    EXPECT_EQ(plume.name, "plume");
    EXPECT_EQ(plume.radius_m, 500.0);
    EXPECT_EQ(plume.where, "22.950\u00b0E, 40.450\u00b0N, within 500 m, 2 m deep");
    EXPECT_EQ(plume.when, "from 1 h over 1 h");
}

TEST(CloudFile, AnOlderFileWithoutReleasesReadsAsBefore)
{
    ScratchDir dir;
    CloudFixture fixture;
    fixture.old_style();
    fixture.write(dir / "cloud.nc");
    const Cloud cloud = read_cloud(dir / "cloud.nc");
    EXPECT_TRUE(cloud.releases.empty());
    EXPECT_EQ(cloud.ends.releases(), 0u);
    EXPECT_FALSE(cloud.ends.shaped());
    EXPECT_EQ(cloud.ends.count(), 6);
    EXPECT_EQ(cloud.not_released, (std::vector<std::int64_t>{0, 0, 0, 0}));
    EXPECT_EQ(cloud.drifting, (std::vector<std::int64_t>{6, 6, 4, 4}));

    // Names from origin's flags where the file has no release_name; without
    // release_x and release_y no release is marked.
    fixture = {};
    fixture.left_out = {"release_name"};
    fixture.names = {"a.1", "b_2"};
    fixture.write(dir / "cloud.nc");
    const Cloud named = read_cloud(dir / "cloud.nc");
    ASSERT_EQ(named.releases.size(), 2u);
    EXPECT_EQ(named.releases[1].name, "b_2");
    fixture.left_out = {"release_y"};
    fixture.write(dir / "cloud.nc");
    EXPECT_TRUE(read_cloud(dir / "cloud.nc").releases.empty());
}

TEST(CloudFile, AMalformedReleaseVariableIsNamed)
{
    ScratchDir dir;
    struct Case {
        const char* what;
        std::function<void(CloudFixture&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"origin over time", [](CloudFixture& s) { s.overrides["origin"] = {NC_INT, {"time"}}; },
         "the variable origin has the dimensions (time 4); the map reads it over (trajectory)"},
        {"origin of characters", [](CloudFixture& s) { s.overrides["origin"] = {NC_CHAR, {"trajectory"}}; },
         "the variable origin holds char values, not numbers"},
        {"release_time of strings", [](CloudFixture& s) { s.overrides["release_time"] = {NC_STRING, {"trajectory"}}; },
         "the variable release_time holds string values, not numbers"},
        {"release_name of numbers", [](CloudFixture& s) { s.overrides["release_name"] = {NC_DOUBLE, {"release"}}; },
         "the variable release_name holds number values, not strings"},
        {"release_x over trajectory", [](CloudFixture& s) { s.overrides["release_x"] = {NC_DOUBLE, {"trajectory"}}; },
         "the variable release_x has the dimensions (trajectory 6); the map reads it over (release)"},
        {"release_radius over two", [](CloudFixture& s) { s.overrides["release_radius"] = {NC_DOUBLE, {"release", "time"}}; },
         "the variable release_radius has the dimensions (release 2, time 4); the map reads it over (release)"},
        {"1001 releases", [](CloudFixture& s) { s.release_dim = 1001; },
         "the dimension release has length 1001; the map reads 1 to 1000"},
        {"origin one past the last", [](CloudFixture& s) { s.particles[4].origin = 3; },
         "particle 5 has origin 3, not a release from 1 to 2"},
        {"origin zero", [](CloudFixture& s) { s.particles[0].origin = 0; }, "particle 1 has origin 0, not a release from 1 to 2"},
        {"stop_status one past the fates", [](CloudFixture& s) { s.particles[1].stop_status = 5; },
         "particle 2 has stop_status 5, not 0, 1, 2, 3 or 4"},
        {"a name too long", [](CloudFixture& s) { s.names[1] = std::string(257, 'n'); }, "release_name 2 is longer than 256 bytes"},
        {"no status", [](CloudFixture& s) { s.left_out.insert("status"); }, "there is no variable status"},
        {"origin without releases", [](CloudFixture& s) {
             s.release_dim = CloudFixture::kNoDimension;
             s.names.clear();
         },
         "origin numbers the releases, but the file has no dimension release and origin no flag_meanings naming 1 to 1000 of them"},
        {"not released after the stop", [](CloudFixture& s) {
             s.particles = {{1, 3600.0, 1, 0.0, 30000.0, 60000.0, {2, 2, 1, 1}}};
         },
         "status holds more particles not released yet at output time 1 than have not stopped by then"},
    };
    for (const Case& c : cases) {
        CloudFixture fixture;
        c.change(fixture);
        fixture.write(dir / "cloud.nc");
        const std::string name = (dir / "cloud.nc").string();
        EXPECT_EQ(coastdrift::testing::failure_of<MapError>([&] { read_cloud(dir / "cloud.nc"); }), name + ": " + c.message)
            << c.what;
    }
    // At the limits: 1000 releases, a name of 256 bytes.
    CloudFixture most;
    most.release_dim = 1000;
    most.names[1] = std::string(256, 'n');
    most.write(dir / "cloud.nc");
    const Cloud cloud = read_cloud(dir / "cloud.nc");
    ASSERT_EQ(cloud.releases.size(), 1000u);
    EXPECT_EQ(cloud.releases[1].name, std::string(256, 'n'));
    EXPECT_EQ(cloud.releases[999].name, "release-1000");  // an empty name
    EXPECT_FALSE(cloud.ends.shaped());
}

// The map of the two releases: each marked where it is, named, the disc
// drawn; the ends in their fate's colour and their release's shape.
TEST(TrajectoryMap, MarksEachReleaseAndTellsTheirEndsApart)
{
    ScratchDir dir;
    CloudFixture fixture;
    fixture.write(dir / "cloud.nc");
    const Cloud cloud = read_cloud(dir / "cloud.nc");
    MapLayers layers;
    layers.title = "two releases";
    layers.ends = &cloud.ends;
    layers.releases = cloud.releases;
    const std::string svg = render_map_svg(Grid{}, std::array<Trajectory, 5>{}, layers);
    const auto has = [&](const std::string& text) { return svg.find(text) != std::string::npos; };
    EXPECT_TRUE(has("<g class=\"release\" data-origin=\"1\" data-name=\"north\" data-x=\"31913\" data-y=\"70270.5\" "
                    "data-radius=\"0\" data-shape=\"circle\"><circle cx=\"255.304\" cy=\"92.508\""));
    EXPECT_TRUE(has("<g class=\"release\" data-origin=\"2\" data-name=\"plume\" data-x=\"40000\" data-y=\"30000\" "
                    "data-radius=\"500\" data-shape=\"square\"><polygon points=\""));
    // The disc of 500 m: 4 map pixels (8 to the kilometre; y from the top, 654.672 the gulf's height).
    EXPECT_TRUE(has("<circle class=\"release-disc\" data-origin=\"2\" cx=\"320.000\" cy=\"414.672\" r=\"4.000\""));
    // Named on the map (north after its site) and in the legend.
    EXPECT_TRUE(has(">Thessaloniki Bay (north)</text>"));
    EXPECT_TRUE(has("<text class=\"release-name\""));
    EXPECT_TRUE(has(">plume</text>"));
    EXPECT_TRUE(has(">north: 3 particles</text>"));
    EXPECT_TRUE(has(">Thessaloniki Bay; at the start</text>"));
    EXPECT_TRUE(has(">at the end: 2 drifting, 0 on the sea bed, 0 gone, 1 never released</text>"));
    EXPECT_TRUE(has(">never released: 1 (not drawn)</text>"));
    // Each fate in its colour, each release's ends in its shape.
    EXPECT_TRUE(has("<g class=\"cloud-adrift\" fill=\"#111111\" fill-opacity=\"0.85\"><g class=\"release-ends\" data-origin=\"1\" "
                    "data-shape=\"circle\"><use href=\"#end-shape-1\" x=\"240.000\" y=\"174.672\"/></g><g class=\"release-ends\" "
                    "data-origin=\"2\" data-shape=\"square\"><use href=\"#end-shape-2\" x=\"328.000\" y=\"406.672\"/><use "
                    "href=\"#end-shape-2\" x=\"336.000\" y=\"398.672\"/></g></g>"));
    EXPECT_TRUE(has("<g class=\"cloud-sea-bed\" fill=\"#8c510a\""));
    EXPECT_TRUE(has("<g class=\"cloud-open-boundary\" fill=\"#7b3294\""));

    // One release: its ends as before, one circle each; the mark round.
    MapLayers one = layers;
    CloudEnds single;
    single.add(30000.0, 60000.0, kDrifting);
    one.ends = &single;
    one.releases.resize(1);
    const std::string plain = render_map_svg(Grid{}, std::array<Trajectory, 5>{}, one);
    EXPECT_NE(plain.find("<g class=\"cloud-adrift\" fill=\"#111111\" fill-opacity=\"0.85\"><circle cx=\"240.000\" cy=\"174.672\""),
              std::string::npos);
    EXPECT_EQ(plain.find("release-ends"), std::string::npos);
    EXPECT_EQ(plain.find("data-shape=\"square\""), std::string::npos);
}

// A run that strands: a sample track ending stranded on the coast gets its
// own end marker and legend entry, and the cloud's stranded ends their colour
// and count; a map of a run without any shows none of it, as before.
// The timeline of a run that strands counts the stranded among the fates and
// their mass in the balance; one of a run without draws neither.
TEST(Timeline, TheStrandedHaveASeriesOnlyInARunThatStrands)
{
    for (const bool strands : {false, true}) {
        SCOPED_TRACE(strands);
        Cloud cloud;
        cloud.time_d = {0.0, 0.5, 1.0};
        cloud.drifting = {4, 3, 2};
        cloud.sea_bed = {0, 0, 1};
        cloud.gone = {0, 0, 0};
        cloud.not_released = {0, 0, 0};
        cloud.stranded = {0, 1, 1};
        cloud.strands = strands;
        Fields fields;
        fields.time_d = cloud.time_d;
        fields.mass_drifting = {4.0, 2.5, 1.25};
        fields.mass_on_sea_bed = {0.0, 0.0, 0.5};
        fields.mass_gone = {0.0, 0.0, 0.0};
        fields.mass_decayed = {0.0, 0.75, 1.5};
        if (strands) fields.mass_stranded = {0.0, 0.75, 0.75};
        const std::string svg = render_timeline_svg(&cloud, &fields, "a run", "g");
        const auto has = [&](const std::string& text) { return svg.find(text) != std::string::npos; };
        EXPECT_EQ(has("<polyline class=\"series\" data-name=\"stranded on the coast\" data-values=\"0 1 1\" fill=\"none\" "
                      "stroke=\"#d6604d\""),
                  strands);
        EXPECT_EQ(has("<polyline class=\"series\" data-name=\"stranded\" data-values=\"0 0.75 0.75\" fill=\"none\" "
                      "stroke=\"#d6604d\""),
                  strands);
        EXPECT_EQ(has("strand"), strands);
        EXPECT_TRUE(has("<polyline class=\"series\" data-name=\"decayed\" data-values=\"0 0.75 1.5\""));
    }
}

TEST(TrajectoryMap, AStrandedEndHasItsOwnMarkerColourAndLegendEntry)
{
    ScratchDir dir;
    write_file(dir / "particle_1.txt", kHeaders + record(0.000231, 31913.0, 70270.5, 0) + record(0.5, 32000.0, 70300.0, 4));
    std::array<Trajectory, 5> tracks;
    tracks[0] = read_trajectory_file(dir / "particle_1.txt");
    EXPECT_EQ(fate_of(tracks[0]), Fate::stranded);
    CloudEnds ends;
    ends.add(30000.0, 60000.0, kStranded);
    ends.add(40000.0, 30000.0, kDrifting);
    MapLayers layers;
    layers.title = "a run at the coast";
    layers.ends = &ends;
    const std::string svg = render_map_svg(Grid{}, tracks, layers);
    const auto has = [&](const std::string& text) { return svg.find(text) != std::string::npos; };
    EXPECT_TRUE(has("<text class=\"legend-entry fate-stranded\" data-particle=\"20\""));
    EXPECT_TRUE(has(">Particle 20: stranded on the coast at 0.500 days</text>"));
    // The diamond at the track's end and in the legend's list of ends.
    EXPECT_TRUE(has("<g class=\"end-marker fate-stranded\"><polygon points=\""));
    EXPECT_TRUE(has("\"/></g>\n<text x=\"" ) && has(">stranded on the coast</text>"));
    // The cloud's stranded end in its colour, and counted.
    EXPECT_TRUE(has("<g class=\"cloud-stranded\" fill=\"#d6604d\" fill-opacity=\"0.85\"><circle cx=\"240.000\" cy=\"174.672\""));
    EXPECT_TRUE(has("data-fate=\"4\""));
    EXPECT_TRUE(has(">stranded on the coast: 1</text>"));

    // Without a stranded end: no marker, entry or count of one.
    write_file(dir / "particle_2.txt", kHeaders + record(0.000231, 31913.0, 70270.5, 0) + record(0.5, 32000.0, 70300.0, 1));
    tracks[0] = read_trajectory_file(dir / "particle_2.txt");
    CloudEnds plain;
    plain.add(40000.0, 30000.0, kDrifting);
    layers.ends = &plain;
    const std::string before = render_map_svg(Grid{}, tracks, layers);
    EXPECT_EQ(before.find("strand"), std::string::npos);
    EXPECT_EQ(before.find("data-fate=\"4\""), std::string::npos);
}

TEST(TrajectoryMap, ReleaseTimesAsTheLegendWritesThem)
{
    const std::pair<double, const char*> durations[] = {{0, "0"},          {59, "59 s"},     {60, "1 min"}, {5400, "1.5 h"},
                                                        {86399, "24 h"},   {86400, "1 d"},   {90, "1.5 min"}, {172800, "2 d"}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(duration_text(seconds), text) << seconds;
    EXPECT_EQ(release_when(0, 0), "at the start");
    EXPECT_EQ(release_when(21600, 0), "at 6 h");
    EXPECT_EQ(release_when(0, 7200), "from the start over 2 h");
    EXPECT_EQ(site_at(31913.0, 70270.5), 1);
    EXPECT_EQ(site_at(31913.0 + 1.0, 70270.5), 1);
    EXPECT_EQ(site_at(31913.0 + 1.001, 70270.5), 0);
}

// ---- A grid of another size ----

// 7 x 5 cells of 100 x 250 m, as a fields file of a run on a netCDF sea
// holds them.
constexpr GridShape kSmallGrid{7, 5, 100.0, 250.0};

// A fields file as the model writes one for a run on kSmallGrid open to the
// north and the east: land in cell (1, 1) (no depth), a wet flat of 1.5 m in
// (2, 1), sea of 40 m elsewhere; two output times an hour apart, the
// drifting mass at 0.5 per cubic metre in cell (3, 2) at the second, four
// particles on the sea bed in (3, 2) and one in (7, 5) at the end. Any
// variable may be left out; the coordinates changed.
struct SmallFields {
    std::vector<double> x = {50, 150, 250, 350, 450, 550, 650}, y = {125, 375, 625, 875, 1125};
    std::vector<double> x_bnds = {0, 100, 100, 200, 200, 300, 300, 400, 400, 500, 500, 600, 600, 700};
    std::vector<double> y_bnds = {0, 250, 250, 500, 500, 750, 750, 1000, 1000, 1250};
    std::size_t nx = 7, ny = 5;  // the dimensions
    std::string open_sides = "north,east";  // empty: no attribute
    std::set<std::string> left_out;

    static double lon(std::size_t c) { return 22.0 + 0.01 * static_cast<double>(c % 7); }
    static double lat(std::size_t c) { return 40.0 + 0.01 * static_cast<double>(c / 7); }

    void write(const std::filesystem::path& path) const
    {
        int id = -1;
        ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id), NC_NOERR);
        int time = -1, y_dim = -1, x_dim = -1, nv = -1;
        ASSERT_EQ(nc_def_dim(id, "time", 2, &time), NC_NOERR);
        ASSERT_EQ(nc_def_dim(id, "y", ny, &y_dim), NC_NOERR);
        ASSERT_EQ(nc_def_dim(id, "x", nx, &x_dim), NC_NOERR);
        ASSERT_EQ(nc_def_dim(id, "nv", 2, &nv), NC_NOERR);
        if (!open_sides.empty()) nc_put_att_text(id, NC_GLOBAL, "coastdrift_open_sides", open_sides.size(), open_sides.c_str());
        std::map<std::string, int> vars;
        const auto define = [&](const char* name, nc_type type, std::vector<int> dims) {
            if (left_out.count(name) != 0) return;
            int var = -1;
            EXPECT_EQ(nc_def_var(id, name, type, static_cast<int>(dims.size()), dims.data(), &var), NC_NOERR) << name;
            if (type == NC_DOUBLE) nc_def_var_fill(id, var, 0, &kFill);
            vars[name] = var;
        };
        define("time", NC_DOUBLE, {time});
        define("x", NC_DOUBLE, {x_dim});
        define("x_bnds", NC_DOUBLE, {x_dim, nv});
        define("y", NC_DOUBLE, {y_dim});
        define("y_bnds", NC_DOUBLE, {y_dim, nv});
        for (const char* name : {"lon", "lat", "water_depth"}) define(name, NC_DOUBLE, {y_dim, x_dim});
        define("sea_bed_count", NC_INT, {time, y_dim, x_dim});
        define("concentration", NC_DOUBLE, {time, y_dim, x_dim});
        for (const char* name : {"mass_drifting", "mass_on_sea_bed", "mass_gone", "mass_decayed"}) define(name, NC_DOUBLE, {time});
        ASSERT_EQ(nc_enddef(id), NC_NOERR);
        const auto put = [&](const char* name, const std::vector<double>& values) {
            if (vars.count(name) != 0) {
                EXPECT_EQ(nc_put_var_double(id, vars[name], values.data()), NC_NOERR) << name;
            }
        };
        const std::size_t cells = nx * ny;
        std::vector<double> lons(cells), lats(cells), depth(cells, 40.0), bed(2 * cells, 0.0), concentration(2 * cells, 0.0);
        for (std::size_t c = 0; c < cells; ++c) {
            lons[c] = lon(c);
            lats[c] = lat(c);
        }
        depth[0] = kFill;
        depth[1] = 1.5;
        bed[cells + 9] = 4;
        bed[cells + 34] = 1;
        concentration[cells + 9] = 0.5;
        put("time", {0.0, 3600.0});
        put("x", x);
        put("x_bnds", x_bnds);
        put("y", y);
        put("y_bnds", y_bnds);
        put("lon", lons);
        put("lat", lats);
        put("water_depth", depth);
        put("sea_bed_count", bed);
        put("concentration", concentration);
        for (const char* name : {"mass_drifting", "mass_on_sea_bed", "mass_gone", "mass_decayed"}) put(name, {1.0, 1.0});
        ASSERT_EQ(nc_close(id), NC_NOERR);
    }
};

TEST(FieldsGrid, IsTheGridOfTheFieldsFilesCells)
{
    ScratchDir dir;
    SmallFields().write(dir / "fields.nc");
    const FieldsGrid g = read_fields_grid(dir / "fields.nc");
    EXPECT_EQ(g.shape, kSmallGrid);
    EXPECT_EQ(g.open, (OpenSides{false, true, false, true}));
    ASSERT_EQ(g.water_depth.size(), 35u);
    EXPECT_TRUE(std::isnan(g.water_depth[0]));  // the fill value: no depth
    EXPECT_EQ(g.water_depth[1], 1.5);
    EXPECT_EQ(g.water_depth[34], 40.0);
    ASSERT_EQ(g.lon.size(), 35u);
    for (std::size_t c = 0; c < 35; ++c) {
        EXPECT_EQ(g.lon[c], SmallFields::lon(c)) << c;
        EXPECT_EQ(g.lat[c], SmallFields::lat(c)) << c;
    }
    // Without the cells: the shape and the sides alone.
    const FieldsGrid bare = read_fields_grid(dir / "fields.nc", false);
    EXPECT_EQ(bare.shape, kSmallGrid);
    EXPECT_TRUE(bare.water_depth.empty() && bare.lon.empty());

    // The layers are of its cells: the footprint at the end, the
    // concentration over the hour by the trapezoidal rule.
    const Fields f = read_fields(dir / "fields.nc");
    EXPECT_EQ(f.shape, kSmallGrid);
    ASSERT_EQ(f.footprint.size(), 35u);
    EXPECT_EQ(f.footprint[9], 4.0);
    EXPECT_EQ(f.footprint[34], 1.0);
    EXPECT_EQ(f.integrated_concentration[9], 900.0);
    EXPECT_EQ(f.integrated_concentration[8], 0.0);

    // Without x or y, a file is on the text files' grid, open to the south.
    SmallFields old;
    old.left_out = {"x", "x_bnds", "y", "y_bnds"};
    old.nx = 62;
    old.ny = 46;
    old.open_sides.clear();
    old.write(dir / "old.nc");
    const FieldsGrid text = read_fields_grid(dir / "old.nc", false);
    EXPECT_EQ(text.shape, kTextGridShape);
    EXPECT_EQ(text.open, OpenSides{});
}

TEST(FieldsGrid, CellsThatAreNoGridAreRefused)
{
    ScratchDir dir;
    struct Case {
        const char* what;
        std::function<void(SmallFields&)> change;
        std::string message;  // empty: read
    };
    const double tolerance = 1e-9 * 100.0 * 7;  // a billionth of the grid's side
    const Case cases[] = {
        {"a centre off by the tolerance", [&](SmallFields& f) { f.x[3] = 350.0 + tolerance; }, ""},
        {"a centre off by more", [&](SmallFields& f) { f.x[3] = 350.0 + 2 * tolerance; },
         "x is not the centres of cells of 100 m: value 4 is 350.0000014, not 350"},
        {"the first centre at the corner", [](SmallFields& f) { f.x[0] = 0.0; },
         "x starts at 0: the first cell's centre is not half a cell from the grid's corner"},
        {"a NaN centre", [](SmallFields& f) { f.y[4] = NAN; }, "y is not the centres of cells of 250 m: value 5 is nan, not 1125"},
        {"decreasing centres", [](SmallFields& f) { std::reverse(f.x.begin(), f.x.end()); },
         "x is not the centres of cells of 1300 m: value 2 is 550, not 1950"},
        {"bounds that do not bound", [](SmallFields& f) { f.y_bnds[3] = 600.0; },
         "y_bnds does not bound the cells of y: cell 2 has the edge 600, not 500"},
        {"no bounds", [](SmallFields& f) { f.left_out = {"x_bnds", "y_bnds"}; }, ""},
        {"x over the wrong dimension", [](SmallFields& f) { f.left_out = {"x", "x_bnds"}; },
         "the dimension y has length 5; the map reads 46"},
        {"open sides of another word", [](SmallFields& f) { f.open_sides = "north,sea"; },
         "coastdrift_open_sides is \"north,sea\", not the open sides (south, north, west, east) separated by commas, or none"},
        {"open sides of none", [](SmallFields& f) { f.open_sides = "none"; }, ""},
        {"open sides with blanks", [](SmallFields& f) { f.open_sides = " west , south"; }, ""},
    };
    for (const Case& c : cases) {
        SmallFields fields;
        c.change(fields);
        fields.write(dir / "fields.nc");
        const std::string name = (dir / "fields.nc").string();
        if (c.message.empty()) {
            EXPECT_NO_THROW(read_fields_grid(dir / "fields.nc")) << c.what;
        } else {
            EXPECT_EQ(coastdrift::testing::failure_of<MapError>([&] { read_fields_grid(dir / "fields.nc"); }), name + ": " + c.message)
                << c.what;
            EXPECT_EQ(coastdrift::testing::failure_of<MapError>([&] { read_fields(dir / "fields.nc"); }), name + ": " + c.message)
                << c.what;
        }
    }
    // The sides as the file names them.
    const std::pair<const char*, OpenSides> sides[] = {{"none", {false, false, false, false}},
                                                       {" west , south", {true, false, true, false}},
                                                       {"south,north,west,east", {true, true, true, true}}};
    for (const auto& [text, open] : sides) {
        SmallFields fields;
        fields.open_sides = text;
        fields.write(dir / "fields.nc");
        EXPECT_EQ(read_fields_grid(dir / "fields.nc", false).open, open) << text;
    }
}

// The dimensions a side may have, and the cells in all, at their limits:
// the variables are defined but hold no values, so only the sizes are read.
TEST(FieldsGrid, AGridOfTooManyCellsIsRefusedBeforeItIsRead)
{
    ScratchDir dir;
    struct Case {
        std::size_t nx, ny;
        std::string message;
    };
    const Case cases[] = {
        {65537, 1, "the dimension x has length 65537; the map reads 1 to 65536"},
        {1, 65537, "the dimension y has length 65537; the map reads 1 to 65536"},
        {65536, 257, "a grid of 65536 x 257 cells; the map reads at most 16777216 cells"},
        // At the limit: read on, the centres without values (the fill value) refused.
        {256, 65536, "x is not the centres of cells of 1.9938419936773738e+37 m: value 2 is 9.969209968386869e+36, not "
                     "2.9907629905160607e+37"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path path = dir / "fields.nc";
        int id = -1;
        ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id), NC_NOERR);
        int y = -1, x = -1, var = -1;
        ASSERT_EQ(nc_def_dim(id, "y", c.ny, &y), NC_NOERR);
        ASSERT_EQ(nc_def_dim(id, "x", c.nx, &x), NC_NOERR);
        ASSERT_EQ(nc_def_var(id, "x", NC_DOUBLE, 1, &x, &var), NC_NOERR);
        ASSERT_EQ(nc_def_var(id, "y", NC_DOUBLE, 1, &y, &var), NC_NOERR);
        ASSERT_EQ(nc_close(id), NC_NOERR);
        EXPECT_EQ(coastdrift::testing::failure_of<MapError>([&] { read_fields_grid(path); }), path.string() + ": " + c.message)
            << c.nx << " x " << c.ny;
    }
}

// The grid the map draws: the text files' for a run on them, else the one
// its fields file is on.
TEST(RunGrid, IsTheTextFilesGridOrTheFieldsFiles)
{
    ScratchDir with_text, without;
    std::filesystem::copy_file(coastdrift::testing::kSourceDir / "data" / "Bathymetry.dat", with_text / "Bathymetry.dat");
    SmallFields small;
    small.write(with_text / "small.nc");
    SmallFields text_shaped;
    text_shaped.left_out = {"x", "x_bnds", "y", "y_bnds"};
    text_shaped.nx = 62;
    text_shaped.ny = 46;
    text_shaped.open_sides = "south,east";
    text_shaped.write(with_text / "text.nc");
    const FieldsGrid small_grid = read_fields_grid(with_text / "small.nc");
    const FieldsGrid text_grid = read_fields_grid(with_text / "text.nc");

    // The fields file's: another shape than the text files', whatever is beside it.
    for (const std::filesystem::path& dir : {with_text.path(), without.path()}) {
        bool from_text = true;
        const std::unique_ptr<Grid> grid = run_grid(dir, &small_grid, &from_text);
        EXPECT_FALSE(from_text);
        EXPECT_EQ(grid->shape, kSmallGrid);
        EXPECT_EQ(grid->open, (OpenSides{false, true, false, true}));
        // Land without a depth, a flat of 1.5 m, sea of 40 m: deeper than 2 m is sea.
        EXPECT_EQ(grid->H(1, 1), 0.0);
        EXPECT_EQ(grid->FSM(1, 1), 0.0);
        EXPECT_EQ(grid->H(2, 1), 1.5);
        EXPECT_EQ(grid->FSM(2, 1), 0.0);
        EXPECT_EQ(grid->H(7, 5), 40.0);
        EXPECT_EQ(grid->FSM(7, 5), 1.0);
        EXPECT_EQ(grid->ALON(4, 3), 22.03);
        EXPECT_EQ(grid->ALAT(4, 3), 40.02);
    }
    // The text files' where they are and the fields file is on their grid,
    // with the fields file's open sides; and without a fields file.
    bool from_text = false;
    const std::unique_ptr<Grid> text = run_grid(with_text.path(), &text_grid, &from_text);
    EXPECT_TRUE(from_text);
    EXPECT_EQ(text->shape, kTextGridShape);
    EXPECT_EQ(text->open, (OpenSides{true, false, false, true}));
    Grid expected;
    read_depth_file(expected, with_text.path());
    EXPECT_EQ(text->H.values, expected.H.values);
    EXPECT_EQ(text->ALON.values, expected.ALON.values);
    EXPECT_EQ(run_grid(with_text.path(), nullptr)->H.values, expected.H.values);
    // Neither: the depth file is missing; a fields file without a depth cannot stand in.
    EXPECT_EQ(coastdrift::testing::failure_of<MapError>([&] { run_grid(without.path(), nullptr); }),
              "cannot open " + (without / "Bathymetry.dat").string() +
                  ": No such file or directory (a run on a netCDF sea is drawn on the grid of its fields file: run it with "
                  "--fields)");
    FieldsGrid no_depth = text_grid;
    no_depth.water_depth.clear();
    EXPECT_EQ(coastdrift::testing::failure_of<MapError>([&] { run_grid(without.path(), &no_depth); }),
              "the fields file's grid of 62 x 46 cells has no water_depth, and no Bathymetry.dat of the text files' grid is "
              "there to draw the sea from");
}

// The map of a run on kSmallGrid: 7 x 5 cells drawn 640 pixels to the
// kilometre (the grid's longer side 800 pixels), the open sides' lines
// through the outer centres of the north (y = 1125 m: 80 pixels from the
// top) and the east (x = 650 m: 416 pixels), no site of the gulf, a scale
// bar of 100 m, and a cloud of more than 3000 ends counted on its cells.
TEST(SmallGridMap, DrawsTheGridsCellsItsOpenSidesAndTheCloudOnIt)
{
    ScratchDir dir;
    SmallFields().write(dir / "fields.nc");
    const FieldsGrid g = read_fields_grid(dir / "fields.nc");
    const std::unique_ptr<Grid> grid = run_grid(dir.path(), &g);
    const Fields fields = read_fields(dir / "fields.nc");
    CloudEnds ends;
    ends.set_grid(grid->shape);
    for (std::size_t k = 0; k < kMostEndPoints; ++k) ends.add(250.0, 375.0, kDrifting);  // cell (3, 2)
    ends.add(1e4, -5.0, kGone);  // beyond the south-east corner: cell (7, 1)
    ASSERT_TRUE(ends.as_density());
    EXPECT_EQ(ends.cells(kDrifting).size(), 35u);
    EXPECT_EQ(ends.cells(kDrifting)[9], static_cast<std::int64_t>(kMostEndPoints));
    EXPECT_EQ(ends.cells(kGone)[6], 1);
    MapLayers layers;
    layers.title = "a small sea";
    layers.ends = &ends;
    layers.shading = &fields.footprint;
    layers.shading_label = "Particles on the sea bed";
    const std::string svg = render_map_svg(*grid, std::array<Trajectory, 5>{}, layers);
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = svg.find(text); at != std::string::npos; at = svg.find(text, at + 1)) ++n;
        return n;
    };
    const auto has = [&](const std::string& text) { return count(text) > 0; };
    EXPECT_TRUE(has("<svg class=\"map\" x=\"48.0\" y=\"100.0\" width=\"448.0\" height=\"800.0\" viewBox=\"0.000 0.000 448.000 "
                    "800.000\">"));
    EXPECT_EQ(count("<rect class=\"sea\""), 33u);
    EXPECT_EQ(count("<rect class=\"land\""), 2u);
    EXPECT_TRUE(has("<rect class=\"land\" x=\"0.0\" y=\"640.0\" width=\"64.0\" height=\"160.1\""));  // cell (1, 1)
    EXPECT_TRUE(has("<rect class=\"sea\" x=\"384.0\" y=\"0.0\" width=\"64.0\" height=\"160.1\""));   // cell (7, 5)
    EXPECT_TRUE(has("<g class=\"open-boundary\"><line x1=\"0\" y1=\"80.0\" x2=\"448.0\" y2=\"80.0\" stroke=\"#000000\" "
                    "stroke-width=\"2.500\" stroke-dasharray=\"10.000,6.000\"/><line x1=\"416.0\" y1=\"0\" x2=\"416.0\" "
                    "y2=\"800.0\" stroke=\"#000000\" stroke-width=\"2.500\" stroke-dasharray=\"10.000,6.000\"/></g>"));
    EXPECT_EQ(count(">open boundary</text>"), 3u);  // the north's, the east's, and the legend's
    EXPECT_TRUE(has("<text class=\"place-name boundary\" x=\"224.0\" y=\"97.0\" text-anchor=\"middle\" font-size=\"12.000\">"));
    EXPECT_TRUE(has("<text class=\"place-name boundary\" x=\"411.0\" y=\"400.0\" text-anchor=\"middle\" font-size=\"12.000\" "
                    "transform=\"rotate(-90 411.0 400.0)\">"));
    EXPECT_FALSE(has("release-site"));
    EXPECT_FALSE(has("Thessaloniki Bay"));
    EXPECT_TRUE(has("<g class=\"scale-bar\" data-km=\"0.1\">"));
    EXPECT_TRUE(has(">100 m</text></g>"));
    // The footprint over cells (3, 2) and (7, 5); the ends' dots in their cells.
    EXPECT_EQ(count("<rect x=\"128.0\" y=\"480.0\" width=\"64.0\" height=\"160.1\" fill=\"#"), 1u);
    EXPECT_EQ(count("<rect x=\"384.0\" y=\"0.0\" width=\"64.0\" height=\"160.1\" fill=\"#"), 1u);
    EXPECT_TRUE(has("data-fate=\"0\" data-decade=\"3\" data-cells=\"1\" data-particles=\"3000\" d=\"M160.0 523.2h0\"/>"));
    EXPECT_TRUE(has("data-fate=\"3\" data-decade=\"0\" data-cells=\"1\" data-particles=\"1\" d=\"M430.7 756.8h0\"/>"));
    EXPECT_TRUE(has("<g class=\"tick lon\" data-degrees=\"22.01\">"));

    // A cloud file's ends are counted on the grid they are read for.
    CloudFixture cloud;
    cloud.write(dir / "cloud.nc");
    EXPECT_EQ(read_cloud(dir / "cloud.nc", kSmallGrid).ends.grid(), kSmallGrid);
    EXPECT_EQ(read_cloud(dir / "cloud.nc").ends.grid(), kTextGridShape);

    // A shaded layer of another grid's cells is no layer of this one.
    const std::vector<double> gulf(kTextGridShape.cells(), 1.0);
    layers.shading = &gulf;
    EXPECT_THROW(render_map_svg(*grid, std::array<Trajectory, 5>{}, layers), std::invalid_argument);
}

// The dots of a larger cloud fit a cell of the gulf; in the cells of 500 m
// of a grid of 300 x 170, drawn 4 pixels a side, they shrink by the cells'
// height to the gulf's (4 to 14.232 pixels): the largest, of 4 pixels, to
// 1.124. On the gulf's own cells they keep their size.
TEST(SmallGridMap, TheDotsShrinkWithCellsSmallerThanTheGulfs)
{
    struct Case {
        GridShape shape;
        const char* dot;
    };
    const Case cases[] = {{{300, 170, 500.0, 500.0}, "<use href=\"#ends-0-3\" stroke-width=\"1.124\"/>"},
                          {kTextGridShape, "<use href=\"#ends-0-3\" stroke-width=\"4.000\"/>"}};
    for (const Case& c : cases) {
        const Grid grid(c.shape);
        CloudEnds ends;
        ends.set_grid(c.shape);
        for (std::size_t k = 0; k <= kMostEndPoints; ++k) ends.add(30000.0, 30000.0, kDrifting);
        MapLayers layers;
        layers.title = "dots";
        layers.ends = &ends;
        const std::string svg = render_map_svg(grid, std::array<Trajectory, 5>{}, layers);
        EXPECT_NE(svg.find(c.dot), std::string::npos) << c.shape.nx << " x " << c.shape.ny;
    }
}

// The map's scale: the gulf at 8 pixels to the kilometre, another grid so
// too while its longer side comes to 400 to 1400 pixels, else that side at
// 800 pixels; a track is read in the gulf's pixels whatever the grid.
TEST(MapFrame, IsTheGulfsScaleUnlessTheGridWouldBeTooSmallOrTooLarge)
{
    struct Case {
        GridShape shape;
        double per_km, width, height;
    };
    const Case cases[] = {
        {kTextGridShape, 8.0, 62 * 1358.0 / 1000.0 * 8.0, 46 * 1779.0 / 1000.0 * 8.0},
        {{300, 170, 500.0, 500.0}, 8.0, 1200.0, 680.0},        // 150 km: 1200 pixels
        {{350, 10, 500.0, 500.0}, 8.0, 1400.0, 40.0},          // 175 km: 1400 pixels, the largest
        {{351, 10, 500.0, 500.0}, 800.0 / 175.5, 800.0, 10 * 500.0 / 1000.0 * (800.0 / 175.5)},  // one cell more
        {{10, 100, 500.0, 500.0}, 8.0, 40.0, 400.0},           // 50 km: 400 pixels, the smallest
        {{10, 99, 500.0, 500.0}, 800.0 / 49.5, 5 * (800.0 / 49.5), 800.0},  // one cell less
        {kSmallGrid, 640.0, 448.0, 800.0},
    };
    for (const Case& c : cases) {
        const MapFrame frame = map_frame(c.shape);
        EXPECT_EQ(frame.pixels_per_km, c.per_km) << c.shape.nx << " x " << c.shape.ny;
        EXPECT_EQ(frame.width, c.width) << c.shape.nx << " x " << c.shape.ny;
        EXPECT_EQ(frame.height, c.height) << c.shape.nx << " x " << c.shape.ny;
    }
    // Three quarters of a screen pixel in the gulf's pixels: the whole small
    // grid is drawn 80 times larger than the gulf would draw it.
    EXPECT_EQ(track_tolerance(whole_extent(kTextGridShape)), 0.75);
    EXPECT_EQ(track_tolerance(whole_extent(kSmallGrid), kSmallGrid), 0.75 * (8.0 / 640.0));
}

}  // namespace
}  // namespace coastdrift::map
