// The netCDF writers against the library itself: the paths it would misread,
// and files whose writing fails (a limit on the size of a file stands in for
// a full disk): what the message says, what is left of HDF5 afterwards, and
// that HDF5 prints nothing of its own, on the writer's thread either.
#include <fcntl.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<hdf5.h>)
#include <hdf5.h>
#else
#include <hdf5/serial/hdf5.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "netcdf/cloud_netcdf.hpp"
#include "netcdf/fields_netcdf.hpp"
#include "netcdf/cloud_chunk_files.hpp"
#include "support/allocation_count.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::ScratchDir;

// Every file under dir, by its path relative to dir, hidden ones included.
std::set<std::string> files_under(const std::filesystem::path& dir)
{
    // Directories are walked through but not listed, so the ones a test makes for itself don't
    // appear, and the sorted set compares with an expected one whatever order the file system
    // gives.
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) found.insert(std::filesystem::relative(entry.path(), dir).string());
    }
    return found;
}

// These three texts are compared with what netcdf_misreading returns, character for character, so
// a change of its wording must be made here too.
constexpr const char* kDropsTheStart = "it drops blanks and control characters at the start";
constexpr const char* kColon = "it reads a colon before the first / as a drive letter or a URL";
constexpr const char* kBackslash = "it reads \\ as /";

TEST(NetcdfMisreading, NamesWhatTheLibraryWouldMakeOfAPath)
{
    // A null reason means the path is kept. The table also fixes where each rule stops: a blank
    // counts at the very start of the path but not in "./ lead.nc", and a colon counts before the
    // first slash or where there is no slash ("q:"), but not in "a/q:/x.nc". Where two rules
    // apply, as in "q:\x.nc", the backslash is the one reported.
    const std::pair<const char*, const char*> cases[] = {
        {"cloud.nc", nullptr},
        {"runs/a b/<&>\"é#mode=bytes.nc", nullptr},
        {"/tmp/run/cloud.nc", nullptr},
        {"./ lead.nc", nullptr},
        {"a/q:/x.nc", nullptr},
        {"//x.nc", nullptr},
        {"trail.nc ", nullptr},
        {"a\\b.nc", kBackslash},
        {"runs/\\cloud.nc", kBackslash},
        {" lead.nc", kDropsTheStart},
        {"\tx.nc", kDropsTheStart},
        {"q:/x.nc", kColon},
        {"q:\\x.nc", kBackslash},
        {"file:/tmp/x.nc", kColon},
        {"http://host/x.nc", kColon},
        {"q:", kColon},
    };
    for (const auto& [path, reason] : cases) {
        const char* found = netcdf_misreading(path);
        // Both nulls become the word "kept", so the comparison is of texts and not of pointers,
        // and a mismatch prints readably.
        EXPECT_EQ(found == nullptr ? std::string("kept") : std::string(found), reason == nullptr ? "kept" : reason) << path;
    }
}

// Relative paths handed to nc_create as they are, from a scratch directory:
// each the predicate keeps lands exactly there; the misreadings are real.
TEST(NetcdfMisreading, TheLibraryKeepsThePathsItAcceptsAndMisreadsTheOthers)
{
    ScratchDir dir;
    // nc_create makes no directories, so those the paths lead through must exist first. The
    // directory b is there for "b\c.nc", which the library turns into c.nc inside b.
    std::filesystem::create_directories(dir / "runs/a b");
    std::filesystem::create_directories(dir / "a/q:");
    std::filesystem::create_directories(dir / "b");
    // The working directory belongs to the whole process. It is remembered here and put back once
    // the last file is made, before the listing, which uses the scratch directory's own path.
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const auto create = [](const char* path) {
        int id = -1;
        // The id is valid only after a successful create, so the close depends on it. Its status
        // is the one returned then, since a netCDF-4 file may still meet an error while it is
        // being closed.
        int status = nc_create(path, NC_CLOBBER | NC_NETCDF4, &id);
        if (status == NC_NOERR) status = nc_close(id);
        return status;
    };
    const char* const kept[] = {"cloud.nc", "runs/a b/<&>\"é#mode=bytes.nc", "./ lead.nc", "a/q:/x.nc", "trail.nc "};
    for (const char* path : kept) {
        ASSERT_EQ(netcdf_misreading(path), nullptr) << path;
        EXPECT_EQ(create(path), NC_NOERR) << path;
    }
    // Both calls succeed although the file lands under another name, so the status alone can't
    // reveal a misreading. The listing below does: "b\c.nc" is found as b/c.nc and " blank.nc" as
    // blank.nc.
    EXPECT_EQ(create("b\\c.nc"), NC_NOERR);
    EXPECT_EQ(create(" blank.nc"), NC_NOERR);
    std::filesystem::current_path(was);
    // The whole set is compared, so a stray file fails the test as well as an absent one. The path
    // "./ lead.nc" is listed as " lead.nc", its blank kept.
    EXPECT_EQ(files_under(dir.path()), (std::set<std::string>{"cloud.nc", "runs/a b/<&>\"é#mode=bytes.nc", " lead.nc",
                                                               "a/q:/x.nc", "trail.nc ", "b/c.nc", "blank.nc"}));
}

// ---- The releases ----

constexpr auto kCells = static_cast<std::size_t>(kCellCount);

TEST(ReleaseNames, AreWordsOfTheFlagMeaningsEachItsOwn)
{
    struct Case {
        std::vector<const char*> names;
        bool usable;
    };
    // Case tells names apart, so "a" and "A" may stand together, while the same name twice is
    // refused even with another between the two. A blank or a tab would split a word in
    // flag_meanings, whose words are separated by blanks.
    const Case cases[] = {
        {{"release-1"}, true},
        {{"A-1_b.2", "x", "0"}, true},
        {{"a", "A"}, true},
        {{""}, false},
        {{"a b"}, false},
        {{"a", "b\t"}, false},
        {{"caf\xc3\xa9"}, false},
        {{"a,b"}, false},
        {{"a+b"}, false},
        {{"a", "b", "a"}, false},
    };
    for (const Case& c : cases) {
        std::vector<ReleaseDescription> releases;
        std::string shown;
        for (const char* name : c.names) {
            releases.push_back({});
            releases.back().name = name;
            // The brackets make an empty name or a trailing tab visible in the message of a failed
            // case.
            shown += std::string("[") + name + "]";
        }
        EXPECT_EQ(release_names_usable(releases), c.usable) << shown;
    }
}

