// Releases as a run takes them: placed on the grid, checked against it, and
// counted by source in what the run writes. The program runs in-process on
// the sample gulf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "environment/grid_input.hpp"
#include "particles/population.hpp"
#include "run/exit_status.hpp"
#include "run/parameters.hpp"
#include "run/program.hpp"
#include "support/program_run.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;
using testing::files_in;
using testing::GulfDir;
using testing::run_with;
using Result = testing::ProgramResult;

// The netCDF file as ncdump prints it, without the history attribute (the
// command line differs between two runs of the same scenario).
std::string dumped(const std::filesystem::path& file)
{
    // The single quotes keep a path with spaces as one word for the shell.
    const std::string command = "ncdump '" + file.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // A failure to open the pipe comes back as ordinary text, so two failed dumps would compare
    // equal; a caller needs a separate check that the dump has real content.
    if (pipe == nullptr) return "cannot run ncdump";
    std::string text;
    char buffer[65536];
    // fread may fill only part of the buffer, so exactly n bytes are appended; a count of 0, at
    // the end of the output or on an error, ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        // The line starting with "netcdf " carries the dataset's name rather than its contents.
        // rfind with position 0 matches only at the start of a line, so the word elsewhere in a
        // line does not drop it.
        if (line.find(":history = ") == std::string::npos && line.rfind("netcdf ", 0) != 0) kept += line + "\n";
    }
    return kept;
}

// Runs one scenario twice, with the release given once by options and once by a [[release]] table,
// and compares the files written. The first run must complete before the second is tried.
TEST(Releases, OneReleaseTableAtASiteGivesTheSiteRunsFilesByteForByte)
{
    GulfDir by_option;
    GulfDir by_table;
    // Both runs share these words, so a difference in the files can come only from how the release
    // was given.
    const std::vector<std::string> common = {"--diameter", "0.0001", "--conservative", "--days", "0.5",
                                             "--output-every", "1800", "--netcdf", "--fields", "--summary", "--quiet"};
    std::vector<std::string> words = {"--site", "2", "--particles", "200", "--dir", by_option.str()};
    words.insert(words.end(), common.begin(), common.end());
    const Result a = run_with(words);
    ASSERT_EQ(a.status, kExitComplete) << a.err;

    // The table names the site while the option gives number 2, so the comparison also needs both
    // to resolve to the same place.
    write_file(by_table / "scenario.toml", "[[release]]\nsite = \"Axios Delta\"\nparticles = 200\n");
    words = {"--config", (by_table / "scenario.toml").string(), "--dir", by_table.str()};
    words.insert(words.end(), common.begin(), common.end());
    const Result b = run_with(words);
    ASSERT_EQ(b.status, kExitComplete) << b.err;

    for (int k = 1; k <= 5; ++k) {
        const std::string name = "particle_" + std::to_string(k) + ".txt";
        EXPECT_EQ(read_file(by_option / name), read_file(by_table / name)) << name;
    }
    EXPECT_EQ(read_file(by_option / "summary.json"), read_file(by_table / "summary.json"));
    EXPECT_EQ(dumped(by_option / "cloud.nc"), dumped(by_table / "cloud.nc"));
    EXPECT_EQ(dumped(by_option / "fields.nc"), dumped(by_table / "fields.nc"));
    // Two empty or failed dumps would be equal too; finding "origin" shows that the cloud dump
    // holds real output.
    EXPECT_NE(dumped(by_option / "cloud.nc").find("origin"), std::string::npos);
}

