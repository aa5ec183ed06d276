/*
 * Tests the HTML report of a run, from the run's files to the finished page. HandMadeCloud and the
 * other writers make small input files in a scratch directory; read_cloud_frames and
 * read_field_frames turn them into frames, animation_data packs those as base64 arrays in JSON,
 * and render_page puts them in the page. The helpers data_block, decoded and summary_cells go the
 * other way and read a page back, so that tests can compare it with the input. A Page holds
 * pointers to its grid and frames, which must outlive it. The last tests call report_main on whole
 * run directories, some made by running the model itself.
 */
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "environment/grid.hpp"
#include "output/text_layout.hpp"
#include "report/page_assets.hpp"
#include "report/report_data.hpp"
#include "report/report_page.hpp"
#include "report/report_program.hpp"
#include "support/test_support.hpp"

namespace coastdrift::report {
namespace {

using coastdrift::testing::ScratchDir;
using coastdrift::testing::read_file;
using coastdrift::testing::write_file;
using nlohmann::json;

// Written wherever a particle has no position or stop, and declared as the fill value of each
// double variable, so that a reader can tell a missing value from a place.
constexpr double kFill = 9.969209968386869e36;

// A cloud file as the model writes one, made by hand: each particle's
// status and position at each output time, its stop and its release.
struct HandMadeCloud {
    // The status codes are 0 drifting, 1 on the sea bed, 2 not released yet, 3 left through the
    // open boundary and 4 stranded. The three vectors run over the output times, and status must
    // have an entry for each of them.
    struct Particle {
        std::vector<int> status;        // at each output time
        std::vector<double> x, y;       // at each output time; read where status is 0
        // Kept apart from the status at each output time, so a test can make the two disagree. The
        // time and place of the stop reach the file just for codes 1, 3 and 4.
        int stop_status = 0;
        double stop_time = 0, stop_x = 0, stop_y = 0;
        // Counts from 1: origin 1 is the first name in releases. It is written only if releases
        // has names.
        int origin = 1;
    };
    std::vector<double> times = {0.0, 3600.0, 7200.0};
    std::string units = "seconds since 2000-01-01 00:00:00";
    std::string comment = "nominal release time: the run was given no --start";
    std::vector<std::string> releases;  // origin's flag_meanings; none: no origin
    bool strand_flags = false;          // status and stop_status name the fate stranded, as a run with --coast strand writes them
    std::vector<Particle> particles;

    // n particles drifting at every output time, the k-th at (1000.4 + k, 20000.6).
    static HandMadeCloud drifting(std::size_t n)
    {
        HandMadeCloud cloud;
        for (std::size_t k = 0; k < n; ++k) {
            Particle p;
            // One status for each of the cloud's output times, so the vectors stay in step with
            // times. A test that changes times afterwards has to change them too.
            p.status.assign(cloud.times.size(), 0);
            for (std::size_t t = 0; t < cloud.times.size(); ++t) {
                // Each particle moves 100 m east from one output time to the next. The fractions
                // .4 and .6 show that positions are rounded and not cut off: 1000.4 becomes 1000
                // and 20000.6 becomes 20001.
                p.x.push_back(1000.4 + static_cast<double>(k) + 100.0 * static_cast<double>(t));
                p.y.push_back(20000.6);
            }
            cloud.particles.push_back(p);
        }
        return cloud;
    }

    // A failed ASSERT leaves this function and not the test that called it, so the test goes on
    // with an unfinished file and fails again where it reads it. All definitions come first, then
    // the data.
    void write(const std::filesystem::path& path) const
    {
        int id = -1;
        ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id), NC_NOERR);
        int trajectory = -1, time = -1;
        // With no particles the length is 0, which netCDF takes for an unlimited dimension. The
        // file is then still valid and holds no records.
        ASSERT_EQ(nc_def_dim(id, "trajectory", particles.size(), &trajectory), NC_NOERR);
        ASSERT_EQ(nc_def_dim(id, "time", times.size(), &time), NC_NOERR);
        // The time varies fastest, so all the values of one particle lie together. The loop that
        // fills xs, ys and ss must run over the particles outside and the times inside to match.
        const int both[2] = {trajectory, time};
        // Returns the variable's number, and so checks with EXPECT: an ASSERT needs a function
        // that returns nothing. The fill value is set here because it has to be in place before
        // the first data are written.
        const auto define = [&](const char* name, nc_type type, int ndims, const int* dims) {
            int var = -1;
            EXPECT_EQ(nc_def_var(id, name, type, ndims, dims, &var), NC_NOERR) << name;
            if (type == NC_DOUBLE) nc_def_var_fill(id, var, 0, &kFill);
            if (type == NC_BYTE) {
                // The library reads the fill value through an untyped pointer as the variable's
                // own type, so it must be a signed char; an int here would be read by its first
                // byte.
                const signed char fill = -127;
                nc_def_var_fill(id, var, 0, &fill);
            }
            return var;
        };
        const int time_var = define("time", NC_DOUBLE, 1, &time);
        nc_put_att_text(id, time_var, "units", units.size(), units.c_str());
        nc_put_att_text(id, time_var, "comment", comment.size(), comment.c_str());
        const int x = define("x", NC_DOUBLE, 2, both), y = define("y", NC_DOUBLE, 2, both);
        const int status = define("status", NC_BYTE, 2, both);
        const int stop_time = define("stop_time", NC_DOUBLE, 1, &trajectory);
        const int stop_x = define("stop_x", NC_DOUBLE, 1, &trajectory), stop_y = define("stop_y", NC_DOUBLE, 1, &trajectory);
        const int stop_status = define("stop_status", NC_BYTE, 1, &trajectory);
        // Stays -1 if no releases are named. The attribute below and column both test for that, so
        // a cloud without releases has no such variable at all.
        const int origin = releases.empty() ? -1 : define("origin", NC_INT, 1, &trajectory);
        if (strand_flags) {
            // The position of a word is its code, so stranded has to be the fifth, code 4. Without
            // strand_flags neither variable has the attribute, as in a file that knows nothing of
            // stranding.
            const std::string meanings = "drifting on_sea_bed not_released_yet left_through_open_boundary stranded";
            for (const int var : {status, stop_status}) nc_put_att_text(id, var, "flag_meanings", meanings.size(), meanings.c_str());
        }
        if (origin >= 0) {
            std::string meanings;
            // The names are separated by blanks, so a name that holds one would come back as two.
            // The test of a hostile release name therefore sets it on the frames after reading.
            for (const std::string& name : releases) meanings += (meanings.empty() ? "" : " ") + name;
            nc_put_att_text(id, origin, "flag_meanings", meanings.size(), meanings.c_str());
        }
        ASSERT_EQ(nc_enddef(id), NC_NOERR);
        EXPECT_EQ(nc_put_var_double(id, time_var, times.data()), NC_NOERR);
        std::vector<double> xs, ys, ss;
        for (const Particle& p : particles) {
            for (std::size_t t = 0; t < times.size(); ++t) {
                // A position is written just where the particle drifts, so whatever x and y hold
                // for the times after a stop is ignored. The status goes in as a double, which the
                // library converts to a byte.
                xs.push_back(p.status[t] == 0 ? p.x[t] : kFill);
                ys.push_back(p.status[t] == 0 ? p.y[t] : kFill);
                ss.push_back(p.status[t]);
            }
        }
        if (!particles.empty()) {
            EXPECT_EQ(nc_put_var_double(id, x, xs.data()), NC_NOERR);
            EXPECT_EQ(nc_put_var_double(id, y, ys.data()), NC_NOERR);
            EXPECT_EQ(nc_put_var_double(id, status, ss.data()), NC_NOERR);
        }
        // Writes one value for each particle, taken from it by the function passed in. A variable
        // that was not defined, or an empty cloud, is passed over.
        const auto column = [&](int var, auto value) {
            std::vector<double> values;
            for (const Particle& p : particles) values.push_back(value(p));
            if (var >= 0 && !values.empty()) {
                EXPECT_EQ(nc_put_var_double(id, var, values.data()), NC_NOERR);
            }
        };
        // Code 2, not released, is no stop: such a particle keeps fill values for its stop time
        // and place, like one that still drifts.
        const auto stopped = [](const Particle& p) { return p.stop_status == 1 || p.stop_status == 3 || p.stop_status == 4; };
        column(stop_time, [&](const Particle& p) { return stopped(p) ? p.stop_time : kFill; });
        column(stop_x, [&](const Particle& p) { return stopped(p) ? p.stop_x : kFill; });
        column(stop_y, [&](const Particle& p) { return stopped(p) ? p.stop_y : kFill; });
        column(stop_status, [](const Particle& p) { return static_cast<double>(p.stop_status); });
        column(origin, [](const Particle& p) { return static_cast<double>(p.origin); });
        // Until the file is closed its data may still be in the library's buffers, so the close
        // has to come before a test reads it.
        ASSERT_EQ(nc_close(id), NC_NOERR);
    }
};

// Each character adds 6 bits at the low end, and once 8 or more are held the top 8 leave as a
// byte. For "TWE=": T and W give 12 bits, out goes 77 and 4 stay; E makes 10, out goes 97 and 2
// stay; the padding ends the loop and those 2 bits are dropped.
std::vector<unsigned char> from_base64(const std::string& text)
{
    std::vector<unsigned char> out;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(alphabet, c);
        if (c == '=' || at == nullptr) break;
        bits = (bits << 6) | static_cast<std::uint32_t>(at - alphabet);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<unsigned char>((bits >> held) & 0xffu));
        }
    }
    return out;
}

