/*
 * Runs the whole model through run_model in a scratch directory and checks its exit status,
 * console, error text and the trajectory files it leaves. The fixture supplies the two input
 * files; a test damages or replaces what it needs, calls run with a script of answers and then
 * looks at the directory. Many tests turn on order: the inputs are read before the dialogue, the
 * outputs are created after it and before the first step, and they take their final names only
 * when the run succeeds. The last test drives the progress bar directly, together with the
 * messages that share its stream.
 */
#include "run/driver.hpp"
#include "run/program.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "run/console.hpp"
#include "run/exit_status.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::read_file;
using testing::ScratchDir;

// Splits at the newline alone, so the carriage return of a trajectory line stays at its end and
// counts in its length. A final newline adds no empty line.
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
    // GoogleTest builds a new fixture for each test, so files left by one run are seen by a later
    // run of the same test but not by other tests.
    ScratchDir dir;

    DriverTest()
    {
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(testing::kSourceDir / "data" / name, dir / name);
        }
    }

    // Uses string streams in place of the terminal and may be called more than once in a test; the
    // directory is not reset in between.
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
    // Site 1, five particles, no settling and a conservative substance, with an empty line for the
    // pause.
    const RunResult r = run("1\n5\n0\ny\n\n");
    ASSERT_EQ(r.status, kExitComplete) << r.errors;
    EXPECT_EQ(r.errors, "");
    const std::vector<std::string> lines = lines_of(r.console);
    std::size_t begun = 0;
    while (begun < lines.size() && lines[begun] != " ******************* Simulation begun *********************") ++begun;
    // If the heading is missing, begun equals the number of lines and the test stops here, before
    // the lines after it are indexed.
    ASSERT_LT(begun + 1, lines.size());
    EXPECT_EQ(lines[begun + 1], " done array initialisation");
    // Five days are 432000 s, taken in 4320 steps of 100 s with one progress line each, after the
    // two lines of heading.
    ASSERT_EQ(lines.size() - begun - 2, 4320u);
    EXPECT_EQ(lines[begun + 2], " time=  1.157407407407407E-003 days");
    // The notation changes at a tenth of a day: step 86 is 8600 s or 0.0995 days and has an
    // exponent, step 87 is 8700 s or 0.1007 days and has none.
    EXPECT_EQ(lines[begun + 2 + 85], " time=  9.953703703703703E-002 days");
    EXPECT_EQ(lines[begun + 2 + 86], " time=  0.100694444444444      days");
    EXPECT_EQ(lines.back(), " time=   5.00000000000000      days");

    for (int k = 1; k <= 5; ++k) {
        const std::vector<std::string> file = lines_of(read_file(dir / ("particle_" + std::to_string(k) + ".txt")));
        // Two heading lines and 21600 rows, one for every 20 s of the five days; the first row's
        // time of 0.000231 days is those 20 s.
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
        // At least four lines are needed for the checks below: two of heading, a row still adrift
        // and the row that ends the file.
        ASSERT_GT(file.size(), 3u);
        ASSERT_LT(file.size(), 21602u);
        const std::string& last = file.back();
        // Columns 61 to 65 hold the particle's state: 0 while it is adrift and 1 once it has
        // stopped. The row with the 1 is the last, so the file is shorter than a full run's.
        EXPECT_EQ(last.substr(61, 5), "    1") << k;
        EXPECT_EQ(file[file.size() - 2].substr(61, 5), "    0") << k;
        EXPECT_LT(std::stod(last.substr(0, 8)), 1.0) << k;
        // Mass 3 with a half-life of half a day.
        const double t_d = std::stod(file[2].substr(0, 8));
        // After the first 20 s the mass is 3 * 2^(-0.000231 / 0.5), about 2.99904. The time is
        // read back with six decimals, which shifts the expected mass by about 2e-6, well within
        // the tolerance.
        EXPECT_NEAR(std::stod(file[2].substr(48, 12)), 3.0 * std::exp2(-t_d / 0.5), 1e-5);
    }
}

TEST_F(DriverTest, MissingInputFileEndsTheRunBeforeTheDialogue)
{
    std::filesystem::remove(dir / "Horizontal_fields_25.dat");
    // The script is complete, so the empty console shows that the inputs are read before the first
    // prompt.
    const RunResult r = run("1\n5\n0\ny\n\n");
    EXPECT_EQ(r.status, kExitInput);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.errors,
              "coastdrift: error: end-of-file during read, unit 2, file Horizontal_fields_25.dat\n"
              "coastdrift: 0 of the 2852 records of Horizontal_fields_25.dat were read completely\n");
    // The missing file now exists: opening it for reading created it empty, which is why the
    // message speaks of an end of file and not of a missing one.
    EXPECT_TRUE(std::filesystem::exists(dir / "Horizontal_fields_25.dat"));
}