// Comparing the bytes is stricter than ==: it tells -0.0 from 0.0, and it accepts a NaN that came
// back with the same bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What the files hold, read back with the library.
struct Reader {
    // A constructor can't use the ASSERT macros, which return from the function. A failed open is
    // therefore recorded as a failure and the test goes on to its queries.
    explicit Reader(const std::filesystem::path& path) { EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR) << path; }
    ~Reader() { nc_close(id); }
    // The destructor closes the id, so a copy would close the same id a second time.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    int var(const char* name) const
    {
        // A name not found gives -2 because -1 is NC_GLOBAL: with -1, a query for an attribute of
        // an absent variable would quietly read the file's global attributes instead.
        int v = -2;
        return nc_inq_varid(id, name, &v) == NC_NOERR ? v : -2;
    }
    bool has_var(const char* name) const { return var(name) != -2; }
    bool has_dim(const char* name) const
    {
        int d = 0;
        return nc_inq_dimid(id, name, &d) == NC_NOERR;
    }
    std::size_t dim(const char* name) const
    {
        int d = 0;
        std::size_t n = 0;
        // An absent dimension gives 0, which the tests tell from the positive lengths they expect.
        if (nc_inq_dimid(id, name, &d) != NC_NOERR || nc_inq_dimlen(id, d, &n) != NC_NOERR) return 0;
        return n;
    }
    // The names of a variable's dimensions, space-separated.
    std::string dims(const char* name) const
    {
        // The rank is asked for together with the ids, and an absent variable gives "?", which
        // can't be mistaken for the empty text of a scalar.
        int n = 0;
        int ids[NC_MAX_VAR_DIMS];
        if (nc_inq_varndims(id, var(name), &n) != NC_NOERR || nc_inq_vardimid(id, var(name), ids) != NC_NOERR) return "?";
        std::string text;
        for (int k = 0; k < n; ++k) {
            char dim_name[NC_MAX_NAME + 1];
            nc_inq_dimname(id, ids[k], dim_name);
            text += (k == 0 ? "" : " ") + std::string(dim_name);
        }
        return text;
    }
    nc_type type(const char* name) const
    {
        // NC_NAT, the library's "not a type", stays in place when the variable isn't there, so a
        // comparison with a real type fails.
        nc_type t = NC_NAT;
        nc_inq_vartype(id, var(name), &t);
        return t;
    }
    std::string text(const char* name, const char* attribute) const
    {
        // The length is asked for first because a text attribute is stored without a terminating
        // zero; the string is made just that long. The answer "(none)" lets a test state that an
        // attribute is absent, which differs from an empty one.
        std::size_t n = 0;
        if (nc_inq_attlen(id, var(name), attribute, &n) != NC_NOERR) return "(none)";
        std::string value(n, '\0');
        nc_get_att_text(id, var(name), attribute, value.data());
        return value;
    }
    std::string global_text(const char* attribute) const
    {
        // The same reading as text(), on the file's own attributes, with the same "(none)" for one
        // that is absent.
        std::size_t n = 0;
        if (nc_inq_attlen(id, NC_GLOBAL, attribute, &n) != NC_NOERR) return "(none)";
        std::string value(n, '\0');
        nc_get_att_text(id, NC_GLOBAL, attribute, value.data());
        return value;
    }
    std::vector<int> ints(const char* name, const char* attribute) const
    {
        // An absent attribute gives an empty vector. The library converts the stored integers to
        // int, so the same call serves flag values of different integer types.
        std::size_t n = 0;
        if (nc_inq_attlen(id, var(name), attribute, &n) != NC_NOERR) return {};
        std::vector<int> values(n);
        nc_get_att_int(id, var(name), attribute, values.data());
        return values;
    }
    std::vector<double> doubles(const char* name, std::size_t n) const
    {
        // The library writes the whole variable into the buffer whatever its size, so n must be at
        // least the product of the variable's dimensions: for the two output times of n particles,
        // 2 n.
        std::vector<double> values(n);
        EXPECT_EQ(nc_get_var_double(id, var(name), values.data()), NC_NOERR) << name;
        return values;
    }
    std::vector<long long> longs(const char* name, std::size_t n) const
    {
        // Reading as long long keeps 64-bit counts whole, and n must cover the whole variable here
        // too.
        std::vector<long long> values(n);
        EXPECT_EQ(nc_get_var_longlong(id, var(name), values.data()), NC_NOERR) << name;
        return values;
    }
    std::vector<std::string> strings(const char* name, std::size_t n) const
    {
        // The library allocates each string and hands out its pointer. The texts are copied into
        // std::string before nc_free_string releases them.
        std::vector<char*> values(n);
        EXPECT_EQ(nc_get_var_string(id, var(name), values.data()), NC_NOERR) << name;
        std::vector<std::string> texts(values.begin(), values.end());
        nc_free_string(n, values.data());
        return texts;
    }
    int id = -1;
};

// Three releases: the first at the start at one point, the second later
// over a disc and a span of time, the third later still.
std::vector<ReleaseDescription> three_releases()
{
    // The releases differ in every field the cloud file describes, or nearly so, which lets a
    // swapped variable show. The third has values without an exact binary form, such as 1e4 / 3
    // and 1 / 3, so a detour through a float or a short decimal text would change their bits.
    // Tests that need fewer releases shorten the list or overwrite its fields.
    std::vector<ReleaseDescription> r(3);
    r[0] = {"outfall-A", 6790.0, 8895.0, 22.9, 40.6, 0.0, 0.0, 0.0, 0.0, 2, 2.0, 0.0, 0.0};
    r[1] = {"river_mouth.2", 20370.0, 26685.0, 22.7, 40.55, 2.5, 300.0, 1800.0, 5400.0, 2, 0.5, 1e-4, 8.0225368e-6};
    r[2] = {"pier", 1e4 / 3.0, 0.1, -0.5, 90.0, 12.75, 0.25, 7200.0, 0.0, 1, 1.0 / 3.0, 0.001, 0.0};
    return r;
}

// The order carries the meaning: the words pair with flag_values 0, 1, 2 and 3 by position, so
// on_sea_bed is status 1 and left_through_open_boundary status 3.
constexpr const char* kStatusMeanings = "drifting on_sea_bed not_released_yet left_through_open_boundary";