// A typed array of the data block, little-endian.
template <class T>
std::vector<T> decoded(const json& text)
{
    // The length has to be a whole number of elements. If it is not, the test fails here, and the
    // loop below stops at the last complete element and does not read past the end.
    const std::vector<unsigned char> bytes = from_base64(text.get<std::string>());
    EXPECT_EQ(bytes.size() % sizeof(T), 0u);
    std::vector<T> out;
    for (std::size_t k = 0; k + sizeof(T) <= bytes.size(); k += sizeof(T)) {
        std::uint64_t v = 0;
        // Put together by shifts, so the result does not depend on the byte order of the machine
        // that runs the test. The bytes e8 03 00 00 give 0x3e8 = 1000.
        for (std::size_t b = 0; b < sizeof(T); ++b) v |= std::uint64_t{bytes[k + b]} << (8 * b);
        // A float's bits must be taken over unchanged, and bit_cast needs types of equal size,
        // hence the step through 32 bits. For signed integers the cast below wraps, so ff ff ff ff
        // becomes -1.
        if constexpr (std::is_same_v<T, float>) {
            out.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(v)));
        } else {
            out.push_back(static_cast<T>(v));
        }
    }
    return out;
}

// The page's data block, parsed; the page must hold exactly one.
json data_block(const std::string& page)
{
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    const std::size_t start = page.find(open);
    EXPECT_NE(start, std::string::npos);
    // The search starts one character further on, so it finds a second block and not the first
    // again.
    EXPECT_EQ(page.find(open, start + 1), std::string::npos);
    const std::size_t from = start + open.size();
    // The block ends at the first closing tag, as it does for a browser. If text from the run
    // could put one inside the data, the parse below would get a cut-off document and throw.
    const std::size_t end = page.find("</script>", from);
    return json::parse(page.substr(from, end - from));
}

// The number cells of the summary tables: release, key and text. A table's
// cells are those up to the next summary table (its nested tables' among them).
std::map<std::pair<std::string, std::string>, std::string> summary_cells(const std::string& html)
{
    // Keys and texts stay as they stand in the HTML, with its escapes: a release named a<b is
    // found as a&lt;b. If a key came twice for one release, the later cell would replace the
    // earlier.
    std::map<std::pair<std::string, std::string>, std::string> cells;
    const std::string table = "<table class=\"summary\" data-release=\"";
    for (std::size_t at = html.find(table); at != std::string::npos;) {
        const std::size_t name_end = html.find('"', at + table.size());
        const std::string release = html.substr(at + table.size(), name_end - at - table.size());
        const std::size_t next = html.find(table, name_end);
        const std::string body = html.substr(name_end, next == std::string::npos ? std::string::npos : next - name_end);
        // The searched text is 11 characters long, which is where the 11s below come from. The
        // cell's text begins after the bracket that closes its opening tag and runs to the end of
        // the cell.
        for (std::size_t key = body.find(" data-key=\""); key != std::string::npos; key = body.find(" data-key=\"", key + 1)) {
            const std::size_t key_end = body.find('"', key + 11);
            const std::size_t text = body.find('>', key_end) + 1;
            cells[{release, body.substr(key + 11, key_end - key - 11)}] = body.substr(text, body.find("</td>", text) - text);
        }
        at = next;
    }
    return cells;
}

// A summary cell's key ("sea_bed.particles") as a JSON pointer.
json::json_pointer pointer_of(const std::string& key)
{
    // A pointer begins with a slash and has one between levels, so "sea_bed.particles" becomes
    // "/sea_bed/particles" and "days" becomes "/days".
    std::string pointer(1, '/');
    for (const char c : key) pointer.push_back(c == '.' ? '/' : c);
    return json::json_pointer(pointer);
}

// ---------------------------------------------------------------------------

TEST(ReportSizeRule, PositionsUpTo3000ParticlesThenTheDensityPerCell)
{
    struct Case {
        std::size_t particles;
        bool density;
    };
    // The limit itself and one more, so that a change from "at most" to "fewer than" is caught on
    // one side or the other.
    for (const Case c : {Case{kMostPositionParticles, false}, Case{kMostPositionParticles + 1, true}}) {
        SCOPED_TRACE(c.particles);
        ScratchDir dir;
        HandMadeCloud::drifting(c.particles).write(dir / "cloud.nc");
        const CloudFrames frames = read_cloud_frames(dir / "cloud.nc");
        EXPECT_EQ(frames.as_density(), c.density);
        Page page;
        page.cloud = &frames;
        const json data = json::parse(animation_data(page, kPageBudget).json);
        EXPECT_EQ(data["mode"], c.density ? "density" : "positions");
        EXPECT_EQ(data.contains("positions"), !c.density);
        EXPECT_EQ(data.contains("density"), c.density);
        ASSERT_EQ(data["labels"].size(), 3u);
        // Four numbers to a frame, as nothing here strands; a run that does has a fifth.
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(data["counts"][k], json({c.particles, 0, 0, 0}));
        if (!c.density) {
            // Every particle at every frame, to the metre.
            const auto offsets = decoded<std::uint32_t>(data["positions"]["offsets"]);
            const auto xs = decoded<std::int32_t>(data["positions"]["x"]);
            const auto ys = decoded<std::int32_t>(data["positions"]["y"]);
            // One more entry than there are frames: the particles of frame k lie from offsets[k]
            // up to, but not including, offsets[k + 1]. The particles keep their order within a
            // frame.
            ASSERT_EQ(offsets, (std::vector<std::uint32_t>{0, 3000, 6000, 9000}));
            EXPECT_EQ(xs[0], 1000);
            EXPECT_EQ(xs[2999], 3999);
            // The second frame begins at 3000, so this is its sixth particle: 1000.4 + 5 + 100 =
            // 1105.4, rounded to 1105.
            EXPECT_EQ(xs[3000 + 5], 1105);
            EXPECT_EQ(xs[6000 + 2999], 4199);
            EXPECT_EQ(ys[0], 20001);
        } else {
            // Counts per cell: the particles along y = 20000.6 m (row 12), by x.
            const json& d = data["density"];
            // Each frame has one group for each fate: drifting, on the sea bed and gone. Group g
            // of frame k begins at offsets[3 * k + g], and one last entry closes the list, which
            // makes 3 * 3 + 1.
            EXPECT_EQ(d["groups"], 3);
            const auto offsets = decoded<std::uint32_t>(d["offsets"]);
            const auto cells = decoded<std::uint16_t>(d["cell"]);
            const auto counts = decoded<std::uint32_t>(d["count"]);
            ASSERT_EQ(offsets.size(), 3u * 3u + 1u);
            std::uint64_t total = 0;
            for (std::uint32_t e = offsets[0]; e < offsets[1]; ++e) {
                total += counts[e];
                // A cell's number is its row times kNx plus its column, both from 0, so the
                // division gives the row: 20000.6 / 1779 = 11.2, row 11.
                EXPECT_EQ(cells[e] / kNx, 11) << cells[e];
            }
            EXPECT_EQ(total, 3001u);
            EXPECT_EQ(offsets[1], offsets[3]);  // none on the sea bed or gone
            // 1000.4 to 4000.4 m: cells 0 (to 1358 m), 1 and 2 (to 4074 m).
            EXPECT_EQ(cells[offsets[0]], 11 * kNx);
            // Particle k is at 1000.4 + k. Those up to k = 357 lie below 1358 m, which is 358 of
            // them; those up to 1715 lie below 2716 m, 1358 more; the remaining 1285 are in the
            // third cell.
            EXPECT_EQ(counts[offsets[0]], 358u);
            EXPECT_EQ(counts[offsets[0] + 1], 1358u);
            EXPECT_EQ(counts[offsets[0] + 2], 1285u);
        }
    }
}