TEST_F(DriverTest, UnreadableAnswerEndsTheRunBeforeAnyTrajectoryFile)
{
    const RunResult syntax = run("1\nmany\n");
    EXPECT_EQ(syntax.status, kExitUsage);
    EXPECT_EQ(syntax.errors,
              "coastdrift: error: syntax error in the console input: \"many\" is not a number (the particle count)\n");
    // The input ends while the diameter is awaited. Both failures come before the output files are
    // created, so the check below covers the two runs at once.
    const RunResult ended = run("1\n5\n");
    EXPECT_EQ(ended.status, kExitUsage);
    EXPECT_FALSE(std::filesystem::exists(dir / "particle_1.txt"));
}

TEST_F(DriverTest, ConsoleThatCannotBeWrittenIsAnOutputFailure)
{
    std::istringstream in("1\n5\n0\ny\n\n");
    // A stream without a buffer is in a failed state from the start. As no output file has been
    // begun, the error has no second line about the run's files, unlike a console failure later in
    // the run.
    std::ostream out(nullptr);  // every write fails
    std::ostringstream err;
    EXPECT_EQ(run_model(in, out, err, dir.path()), kExitOutput);
    EXPECT_EQ(err.str(), "coastdrift: error: cannot write to the console output\n");
}

// The files of this directory that are neither inputs nor a committed output.
std::vector<std::string> stray_files(const std::filesystem::path& dir)
{
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // A search backwards from position 0 can match at the start alone, so this picks the names
        // that begin with a dot, as the temporaries do. The iterator itself leaves out the entries
        // "." and "..".
        if (name.rfind(".", 0) == 0) stray.push_back(name);
    }
    return stray;
}

TEST_F(DriverTest, OutputThatCannotBeCreatedIsReportedBeforeTheTimeLoopAndKeepsTheEarlierFiles)
{
    // File 1 could be written and file 2 could not, because a directory has its name. File 1 must
    // still keep its old text: the outputs are replaced together or not at all.
    testing::write_file(dir / "particle_1.txt", "an earlier run's file 1");
    std::filesystem::create_directory(dir / "particle_2.txt");
    const RunResult r = run("1\n5\n0\ny\n\n");
    EXPECT_EQ(r.status, kExitOutput);
    EXPECT_EQ(r.errors,
              "coastdrift: error: cannot create trajectory file particle_2.txt: a directory is in the way\n"
              "coastdrift: the run's files were not written; those of an earlier run are untouched\n");
    EXPECT_EQ(r.console.find("time="), std::string::npos);  // no step was taken
    EXPECT_EQ(read_file(dir / "particle_1.txt"), "an earlier run's file 1");
    EXPECT_TRUE(stray_files(dir.path()).empty());
}

TEST_F(DriverTest, FailedRunLeavesNoTemporaryAndTheEarlierFiles)
{
    // The console fails after the dialogue: the trajectory files exist only
    // as temporaries by then, and go.
    for (int k = 1; k <= 5; ++k) testing::write_file(dir / ("particle_" + std::to_string(k) + ".txt"), "earlier");
    // A console that accepts a given number of lines and then fails. It sets up no buffer, so each
    // character arrives in overflow, where returning the character means success and end-of-file
    // means failure.
    struct FailingAfter : std::streambuf {
        int lines_left;
        explicit FailingAfter(int lines) : lines_left(lines) {}
        int_type overflow(int_type c) override
        {
            // The count drops at each newline: with 40, the first 40 newlines pass and the 41st
            // fails.
            if (c == '\n' && --lines_left < 0) return traits_type::eof();
            return c;
        }
    } console(40);
    // These answers give a dialogue of 23 lines, five separators and 18 lines of text, so the 40
    // lines run out after it and among the progress lines.
    std::istringstream in("1\n5\n0\ny\n\n");
    std::ostream out(&console);
    std::ostringstream err;
    EXPECT_EQ(run_model(in, out, err, dir.path()), kExitOutput);
    EXPECT_EQ(err.str(),
              "coastdrift: error: cannot write to the console output\n"
              "coastdrift: the run's files were not written; those of an earlier run are untouched\n");
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(read_file(dir / ("particle_" + std::to_string(k) + ".txt")), "earlier");
    EXPECT_TRUE(stray_files(dir.path()).empty());
}