// A release the grid cannot take is refused before any output is written,
// naming the release and the key.
TEST(Releases, APositionOffTheGridOrOnLandADepthBelowTheBedAndADryDiscAreRefused)
{
    Grid grid;
    read_grid_files(grid, testing::kSourceDir / "data", MissingInput::refuse);
    // A land cell of the sample gulf, and a sea cell with its depth.
    int land_i = 0, land_j = 0;
    // Cells count from 1, and starting at 2 keeps i - 1 and j - 1 on the grid. It also leaves 0
    // free to mean "not found": the break leaves only the inner loop, and the land_i == 0
    // condition then stops the outer one.
    for (int j = 2; j < kNy && land_i == 0; ++j) {
        for (int i = 2; i < kNx; ++i) {
            // The four neighbours must be land as well, so that the case with a 100 m radius has
            // land around its centre and not a nearby shore.
            if (grid.H(i, j) <= 0.0 && grid.H(i - 1, j) <= 0.0 && grid.H(i + 1, j) <= 0.0 && grid.H(i, j - 1) <= 0.0 &&
                grid.H(i, j + 1) <= 0.0) {
                land_i = i;
                land_j = j;
                break;
            }
        }
    }
    // Without a land cell the cases below would be built from cell 0,0 and be refused for another
    // reason.
    ASSERT_GT(land_i, 0);
    // Cell i spans (i - 1) to i cell sizes, so its centre is at i - 0.5: cell 20 is centred at
    // 19.5 cell sizes.
    const double land_x = kCellSizeX_m * (land_i - 0.5);
    const double land_y = kCellSizeY_m * (land_j - 0.5);
    char position[64];
    // Seventeen significant digits let the program read back exactly the same double.
    std::snprintf(position, sizeof position, "%.17g,%.17g", land_x, land_y);
    // The words are added to a common command line, and the message is a part of the error text to
    // look for. Failures are labelled with words[1], so each case needs at least two words.
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // The land cases look for only a part of the message, since the cell found depends on the
    // sample data. The others can spell out the release and the refused value.
    const std::vector<Case> cases = {
        {{"--cell", "63,10"}, "release \"release-1\": cell [63, 10] lies outside the grid"},
        {{"--cell", "62,47"}, "release \"release-1\": cell [62, 47] lies outside the grid"},
        {{"--cell", "0,1"}, "release \"release-1\": cell [0, 1] lies outside the grid"},
        {{"--position", "-1,5000"}, "release \"release-1\": position [-1, 5000] lies outside the grid"},
        {{"--position", "84196,5000"}, "release \"release-1\": position [84196, 5000] lies outside the grid"},
        {{"--cell", std::to_string(land_i) + "," + std::to_string(land_j)}, "lies on land"},
        {{"--position", position}, "lies on land"},
        {{"--position", position, "--radius", "100"}, "radius 100 m around position"},
        {{"--site", "2", "--release-depth", "500"}, "release \"release-1\": release-depth 500 m lies below the sea bed there"},
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps one run's files out of the next one's listing.
        GulfDir dir;
        std::vector<std::string> words = {"--particles", "20", "--diameter", "0", "--conservative", "--netcdf", "--summary",
                                          "--dir", dir.str()};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Result r = run_with(words);
        EXPECT_EQ(r.status, kExitUsage) << c.words[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Only the two input files may remain, although the command asks for netCDF and summary
        // output.
        EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"Bathymetry.dat", "Horizontal_fields_25.dat"})) << c.words[1];
    }
    // At the grid's far corner, the last cell is inside.
    GulfDir dir;
    // nextafter gives the largest double below the grid's east edge; printing fewer digits could
    // round it up onto the edge itself.
    std::snprintf(position, sizeof position, "%.17g,%.17g", std::nextafter(kNx * kCellSizeX_m, 0.0), 5000.0);
    const Result inside = run_with({"--particles", "20", "--diameter", "0", "--conservative", "--days", "0.0125",
                                    "--position", position, "--dir", dir.str()});
    // This run is expected to be refused too, but for land: that message without "outside" shows
    // that the position passed the grid check.
    EXPECT_EQ(inside.err.find("outside"), std::string::npos) << inside.err;
    EXPECT_NE(inside.err.find("lies on land"), std::string::npos) << inside.err;  // the gulf's east edge there is land
}

// Checks that the warning before the run and the summary after it give the same number of
// unreleased particles.
TEST(Releases, ADurationPastTheRunsEndWarnsHowManyParticlesStayUnreleased)
{
    GulfDir dir;
    // 100 particles over 2 h from 23 h in a one-day run: due every 72 s, so
    // those due by 86400 s, k * 72 <= 3600 for k = 0..50, are released.
    const Result r = run_with({"--site", "3", "--particles", "100", "--diameter", "0", "--conservative", "--days", "1",
                               "--release-start", "23h", "--release-duration", "2h", "--summary", "--dir", dir.str()});
    ASSERT_EQ(r.status, kExitComplete) << r.err;
    // The particle k = 50 is due exactly at 86400 s and counts as released. That makes 51 released
    // and 100 - 51 = 49 left.
    EXPECT_NE(r.err.find("coastdrift: warning: release \"release-1\": its release-duration reaches past the run's end: 49 "
                         "of its 100 particles will not be released"),
              std::string::npos)
        << r.err;
    const nlohmann::json summary = nlohmann::json::parse(read_file(dir / "summary.json"));
    EXPECT_EQ(summary["not_released"]["particles"], 49);
    // The total still includes the particles that were not released.
    EXPECT_EQ(summary["particles"], 100);
}