TEST(ReportFrames, StoppedParticlesStayAtTheirStopAndScheduledOnesAreNotDrawn)
{
    // Four particles of two releases over three output times: one drifting
    // throughout, one reaching the sea bed between the first and the second,
    // one released at the third, one never released.
    HandMadeCloud cloud;
    cloud.releases = {"river", "outfall"};
    // All four particles share the same positions and stop place and differ just in status, stop
    // and release. What the frames leave out is therefore decided by the status and not by missing
    // coordinates.
    const auto particle = [&](std::vector<int> status, int stop_status, double stop_time, int origin) {
        HandMadeCloud::Particle p;
        p.status = std::move(status);
        p.x = {5000.2, 5100.7, 5200.5};
        p.y = {7000.0, 7050.0, 7100.0};
        p.stop_status = stop_status;
        p.stop_time = stop_time;
        p.stop_x = 6000.0;
        p.stop_y = 8000.0;
        p.origin = origin;
        cloud.particles.push_back(p);
    };
    particle({0, 0, 0}, 0, 0, 1);
    particle({0, 1, 1}, 1, 1800.0, 1);
    particle({2, 2, 0}, 0, 0, 2);
    particle({2, 2, 2}, 2, 0, 2);
    ScratchDir dir;
    cloud.write(dir / "cloud.nc");
    const CloudFrames frames = read_cloud_frames(dir / "cloud.nc");
    ASSERT_EQ(frames.counts.size(), 3u);
    // The counts are in the page's order and not in that of the status codes: drifting, on the sea
    // bed, gone, not released, stranded. The two unreleased particles have code 2 and are counted
    // in the fourth place.
    EXPECT_EQ(frames.counts[0], (std::array<std::int64_t, 5>{2, 0, 0, 2, 0}));
    EXPECT_EQ(frames.counts[1], (std::array<std::int64_t, 5>{1, 1, 0, 2, 0}));
    EXPECT_EQ(frames.counts[2], (std::array<std::int64_t, 5>{2, 1, 0, 1, 0}));
    EXPECT_TRUE(frames.by_release());
    Page page;
    page.cloud = &frames;
    const json data = json::parse(animation_data(page, kPageBudget).json);
    EXPECT_EQ(data["releases"], json({"river", "outfall"}));
    EXPECT_EQ(data["labels"], json({"2000-01-01 00:00 UTC (nominal)", "2000-01-01 01:00 UTC (nominal)", "2000-01-01 02:00 UTC (nominal)"}));
    // Two particles drift at the first time, one at the second and two at the third, which gives
    // the running sums 0, 2, 3, 5. The particle on the sea bed has left the positions and is
    // listed under the stops.
    EXPECT_EQ(decoded<std::uint32_t>(data["positions"]["offsets"]), (std::vector<std::uint32_t>{0, 2, 3, 5}));
    // In frame order: 5000.2 twice, then 5100.7, then 5200.5 twice. The half goes up, to 5201.
    EXPECT_EQ(decoded<std::int32_t>(data["positions"]["x"]), (std::vector<std::int32_t>{5000, 5000, 5101, 5201, 5201}));
    EXPECT_EQ(decoded<std::uint16_t>(data["positions"]["origin"]), (std::vector<std::uint16_t>{1, 1, 1, 1, 2}));
    const json& stops = data["stops"];
    // Just one stop: the particle that was never released has a stop_status of 2 and must not be
    // drawn as stopped.
    EXPECT_EQ(decoded<std::int32_t>(stops["x"]), std::vector<std::int32_t>{6000});
    EXPECT_EQ(decoded<std::uint8_t>(stops["fate"]), std::vector<std::uint8_t>{kFrameSeaBed});
    // The stop came at 1800 s, between the frames at 0 s and 3600 s, so it is drawn from frame 1
    // on.
    EXPECT_EQ(decoded<std::uint32_t>(stops["from"]), std::vector<std::uint32_t>{1});
}