TEST_F(DriverTest, LinkedOutputIsReplacedAndItsTargetKept)
{
    ScratchDir elsewhere;
    testing::write_file(elsewhere / "victim", "not trajectory data");
    // One link leads to an existing file and the other to nothing. Writing through them would
    // overwrite the first target and create the second; the run must put regular files in place of
    // the links instead.
    std::filesystem::create_symlink(elsewhere / "victim", dir / "particle_2.txt");
    std::filesystem::create_symlink(elsewhere / "nowhere", dir / "particle_3.txt");
    const RunResult r = run("1\n5\n0\ny\n\n");
    ASSERT_EQ(r.status, kExitComplete) << r.errors;
    EXPECT_EQ(read_file(elsewhere / "victim"), "not trajectory data");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "nowhere"));
    for (const char* name : {"particle_2.txt", "particle_3.txt"}) {
        EXPECT_FALSE(std::filesystem::is_symlink(dir / name)) << name;
        // The heading up to the number is 24 characters long, and name[9] is the digit in
        // "particle_2.txt".
        EXPECT_EQ(read_file(dir / name).substr(0, 25), std::string("  Particle No:          ") + name[9]) << name;
    }
}

TEST_F(DriverTest, InputLinksAndSpecialFiles)
{
    ScratchDir elsewhere;
    struct Case {
        const char* name;
        // Called after the old file is gone. The lambdas hold references to elsewhere and depth,
        // which outlive the loop that runs them.
        std::function<void()> prepare;  // replaces Bathymetry.dat
        std::string error;
    };
    const std::filesystem::path depth = dir / "Bathymetry.dat";
    const Case cases[] = {
        {"a dangling link is not followed to create its target",
         [&] { std::filesystem::create_symlink(elsewhere / "target.dat", depth); },
         "cannot open unit 1, file Bathymetry.dat: it is a link to a file that does not exist"},
        {"a link to an endless device is refused, not read",
         [&] { std::filesystem::create_symlink("/dev/zero", depth); },
         "cannot open unit 1, file Bathymetry.dat: it is not a regular file"},
        {"a file larger than any grid file is read in bounded memory",
         [&] {
             testing::write_file(depth, "");
             // One byte more than 64 MiB, the smallest size that is refused.
             std::filesystem::resize_file(depth, (64u << 20) + 1);  // sparse: zeros, no disk
         },
         "cannot read unit 1, file Bathymetry.dat: it is larger than 64 MiB, far beyond the 2852 records of a grid file"},
        {"a directory", [&] { std::filesystem::create_directory(depth); },
         "cannot open unit 1, file Bathymetry.dat: it is a directory"},
    };
    for (const Case& c : cases) {
        // Removes a link itself and not what it points to, so neither /dev/zero nor the files in
        // elsewhere are touched; it also clears the directory that the last row makes.
        std::filesystem::remove_all(depth);
        c.prepare();
        const RunResult r = run("1\n5\n0\ny\n\n");
        EXPECT_EQ(r.status, kExitInput) << c.name;
        EXPECT_EQ(r.errors, "coastdrift: error: " + c.error + "\n") << c.name;
    }
    // A missing input is created empty by the attempt to open it, but not through a link.
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "target.dat"));

    // A link to a regular file is read as the file itself.
    std::filesystem::remove_all(depth);
    std::filesystem::copy_file(testing::kSourceDir / "data" / "Bathymetry.dat", elsewhere / "shared.dat");
    std::filesystem::create_symlink(elsewhere / "shared.dat", depth);
    EXPECT_EQ(run("1\n5\n0\ny\n\n").status, kExitComplete);
}

TEST_F(DriverTest, HugeAndBinaryTokensAreShownShortAndEscaped)
{
    const std::string depths = read_file(dir / "Bathymetry.dat");
    // All records but the first, which each row writes anew with its own first value.
    const std::string rest = depths.substr(depths.find('\n') + 1);
    struct Case {
        std::string first_value;
        std::string shown;
    };
    // 10 << 20 is 10485760 sevens, and the x makes 10485761 characters, of which 40 are shown. In
    // the second row the tab ends the value, so it is not part of the text shown; the length of 4
    // keeps the zero byte in the string.
    const Case cases[] = {
        {std::string(10 << 20, '7') + "x",
         "\"" + std::string(40, '7') + "\"... (10485761 characters), expected a whole-number cell index"},
        {std::string("4\0\x01\t", 4), "\"4\\0\\x01\", expected a whole-number cell index"},
    };
    for (const Case& c : cases) {
        testing::write_file(dir / "Bathymetry.dat", c.first_value + " 1 22.5 39.9 1358 1779 40\n" + rest);
        const RunResult r = run("1\n5\n0\ny\n\n");
        EXPECT_EQ(r.status, kExitInput);
        EXPECT_EQ(r.errors, "coastdrift: error: input error in record 1 of unit 1, file Bathymetry.dat, line 1: value 1 is " +
                                c.shown + "\n");
    }
}

