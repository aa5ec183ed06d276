#include "run/driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "run/exit_status.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::read_file;
using testing::ScratchDir;

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct RunResult {
    int status = -1;
    std::string console;
    std::string errors;
};

// A run in a fresh directory holding the sample gulf.
struct DriverTest : ::testing::Test {
    ScratchDir dir;

    DriverTest()
    {
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(testing::kSourceDir / "data" / name, dir / name);
        }
    }

    RunResult run(const std::string& answers)
    {
        std::istringstream in(answers);
        std::ostringstream out;
        std::ostringstream err;
        RunResult result;
        result.status = run_model(in, out, err, dir.path());
        result.console = out.str();
        result.errors = err.str();
        return result;
    }
};

TEST_F(DriverTest, CompleteRunWritesPhaseLinesAndEveryProgressLine)
{
    const RunResult r = run("1\n5\n0\ny\n\n");
    ASSERT_EQ(r.status, kExitComplete) << r.errors;
    EXPECT_EQ(r.errors, "");
    const std::vector<std::string> lines = lines_of(r.console);
    std::size_t begun = 0;
    while (begun < lines.size() && lines[begun] != " ******************* Simulation begun *********************") ++begun;
    ASSERT_LT(begun + 1, lines.size());
    EXPECT_EQ(lines[begun + 1], " done array initialisation");
    ASSERT_EQ(lines.size() - begun - 2, 4320u);
    EXPECT_EQ(lines[begun + 2], " time=  1.157407407407407E-003 days");
    EXPECT_EQ(lines[begun + 2 + 85], " time=  9.953703703703703E-002 days");
    EXPECT_EQ(lines[begun + 2 + 86], " time=  0.100694444444444      days");
    EXPECT_EQ(lines.back(), " time=   5.00000000000000      days");

    for (int k = 1; k <= 5; ++k) {
        const std::vector<std::string> file = lines_of(read_file(dir / ("particle_" + std::to_string(k) + ".txt")));
        ASSERT_EQ(file.size(), 21602u) << k;  // the particles stay adrift
        EXPECT_EQ(file[0], "  Particle No:          " + std::to_string(k) + "\r");
        EXPECT_EQ(file[2].substr(0, 8), "0.000231");
        EXPECT_EQ(file.back().substr(0, 8), "5.000000");
        EXPECT_EQ(file.back().size(), 67u);  // 66 characters and the carriage return
    }
}

TEST_F(DriverTest, RunWhoseParticlesAllStopEarlyStillRunsToTheEnd)
{
    // Heavy particles in the shallow bay: all reach the sea bed within a day.
    const RunResult r = run("1\n10\n0.001\nn\n0.5\n3\n");
    ASSERT_EQ(r.status, kExitComplete) << r.errors;
    const std::vector<std::string> lines = lines_of(r.console);
    EXPECT_EQ(lines.back(), " time=   5.00000000000000      days");
    for (int k = 1; k <= 5; ++k) {
        const std::vector<std::string> file = lines_of(read_file(dir / ("particle_" + std::to_string(k) + ".txt")));
        ASSERT_GT(file.size(), 3u);
        ASSERT_LT(file.size(), 21602u);
        const std::string& last = file.back();
        EXPECT_EQ(last.substr(61, 5), "    1") << k;
        EXPECT_EQ(file[file.size() - 2].substr(61, 5), "    0") << k;
        EXPECT_LT(std::stod(last.substr(0, 8)), 1.0) << k;
        // Mass 3 with a half-life of half a day.
        const double t_d = std::stod(file[2].substr(0, 8));
        EXPECT_NEAR(std::stod(file[2].substr(48, 12)), 3.0 * std::exp2(-t_d / 0.5), 1e-5);
    }
}

TEST_F(DriverTest, MissingInputFileEndsTheRunBeforeTheDialogue)
{
    std::filesystem::remove(dir / "Horizontal_fields_25.dat");
    const RunResult r = run("1\n5\n0\ny\n\n");
    EXPECT_EQ(r.status, kExitInput);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.errors,
              "coastdrift: error: end-of-file during read, unit 2, file Horizontal_fields_25.dat\n"
              "coastdrift: 0 of the 2852 records of Horizontal_fields_25.dat were read completely\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "Horizontal_fields_25.dat"));
}

TEST_F(DriverTest, UnreadableAnswerEndsTheRunBeforeAnyTrajectoryFile)
{
    const RunResult syntax = run("1\nmany\n");
    EXPECT_EQ(syntax.status, kExitUsage);
    EXPECT_EQ(syntax.errors,
              "coastdrift: error: syntax error in the console input: \"many\" is not a number (the particle count)\n");
    const RunResult ended = run("1\n5\n");
    EXPECT_EQ(ended.status, kExitUsage);
    EXPECT_FALSE(std::filesystem::exists(dir / "particle_1.txt"));
}

TEST_F(DriverTest, ConsoleThatCannotBeWrittenIsAnOutputFailure)
{
    std::istringstream in("1\n5\n0\ny\n\n");
    std::ostream out(nullptr);  // every write fails
    std::ostringstream err;
    EXPECT_EQ(run_model(in, out, err, dir.path()), kExitOutput);
    EXPECT_EQ(err.str(), "coastdrift: error: cannot write to the console output\n");
}

TEST_F(DriverTest, TrajectoryWriteFailureIsNotSuccess)
{
    std::filesystem::create_symlink("/dev/full", dir / "particle_3.txt");
    const RunResult full = run("1\n5\n0\ny\n\n");
    EXPECT_EQ(full.status, kExitOutput);
    EXPECT_EQ(full.errors, "coastdrift: error: cannot write trajectory file particle_3.txt: No space left on device\n");

    std::filesystem::remove(dir / "particle_3.txt");
    std::filesystem::remove(dir / "particle_2.txt");
    std::filesystem::create_directory(dir / "particle_2.txt");
    const RunResult blocked = run("1\n5\n0\ny\n\n");
    EXPECT_EQ(blocked.status, kExitOutput);
    EXPECT_EQ(blocked.errors, "coastdrift: error: cannot create trajectory file particle_2.txt: Is a directory\n");
}

}  // namespace
}  // namespace coastdrift