// A run with --coast strand: its stranded particles are a fate of their own
// (counted fifth, drawn at their stop in the stranded colour, named in the
// legend); a run without shows no trace of them, as before there were any.
TEST(ReportFrames, StrandedParticlesAreAFateOfTheirOwnOnlyInARunThatStrands)
{
    struct Case {
        const char* name;
        bool flags;         // status names the fate stranded
        int second_stop;    // the second particle's stop_status
        bool strands;
    };
    // A run counts as one that strands if its file names the fate or if a particle has it; either
    // alone is enough. The first case has neither, and its report must look as if there were no
    // such fate.
    const Case cases[] = {
        {"a run without stranding", false, 1, false},
        {"a run that strands, none stranded", true, 1, true},
        {"a run that strands, one stranded", true, 4, true},
        {"a stranded particle in a file without the flags", false, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandMadeCloud cloud = HandMadeCloud::drifting(2);
        cloud.strand_flags = c.flags;
        HandMadeCloud::Particle& second = cloud.particles[1];
        // The positions stay in place but are not written for these times, as the status is no
        // longer 0.
        second.status = {0, c.second_stop, c.second_stop};
        second.stop_status = c.second_stop;
        second.stop_time = 1800.0;
        second.stop_x = 6000.0;
        second.stop_y = 8000.0;
        ScratchDir dir;
        cloud.write(dir / "cloud.nc");
        const CloudFrames frames = read_cloud_frames(dir / "cloud.nc");
        EXPECT_EQ(frames.strands, c.strands);
        const bool stranded = c.second_stop == 4;
        EXPECT_EQ(frames.counts[0], (std::array<std::int64_t, 5>{2, 0, 0, 0, 0}));
        EXPECT_EQ(frames.counts[2], (std::array<std::int64_t, 5>{1, stranded ? 0 : 1, 0, 0, stranded ? 1 : 0}));
        ASSERT_EQ(frames.stops.size(), 1u);
        EXPECT_EQ(frames.stops[0].fate, stranded ? kFrameStranded : kFrameSeaBed);

        Grid grid;
        Page page;
        page.grid = &grid;
        page.cloud = &frames;
        const std::string html = render_page(page);
        const json data = data_block(html);
        // The fifth number appears only in a run that strands, even if it is 0 there; otherwise a
        // frame has four.
        EXPECT_EQ(data["counts"][2], c.strands ? json({1, stranded ? 0 : 1, 0, 0, stranded ? 1 : 0}) : json({1, 1, 0, 0}));
        EXPECT_EQ(data["fateColours"], c.strands ? json({"#111111", "#8c510a", "#7b3294", "#d6604d"})
                                                 : json({"#111111", "#8c510a", "#7b3294"}));
        // The page numbers the fates in its own way: stranded is 3 here, though its status code is
        // 4. It is also the place of the stranded colour in fateColours, counted from 0.
        EXPECT_EQ(decoded<std::uint8_t>(data["stops"]["fate"]), std::vector<std::uint8_t>{stranded ? std::uint8_t{3} : std::uint8_t{1}});
        const std::string entry = "<li data-fate=\"stranded\"><svg class=\"swatch\" width=\"16\" height=\"16\" viewBox=\"-8 -8 16 16\" "
                                  "aria-hidden=\"true\"><polygon points=\"0.000,-6.250 6.250,0.000 0.000,6.250 -6.250,0.000\" "
                                  "fill=\"#d6604d\" stroke=\"white\"/></svg>stranded on the coast (where it stranded)</li>";
        EXPECT_EQ(html.find(entry) != std::string::npos, c.strands);
        // The script comes in a form with and one without the stranded parts, and the page must
        // carry the one that suits its data. With the wrong one the fifth count and the fourth
        // colour would not be used, or would be looked for in vain.
        EXPECT_NE(html.find("<script>\n" + report_script(false, c.strands) + "</script>"), std::string::npos);
        if (!c.strands) {
            // Searches the whole page, the script included, so even an unused mention of the fate
            // fails.
            EXPECT_EQ(html.find("strand"), std::string::npos);
        }
    }
}

// The stop_status and status the frames take: up to 4 (stranded), and
// nothing past it.
TEST(ReportFrames, AStatusPastStrandedIsRefused)
{
    struct Case {
        int stop_status, status;
        const char* message;  // nullptr: read
    };
    // Each kind of status is put out of range by itself, with the other at 0, to show that both
    // are checked. Particles and output times are counted from 1 in the messages: index 1 is
    // "particle 2".
    const Case cases[] = {
        {4, 4, nullptr},
        {5, 0, "cloud.nc: particle 2 has a stop_status that is not 0, 1, 2, 3 or 4"},
        {0, 5, "cloud.nc: particle 2 has a status that is not 0, 1, 2, 3 or 4 at output time 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop_status * 10 + c.status);
        HandMadeCloud cloud = HandMadeCloud::drifting(2);
        cloud.particles[1].status = {0, c.status, c.status};
        cloud.particles[1].stop_status = c.stop_status;
        cloud.particles[1].stop_time = 1800.0;
        ScratchDir dir;
        cloud.write(dir / "cloud.nc");
        // Inside this namespace the name testing finds coastdrift::testing before GoogleTest's
        // own. The helper returns the message of the exception, or "no failure" if nothing was
        // thrown.
        const std::string message = testing::failure_of<MapError>([&] { read_cloud_frames(dir / "cloud.nc"); });
        if (c.message == nullptr) {
            EXPECT_EQ(message, "no failure");
        } else {
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

TEST(ReportFrames, FramesWithinABudget)
{
    struct Case {
        std::vector<std::size_t> bytes;
        std::size_t budget;
        std::vector<std::size_t> kept;
    };
    // The frames kept are every n-th one and the last, with the smallest n that fits the budget.
    // Six frames of 10 bytes with n = 2 keep 0, 2, 4 and 5, which is 40 bytes; with a budget of 39
    // that no longer fits, and n = 3 keeps 0, 3 and 5. A single frame is both first and last and
    // is listed once.
    const Case cases[] = {
        {{10, 10, 10, 10, 10}, 50, {0, 1, 2, 3, 4}},  // exactly the budget
        {{10, 10, 10, 10, 10}, 49, {0, 2, 4}},        // a byte short: every second
        {{10, 10, 10, 10, 10, 10}, 40, {0, 2, 4, 5}},  // the last always
        {{10, 10, 10, 10, 10, 10}, 39, {0, 3, 5}},
        {{10, 10, 10, 10, 10, 10}, 0, {0, 5}},         // the first and the last whatever the budget
        {{7}, 0, {0}},
    };
    for (const Case& c : cases) EXPECT_EQ(frames_within(c.bytes, c.budget), c.kept) << c.budget;
}

TEST(ReportFrames, TimesAsDatesFromTheUnits)
{
    struct Case {
        const char* units;
        double value;
        bool seconds;
        const char* text;  // nullptr: the units are not understood
    };
    // Offsets are taken off, so 02:00 at +02:00 is midnight UTC. Seconds are rounded to the
    // nearest, which can carry into the next day or year: half a second after 23:59:59 is shown as
    // 00:00:00. Days that do not exist, such as 29 February 2023, and the hour 24 make the units
    // not understood, and then there is no date at all.
    const Case cases[] = {
        {"seconds since 2000-01-01 00:00:00", 21600, false, "2000-01-01 06:00 UTC"},
        {"seconds since 2000-01-01 00:00:00", 20, true, "2000-01-01 00:00:20 UTC"},
        {"seconds since 2023-02-28T23:00:00Z", 7200, false, "2023-03-01 01:00 UTC"},
        {"hours since 2024-02-28 12:00", 24, false, "2024-02-29 12:00 UTC"},
        {"days since 1999-12-31", 1.25, false, "2000-01-01 06:00 UTC"},
        {"seconds since 2000-01-01 02:00:00+02:00", 0, false, "2000-01-01 00:00 UTC"},
        {"seconds since 1969-12-31 23:59:59", 0.5, true, "1970-01-01 00:00:00 UTC"},
        {"Seconds since 2000-1-1", 86399.5, true, "2000-01-02 00:00:00 UTC"},
        {"seconds since 2023-02-29", 0, false, nullptr},
        {"fortnights since 2000-01-01", 0, false, nullptr},
        {"seconds", 0, false, nullptr},
        {"seconds since 2000-01-01 24:00", 0, false, nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<TimeReference> reference = parse_time_units(c.units);
        ASSERT_EQ(reference.has_value(), c.text != nullptr) << c.units;
        if (reference) {
            EXPECT_EQ(date_text(*reference, c.value, c.seconds), c.text) << c.units;
        }
    }
}

// ---------------------------------------------------------------------------

TEST(ReportPage, TheDataBlockCannotBeEndedByTextFromTheRun)
{
    // Holds a closing tag in lower case, one in capitals with a blank, and the start of an HTML
    // comment, each of which can change how a browser reads a script.
    const std::string name = "</script><script>alert(1)</script><!-- </SCRIPT >";
    const std::string text = json({{"name", name}, {"list", {"<", "a</script"}}}).dump();
    const std::string embedded = script_json(text);
    std::string lower = embedded;
    // HTML takes tag names in any case, so the search is made on a lower-case copy. The cast is
    // needed because tolower is undefined for negative char values, which bytes beyond ASCII can
    // be.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower.find("</script"), std::string::npos);
    // Stronger than the check before it: no opening bracket is left at all. JSON can write the
    // character as an escape, so the parsed text is still the same.
    EXPECT_EQ(embedded.find('<'), std::string::npos);
    EXPECT_EQ(json::parse(embedded), json::parse(text));

    // And in a whole page: a release of that name, the block read back whole.
    ScratchDir dir;
    HandMadeCloud cloud = HandMadeCloud::drifting(5);
    cloud.releases = {"river"};
    cloud.write(dir / "cloud.nc");
    CloudFrames frames = read_cloud_frames(dir / "cloud.nc");
    // The file was written with a plain name because names in it are separated by blanks. The
    // hostile one is set here, then again in the title and the list of releases, the other places
    // that take text from the run.
    frames.release_names = {name};
    Grid grid;
    Page page;
    page.title = name;
    page.grid = &grid;
    page.cloud = &frames;
    page.releases.push_back({});
    page.releases.back().name = name;
    const std::string html = render_page(page);
    EXPECT_EQ(data_block(html)["releases"], json({name}));
    // The page's own two scripts and nothing else end a script.
    std::size_t ends = 0;
    for (std::size_t at = html.find("</script>"); at != std::string::npos; at = html.find("</script>", at + 1)) ++ends;
    // One ends the data block and one the page's own script. A third would mean that text from the
    // run had been taken for markup.
    EXPECT_EQ(ends, 2u);
    EXPECT_NE(html.find("<title>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;!-- &lt;/SCRIPT &gt;</title>"), std::string::npos);
}

// ---------------------------------------------------------------------------
// A grid of another size.

// 3001 particles drifting at fixed places on a grid of shape, the k-th at
// the centre of cell k mod 35 (i = k mod 7, j = k div 7 mod 5, 0-based).
HandMadeCloud spread_over(const GridShape& shape, std::size_t n = kMostPositionParticles + 1)
{
    HandMadeCloud cloud;
    for (std::size_t k = 0; k < n; ++k) {
        HandMadeCloud::Particle p;
        p.status.assign(cloud.times.size(), 0);
        // Read from left to right: k / 7, then the remainder by 5. Particle 36 has column 1 and
        // row 5 mod 5 = 0, so it shares cell 1 with particle 1. The 7 and 5 are fixed, so on a
        // larger grid just its first corner is filled.
        const double x = shape.dx_m * (static_cast<double>(k % 7) + 0.5), y = shape.dy_m * (static_cast<double>(k / 7 % 5) + 0.5);
        p.x.assign(cloud.times.size(), x);
        p.y.assign(cloud.times.size(), y);
        cloud.particles.push_back(p);
    }
    return cloud;
}

// A fields file on 7 x 5 cells of 100 x 250 m at the cloud's three output
// times, a concentration of 0.25 in cell (3, 2) at the last.
void write_small_fields(const std::filesystem::path& path)
{
    int id = -1;
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id), NC_NOERR);
    int time = -1, y = -1, x = -1, var = -1;
    ASSERT_EQ(nc_def_dim(id, "time", 3, &time), NC_NOERR);
    ASSERT_EQ(nc_def_dim(id, "y", 5, &y), NC_NOERR);
    ASSERT_EQ(nc_def_dim(id, "x", 7, &x), NC_NOERR);
    const int cells[3] = {time, y, x};
    std::map<std::string, int> vars;
    // The braces make two kinds of vector: {time} has one element, while {cells, cells + 3} is a
    // pair of pointers and copies the three dimensions between them.
    for (const auto& [name, dims] : std::vector<std::pair<const char*, std::vector<int>>>{
             {"time", {time}}, {"x", {x}}, {"y", {y}}, {"sea_bed_count", {cells, cells + 3}}, {"concentration", {cells, cells + 3}}}) {
        ASSERT_EQ(nc_def_var(id, name, NC_DOUBLE, static_cast<int>(dims.size()), dims.data(), &var), NC_NOERR);
        vars[name] = var;
    }
    ASSERT_EQ(nc_enddef(id), NC_NOERR);
    // 3 times x 5 rows x 7 columns = 105 values, with the column varying fastest. The third time
    // begins at 70, and cell (3, 2), counted from 1, is 1 * 7 + 2 = 9 after it.
    std::vector<double> concentration(105, 0.0), none(105, 0.0);
    concentration[70 + 9] = 0.25;
    // The coordinates are the middles of the cells: 100 m apart from 50 and 250 m apart from 125.
    // From these the reader must recover the 7 x 5 cells of 100 x 250 m that a later test expects.
    const std::vector<double> times = {0.0, 3600.0, 7200.0}, xs = {50, 150, 250, 350, 450, 550, 650}, ys = {125, 375, 625, 875, 1125};
    EXPECT_EQ(nc_put_var_double(id, vars["time"], times.data()), NC_NOERR);
    EXPECT_EQ(nc_put_var_double(id, vars["x"], xs.data()), NC_NOERR);
    EXPECT_EQ(nc_put_var_double(id, vars["y"], ys.data()), NC_NOERR);
    EXPECT_EQ(nc_put_var_double(id, vars["sea_bed_count"], none.data()), NC_NOERR);
    EXPECT_EQ(nc_put_var_double(id, vars["concentration"], concentration.data()), NC_NOERR);
    ASSERT_EQ(nc_close(id), NC_NOERR);
}

// Counted per cell: the stranded are a fourth group, a fourth dot the script
// draws in the middle of the cell (a diamond where releases are not told apart).
TEST(ReportFrames, TheDensityCountsTheStrandedInAGroupOfTheirOwn)
{
    const GridShape small{7, 5, 100.0, 250.0};
    HandMadeCloud cloud = spread_over(small);
    cloud.strand_flags = true;
    HandMadeCloud::Particle& first = cloud.particles[0];
    first.status = {0, 4, 4};
    first.stop_status = 4;
    first.stop_time = 1800.0;
    // 350 / 100 gives column 3 and 625 / 250 gives row 2, so the cell is 2 * 7 + 3 = 17. The
    // particle started in cell 0, so a count at its last drifting place would show up as a wrong
    // cell.
    first.stop_x = 350.0;  // cell (4, 3): 17, 0-based
    first.stop_y = 625.0;
    ScratchDir dir;
    cloud.write(dir / "cloud.nc");
    const CloudFrames frames = read_cloud_frames(dir / "cloud.nc", kMostFrames, small);
    ASSERT_TRUE(frames.as_density());
    EXPECT_EQ(frames.groups(), 4u);
    Grid grid(small);
    Page page;
    page.grid = &grid;
    page.cloud = &frames;
    const json data = json::parse(animation_data(page, kPageBudget).json);
    EXPECT_EQ(data["density"]["groups"], 4);
    // No releases are named, so a fate has one group and the four groups are the four fates.
    EXPECT_EQ(data["density"]["perFate"], 1);
    const auto offsets = decoded<std::uint32_t>(data["density"]["offsets"]);
    const auto cells = decoded<std::uint16_t>(data["density"]["cell"]);
    const auto counts = decoded<std::uint32_t>(data["density"]["count"]);
    ASSERT_EQ(offsets.size(), 3u * 4u + 1u);
    // None stranded at the first frame; the one in cell 17 from the second on.
    EXPECT_EQ(offsets[4], offsets[3]);
    for (const std::size_t k : {1u, 2u}) {
        // Group 3 of frame k begins at 4 * k + 3. A group with exactly one entry also shows that a
        // cell without particles is left out and not written as a zero.
        ASSERT_EQ(offsets[4 * k + 4] - offsets[4 * k + 3], 1u) << k;
        EXPECT_EQ(cells[offsets[4 * k + 3]], 17u);
        EXPECT_EQ(counts[offsets[4 * k + 3]], 1u);
    }
    EXPECT_EQ(data["counts"][2], json({3000, 0, 0, 0, 1}));
    // The script reads a fourth fate and counts the fifth number of a frame.
    const std::string script = report_script(false, true);
    // Each piece must be in the script that strands and missing from the plain one, so the test
    // also notices if the plain script takes over the fourth fate.
    for (const char* piece : {"for (var f = 0; f < 4; f++) {", "var across = [0.5, 0.27, 0.73, 0.5], up = [0.73, 0.27, 0.27, 0.5];",
                              "' \\u00b7 stranded ' + c[4] +", "(data.byRelease ? best[cell] : 2)"}) {
        EXPECT_NE(script.find(piece), std::string::npos) << piece;
        EXPECT_EQ(std::string(kReportScript).find(piece), std::string::npos) << piece;
    }
}

// The count frames of a larger cloud on 7 x 5 cells of 100 x 250 m count
// the particles in those cells, and the picture is of that grid as the map
// draws it: 640 pixels to the kilometre, 448 x 800 pixels.
TEST(ReportGrid, TheCountFramesAndThePictureAreTheRunsGrid)
{
    const GridShape small{7, 5, 100.0, 250.0};
    ScratchDir dir;
    spread_over(small).write(dir / "cloud.nc");
    write_small_fields(dir / "fields.nc");
    const CloudFrames frames = read_cloud_frames(dir / "cloud.nc", kMostFrames, small);
    EXPECT_EQ(frames.shape, small);
    ASSERT_TRUE(frames.as_density());
    // The fields are read for the times of the cloud's frames, so the cloud has to be read first.
    const FieldFrames fields = read_field_frames(dir / "fields.nc", frames.time);
    EXPECT_EQ(fields.shape, small);
    ASSERT_EQ(fields.frames.size(), 3u);
    // The other 34 cells of this frame are 0 and are left out. The number 9 counts within the
    // frame and no longer includes the 70 values of the times before.
    EXPECT_EQ(fields.frames[2].cell, std::vector<std::uint32_t>{9});
    EXPECT_EQ(fields.frames[2].value, std::vector<float>{0.25f});

    Grid grid(small);
    for (double& h : grid.H.values) h = 40.0;
    for (double& m : grid.FSM.values) m = 1.0;
    Page page;
    page.grid = &grid;
    page.cloud = &frames;
    page.fields = &fields;
    const json data = json::parse(animation_data(page, kPageBudget).json);
    // 7 cells of 100 m at 0.64 pixels to the metre make 448, and 5 of 250 m make 800. A single
    // cell is 64 by 160 pixels, so unequal sides stay unequal in the picture.
    EXPECT_EQ(data["geometry"], json({{"width", 448.0}, {"height", 800.0}, {"cellWidth", 64.0}, {"cellHeight", 160.0},
                                      {"pixelsPerMetre", 0.64}, {"columns", 7}, {"cells", 35}}));
    // 3001 = 35 x 85 + 26: the first 26 cells hold 86, the others 85.
    const json& d = data["density"];
    const auto offsets = decoded<std::uint32_t>(d["offsets"]);
    const auto cells = decoded<std::uint16_t>(d["cell"]);
    const auto counts = decoded<std::uint32_t>(d["count"]);
    // All 35 cells are occupied, so the drifting group of the first frame has 35 entries, in the
    // order of their numbers.
    ASSERT_EQ(offsets[1], 35u);
    for (std::uint32_t e = 0; e < 35; ++e) {
        EXPECT_EQ(cells[e], e);
        EXPECT_EQ(counts[e], e < 26 ? 86u : 85u) << e;
    }
    EXPECT_EQ(decoded<std::uint16_t>(data["field"]["cell"]), std::vector<std::uint16_t>{9});

    const std::string html = render_page(page);
    EXPECT_NE(html.find("<svg id=\"cloud-view\" class=\"gulf\" viewBox=\"0 0 448.000 800.000\""), std::string::npos);
    EXPECT_NE(html.find("<svg id=\"field-view\" class=\"gulf\" viewBox=\"0 0 558.0 800.0\""), std::string::npos);
    const std::size_t picture = html.find("<g id=\"anim-cells\""), picture_end = html.find("</g>", picture);
    std::size_t rects = 0;
    // Counts the rectangles up to the first closing tag of the group. The loop also ends if no
    // further one is found, since npos is larger than every position.
    for (std::size_t at = html.find("<rect ", picture); at < picture_end; at = html.find("<rect ", at + 1)) ++rects;
    EXPECT_EQ(rects, 35u);
    // Column 7 begins at 6 * 64 = 384. Row 5 is the northernmost and stands at y = 0, as rows
    // count from the south and pixels from the top. The rectangle is a tenth of a pixel larger
    // than its cell each way.
    EXPECT_NE(html.find("<rect x=\"384.0\" y=\"0.0\" width=\"64.1\" height=\"160.1\""), std::string::npos);  // cell (7, 5)
    EXPECT_NE(html.find(kReportScript), std::string::npos);
}

// The cells a frame names are 16-bit numbers up to 65,536 cells, as on the
// text files' grid, and 32-bit beyond, read so by the page's script.
TEST(ReportGrid, CellsBeyond16BitsAreNamedIn32Bits)
{
    struct Case {
        GridShape shape;
        bool wide;
    };
    // 256 x 256 is 65,536 cells, whose last number, 65,535, is the largest that 16 bits hold. One
    // cell more makes the last number 65,536, which would wrap round to 0.
    const Case cases[] = {{{256, 256, 10.0, 10.0}, false}, {{65537, 1, 1.0, 10.0}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape.cells());
        ScratchDir dir;
        // These particles are exactly as many as are still shown by position; the one added below
        // takes the cloud over the limit, so that cells are counted.
        HandMadeCloud cloud = spread_over(c.shape, kMostPositionParticles);
        HandMadeCloud::Particle last = cloud.particles.back();
        // One more in the grid's last cell.
        last.x.assign(cloud.times.size(), c.shape.dx_m * (c.shape.nx - 0.5));
        last.y.assign(cloud.times.size(), c.shape.dy_m * (c.shape.ny - 0.5));
        cloud.particles.push_back(last);
        cloud.write(dir / "cloud.nc");
        const CloudFrames frames = read_cloud_frames(dir / "cloud.nc", kMostFrames, c.shape);
        Grid grid(c.shape);
        Page page;
        page.grid = &grid;
        page.cloud = &frames;
        const json data = json::parse(animation_data(page, kPageBudget).json);
        const auto offsets = decoded<std::uint32_t>(data["density"]["offsets"]);
        // How many cells the first frame names. They are in rising order and the added particle is
        // in the grid's last cell, so entry n - 1 must be that cell.
        const std::uint32_t n = offsets[1];
        const std::uint64_t last_cell = c.shape.cells() - 1;
        const std::string cells = data["density"]["cell"].get<std::string>();
        // No particle moves, so each of the three frames names the same n cells, at 2 or 4 bytes
        // each.
        EXPECT_EQ(from_base64(cells).size(), n * (c.wide ? 4u : 2u) * 3u);  // three frames
        if (c.wide) {
            EXPECT_EQ(decoded<std::uint32_t>(data["density"]["cell"])[n - 1], last_cell);
        } else {
            EXPECT_EQ(decoded<std::uint16_t>(data["density"]["cell"])[n - 1], last_cell);
        }
    }
    // The script reads them so, and is otherwise the same.
    const std::string narrow = report_script(false), wide = report_script(true);
    EXPECT_EQ(narrow, kReportScript);
    EXPECT_NE(wide.find("dcell = U32(D.cell)"), std::string::npos);
    EXPECT_NE(wide.find("fcell = U32(F.cell)"), std::string::npos);
    // Undoes the two changes in a copy and compares it with the narrow script, which shows that
    // nothing else differs between them.
    std::string back = wide;
    for (const char* field : {"D", "F"}) {
        const std::string from = std::string("U32(") + field + ".cell)";
        back.replace(back.find(from), from.size(), std::string("U16(") + field + ".cell)");
    }
    EXPECT_EQ(back, narrow);
}

TEST(ReportPage, SummaryCellsHoldTheNumbersInTheirShortestForm)
{
    // The values are chosen for what is hard to print: the smallest and the largest double, a sum
    // that is not quite 0.3, a whole number typed as 1.0 and a missing time. The release named a<b
    // checks that names are escaped on the way into the page.
    const std::string text = R"({
      "days": 1.0, "particles": 3000, "initial_mass": 12000.0,
      "drifting": {"particles": 2500, "share": 0.8333333333333334, "mass": 6599.715235314251},
      "sea_bed": {"particles": 0, "share": 1e-05, "mass": 5e-324, "first_days": null, "median_days": 0.30000000000000004},
      "open_boundary": {"particles": 10000000, "share": 0.0, "mass": 1.7976931348623157e308, "first_days": 0.43425925925925923,
                        "median_days": 100000.0},
      "drifting_cloud": {"centre_x_m": 18349.073380294703, "centre_lat": 40.454602091267304},
      "releases": [{"name": "a<b", "particles": 7, "initial_mass": 0.1, "sea_bed": {"particles": 7, "median_days": null}},
                   {"name": "outfall", "particles": 0, "drifting": {"particles": 0, "share": 2.5}}]
    })";
    const auto cells = summary_cells(summary_tables(text, "summary.json", "from summary.json"));
    // Whole numbers lose their ".0", a null is a dash, and otherwise the shortest text that gives
    // back the same double is used, with an exponent where that is shorter. A release's cells hold
    // just what its own object has.
    const std::map<std::pair<std::string, std::string>, std::string> expected = {
        {{"TOTAL", "days"}, "1"},
        {{"TOTAL", "particles"}, "3000"},
        {{"TOTAL", "initial_mass"}, "12000"},
        {{"TOTAL", "drifting.particles"}, "2500"},
        {{"TOTAL", "drifting.share"}, "0.8333333333333334"},
        {{"TOTAL", "drifting.mass"}, "6599.715235314251"},
        {{"TOTAL", "sea_bed.particles"}, "0"},
        {{"TOTAL", "sea_bed.share"}, "1e-05"},
        {{"TOTAL", "sea_bed.mass"}, "5e-324"},
        {{"TOTAL", "sea_bed.first_days"}, "\u2014"},
        {{"TOTAL", "sea_bed.median_days"}, "0.30000000000000004"},
        {{"TOTAL", "open_boundary.particles"}, "10000000"},
        {{"TOTAL", "open_boundary.share"}, "0"},
        {{"TOTAL", "open_boundary.mass"}, "1.7976931348623157e+308"},
        {{"TOTAL", "open_boundary.first_days"}, "0.43425925925925923"},
        {{"TOTAL", "open_boundary.median_days"}, "1e+05"},  // shorter than 100000
        {{"TOTAL", "drifting_cloud.centre_x_m"}, "18349.073380294703"},
        {{"TOTAL", "drifting_cloud.centre_lat"}, "40.454602091267304"},
        {{"a&lt;b", "particles"}, "7"},
        {{"a&lt;b", "initial_mass"}, "0.1"},
        {{"a&lt;b", "sea_bed.particles"}, "7"},
        {{"a&lt;b", "sea_bed.median_days"}, "\u2014"},
        {{"outfall", "particles"}, "0"},
        {{"outfall", "drifting.particles"}, "0"},
        {{"outfall", "drifting.share"}, "2.5"},
    };
    // Compares the whole maps, so a cell too many fails as well as one that is missing or wrong.
    EXPECT_EQ(cells, expected);
    // Each text reads back as the very double summary.json holds.
    const json summary = json::parse(text);
    for (const auto& [where, shown] : cells) {
        // The pointer below starts from the top of the document, which holds the totals; the
        // releases have their values further down. A dash has no number to read back.
        if (where.first != "TOTAL" || shown == "\u2014") continue;
        const json value = summary[pointer_of(where.second)];
        double back = 0.0;
        std::from_chars(shown.data(), shown.data() + shown.size(), back);
        // The bits are compared, with no tolerance, so a text that is one digit short is noticed.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value.get<double>())) << where.second;
    }
    EXPECT_EQ(testing::failure_of<MapError>([] { summary_tables("[1, 2]", "summary.json", ""); }), "summary.json: not a JSON object");
}

// ---------------------------------------------------------------------------

// A run directory of a dialogue run: the depth file and five trajectory files.
// Particles 100 to 500 from Axios Delta (cell 13, 34): by default drifting,
// on the sea bed at 0.5 days, gone at 1 day, drifting, drifting; ends names
// each one's last status (stranded, 4, at 1 day as gone).
void make_dialogue_run(const std::filesystem::path& dir, const std::array<int, 5>& ends = {0, 1, 3, 0, 0})
{
    std::filesystem::copy_file(testing::kSourceDir / "data" / "Bathymetry.dat", dir / "Bathymetry.dat");
    for (int k = 1; k <= 5; ++k) {
        // Each file begins with two header lines and ends its lines with a carriage return and a
        // line feed. The text comes from the same layout functions that the output code provides.
        std::string text = std::string(particle_number_line(100 * k).view()) + "\r\n" + std::string(column_header_line().view()) + "\r\n";
        const int end = ends[static_cast<std::size_t>(k - 1)];
        // A record is 20 s, so 2160 of them are 0.5 days, 4320 are 1 day and 6480 are 1.5 days.
        // The track simply has no records after the particle's end.
        const int records = end == 1 ? 2160 : end == 3 || end == 4 ? 4320 : 6480;
        for (int r = 1; r <= records; ++r) {
            const double t = r * 20.0 / 86400.0;
            // Just the last record carries the fate; the ones before it are drifting. With an end
            // of 0 they all are.
            const int status = r == records ? end : 0;
            // Each record is 1 m further east and south than the last, and the tracks lie 100 m
            // apart. Any record can therefore be told from its position, which the tests use.
            text += std::string(trajectory_data_line(t, 16977.0 + r + k * 100.0, 59584.5 - r, -0.0001 * r, 1.0, status).view()) + "\r\n";
        }
        write_file(dir / ("particle_" + std::to_string(k) + ".txt"), text);
    }
}

TEST(ReportProgram, ADialogueRunReportHoldsTheFiveTracks)
{
    ScratchDir dir;
    make_dialogue_run(dir.path());
    std::ostringstream out, err;
    ASSERT_EQ(report_main({dir.path().string()}, out, err), kWritten) << err.str();
    const std::string html = read_file(dir / "report.html");
    EXPECT_NE(html.find("a dialogue run: settings inferred from its files"), std::string::npos);
    EXPECT_NE(html.find("<title>A dialogue run at Axios Delta: 500 particles, 1.5 days</title>"), std::string::npos);
    const json data = data_block(html);
    EXPECT_EQ(data["kind"], "tracks");
    ASSERT_EQ(data["tracks"].size(), 5u);
    const std::size_t frames = data["labels"].size();
    // 6480 records are more than the page takes, so they are thinned to the limit, with the first
    // and the last kept.
    EXPECT_EQ(frames, kMostTrackFrames);
    EXPECT_EQ(data["labels"][0], "0.0002 days since the start");
    EXPECT_EQ(data["labels"][frames - 1], "1.5000 days since the start");
    // The page's numbers and not the status codes: 0 not yet, 1 drifting, 2 on the sea bed, 3 gone
    // and 4 stranded. Drifting is therefore 1 here and 0 in the file.
    const std::uint8_t last_state[5] = {1, 2, 3, 1, 1};
    const int records[5] = {6480, 2160, 4320, 6480, 6480};
    for (std::size_t k = 0; k < 5; ++k) {
        const json& track = data["tracks"][k];
        EXPECT_EQ(track["file"], "particle_" + std::to_string(k + 1) + ".txt");
        EXPECT_EQ(track["particle"], 100 * (k + 1));
        EXPECT_EQ(track["records"], records[k]);
        const auto xs = decoded<std::int32_t>(track["x"]);
        const auto ys = decoded<std::int32_t>(track["y"]);
        const auto states = decoded<std::uint8_t>(track["state"]);
        ASSERT_EQ(xs.size(), frames);
        ASSERT_EQ(states.size(), frames);
        // At the first frame its first record; at the last its last record, in its fate.
        EXPECT_EQ(xs[0], 16977 + 1 + 100 * static_cast<int>(k + 1));
        EXPECT_EQ(states[0], 1);
        // Three tracks reach the last frame and two end before it. Those must stay at their own
        // last record, so the expected place uses each track's own number of records.
        EXPECT_EQ(xs[frames - 1], 16977 + records[k] + 100 * static_cast<int>(k + 1));
        // The exact place ends in a half, so the rounding matters: 59584.5 - 6480 = 53104.5 is
        // expected as 53105.
        EXPECT_EQ(ys[frames - 1], static_cast<int>(std::round(59584.5 - records[k])));
        EXPECT_EQ(states[frames - 1], last_state[k]);
    }
    // Their fates in the summary, the sections and the controls.
    const auto cells = summary_cells(html);
    // Five, although the title says 500: without a cloud file the summary can count just the
    // particles that have a track.
    EXPECT_EQ(cells.at({"TOTAL", "particles"}), "5");
    EXPECT_EQ(cells.at({"TOTAL", "drifting.particles"}), "3");
    EXPECT_EQ(cells.at({"TOTAL", "sea_bed.particles"}), "1");
    EXPECT_EQ(cells.at({"TOTAL", "sea_bed.first_days"}), "0.5");
    // One particle left, so the median of the times is its own time, 1 day.
    EXPECT_EQ(cells.at({"TOTAL", "open_boundary.median_days"}), "1");
    for (const char* piece : {"<html lang=\"en\">", "<section id=\"files\">", "<section id=\"map\">", "<section id=\"timeline\">",
                              "<button id=\"play\" ", "<span id=\"time-label\">0.0002 days since the start</span>",
                              "<input type=\"range\" id=\"time-slider\" min=\"0\" max=\"999\"", "<g id=\"frame\" data-frame=\"0\""}) {
        EXPECT_NE(html.find(piece), std::string::npos) << piece;
    }
    // The page has to work from a disk without a network, so nothing in it may load another
    // resource.
    for (const char* outside : {"<link", "<img", "src=", "url(http", "@import", "fetch(", "XMLHttpRequest"}) {
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    }
    EXPECT_EQ(html.find("strand"), std::string::npos);  // no track stranded
}

// A run without a cloud file whose fourth sample particle stranded: its track
// ends in a diamond, in the animation (state 4), the timeline and the table,
// and the summary counts it.
TEST(ReportProgram, ASampleTrackThatStrandedEndsInADiamond)
{
    ScratchDir dir;
    make_dialogue_run(dir.path(), {0, 1, 3, 4, 0});
    std::ostringstream out, err;
    ASSERT_EQ(report_main({dir.path().string()}, out, err), kWritten) << err.str();
    const std::string html = read_file(dir / "report.html");
    const json data = data_block(html);
    // The fourth particle is the one changed, from drifting to stranded at 1 day; the others are
    // as in the run before and must not be affected.
    const std::uint8_t last_state[5] = {1, 2, 3, 4, 1};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(decoded<std::uint8_t>(data["tracks"][k]["state"]).back(), last_state[k]) << k;
    EXPECT_EQ(data["fateColours"].size(), 4u);
    const auto cells = summary_cells(html);
    EXPECT_EQ(cells.at({"TOTAL", "stranded.particles"}), "1");
    // One of the five tracks, 1 / 5.
    EXPECT_EQ(cells.at({"TOTAL", "stranded.share"}), "0.2");
    EXPECT_EQ(cells.at({"TOTAL", "stranded.first_days"}), "1");
    EXPECT_EQ(cells.at({"TOTAL", "open_boundary.particles"}), "1");
    // The polygon is the diamond in the timeline, 7.5 to each side of its middle at (496.667, 98).
    // The last piece shows that the page has the script that knows a fifth state.
    for (const char* piece : {"<td>stranded on the coast at 1.000 days</td>", "; a diamond has stranded on the coast.</p>",
                              ", a diamond stranded on the coast).</p>",
                              "<polygon points=\"496.667,90.500 504.167,98.000 496.667,105.500 489.167,98.000\" fill=\"#d6604d\" stroke=\"black\"/>",
                              "var states = ['not yet', 'drifting', 'on the sea bed', 'gone', 'stranded'];"}) {
        EXPECT_NE(html.find(piece), std::string::npos) << piece;
    }
}

TEST(ReportProgram, TheReportIsNeverWrittenThroughALinkOrOverAnInput)
{
    ScratchDir dir;
    make_dialogue_run(dir.path());
    // The inputs are read before the attempts and compared at the end, because an error status
    // alone would not show that a file was left as it was.
    const std::string bathymetry = read_file(dir / "Bathymetry.dat");
    const std::string track = read_file(dir / "particle_2.txt");
    write_file(dir / "elsewhere.html", "keep");
    ::symlink("elsewhere.html", (dir / "link.html").c_str());
    ::symlink("Bathymetry.dat", (dir / "depths-link").c_str());
    // Has to exist so that the path through sub/.. can be followed to the track it really names.
    std::filesystem::create_directory(dir / "sub");
    struct Case {
        std::string output;
        int status;
    };
    const std::string d = dir.path().string();
    // A name of the run's own files is a usage error, whether it is reached directly, by a detour
    // or by a link, and even if no such file exists. A place that cannot be written is an output
    // error. A link to a file that is not the run's is no obstacle.
    const Case cases[] = {
        {d + "/particle_2.txt", kUsageError},
        {d + "/sub/../particle_2.txt", kUsageError},
        {d + "/Bathymetry.dat", kUsageError},
        {d + "/depths-link", kUsageError},       // a link to an input is the input
        {d + "/Horizontal_fields_25.dat", kUsageError},
        {d + "/summary.json", kUsageError},      // the name of a run's file, there or not
        {d + "/sub", kOutputError},              // a directory holds the name
        {d + "/missing/report.html", kOutputError},
        {d + "/link.html", kWritten},            // the link is replaced, its target left alone
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(report_main({d, "-o", c.output}, out, err), c.status) << c.output << ": " << err.str();
        if (c.status == kUsageError) {
            EXPECT_NE(err.str().find("is one of the run's files"), std::string::npos) << err.str();
        }
    }
    EXPECT_EQ(read_file(dir / "Bathymetry.dat"), bathymetry);
    EXPECT_EQ(read_file(dir / "particle_2.txt"), track);
    // Refused as an output by its name, and also not created on the way to the refusal.
    EXPECT_FALSE(std::filesystem::exists(dir / "Horizontal_fields_25.dat"));
    EXPECT_EQ(read_file(dir / "elsewhere.html"), "keep");
    // The link itself has become the report, an ordinary file, while the file it pointed to still
    // reads "keep".
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link.html"));
    EXPECT_EQ(read_file(dir / "link.html").rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "depths-link"));
    // No temporary is left behind by the outputs that failed.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

TEST(ReportProgram, ArgumentsAndExitStatuses)
{
    ScratchDir dir;
    make_dialogue_run(dir.path());
    // A mistake in the command line and a run that cannot be read have different statuses, so a
    // script that calls the program can tell them apart.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;  // on standard error, or standard output for --help
    };
    const std::string d = dir.path().string();
    const Case cases[] = {
        {{"--help"}, kWritten, "usage: coastdrift-report [RUN_DIR] [-o FILE]"},
        {{d, "--frames"}, kUsageError, "unknown option --frames"},
        {{d, "-o"}, kUsageError, "-o needs a value"},
        {{d, d}, kUsageError, "more than one run directory"},
        {{d + "/nowhere"}, kInputError, "does not exist"},
        {{d + "/particle_1.txt"}, kInputError, "is not a directory"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(report_main(c.arguments, out, err), c.status) << c.says;
        // Both streams are joined, since the help goes to one and the complaints to the other.
        EXPECT_NE((out.str() + err.str()).find(c.says), std::string::npos) << out.str() << err.str();
    }
    // A trajectory file that is no trajectory file: the input's status, nothing written.
    write_file(dir / "particle_3.txt", "not a trajectory\n");
    // The bad track is the third of five, so the program has already found readable ones when it
    // fails. It must name the file and leave no partial report.
    std::ostringstream out, err;
    EXPECT_EQ(report_main({d}, out, err), kInputError);
    EXPECT_NE(err.str().find("particle_3.txt"), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(dir / "report.html"));
}

// A run of the model with every output, through the program as a user runs it.
TEST(ReportProgram, ARunOfThreeReleasesShowsItsSummaryFramesAndFields)
{
    ScratchDir dir;
    for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
        std::filesystem::copy_file(testing::kSourceDir / "data" / name, dir / name);
    }
    // Runs the built model, so the test needs that program in the build directory as well as the
    // data files. The run has to finish with status 0 before there is anything to report on.
    const std::string command = (testing::kBinaryDir / "coastdrift").string() + " --config " +
                                (testing::kSourceDir / "data" / "releases.toml").string() + " --netcdf --fields --quiet --dir " +
                                dir.path().string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ostringstream out, err;
    ASSERT_EQ(report_main({dir.path().string()}, out, err), kWritten) << err.str();
    const std::string html = read_file(dir / "report.html");
    EXPECT_NE(html.find("<title>3 releases: 3000 particles, 1 day, sound scheme</title>"), std::string::npos);
    const json data = data_block(html);
    // 3000 particles is exactly the most that are shown by position.
    EXPECT_EQ(data["mode"], "positions");
    // One for each hour of the day and one for the start. Label 6 is therefore 06:00, and the
    // counts at index 24 are those at the end of the run.
    EXPECT_EQ(data["labels"].size(), 25u);
    EXPECT_EQ(data["labels"][6], "2000-01-01 06:00 UTC (nominal)");
    EXPECT_EQ(data["releases"], json({"axios", "outfall", "harbour"}));
    EXPECT_EQ(data["field"]["kind"], "deposition");
    EXPECT_EQ(data["counts"][24], json({2500, 500, 0, 0}));
    // Every number of summary.json in its cell, and no cell without one.
    const json summary = json::parse(read_file(dir / "summary.json"));
    const auto cells = summary_cells(html);
    // Counted because the loop would pass without a single comparison if the page had no cells.
    std::size_t checked = 0;
    for (const auto& [where, shown] : cells) {
        // Begins as the whole summary, which is right for the totals. For a release it is replaced
        // by the object of that name; if none matches, it is still the summary, which has no name,
        // and the assertion stops the test.
        json object = summary;
        if (where.first != "TOTAL") {
            for (const json& r : summary["releases"]) {
                if (r["name"] == where.first) object = r;
            }
            ASSERT_TRUE(object.contains("name")) << where.first;
        }
        const json value = object[pointer_of(where.second)];
        // The form follows the type in the JSON: a dash for null, plain digits for an integer and
        // the shortest form for the rest. Sending integers through number_text could give one an
        // exponent.
        const std::string text = value.is_null()              ? std::string("\u2014")
                                 : value.is_number_integer() ? std::to_string(value.get<std::int64_t>())
                                                             : number_text(value.get<double>());
        EXPECT_EQ(shown, text) << where.first << " " << where.second;
        ++checked;
    }
    EXPECT_GT(checked, 70u);
    for (const char* name : {"run.toml", "Bathymetry.dat", "particle_5.txt", "cloud.nc", "fields.nc", "summary.json"}) {
        EXPECT_NE(html.find("<tr data-file=\"" + std::string(name) + "\">"), std::string::npos) << name;
    }
}

// The report of a run whose cloud file is in single precision, against the
// report of the same run in double: the same frames, counts and fields; each
// position, in whole metres, the same or one metre off where the float moved
// it across a half metre (it moves it by at most 4 mm in the gulf).
TEST(ReportProgram, ACloudFileInSinglePrecisionGivesTheFramesOfTheDoubleOne)
{
    // Returns the page, so the checks are EXPECT, as an ASSERT needs a function without a result.
    // Everything but the precision is the same in both calls, including the default random
    // numbers.
    const auto report = [](const ScratchDir& dir, const std::string& precision) {
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(testing::kSourceDir / "data" / name, dir / name);
        }
        const std::string command = (testing::kBinaryDir / "coastdrift").string() +
                                    " --scheme classic --site 1 --particles 300 --diameter 0.001 --half-life 1 --mass 2 --days 1"
                                    " --netcdf --netcdf-precision " + precision + " --fields --quiet --dir " + dir.path().string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ostringstream out, err;
        EXPECT_EQ(report_main({dir.path().string()}, out, err), kWritten) << err.str();
        return read_file(dir / "report.html");
    };
    ScratchDir single_dir, double_dir;
    const std::string single = report(single_dir, "single"), twin = report(double_dir, "double");
    EXPECT_NE(single.find("<tr><th scope=\"row\" data-setting=\"netcdf-precision\">netcdf-precision</th><td>single</td></tr>"),
              std::string::npos);
    const json a = data_block(single), b = data_block(twin);
    ASSERT_EQ(a["mode"], "positions");
    for (const char* key : {"mode", "labels", "counts", "field", "geometry"}) EXPECT_EQ(a[key], b[key]) << key;
    EXPECT_EQ(a["positions"]["offsets"], b["positions"]["offsets"]);
    for (const char* axis : {"x", "y"}) {
        const std::vector<std::int32_t> from_single = decoded<std::int32_t>(a["positions"][axis]);
        const std::vector<std::int32_t> from_double = decoded<std::int32_t>(b["positions"][axis]);
        ASSERT_EQ(from_single.size(), from_double.size()) << axis;
        // Makes sure that there is something to compare. 300 particles over a day's frames give
        // several thousand positions as long as they drift.
        EXPECT_GT(from_single.size(), 1000u) << axis;
        for (std::size_t k = 0; k < from_single.size(); ++k) {
            // Beyond 65,536 m a float has steps of 1/128 m, so rounding can move a place by 3.9
            // mm. A particle at 70000.4999 m becomes 70000.5 and is shown at 70001 m instead of
            // 70000. More than one metre cannot come from the precision.
            EXPECT_LE(std::abs(from_single[k] - from_double[k]), 1) << axis << " " << k;
        }
    }
    // The stops are doubles in either file.
    EXPECT_GT(a["stops"]["count"].get<int>(), 0);
    EXPECT_EQ(a["stops"], b["stops"]);
}