// Two sources of different substances: each one's counts and masses, and
// decay from each particle's own release.
TEST(Releases, TwoSourcesAreCountedEachOnItsOwnAndSumToTheTotals)
{
    GulfDir dir;
    // In TOML, keys after a [[release]] header belong to that table, so the run-wide keys must
    // come first. The river relies on them, while the outfall sets its own conservative value.
    write_file(dir / "two.toml",
               "days = 2\n"
               "diameter = 0\n"
               "conservative = true\n"
               "[[release]]\n"
               "name = \"river\"\n"
               "site = 2\n"
               "particles = 300\n"
               "[[release]]\n"
               "name = \"outfall\"\n"
               "cell = [20, 31]\n"
               "particles = 200\n"
               "release-start = \"1d\"\n"
               "conservative = false\n"
               "half-life = 0.5\n"
               "mass = 8\n"
               "settling-velocity = 0.0005\n");
    const Result r = run_with({"--config", (dir / "two.toml").string(), "--summary", "--dir", dir.str()});
    ASSERT_EQ(r.status, kExitComplete) << r.err;
    const nlohmann::json s = nlohmann::json::parse(read_file(dir / "summary.json"));
    ASSERT_EQ(s["releases"].size(), 2u);
    const nlohmann::json& river = s["releases"][0];
    const nlohmann::json& outfall = s["releases"][1];
    EXPECT_EQ(river["name"], "river");
    EXPECT_EQ(outfall["name"], "outfall");
    EXPECT_EQ(river["particles"], 300);
    EXPECT_EQ(outfall["particles"], 200);
    EXPECT_EQ(river["initial_mass"].get<double>(), 300.0);
    // 200 particles of mass 8 make 1600; the river sets no mass and counts 1 for each particle, so
    // the total is 300 + 1600 = 1900. These whole numbers are exact in a double, so equality is
    // fit here.
    EXPECT_EQ(outfall["initial_mass"].get<double>(), 1600.0);
    EXPECT_EQ(s["initial_mass"].get<double>(), 1900.0);
    for (const char* fate : {"drifting", "sea_bed", "open_boundary", "not_released"}) {
        EXPECT_EQ(river[fate]["particles"].get<int>() + outfall[fate]["particles"].get<int>(), s[fate]["particles"].get<int>())
            << fate;
    }
    EXPECT_EQ(river["sea_bed"]["particles"], 0);  // it does not settle
    // The outfall decays from its release at 1 day: a drifting particle holds
    // 8 exp(-ln 2 / 0.5 d * 1 d) at the end, about 2.
    const double each = decayed_mass(8.0, decay_rate(0.5), 86400.0);
    // The sum is built by repeated addition because the check below asks for exact equality, and a
    // single product of count and mass could round differently.
    double drifting = 0.0;
    for (int p = 0; p < outfall["drifting"]["particles"].get<int>(); ++p) drifting += each;
    // With no drifting particles the mass comparison would only set 0 against 0.
    EXPECT_GT(outfall["drifting"]["particles"].get<int>(), 0);
    EXPECT_EQ(outfall["drifting"]["mass"].get<double>(), drifting);
    // Checks the helper's own value against hand arithmetic: one day is two half-lives, so 8 falls
    // to 4 and then to 2.
    EXPECT_NEAR(each, 2.0, 1e-6);
    EXPECT_NE(r.out.find("  river: 300 particles"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  outfall: 200 particles"), std::string::npos) << r.out;
}

// A release at the longitude and latitude of a cell's centre starts in that
// cell: the run's netCDF file holds the start at time 0.
TEST(Releases, ALonLatAtACellCentreStartsInThatCell)
{
    Grid grid;
    read_grid_files(grid, testing::kSourceDir / "data", MissingInput::refuse);
    GulfDir dir;
    char lonlat[80];
    std::snprintf(lonlat, sizeof lonlat, "%.17g,%.17g", grid.ALON(20, 31), grid.ALAT(20, 31));
    const Result r = run_with({"--lonlat", lonlat, "--particles", "10", "--diameter", "0", "--conservative", "--days",
                               "0.0125", "--netcdf", "--quiet", "--dir", dir.str()});
    ASSERT_EQ(r.status, kExitComplete) << r.err;
    const std::string dump = dumped(dir / "cloud.nc");
    // ncdump starts a variable's data with a newline, one space, the name and " =". stod stops at
    // the first comma, so only the first value is read. EXPECT is used because ASSERT cannot
    // return from a lambda that yields a value.
    const auto first_value = [&](const std::string& name) {
        const std::size_t at = dump.find("\n " + name + " =");
        EXPECT_NE(at, std::string::npos) << name;
        return std::stod(dump.substr(dump.find('=', at) + 1));
    };
    const double x = first_value("x");
    const double y = first_value("y");
    EXPECT_EQ(cell_index(x, kCellSizeX_m, kNx), 20) << x;
    EXPECT_EQ(cell_index(y, kCellSizeY_m, kNy), 31) << y;
    // The cell check alone would accept a start anywhere in the cell; this one holds it to within
    // 0.01 m of the centre, which leaves room for rounding in the conversion from longitude and
    // latitude.
    EXPECT_NEAR(x, kCellSizeX_m * 19.5, 0.01);
    EXPECT_NEAR(y, kCellSizeY_m * 30.5, 0.01);
}

}  // namespace
}  // namespace coastdrift