TEST_F(DriverTest, AThreadCountThatIsNotAPositiveWholeNumberIsWarnedAboutAndTheDefaultUsed)
{
    // The variable belongs to the whole test process, so it is removed after the loop, or later
    // tests would see the warning too. The checks inside do not stop the test when they fail, so
    // the removal is still reached.
    for (const char* bad : {"0", "-2", "two", "1.5", ""}) {
        ::setenv("COASTDRIFT_THREADS", bad, 1);
        const RunResult r = run("1\n5\n0\ny\n\n");
        EXPECT_EQ(r.status, kExitComplete) << bad;
        EXPECT_EQ(r.errors, "coastdrift: warning: COASTDRIFT_THREADS is not a positive whole number; using 1 thread\n")
            << bad;
    }
    ::unsetenv("COASTDRIFT_THREADS");
}

TEST_F(DriverTest, UnnamedCellsAndALandReleaseSiteAreWarnedAboutAndTheRunGoesOn)
{
    // The depth file's record for the bay's release cell (24, 40) names
    // (24, 41) instead: (24, 40) is named by no record and is land.
    std::string depths = read_file(dir / "Bathymetry.dat");
    // The newline in front ties the match to the start of a record, so the same digits elsewhere
    // in a line cannot match.
    const std::size_t at = depths.find("\n  24   40 ");
    ASSERT_NE(at, std::string::npos);
    depths.replace(at, 12, "\n  24   41 ");
    testing::write_file(dir / "Bathymetry.dat", depths);
    // One changed record gives three warnings: (24, 40) is left without a record, (24, 41) now has
    // two, and site 1 releases its particles in the cell that has become land.
    const RunResult r = run("1\n5\n0\ny\n\n");
    EXPECT_EQ(r.status, kExitComplete);
    EXPECT_EQ(r.errors,
              "coastdrift: warning: Bathymetry.dat: 1 cell named by no record, taken as land of depth 0 m: (24, 40)\n"
              "coastdrift: warning: Bathymetry.dat: 1 cell named by more than one record, the last of which holds: (24, 41)\n"
              "coastdrift: warning: the release site Thessaloniki Bay, cell (24, 40), is land (depth 0 m): its particles "
              "start on land\n");
}

TEST(ProgressBar, ShowsTheSimulatedTimeAndEndsItsLineBeforeAMessageAndAtTheEnd)
{
    std::ostringstream err;
    // 4320 steps of 20 s make 86400 s, one day, so step 2160 is half of it: 10 of the 20 marks,
    // 50% and day 0.50.
    ProgressBar bar(err, 4320, 20.0);
    bar.update(2160, 2160LL * 1000);
    const std::string half = err.str();
    EXPECT_EQ(half.rfind("\r[##########          ]  50%  day 0.50 of 1.00  ", 0), 0u) << half;
    // The speed and the time left depend on the machine, so their labels are looked for and not
    // their values.
    EXPECT_NE(half.find(" M particle steps/s  "), std::string::npos) << half;
    EXPECT_NE(half.find(" left   "), std::string::npos) << half;
    EXPECT_EQ(half.back(), ' ');  // the line stays open
    // The bar's line is still open, so the message has to begin with a newline; otherwise it would
    // run on behind the bar.
    warn(err, "a message");
    EXPECT_EQ(err.str(), half + "\ncoastdrift: warning: a message\n");
    // A run that fails mid-way: the failure starts a line of its own.
    bar.update(3000, 3000LL * 1000);
    const std::string later = err.str();
    // run_guarded turns the thrown failure into an error line. Cutting off the text that was there
    // before leaves just what this call has written.
    run_guarded(err, err, [](OutputSet&) { throw Failure(FailureKind::output, "disk full"); });
    EXPECT_EQ(err.str().substr(later.size()), "\ncoastdrift: error: disk full\n");
    // The last step closes the line itself, so the warning after it needs no newline in front.
    bar.update(4320, 4320LL * 1000);
    const std::string done = err.str();
    EXPECT_NE(done.find("\r[####################] 100%  day 1.00 of 1.00  "), std::string::npos) << done;
    EXPECT_NE(done.find(" took "), std::string::npos) << done;
    EXPECT_EQ(done.back(), '\n');
    warn(err, "after the run");
    EXPECT_EQ(err.str(), done + "coastdrift: warning: after the run\n");
}

}  // namespace
}  // namespace coastdrift