// A variable of a netCDF file, whole, as doubles.
std::vector<double> netcdf_values(const std::filesystem::path& path, const char* name)
{
    int id = -1, var = -1, dims = 0;
    std::vector<double> values;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR) << path;
    EXPECT_EQ(nc_inq_varid(id, name, &var), NC_NOERR) << name;
    EXPECT_EQ(nc_inq_varndims(id, var, &dims), NC_NOERR);
    // The number of dimensions has to be known before their ids are fetched, since the library
    // fills an array that the caller provides.
    std::vector<int> ids(static_cast<std::size_t>(dims));
    nc_inq_vardimid(id, var, ids.data());
    // The product of all the dimension lengths; it stays 1 for a variable without dimensions. The
    // values come back with the last dimension varying fastest.
    std::size_t n = 1;
    for (const int d : ids) {
        std::size_t length = 0;
        nc_inq_dimlen(id, d, &length);
        n *= length;
    }
    values.resize(n);
    EXPECT_EQ(nc_get_var_double(id, var, values.data()), NC_NOERR) << name;
    nc_close(id);
    return values;
}

// The values a timeline series of that name carries (data-values), as text.
std::vector<std::string> series_values(const std::string& html, const std::string& name)
{
    // The closing quote belongs to the search, so "stranded" does not also find "stranded on the
    // coast". If several series have the same name, the first in the page is taken, and a series
    // that is missing gives an empty list.
    const std::string open = "<polyline class=\"series\" data-name=\"" + name + "\" data-values=\"";
    const std::size_t at = html.find(open);
    if (at == std::string::npos) return {};
    std::vector<std::string> values;
    std::istringstream words(html.substr(at + open.size(), html.find('"', at + open.size()) - at - open.size()));
    for (std::string word; words >> word;) values.push_back(word);
    return values;
}