TEST(CloudFileReleases, DescribeTheReleasesAndEachParticlesRelease)
{
    ScratchDir dir;
    const std::filesystem::path path = dir / "cloud.nc";
    // The writers are handed a path where an empty file already stands, so the tests put one there
    // first.
    testing::write_file(path, "");
    CloudFileDescription d;
    d.title = "t";
    d.time_units = "seconds since 2026-06-01 06:00:00";
    d.releases = three_releases();
    d.trajectories = 5;
    d.times = 2;
    const std::vector<double> times = {0.0, 3600.0};
    const std::vector<std::int32_t> numbers = {1, 2, 3, 4, 5};
    // Origins count from 1 and need not come in runs: particle 5 belongs to release 2 although
    // particle 4 belongs to release 3. The numbers of particles agree with the releases' 2, 2 and
    // 1.
    const std::vector<std::int32_t> origin = {1, 1, 2, 3, 2};
    // Release 2 spans 1800 s to 1800 + 5400 = 7200 s. Its two particles start at the beginning of
    // that span and halfway through it, at 4500 s, so the times can't be derived from the
    // release's start alone.
    const std::vector<double> release_time = {0.0, 0.0, 1800.0, 7200.0, 4500.0};
    {
        CloudFile file(path, "netCDF file cloud.nc", d, times.data(), {numbers.data(), origin.data(), release_time.data()});
        // No output time is written. What the test reads back, the descriptions and the values per
        // particle, therefore has to come from the constructor and close(). The file is closed
        // before it is opened for reading.
        file.close();
    }
    const Reader nc(path);
    EXPECT_EQ(nc.dim("release"), 3u);
    // The status at the output times and the status at the stop share one set of flags, so a
    // reader can decode both alike.
    for (const char* status : {"status", "stop_status"}) {
        EXPECT_EQ(nc.ints(status, "flag_values"), (std::vector<int>{0, 1, 2, 3})) << status;
        EXPECT_EQ(nc.text(status, "flag_meanings"), kStatusMeanings) << status;
    }
    EXPECT_EQ(nc.text("status", "comment"),
              "Before a particle's release its status is 2 (not released yet); from the first output time at or after its "
              "stop, its status holds how it stopped (1 on the sea bed, 3 left through the open boundary). At those times "
              "x, y, lon, lat, depth and mass are the fill value; the stop itself, exactly, is in stop_time, stop_x, "
              "stop_y, stop_depth and stop_status, the release in release_time. The fill value is no particle status.");

    EXPECT_EQ(nc.dims("origin"), "trajectory");
    EXPECT_EQ(nc.type("origin"), NC_INT);
    // The flag values are the origins' numbers, from 1, and the words are the releases' names in
    // the same order: value 2 is river_mouth.2.
    EXPECT_EQ(nc.ints("origin", "flag_values"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(nc.text("origin", "flag_meanings"), "outfall-A river_mouth.2 pier");
    std::vector<std::int32_t> origins(5);
    EXPECT_EQ(nc_get_var_int(nc.id, nc.var("origin"), origins.data()), NC_NOERR);
    EXPECT_EQ(origins, origin);
    EXPECT_EQ(nc.dims("release_time"), "trajectory");
    EXPECT_EQ(nc.text("release_time", "units"), d.time_units);
    EXPECT_EQ(nc.text("release_time", "calendar"), "standard");
    EXPECT_EQ(nc.text("release_time", "long_name"), "time of the particle's release");
    // The expected "(none)" says that release_time has no fill value: a particle has a release
    // time here whether or not it has been released yet.
    EXPECT_EQ(nc.text("release_time", "_FillValue"), "(none)");
    EXPECT_EQ(nc.doubles("release_time", 5), release_time);

    EXPECT_EQ(nc.dims("release_name"), "release");
    EXPECT_EQ(nc.type("release_name"), NC_STRING);
    EXPECT_EQ(nc.strings("release_name", 3), (std::vector<std::string>{"outfall-A", "river_mouth.2", "pier"}));
    using Field = double ReleaseDescription::*;
    // Pointers to members tie each variable's name to the field it must hold, so one loop checks
    // them all. A new field of a release needs its row here to be covered.
    const std::pair<const char*, Field> fields[] = {
        {"release_x", &ReleaseDescription::x_m},           {"release_y", &ReleaseDescription::y_m},
        {"release_lon", &ReleaseDescription::lon},         {"release_lat", &ReleaseDescription::lat},
        {"release_depth", &ReleaseDescription::depth_m},   {"release_radius", &ReleaseDescription::radius_m},
        {"release_start", &ReleaseDescription::start_s},   {"release_duration", &ReleaseDescription::duration_s},
        {"release_particle_mass", &ReleaseDescription::mass0},
        {"release_settling_velocity", &ReleaseDescription::settling_m_s},
        {"release_decay_rate", &ReleaseDescription::decay_rate_per_s},
    };
    for (const auto& [name, field] : fields) {
        EXPECT_EQ(nc.dims(name), "release") << name;
        const std::vector<double> values = nc.doubles(name, 3);
        // The bits are compared because the releases' values are to be stored as the doubles
        // given, with no rounding on the way.
        for (std::size_t r = 0; r < 3; ++r) EXPECT_TRUE(same_bits(values[r], d.releases[r].*field)) << name << " " << r;
    }
    // The start is a point in time and takes the reference time's units, while the duration is a
    // length of time and takes plain seconds.
    EXPECT_EQ(nc.text("release_start", "units"), d.time_units);
    EXPECT_EQ(nc.text("release_duration", "units"), "s");
    EXPECT_EQ(nc.text("release_depth", "positive"), "down");
    EXPECT_EQ(nc.longs("release_particles", 3), (std::vector<long long>{2, 2, 1}));
}

// Doubles and the floats nearest to them: ties to even, in the normal range,
// among the subnormals and at the largest float; the fill value's own.
struct Rounding {
    double value;
    float nearest;
};
// A float near 1 has steps of 2^-23. The second row, 1 + 1.5 steps, lies midway between 1 + 1
// step, which is odd, and 1 + 2 steps = 1 + 2^-22, which is even and wins. At 65536 the step is
// 2^-7, so 2^-8 is a tie that falls back to 65536, and one double step more, 2^-36, tips it
// upwards.
const Rounding kRoundings[] = {
    {1.0 + 0x1p-24, 1.0f},                      // a tie: to the even 1
    {1.0 + 3 * 0x1p-24, 1.0f + 0x1p-22f},       // a tie: to the even above
    {1.0 + 0x1p-24 + 0x1p-52, 1.0f + 0x1p-23f}, // one step past the tie
    {65536.0 + 0x1p-8, 65536.0f},               // half an ulp at 64 km: 3.9 mm
    {65536.0 + 0x1p-8 + 0x1p-36, 65536.0f + 0x1p-7f},
    {0.1, 0x1.99999ap-4f},
    {-22.957133, -0x1.6f506ap+4f},
    {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()},
    {0x1p-150, 0.0f},                           // a tie between 0 and the least subnormal
    {0x1.8p-150, 0x1p-149f},
    {-0.0, -0.0f},
    {kCloudFill, NC_FILL_FLOAT},
};
// The table's length is also the number of particles in the precision test, so a new row is tested
// without any other change.
constexpr std::size_t kRoundingCount = std::size(kRoundings);

// With == the row of -0.0 would pass even if the sign were lost; the bytes show it.
bool same_float_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A cloud file in each precision, of one particle per row of kRoundings, two
// output times written: in single precision x, y, lon, lat, depth and mass
// are floats, each value the nearest float to the double given (the second
// output time's, and each variable's, the rows turned by one more), the fill
// value the float fill; the other variables are what a file of doubles holds.
// Writing an output time allocates nothing in either.
TEST(CloudFilePrecision, SingleHoldsTheNearestFloatsOfSixVariablesAndKeepsTheRest)
{
    // The order is that of the first six pointers of a CloudRecord, so index v means the same
    // variable when writing and when reading back.
    const char* const reals[] = {"x", "y", "lon", "lat", "depth", "mass"};
    // The row for particle k is (k + v + t) modulo the 12 rows. For v = 2, t = 1 and k = 11 that
    // is 14 modulo 12, row 2. Two variables at one time, or two times of one variable, thus never
    // have the same row for the same particle, and a mix-up of either shows.
    const std::size_t n = kRoundingCount;
    // Variable v's value of particle k at time t: row (k + v + t) of the table.
    const auto row = [&](std::size_t v, std::size_t t, std::size_t k) { return kRoundings[(k + v + t) % n]; };
    for (const bool single : {false, true}) {
        SCOPED_TRACE(single ? "single" : "double");
        ScratchDir dir;
        const std::filesystem::path path = dir / "cloud.nc";
        testing::write_file(path, "");
        CloudFileDescription d;
        d.title = "t";
        d.time_units = "seconds since 2000-01-01 00:00:00";
        d.releases = three_releases();
        // One release is enough, since the origin of all the particles is 1.
        d.releases.resize(1);
        d.trajectories = n;
        d.times = 2;
        d.single_precision = single;
        const std::vector<double> times = {0.0, 3600.0};
        std::vector<std::int32_t> numbers(n), origin(n, 1);
        std::vector<double> release_time(n, 0.0), stops(n);
        std::vector<signed char> status(n, 0);
        for (std::size_t k = 0; k < n; ++k) {
            numbers[k] = static_cast<std::int32_t>(k + 1);
            // The stops get the table's doubles as they are. Most of them are no floats, so their
            // bits tell whether the stop variables stayed doubles in the single-precision file.
            stops[k] = kRoundings[k].value;
        }
        {
            CloudFile file(path, "netCDF file cloud.nc", d, times.data(), {numbers.data(), origin.data(), release_time.data()});
            for (std::size_t t = 0; t < 2; ++t) {
                // The arrays are made outside the counted call, so that what is counted below is
                // the writer's own work.
                std::vector<std::vector<double>> values(6, std::vector<double>(n));
                for (std::size_t v = 0; v < 6; ++v) {
                    for (std::size_t k = 0; k < n; ++k) values[v][k] = row(v, t, k).value;
                }
                const CloudRecord record{values[0].data(), values[1].data(), values[2].data(), values[3].data(),
                                         values[4].data(), values[5].data(), status.data()};
                // Zero is expected at the first output time too, so the buffers for converting and
                // compressing have to exist before the first write. An allocation made lazily on
                // first use would fail here.
                EXPECT_EQ(testing::allocations_in([&] { file.write(t, record); }), 0) << t;
            }
            file.write_stops({stops.data(), stops.data(), stops.data(), stops.data(), status.data()});
            file.close();
        }
        const Reader nc(path);
        for (std::size_t v = 0; v < 6; ++v) {
            const char* name = reals[v];
            EXPECT_EQ(nc.type(name), single ? NC_FLOAT : NC_DOUBLE) << name;
            // The comment is there in single precision only; a file of doubles must not carry it.
            EXPECT_EQ(nc.text(name, "comment"),
                      single ? "single precision: each value is the model's double rounded to the nearest float, the fill "
                               "value the float's"
                             : "(none)")
                << name;
            // netCDF wants a variable's fill value in the variable's own type, so the attribute
            // changes to a float along with the data.
            nc_type fill_type = NC_NAT;
            ASSERT_EQ(nc_inq_atttype(nc.id, nc.var(name), "_FillValue", &fill_type), NC_NOERR) << name;
            EXPECT_EQ(fill_type, single ? NC_FLOAT : NC_DOUBLE) << name;
            // (trajectory, time): particle k's two times side by side.
            std::vector<float> floats(2 * n);
            std::vector<double> doubles(2 * n);
            // The values are read in the type the variable is stored in, so the library converts
            // nothing and the bits compared are those in the file.
            if (single) {
                float fill = 0.0f;
                ASSERT_EQ(nc_get_att_float(nc.id, nc.var(name), "_FillValue", &fill), NC_NOERR);
                EXPECT_TRUE(same_float_bits(fill, NC_FILL_FLOAT)) << name;
                ASSERT_EQ(nc_get_var_float(nc.id, nc.var(name), floats.data()), NC_NOERR) << name;
            } else {
                ASSERT_EQ(nc_get_var_double(nc.id, nc.var(name), doubles.data()), NC_NOERR) << name;
            }
            for (std::size_t k = 0; k < n; ++k) {
                for (std::size_t t = 0; t < 2; ++t) {
                    // The value of particle k at time t is at 2 k + t: particle 3 at the second
                    // time is element 7. An array laid out by time first would have it at n + 3.
                    const Rounding r = row(v, t, k);
                    if (single) {
                        EXPECT_TRUE(same_float_bits(floats[2 * k + t], r.nearest))
                            << name << " " << k << " " << t << ": " << floats[2 * k + t] << " for " << r.value;
                    } else {
                        EXPECT_TRUE(same_bits(doubles[2 * k + t], r.value)) << name << " " << k << " " << t;
                    }
                }
            }
        }
        EXPECT_EQ(nc.type("status"), NC_BYTE);
        EXPECT_EQ(nc.type("time"), NC_DOUBLE);
        // These stay doubles in both passes of the loop: the single precision is for the six
        // variables of the output times alone.
        for (const char* name : {"stop_time", "stop_x", "stop_y", "stop_depth", "release_time", "release_x"}) {
            EXPECT_EQ(nc.type(name), NC_DOUBLE) << name;
        }
        for (const char* name : {"stop_time", "stop_x", "stop_y", "stop_depth"}) {
            const std::vector<double> kept = nc.doubles(name, n);
            for (std::size_t k = 0; k < n; ++k) EXPECT_TRUE(same_bits(kept[k], stops[k])) << name << " " << k;
        }
    }
}

// The output times' chunks, compressed by the program and handed to HDF5
// whole, make one file, byte for byte, on one thread or several (the chunks
// reach the file in a fixed order), and netCDF reads from it what it reads
// from the file the library's own filters make. The file of more particles
// than a chunk holds: netcdf_chunks_long_tests.
TEST(CloudChunks, AreOneFileOnAnyThreadsWithTheLibrarysValues)
{
    // Both sizes, each in both precisions, stay well below a full chunk. The first thread count in
    // the list, 1, makes the file the later counts are compared with byte for byte, and the
    // library's own file is compared by its values.
    const testing::ChunkRun runs[] = {{5, false}, {5, true}, {4000, false}, {4000, true}};
    for (const testing::ChunkRun& run : runs) testing::expect_one_file_with_the_librarys_values(run, {1, 2, 7, 8, 0});
}

// A fields file of the releases, two output times written: the record's
// arrays hold, for time t, origin o and cell c: counts 1000 t + 100 o + c
// mod 7 and masses a quarter of that, the totals their sums over origin.
void write_fields(const std::filesystem::path& path, const std::vector<ReleaseDescription>& releases)
{
    // The number of releases decides the file's layout: the arrays by origin have R blocks of
    // kCells values, one after the other.
    const std::size_t R = releases.size();
    // One buffer stands in for all the coordinates. At two values a cell it is long enough for the
    // bounds, which take two values for each column or row. The time bounds are pairs: 0 to 0 for
    // the first time, 0 to 3600 for the second.
    std::vector<double> coordinates(2 * kCells, 1.5), times = {0.0, 3600.0}, bounds = {0.0, 0.0, 0.0, 3600.0};
    FieldsDescription d{};
    d.title = "t";
    d.time_units = "seconds since 2000-01-01 00:00:00";
    d.releases = releases;
    d.times = 2;
    d.x_m = d.x_bounds_m = d.y_m = d.y_bounds_m = d.lon = d.lat = d.depth_m = coordinates.data();
    d.times_s = times.data();
    d.time_bounds_s = bounds.data();
    FieldsFile file(path, "fields file fields.nc", d);
    for (std::size_t t = 0; t < 2; ++t) {
        // The counts by origin are filled whole, while the totals start from zero because they are
        // summed up in the loop over the releases.
        std::vector<std::int32_t> counts(R * kCells), total_counts(kCells, 0), left(kNx, 0);
        std::vector<double> masses(R * kCells), total_masses(kCells, 0.0);
        for (std::size_t o = 0; o < R; ++o) {
            for (std::size_t c = 0; c < kCells; ++c) {
                // For t = 1, o = 2 and c = 10 the count is 1000 + 200 + 3 = 1203 and the mass
                // 300.75. Quarters of such integers are exact in a double, which is why the masses
                // can be compared with == when they are read back.
                const auto n = static_cast<std::int32_t>(1000 * t + 100 * o + c % 7);
                counts[o * kCells + c] = n;
                masses[o * kCells + c] = 0.25 * n;
                total_counts[c] += n;
                total_masses[c] += 0.25 * n;
            }
        }
        // The first members are filled by position, so the order must follow the struct's; the
        // last four are the balance's single numbers. The drifting and the sea-bed fields share
        // their arrays, as the tests look at the layout and not at the difference between the two.
        FieldsRecord r{total_counts.data(), total_masses.data(), total_masses.data(), total_counts.data(), total_masses.data(),
                       left.data(), 1.0, 2.0, 3.0, 4.0};
        // These are set for a single release as well, when the file has no dimension origin and
        // the writer has no variable to put them in.
        r.drifting_count_by_origin = r.sea_bed_count_by_origin = counts.data();
        r.drifting_mass_by_origin = r.sea_bed_mass_by_origin = masses.data();
        // This makes 5 at the first output time and 6 at the second, the values FieldsFileReleases
        // expects.
        r.mass_not_released = 5.0 + static_cast<double>(t);
        file.write(t, r);
    }
    file.close(coordinates.data());
}

// The files' texts as a run of one release at its start has always written
// them, and those of other runs: the reference time of time:units is then
// the run's start, not "the release", some particles may never be released,
// and the balance gains the mass not released yet; several releases add the
// dimension origin.
TEST(NetcdfTexts, KeepARunFromItsReleaseAsItWasAndTellTheOthersApart)
{
    // The two texts differ in their last clause only: "the release cell" is right when all the
    // particles start at one point, and "every cell a particle starts in" otherwise.
    const std::string old_depth_comment =
        "Every cell deeper than 1.1 m, the depth at or below which a cell holds a particle back: the sea, and the flats of "
        "1.1 to 2 m that the depth rule takes for land but a particle can enter, and the release cell if it holds water; the "
        "fill value elsewhere.";
    const std::string new_depth_comment =
        "Every cell deeper than 1.1 m, the depth at or below which a cell holds a particle back: the sea, and the flats of "
        "1.1 to 2 m that the depth rule takes for land but a particle can enter, and every cell a particle starts in if it "
        "holds water; the fill value elsewhere.";
    // The two flags are independent. at_start needs start and duration both zero for all the
    // releases; one_point needs a single release of zero radius. A disc at the start is thus
    // at_start but not one_point, and a point released over 20 s the reverse.
    struct Case {
        const char* what;
        std::size_t releases;
        double start_s, duration_s, radius_m;  // of the last release
        bool at_start, one_point;
    };
    const Case cases[] = {
        {"one release at the start", 1, 0.0, 0.0, 0.0, true, true},
        {"one release over 20 s", 1, 0.0, 20.0, 0.0, false, true},
        {"one release 20 s after the start", 1, 20.0, 0.0, 0.0, false, true},
        {"one release over a disc at the start", 1, 0.0, 0.0, 50.0, true, false},
        {"three releases at the start", 3, 0.0, 0.0, 0.0, true, false},
        {"three releases, the last 1 s late", 3, 1.0, 0.0, 0.0, false, false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::vector<ReleaseDescription> releases = three_releases();
        releases.resize(c.releases);
        // The later releases of three_releases() start late, so all are first set to one moment
        // and one point each. After that the last one alone decides the case, which shows that the
        // writers look beyond the first release.
        for (ReleaseDescription& r : releases) r.start_s = r.duration_s = r.radius_m = 0.0;
        releases.back().start_s = c.start_s;
        releases.back().duration_s = c.duration_s;
        releases.back().radius_m = c.radius_m;

        const std::filesystem::path cloud_path = dir / "cloud.nc";
        testing::write_file(cloud_path, "");
        CloudFileDescription d;
        d.time_units = "seconds since 2000-01-01 00:00:00";
        d.releases = releases;
        d.trajectories = 1;
        d.times = 1;
        // With one particle, a single number serves as an array of length one: the same 1 is the
        // particle's number and its origin, and the same 0 is the output time and its release
        // time.
        const double time = 0.0;
        const std::int32_t number = 1;
        // The temporary is closed and destroyed by the end of this statement, before the file is
        // opened for reading. One output time is declared and none is written, since the test
        // reads texts alone.
        CloudFile(cloud_path, "netCDF file cloud.nc", d, &time, {&number, &number, &time}).close();
        const Reader cloud(cloud_path);
        // The words change with the reference time: it is the release itself only if all the
        // particles are released at the start.
        const std::string from = c.at_start ? "the release" : "the run's start";
        EXPECT_EQ(cloud.text("stop_time", "long_name"), "time from " + from + " to the particle's stop") << c.what;
        EXPECT_EQ(cloud.text("stop_time", "comment"),
                  "seconds from " + from +
                      ", the reference time of time:units; the fill value for a particle still drifting at the end of the run" +
                      (c.at_start ? "" : " or never released"))
            << c.what;
        EXPECT_EQ(cloud.text("stop_status", "long_name"),
                  std::string("how the particle stopped, 0 for a particle still drifting at the end of the run") +
                      (c.at_start ? "" : ", 2 for one never released"))
            << c.what;

        const std::filesystem::path fields_path = dir / "fields.nc";
        testing::write_file(fields_path, "");
        write_fields(fields_path, releases);
        const Reader fields(fields_path);
        // Origin and its variables come with the second release. A single release, whatever its
        // timing, keeps the file without them.
        EXPECT_EQ(fields.has_dim("origin"), c.releases > 1) << c.what;
        for (const char* name : {"origin", "release_name", "drifting_count_by_origin", "drifting_mass_by_origin",
                                 "sea_bed_count_by_origin", "sea_bed_mass_by_origin"}) {
            EXPECT_EQ(fields.has_var(name), c.releases > 1) << c.what << ": " << name;
        }
        // This depends on the timing and not on the number of releases: three releases at the
        // start have no mass left to release, and one release over 20 s has.
        EXPECT_EQ(fields.has_var("mass_not_released"), !c.at_start) << c.what;
        EXPECT_EQ(fields.text("water_depth", "comment"), c.one_point ? old_depth_comment : new_depth_comment) << c.what;
        const std::string since = c.at_start ? " since the release" : " since the run's start";
        EXPECT_EQ(fields.text("sea_bed_count", "long_name"), "particles that have reached the sea bed in the cell" + since);
        EXPECT_EQ(fields.text("sea_bed_mass", "long_name"),
                  "mass that has reached the sea bed in the cell" + since + ", each particle at its mass when it settled");
        EXPECT_EQ(fields.text("left_count", "long_name"), "particles that have left through the open boundary in the column" + since);
        EXPECT_EQ(fields.text("first_arrival", "long_name"),
                  "time from " + from + " to the first particle's arrival on the sea bed in the cell");
        EXPECT_EQ(fields.text("first_arrival", "comment"),
                  "seconds from " + from + ", the reference time of time:units; the fill value where no particle arrived");
        // The sum named in the comment must list the variables the file really has, so
        // mass_not_released enters it in just those cases where the variable is made.
        EXPECT_EQ(fields.text("mass_decayed", "comment"),
                  c.at_start ? "mass_drifting + mass_on_sea_bed + mass_gone + mass_decayed is the released mass, to rounding: "
                               "each term is summed on its own"
                             : "mass_drifting + mass_on_sea_bed + mass_gone + mass_decayed + mass_not_released is the mass of "
                               "every release, to rounding: each term is summed on its own")
            << c.what;
        EXPECT_EQ(fields.text("mass_decayed", "long_name"),
                  c.at_start ? "mass lost to decay: the sum over the particles of the release mass less the mass now, or at "
                               "the stop"
                             : "mass lost to decay: the sum over the particles released of each one's release mass less its "
                               "mass now, or at its stop")
            << c.what;
    }
}

// A fields file of one output time on 7 x 5 cells of 100 x 250 m, open as
// open says, the exits along each side numbered apart: the south 1 to 7,
// the north 11 to 17, the west 21 to 25, the east 31 to 35.
void write_small_fields(const std::filesystem::path& path, const OpenSides& open)
{
    // The two sides differ, 7 columns and 5 rows, so an array written along the wrong one has the
    // wrong length or shape.
    const GridShape shape{7, 5, 100.0, 250.0};
    // The buffer of 14 holds two bounds for each of the 7 columns and is ample for the 5 rows; the
    // buffer of 35 holds one value a cell.
    std::vector<double> cells(35, 1.5), edges(14, 0.0), times = {0.0}, bounds = {0.0, 0.0};
    std::vector<std::int32_t> counts(35, 0), sides[4];
    // Sides 0 and 1, the south and the north, have an exit count per column, sides 2 and 3 one per
    // row. The last value of the east is 10 * 3 + 5 = 35, and no number occurs on two sides, so a
    // side's values name where they came from.
    for (int s = 0; s < 4; ++s) {
        for (int k = 1; k <= (s < 2 ? 7 : 5); ++k) sides[s].push_back(10 * s + k);
    }
    FieldsDescription d{};
    d.title = "t";
    d.time_units = "seconds since 2000-01-01 00:00:00";
    d.releases = three_releases();
    d.releases.resize(1);
    d.times = 1;
    d.shape = shape;
    d.open = open;
    d.x_m = d.y_m = d.x_bounds_m = d.y_bounds_m = edges.data();
    d.lon = d.lat = d.depth_m = cells.data();
    d.times_s = times.data();
    d.time_bounds_s = bounds.data();
    FieldsFile file(path, "fields file fields.nc", d);
    // The southern exits go in by position, as the sixth pointer; the other three sides have
    // members of their own, set by name below.
    FieldsRecord r{counts.data(), cells.data(), cells.data(), counts.data(), cells.data(), sides[0].data(), 1.0, 2.0, 3.0, 4.0};
    // All three are handed over even if their side is closed. The file then has no variable for
    // them, which the test checks.
    r.left_count_north = sides[1].data();
    r.left_count_west = sides[2].data();
    r.left_count_east = sides[3].data();
    file.write(0, r);
    file.close(cells.data());
}

// The exits of each open side in a variable of its own, named in the file's
// open sides; the southern variable always there as files have had it, told
// apart by a comment only when other sides are open or the south closed.
TEST(FieldsFileSides, EachOpenSideHasItsExitsAndTheFileNamesTheSides)
{
    // The corner rule is a part of each comment as soon as the sides are not the default. A
    // particle beyond both the south and the west line is counted once, for the south.
    const std::string corner =
        "; a particle beyond the lines of two sides at a corner counts for the first of south, north, west, east";
    const std::string south = "the southern side's exits, by the column of the position the last step reached, at or below "
                              "the line through the first row's cell centres (y <= dy / 2)";
    struct Case {
        const char* what;
        OpenSides open;
        const char* sides;         // coastdrift_open_sides
        std::string south_comment;  // left_count's
    };
    // An OpenSides left at its defaults has the south alone open, and such a file gets neither the
    // attribute nor a comment: "(none)" is what the reader gives for an absent attribute. With all
    // four sides closed the attribute exists and holds the word "none". The flags stand in the
    // order south, north, west, east, which is also the order in the texts.
    const Case cases[] = {
        {"the south alone", {}, "(none)", "(none)"},
        {"the north and the east", {false, true, false, true}, "north,east",
         south + "; that side is closed in this run, so none" + corner + "; the other open sides' are in left_count_north, "
                                                                          "left_count_east"},
        {"the south and the west", {true, false, true, false}, "south,west",
         south + corner + "; the other open sides' are in left_count_west"},
        {"none", {false, false, false, false}, "none", south + "; that side is closed in this run, so none" + corner},
        {"every side", {true, true, true, true}, "south,north,west,east",
         south + corner + "; the other open sides' are in left_count_north, left_count_west, left_count_east"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::filesystem::path path = dir / "fields.nc";
        testing::write_file(path, "");
        write_small_fields(path, c.open);
        const Reader nc(path);
        EXPECT_EQ(nc.dim("x"), 7u) << c.what;
        EXPECT_EQ(nc.dim("y"), 5u) << c.what;
        EXPECT_EQ(nc.global_text("coastdrift_open_sides"), c.sides) << c.what;
        EXPECT_EQ(nc.dims("left_count"), "time x") << c.what;
        // The values come back even in the cases where the south is closed: the writer stores what
        // the record gives it, and a closed side's zeros have to come from whoever fills the
        // record.
        EXPECT_EQ(nc.doubles("left_count", 7), (std::vector<double>{1, 2, 3, 4, 5, 6, 7})) << c.what;
        EXPECT_EQ(nc.text("left_count", "long_name"), "particles that have left through the open boundary in the column since the release");
        EXPECT_EQ(nc.text("left_count", "comment"), c.south_comment) << c.what;
        // The table is built anew for each case because its open flags depend on the case. The
        // north is counted along x with 7 values, the west and the east along y with 5.
        const struct {
            const char* name;
            bool open;
            const char* dims;
            std::vector<double> values;
            std::string long_name, comment;
        } sides[] = {
            {"left_count_north", c.open.north, "time x", {11, 12, 13, 14, 15, 16, 17},
             "particles that have left through the open northern side in the column since the release",
             "by the column of the position the last step reached, at or beyond the line through the last row's cell "
             "centres (y >= dy * (ny - 1/2))" + corner},
            {"left_count_west", c.open.west, "time y", {21, 22, 23, 24, 25},
             "particles that have left through the open western side in the row since the release",
             "by the row of the position the last step reached, at or beyond the line through the first column's cell "
             "centres (x <= dx / 2)" + corner},
            {"left_count_east", c.open.east, "time y", {31, 32, 33, 34, 35},
             "particles that have left through the open eastern side in the row since the release",
             "by the row of the position the last step reached, at or beyond the line through the last column's cell "
             "centres (x >= dx * (nx - 1/2))" + corner},
        };
        for (const auto& side : sides) {
            // A wrong presence ends the test here, since the checks below would otherwise ask for
            // a variable that isn't in the file. A closed side has nothing more to check.
            ASSERT_EQ(nc.has_var(side.name), side.open) << c.what << ": " << side.name;
            if (!side.open) continue;
            EXPECT_EQ(nc.dims(side.name), side.dims) << c.what << ": " << side.name;
            EXPECT_EQ(nc.doubles(side.name, side.values.size()), side.values) << c.what << ": " << side.name;
            EXPECT_EQ(nc.text(side.name, "long_name"), side.long_name) << c.what;
            EXPECT_EQ(nc.text(side.name, "comment"), side.comment) << c.what;
            EXPECT_EQ(nc.text(side.name, "units"), "1") << c.what;
            EXPECT_EQ(nc.text(side.name, "cell_methods"), "time: sum") << c.what;
        }
    }
}

// The cells' fields are chunked an output time at a time, all their rows
// together while a chunk takes at most 4 MiB, else as many whole rows as
// fit: 8192 cells of 8 bytes fill 64 KiB, so a row of 8192 cells makes 64
// rows a chunk, and one of 8193 cells 63.
TEST(FieldsFileChunks, HoldWholeRowsOfAtMost4MiB)
{
    struct Case {
        int nx, ny;
        std::size_t rows;
    };
    // The size is reckoned at 8 bytes a value. A row of 8193 cells takes 65544 bytes, and 4194304
    // / 65544 is a little under 64, hence 63. A row of 2^19 cells fills the 4 MiB alone, and one
    // cell more exceeds them, but a chunk still holds one whole row: the count of rows must not
    // fall to 0.
    const Case cases[] = {{62, 46, 46}, {8192, 64, 64}, {8192, 65, 64}, {8193, 64, 63}, {1 << 19, 2, 1}, {(1 << 19) + 1, 1, 1}};
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::filesystem::path path = dir / "fields.nc";
        testing::write_file(path, "");
        // The vectors have two values for each column or row because they also serve as the
        // bounds; as centres, the first half is enough.
        const std::vector<double> xs(static_cast<std::size_t>(2 * c.nx), 1.0), ys(static_cast<std::size_t>(2 * c.ny), 1.0);
        // The factors are widened before they are multiplied, so the product is not formed in int.
        const std::vector<double> cells(static_cast<std::size_t>(c.nx) * static_cast<std::size_t>(c.ny), 1.0);
        const std::vector<double> times = {0.0}, bounds = {0.0, 0.0};
        FieldsDescription d{};
        d.title = "t";
        d.time_units = "seconds since 2000-01-01 00:00:00";
        d.releases = three_releases();
        d.times = 1;
        d.shape = {c.nx, c.ny, 10.0, 10.0};
        d.x_m = d.x_bounds_m = xs.data();
        d.y_m = d.y_bounds_m = ys.data();
        d.lon = d.lat = d.depth_m = cells.data();
        d.times_s = times.data();
        d.time_bounds_s = bounds.data();
        FieldsFile(path, "fields file fields.nc", d).close(cells.data());  // no output time written: the layout is the point
        const Reader nc(path);
        // The record gives drifting_count as 32-bit integers and the other two as doubles, yet all
        // three are expected to have the same chunks. At 4 bytes a value the 65 rows of 8192 cells
        // would fit into one chunk, so the case with 64 shows that the limit does not follow the
        // variable's type.
        for (const char* name : {"drifting_count", "concentration", "sea_bed_mass"}) {
            int storage = 0;
            std::size_t chunks[3] = {0, 0, 0};
            ASSERT_EQ(nc_inq_var_chunking(nc.id, nc.var(name), &storage, chunks), NC_NOERR) << name;
            EXPECT_EQ(storage, NC_CHUNKED) << name;
            // The order is time, y, x: one output time, so many rows, and the full width. Writing
            // an output time thus never touches a chunk of another one.
            EXPECT_EQ((std::vector<std::size_t>{chunks[0], chunks[1], chunks[2]}),
                      (std::vector<std::size_t>{1, c.rows, static_cast<std::size_t>(c.nx)}))
                << name << " of " << c.nx << " x " << c.ny;
        }
    }
}

TEST(FieldsFileReleases, HoldEachReleasesCountsAlongOrigin)
{
    ScratchDir dir;
    const std::filesystem::path path = dir / "fields.nc";
    testing::write_file(path, "");
    write_fields(path, three_releases());
    const Reader nc(path);
    EXPECT_EQ(nc.dim("origin"), 3u);
    // The variable origin has the dimension's own name, which makes it a coordinate variable: its
    // values 1, 2, 3 label the blocks along that dimension.
    EXPECT_EQ(nc.dims("origin"), "origin");
    std::vector<std::int32_t> origins(3);
    EXPECT_EQ(nc_get_var_int(nc.id, nc.var("origin"), origins.data()), NC_NOERR);
    EXPECT_EQ(origins, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(nc.ints("origin", "flag_values"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(nc.text("origin", "flag_meanings"), "outfall-A river_mouth.2 pier");
    EXPECT_EQ(nc.strings("release_name", 3), (std::vector<std::string>{"outfall-A", "river_mouth.2", "pier"}));
    // Two output times, three origins, and the cells of the grid.
    const std::size_t n = 2 * 3 * kCells;
    for (const char* name : {"drifting_count_by_origin", "sea_bed_count_by_origin"}) {
        EXPECT_EQ(nc.dims(name), "time origin y x") << name;
        EXPECT_EQ(nc.type(name), NC_INT) << name;
        std::vector<std::int32_t> counts(n);
        ASSERT_EQ(nc_get_var_int(nc.id, nc.var(name), counts.data()), NC_NOERR) << name;
        for (std::size_t k = 0; k < n; ++k) {
            // The index is taken apart in the order time, origin, cell. Element 5 * kCells + 10 is
            // t = 1, o = 5 modulo 3 = 2 and c = 10, for which write_fields stored 1203.
            const std::size_t t = k / (3 * kCells), o = k / kCells % 3, c = k % kCells;
            // The first wrong value ends the test; a wrong layout would otherwise report a failure
            // for nearly each cell.
            ASSERT_EQ(counts[k], static_cast<std::int32_t>(1000 * t + 100 * o + c % 7)) << name << " " << k;
        }
    }
    for (const char* name : {"drifting_mass_by_origin", "sea_bed_mass_by_origin"}) {
        EXPECT_EQ(nc.dims(name), "time origin y x") << name;
        const std::vector<double> masses = nc.doubles(name, n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t t = k / (3 * kCells), o = k / kCells % 3, c = k % kCells;
            // Exact equality is right here: the expected masses are quarters of small integers,
            // which a double and the file both hold without rounding.
            ASSERT_EQ(masses[k], 0.25 * static_cast<double>(1000 * t + 100 * o + c % 7)) << name << " " << k;
        }
    }
    EXPECT_EQ(nc.text("drifting_count_by_origin", "comment"), "summed over origin: drifting_count");
    EXPECT_EQ(nc.text("sea_bed_mass_by_origin", "cell_methods"), "time: sum");
    EXPECT_EQ(nc.doubles("mass_not_released", 2), (std::vector<double>{5.0, 6.0}));
    EXPECT_EQ(nc.text("mass_not_released", "cell_methods"), "time: point");
}

// Releases the flags cannot name are a programming error: nothing is made.
TEST(NetcdfReleases, FilesOfReleasesWithoutUsableNamesAreNotMade)
{
    ScratchDir dir;
    const std::filesystem::path path = dir / "x.nc";
    testing::write_file(path, "");
    std::vector<ReleaseDescription> releases = three_releases();
    // The name is in the middle of the list and has a blank, so checking the first release would
    // not be enough.
    releases[1].name = "river mouth";
    CloudFileDescription d;
    d.releases = releases;
    const double time = 0.0;
    const std::int32_t number = 1;
    // The message names the file by the description passed in, not by its path, so the caller's
    // wording reaches the user.
    EXPECT_EQ(testing::failure_of(FailureKind::internal,
                                  [&] { CloudFile(path, "netCDF file x.nc", d, &time, {&number, &number, &time}); }),
              "cannot create netCDF file x.nc: its releases have no usable names");
    // A list without releases is refused in the same way, with the same message.
    d.releases.clear();
    EXPECT_EQ(testing::failure_of(FailureKind::internal,
                                  [&] { CloudFile(path, "netCDF file x.nc", d, &time, {&number, &number, &time}); }),
              "cannot create netCDF file x.nc: its releases have no usable names");
    // No array of the description is set, so the names have to be checked before the coordinates
    // are looked at.
    FieldsDescription f{};
    f.releases = releases;
    EXPECT_EQ(testing::failure_of(FailureKind::internal, [&] { FieldsFile(path, "fields file x.nc", f); }),
              "cannot create fields file x.nc: its releases have no usable names");
    // The refusals come before netCDF touches the path: the file is still the empty one made
    // above.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// ---- Files whose writing fails ----

constexpr std::size_t kParticles = 4000;
constexpr std::size_t kTimes = 5;

// Values that deflate does not shrink much, so that every output time adds
// to the file.
std::vector<double> noise(std::size_t n, std::uint64_t seed)
{
    std::vector<double> values(n);
    for (double& v : values) {
        // The product and the sum wrap modulo 2^64, which is defined for unsigned integers. A
        // fixed seed therefore gives the same values in each run, and the file sizes measured in
        // one run hold as limits for the next.
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        // The shift leaves the upper 53 bits, as many as a double holds exactly; times 2^-53 they
        // lie in [0, 1), and the result in 0 to 1000.
        v = static_cast<double>(seed >> 11) * 0x1.0p-53 * 1000.0;
    }
    return values;
}

std::uint64_t size_of(const std::filesystem::path& path)
{
    struct stat info {};
    // A file that can't be looked at counts as size 0, which fails the test's demand that the
    // sizes grow.
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// A file as the writers make it, step by step: after each step, the size of
// the file so far.
struct Steps {
    // The functions keep references to the file's owner and to the data they write, so both must
    // outlive the Steps. The order is create, then the writes from first to last, then destroy,
    // which is also called after a step has failed. The same Steps can be run again, on another
    // path, once destroy has been called.
    std::function<void(const std::filesystem::path&)> create;
    std::vector<std::function<void()>> writes;  // the last one closes
    std::function<void()> destroy;
};

// One release, its particles all released at the start.
std::vector<ReleaseDescription> one_release()
{
    ReleaseDescription r;
    r.name = "release-1";
    r.particles = static_cast<std::int64_t>(kParticles);
    return {r};
}

Steps cloud_steps(std::unique_ptr<CloudFile>& file, const std::vector<double>& values, const std::vector<signed char>& status,
                  const std::vector<double>& times, const std::vector<std::int32_t>& numbers)
{
    Steps steps;
    steps.create = [&file, &values, &times, &numbers](const std::filesystem::path& path) {
        CloudFileDescription d;
        d.title = "t";
        d.time_units = "seconds since 2000-01-01";
        d.releases = one_release();
        d.trajectories = kParticles;
        d.times = kTimes;
        // The array numbers serves as the particles' numbers and as their origins, which works
        // because it holds ones, and the noise serves as release times. What matters to these
        // tests is how the file grows, not what it says.
        file = std::make_unique<CloudFile>(path, "cloud file " + path.filename().string(), d, times.data(),
                                           CloudTrajectories{numbers.data(), numbers.data(), values.data()});
    };
    for (std::size_t t = 0; t < kTimes; ++t) {
        // On a thread of its own, as CloudOutput writes.
        steps.writes.push_back([&file, &values, &status, t] {
            // Each output time takes a slice of its own from the noise, used for all six
            // variables, so the file grows by new data every time.
            const double* v = values.data() + t * kParticles;
            // An exception that left the thread's function would end the process. It is kept here
            // and thrown again on the calling thread, where run_steps catches it. Reading it after
            // join() needs no lock.
            std::exception_ptr failure;
            std::thread writer([&] {
                try {
                    file->write(t, {v, v, v, v, v, v, status.data()});
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            writer.join();
            if (failure) std::rethrow_exception(failure);
        });
    }
    // The stops and the close make up one step, so the size recorded after it is that of the
    // finished file, and a limit just below that size fails somewhere in this step.
    steps.writes.push_back([&file, &values, &status] {
        const double* v = values.data();
        file->write_stops({v, v, v, v, status.data()});
        file->close();
    });
    // If the constructor threw, the pointer was not set and the reset does nothing. After a later
    // failure it destroys a file that was not closed, which must not throw.
    steps.destroy = [&file] { file.reset(); };
    return steps;
}

Steps fields_steps(std::unique_ptr<FieldsFile>& file, const std::vector<double>& values, const std::vector<std::int32_t>& counts,
                   const std::vector<double>& times)
{
    Steps steps;
    steps.create = [&file, &values, &times](const std::filesystem::path& path) {
        FieldsDescription d{};
        d.title = "t";
        d.time_units = "seconds since 2000-01-01";
        d.releases = one_release();
        d.times = kTimes;
        // The one buffer of noise stands in for the coordinates and, below, for the time bounds;
        // it is longer than the longest of them.
        d.x_m = d.x_bounds_m = d.y_m = d.y_bounds_m = d.lon = d.lat = d.depth_m = values.data();
        d.times_s = times.data();
        d.time_bounds_s = values.data();
        file = std::make_unique<FieldsFile>(path, "fields file " + path.filename().string(), d);
    };
    for (std::size_t t = 0; t < kTimes; ++t) {
        // Unlike the cloud file's, these writes run on the calling thread, so an exception needs
        // no carrying over.
        steps.writes.push_back([&file, &values, &counts, t] {
            // The slice is counted in cells here and in particles for the cloud file, so the
            // shared buffer must have kTimes times the larger of the two.
            const double* v = values.data() + t * kCellCount;
            file->write(t, {counts.data(), v, v, counts.data(), v, counts.data(), 1.0, 2.0, 3.0, 4.0});
        });
    }
    steps.writes.push_back([&file, &values] { file->close(values.data()); });
    steps.destroy = [&file] { file.reset(); };
    return steps;
}

// Runs the steps on path under a limit on a file's size (soft, so that it
// can be lifted; 0: none), SIGXFSZ ignored; returns the sizes after each
// step and, under a limit, what came of it.
struct Outcome {
    std::vector<std::uint64_t> sizes;  // after creating, and after each write
    std::string failure;               // the message, "" for none
    bool released = false;             // no more HDF5 objects open afterwards than before
};

Outcome run_steps(const Steps& steps, const std::filesystem::path& path, std::uint64_t limit)
{
    Outcome outcome;
    if (limit != 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Without the signal ignored, a write past the limit would kill the process; with it, the
        // write fails with EFBIG, "File too large". The hard limit stays infinite because an
        // ordinary process can raise its soft limit up to the hard one but not beyond. Where the
        // hard limit is already lower, setrlimit refuses and the process aborts.
        const rlimit size{static_cast<rlim_t>(limit), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0) std::abort();
    }
    testing::write_file(path, "");  // the temporary, as the output set makes it
    // The count takes in the objects of all the files open in the process, so what an earlier
    // failure left behind is in both counts and cancels out.
    const ssize_t open_before = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    // A failure ends the steps at once: the sizes then stop at the last step that succeeded, and
    // its message is kept. Exceptions of other types are not expected and pass through.
    try {
        steps.create(path);
        outcome.sizes.push_back(size_of(path));
        for (const auto& write : steps.writes) {
            write();
            outcome.sizes.push_back(size_of(path));
        }
    } catch (const Failure& failure) {
        outcome.failure = failure.what();
    }
    // The writer goes before the count is taken, because it may still hold identifiers of its own.
    // The count then shows what HDF5 itself could not let go of.
    steps.destroy();
    outcome.released = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) == open_before;
    return outcome;
}

// The outcome, as a child process under the limit reports it, and what it
// wrote to its standard error.
std::string in_child(const Steps& steps, const std::filesystem::path& path, std::uint64_t limit)
{
    // The limit, the ignored signal and the HDF5 file that can't be closed all stay in the child
    // and vanish with it. The report comes back through the pipe, and standard error goes to a
    // file.
    int report[2];
    if (::pipe(report) != 0) std::abort();
    const std::filesystem::path errors = path.parent_path() / "stderr.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // HDF5 prints its error stack to standard error. Redirecting the descriptor itself catches
        // it from the library's C code and from the writer's thread alike.
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        const Outcome outcome = run_steps(steps, path, limit);
        // HDF5 goes on working: another file is written whole.
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &none);
        // The second file lies beside the first, and by now the limit has been lifted, so nothing
        // but HDF5's own state could make it fail.
        const std::filesystem::path other = path.parent_path() / "other.nc";
        // The same steps run again with 0, which leaves the limits as they are. Objects left over
        // from the failed file are counted at the start of this run too, so they don't make it
        // look unreleased.
        const Outcome after = run_steps(steps, other, 0);
        std::filesystem::remove(other);
        const std::string text = outcome.failure + "\nreleased: " + (outcome.released ? "yes" : "no") +
                                 "\nafter: " + (after.failure.empty() && after.released ? "written" : after.failure) + "\n";
        // The report is a few short lines, which the pipe takes in whole before the parent reads.
        // If it doesn't, the status 2 shows up in the parent's text.
        if (::write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(2);
        // HDF5's own clean-up runs among these handlers. A crash or a message there, over a file
        // it could not close, thus reaches the status or the error file; it also keeps the child
        // from going on with the parent's tests.
        std::exit(0);  // through the handlers at exit
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    // The parent has closed its own writing end, so the read returns 0 once the child has ended,
    // and the loop can't wait for ever on a pipe the parent itself holds open.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A normal end adds nothing to the text. A signal or another exit status adds a line, which no
    // expected text has, so the comparison fails and shows it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "child status " + std::to_string(status) + "\n";
    // The child has ended by now, so the error file is complete. It is added even if empty, which
    // is what the test expects.
    return text + "stderr: " + testing::read_file(errors);
}

struct FailingFile : ::testing::TestWithParam<const char*> {
    ScratchDir dir;
    // The buffer is long enough for either writer: kTimes slices of particles or of cells,
    // whichever are more.
    std::vector<double> values = noise(kTimes * std::max<std::size_t>(kParticles, kCellCount), 7);
    std::vector<signed char> status = std::vector<signed char>(kParticles, 0);
    std::vector<std::int32_t> counts = std::vector<std::int32_t>(kCellCount, 3);
    std::vector<double> times = {0.0, 60.0, 120.0, 180.0, 240.0};
    // Ones, because the same array also serves as the origins, and there is one release.
    std::vector<std::int32_t> numbers = std::vector<std::int32_t>(kParticles, 1);
    // The files are declared after the arrays and so are destroyed before them, and what they may
    // point to is still there.
    std::unique_ptr<CloudFile> cloud;
    std::unique_ptr<FieldsFile> fields;

    bool is_cloud() const { return std::string(GetParam()) == "cloud"; }
    Steps steps() { return is_cloud() ? cloud_steps(cloud, values, status, times, numbers) : fields_steps(fields, values, counts, times); }
};

// The limit a byte short of a step's size makes that step fail: while the
// file is made (nc_enddef flushes it), in the second output time (each chunk
// is written as it comes), and at the close. A failure while data is written
// leaves nothing of HDF5 behind; one in a flush of the whole file cannot be
// undone in HDF5 1.10, and the file is only forgotten. Either way the
// message is the system's, HDF5 prints nothing, the process goes on and ends
// normally.
TEST_P(FailingFile, EndsWithTheSystemsReasonAndLeavesHdf5Working)
{
    const Steps steps = this->steps();
    const std::filesystem::path path = dir / "written.nc";
    // The first run has no limit and takes place in this process. It shows that the steps succeed,
    // and its sizes give the limits for the failing runs.
    const Outcome whole = run_steps(steps, path, 0);
    ASSERT_EQ(whole.failure, "");
    ASSERT_TRUE(whole.released);
    // The children are forked from this process and inherit HDF5's state, so they must start with
    // nothing open.
    ASSERT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
    // One size after creating, one for each of the kTimes = 5 output times, and one after the
    // close: seven.
    ASSERT_EQ(whole.sizes.size(), kTimes + 2);
    // Growth at each step is what lets a limit choose the step that fails. Since sizes[1] is below
    // sizes[2], a limit of sizes[2] - 1 leaves room for the first output time and stops the
    // second.
    for (std::size_t s = 1; s <= kTimes; ++s) ASSERT_LT(whole.sizes[s - 1], whole.sizes[s]) << s;  // each time written at once
    std::filesystem::remove(path);

    const std::string message = std::string("cannot write ") + GetParam() + " file written.nc: File too large\n";
    struct Case {
        const char* step;
        std::uint64_t limit;
        const char* released;
    };
    // sizes[0] is the size after creating, so sizes[2] is that after the second output time and
    // the last one that after the close. The middle case is the one that must release everything;
    // the other two fail in a flush of the whole file.
    const Case cases[] = {
        {"creating", whole.sizes[0] - 1, "no"},
        {"the second output time", whole.sizes[2] - 1, "yes"},
        {"closing", whole.sizes.back() - 1, "no"},
    };
    for (const Case& c : cases) {
        // The whole report is compared, up to the empty standard error at its end, so an extra
        // line of any kind fails the case.
        EXPECT_EQ(in_child(steps, path, c.limit), message + "released: " + c.released + "\nafter: written\nstderr: ")
            << c.step << ", limit " << c.limit;
        std::filesystem::remove(path);
    }
}

// The names are more than labels: is_cloud() picks the writer by them, and the expected message is
// built from them.
INSTANTIATE_TEST_SUITE_P(Writers, FailingFile, ::testing::Values("cloud", "fields"));

}  // namespace
}  // namespace coastdrift