// A run of the model with --coast strand (and its model options named, the
// defaults being no part of this), the report of it, and of the same run
// holding at the coast instead: the stranded count and mass the report shows
// are those of summary.json, cloud.nc and fields.nc, to the last digit.
TEST(ReportProgram, ARunThatStrandsShowsTheStrandedCountAndMassOfItsFiles)
{
    // An ASSERT in here leaves just this function, so after a failed run the test goes on and
    // fails at the missing report.
    const auto run = [](const ScratchDir& dir, const char* coast) {
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(testing::kSourceDir / "data" / name, dir / name);
        }
        const std::string command = (testing::kBinaryDir / "coastdrift").string() +
                                    " --site 1 --particles 400 --diameter 0 --half-life 2 --mass 1 --days 1 --walk classic"
                                    " --random classic --advection euler --interpolation neighbourhood --coast " +
                                    coast + " --netcdf --fields --summary --quiet --dir " + dir.path().string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ostringstream out, err;
        ASSERT_EQ(report_main({dir.path().string()}, out, err), kWritten) << err.str();
    };
    ScratchDir dir;
    run(dir, "strand");
    std::string html = read_file(dir / "report.html");
    const json summary = json::parse(read_file(dir / "summary.json"));
    const std::int64_t stranded = summary["stranded"]["particles"].get<std::int64_t>();
    // A run in which nothing strands would make the rest of the test empty, so it stops here.
    ASSERT_GT(stranded, 0);
    // The summary's row of the stranded, every number as summary.json has it.
    auto cells = summary_cells(html);
    for (const char* key : {"particles", "share", "mass", "first_days", "median_days"}) {
        const json& value = summary["stranded"][key];
        EXPECT_EQ(cells.at({"TOTAL", std::string("stranded.") + key}),
                  value.is_number_integer() ? std::to_string(value.get<std::int64_t>()) : number_text(value.get<double>()))
            << key;
        // The run has a single release, so its row must agree with the totals.
        EXPECT_EQ(cells.at({"release-1", std::string("stranded.") + key}), cells.at({"TOTAL", std::string("stranded.") + key}));
    }
    EXPECT_NE(html.find("<tr class=\"fate\"><th scope=\"row\">stranded on the coast</th>"), std::string::npos);
    // The last frame counts them; the legend names them.
    const json data = data_block(html);
    // The fifth number of the last frame is the stranded and the first the drifting; both must
    // agree with summary.json, which the model wrote separately from cloud.nc.
    EXPECT_EQ(data["counts"].back()[4], stranded);
    EXPECT_EQ(data["counts"].back()[0], summary["drifting"]["particles"]);
    EXPECT_NE(html.find("stranded on the coast (where it stranded)</li>"), std::string::npos);
    // The timeline: the stranded at each output time as status has them, the
    // drifting without them; the mass balance's stranded term mass_stranded's.
    const std::vector<double> status = netcdf_values(dir / "cloud.nc", "status");
    const std::vector<double> mass = netcdf_values(dir / "fields.nc", "mass_stranded");
    const std::size_t times = mass.size();
    // The status has one row for each particle, so the value of particle p at time t is at p *
    // times + t. The check has to come before the loops below index it that way.
    ASSERT_EQ(status.size(), 400 * times);
    std::vector<std::string> by_status(times), drifting(times);
    for (std::size_t t = 0; t < times; ++t) {
        std::int64_t on_land = 0, adrift = 0;
        for (std::size_t p = 0; p < 400; ++p) {
            // A comparison counts as 1 or 0, so the sums are the numbers of particles with that
            // status.
            on_land += status[p * times + t] == 4;
            adrift += status[p * times + t] == 0;
        }
        by_status[t] = std::to_string(on_land);
        drifting[t] = std::to_string(adrift);
    }
    EXPECT_EQ(series_values(html, "stranded on the coast"), by_status);
    EXPECT_EQ(series_values(html, "drifting"), drifting);  // the first panel's: the particles
    EXPECT_EQ(by_status.back(), std::to_string(stranded));
    std::vector<std::string> mass_text;
    for (const double m : mass) mass_text.push_back(number_text(m));
    // The series called just "stranded" is the mass, and the one with the longer name is the
    // number of particles. Both are compared as text, so the report must print the very doubles of
    // the file.
    EXPECT_EQ(series_values(html, "stranded"), mass_text);

    // Without summary.json, counted from cloud.nc: the mass is fields.nc's last mass_stranded.
    std::filesystem::remove(dir / "summary.json");
    // The old report is removed too, so the page read below can only come from the second call.
    std::filesystem::remove(dir / "report.html");
    std::ostringstream out, err;
    ASSERT_EQ(report_main({dir.path().string()}, out, err), kWritten) << err.str();
    html = read_file(dir / "report.html");
    cells = summary_cells(html);
    EXPECT_EQ(cells.at({"TOTAL", "stranded.particles"}), std::to_string(stranded));
    EXPECT_EQ(cells.at({"TOTAL", "stranded.mass"}), number_text(mass.back()));
    // The summary was read before its file was deleted, so what the report works out from cloud.nc
    // can still be compared with the model's own figure.
    EXPECT_EQ(cells.at({"TOTAL", "stranded.first_days"}), number_text(summary["stranded"]["first_days"].get<double>()));
    EXPECT_EQ(cells.at({"release-1", "stranded.particles"}), std::to_string(stranded));

    // Holding at the coast: no stranded anywhere in the report.
    ScratchDir hold;
    run(hold, "hold");
    // The whole page is searched. The run's settings are shown in it too, so a setting with that
    // word in its name or value would also fail.
    EXPECT_EQ(read_file(hold / "report.html").find("strand"), std::string::npos);
}

}  // namespace
}  // namespace coastdrift::report
