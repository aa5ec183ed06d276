/*
 * Runs the whole coastdrift program on lists of words and checks the three things a user can
 * observe: the exit status, the text on the output and error streams, and the files left in the
 * run directory. Tests on the fixture start from a fresh directory holding just the two input
 * files, so a complete listing shows whether a refused run left something behind. Larger tests are
 * tables of cases whose loop adds the common options and --dir before the run. Successful runs are
 * also compared through run.toml and the trajectory files, byte for byte, which ties options,
 * scenario files and the dialogue to one result. The last test calls the parser alone, because its
 * limits would take far too long to simulate.
 */
#include "run/program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run/driver.hpp"
#include "run/scenario.hpp"
#include "run/exit_status.hpp"
#include "support/program_run.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::read_file;
using testing::ScratchDir;

using testing::files_in;
using testing::run_with;
using Result = testing::ProgramResult;

// GoogleTest builds a new fixture for each test, so files written by one test cannot reach the
// next. Cases within one test do share dir, unless the loop makes its own directory. Exact
// listings therefore count on these two input files and whatever the test itself has added.
struct CommandLineTest : ::testing::Test {
    ScratchDir dir;
    CommandLineTest()
    {
        // The inputs are copied rather than used in place because tests delete one of them or name
        // one as an output, and the source data must survive that. copy_file throws if a source is
        // missing, which fails the test before its body starts.
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(testing::kSourceDir / "data" / name, dir / name);
        }
    }
};

TEST_F(CommandLineTest, HelpAndVersionPrintAndTouchNoFile)
{
    // This directory lacks even the input files, so a pass also shows that these words are
    // answered without a sea to read: a run that tried to open the depth file would end with an
    // input error instead.
    ScratchDir empty;
    for (const char* word : {"--help", "-h", "--version"}) {
        const Result r = run_with({word, "--dir", empty.path().string()});
        EXPECT_EQ(r.status, kExitComplete) << word;
        // Wrapping "--version" in std::string makes the comparison one of text; two const char
        // pointers would be compared by address. Both help words expect the usage heading, and
        // --version expects the program's name followed by a blank.
        EXPECT_NE(r.out.find(word == std::string("--version") ? "coastdrift " : "Usage: coastdrift"), std::string::npos);
        EXPECT_TRUE(files_in(empty.path()).empty()) << word;
    }
}

// Each case goes through the same steps: complete the words, run, look for the message, then list
// the directory. The directory is shared by the cases, so a file wrongly written by one of them
// also fails the listings of those after it.
TEST_F(CommandLineTest, UnusableOptionsAndScenarioFilesAreUsageErrorsAndWriteNothing)
{
    // A complete, acceptable release. Put in front of a short case, it leaves the option under
    // test as the only thing that can be refused.
    const std::vector<std::string> good = {"--site", "2", "--particles", "50", "--diameter", "0.0001", "--conservative"};
    struct Case {
        // Fewer than five words are taken as an addition to the good options, five or more as a
        // command line that stands by itself. This list is ignored when a scenario is given.
        std::vector<std::string> words;
        std::string scenario;  // a --config file, when not empty
        // Part of the error text, matched anywhere in it, so it may hold only the stretch that
        // matters.
        std::string message;
    };
    // The suggested values follow from the arithmetic. For --days 1.00001 the run is 86400.864 s,
    // between 4320 steps (86400 s) and 4321 steps (86420 s, or 1.00023148 days). For --days 0.01
    // it is 864 s, between 43 steps (860 s) and 44 (880 s), while 18 s and 24 s divide it into 48
    // and 36. For --time-step 0.125 over 3650 days, 315360000 s make 2522880000 steps. A new
    // message with numbers should be worked out the same way, from the default 20 s step, 3600 s
    // output interval and 5 days.
    const std::vector<Case> cases = {
        {{"--particles", "50", "--diameter", "0", "--conservative"}, "",
         "release \"release-1\": the position is missing: give --site, --cell, --position or --lonlat as an option or in the --config file"},
        {{"--site", "4", "--particles", "50", "--diameter", "0", "--conservative"}, "", "--site \"4\": accepted are 1, 2, 3"},
        {{"--site", "Atlantis", "--particles", "50", "--diameter", "0", "--conservative"}, "", "--site \"Atlantis\""},
        {{"--site", "1", "--particles", "4", "--diameter", "0", "--conservative"}, "", "--particles \"4\": accepted are whole numbers from 5 to 10000000"},
        {{"--site", "1", "--particles", "10000001", "--diameter", "0", "--conservative"}, "", "--particles \"10000001\""},
        {{"--site", "1", "--particles", "many", "--diameter", "0", "--conservative"}, "", "--particles \"many\""},
        {{"--site", "1", "--particles", "50", "--diameter", "0.0011", "--conservative"}, "", "--diameter \"0.0011\""},
        {{"--site", "1", "--particles", "50", "--diameter", "0"}, "", "--conservative, or --half-life and --mass, is missing"},
        {{"--site", "1", "--particles", "50", "--diameter", "0", "--conservative", "--half-life", "2"}, "", "--conservative contradicts"},
        {{"--site", "1", "--particles", "50", "--diameter", "0", "--half-life", "2"}, "", "--mass (with --half-life) is missing"},
        {{"--site", "1", "--particles", "50", "--diameter", "0", "--half-life", "0", "--mass", "1"}, "", "--half-life \"0\""},
        {{"--site", "1", "--particles", "50", "--diameter", "-1", "--conservative"}, "",
         "--diameter \"-1\": a diameter cannot be negative: use 0 for no settling"},
        {{"--site", "1", "--particles", "50", "--diameter", "-0.000001", "--conservative"}, "", "--diameter \"-0.000001\": a diameter cannot"},
        {{"--site", "1", "--particles", "50", "--diameter", "0", "--half-life", "2", "--mass", "-1"}, "", "--mass \"-1\": a mass cannot be negative"},
        {{"--mass-units", ""}, "", "--mass-units was given an empty value"},
        {{"--mass-units", " kg"}, "", "--mass-units \" kg\": accepted is a unit"},
        {{"--mass-units", "k\"g"}, "", "--mass-units \"k\"g\": accepted is a unit"},
        {{"--days", "0"}, "", "--days \"0\""},
        {{"--days", "3650.0001"}, "", "--days \"3650.0001\": accepted is a positive number of days up to 3650"},
        {{"--days", "1.00001"}, "", "--days \"1.00001\": the run's length (86400.864 s) must be a whole number of 20 s time steps; "
                                   "the nearest that are: 1 days (86400 s) and 1.0002314814814814 days (86420 s)"},
        {{"--output-every", "30"}, "", "--output-every \"30\": the output interval must be a whole number of 20 s time steps; "
                                      "the nearest that are: 20 s and 40 s"},
        {{"--days", "1", "--output-every", "86420"}, "", "--output-every \"86420\": accepted is a positive number of seconds, at most the run's length (86400 s)"},
        {{"--time-step", "7"}, "", "--time-step \"7\": the time step must divide the output interval (3600 s) and the run's length "
                                  "(5 days, 432000 s) into whole numbers of steps; the nearest that do: 6 s and 8 s"},
        {{"--time-step", "7", "--days", "0.01"}, "", "--time-step \"7\": the time step must divide the output interval (864 s) and "
                                                   "the run's length (0.01 days, 864 s) into whole numbers of steps; the nearest that do: 6 s and 8 s"},
        {{"--days", "0.01"}, "", "--days \"0.01\": the run's length (864 s) must be a whole number of 20 s time steps; the nearest that are: "
                                "0.009953703703703704 days (860 s) and 0.010185185185185186 days (880 s); or give a --time-step that "
                                "divides it and the output interval (18 s and 24 s)"},
        {{"--time-step", "0"}, "", "--time-step \"0\": accepted is a positive number of seconds up to 86400"},
        // run.toml records the outputs' names, and TOML holds only UTF-8.
        {{"--summary", "s.js\xffn"}, "", "--summary \"s.js\xffn\": a file name must be UTF-8 text, which run.toml can record"},
        {{"--netcdf", "\xc1\xbf.nc"}, "", "a file name must be UTF-8 text, which run.toml can record"},
        {{"--time-step", "86400.001", "--days", "1"}, "", "--time-step \"86400.001\": accepted is a positive number of seconds up to 86400"},
        {{"--time-step", "0.125", "--days", "3650"}, "", "--time-step \"0.125\": the run would take 2522880000 steps, more than 2000000000"},
        {{"--time-step", "600", "--scheme", "classic"}, "", "--time-step \"600\": the random walk alone can move a particle 25720 m in a step (diffusivity "
                                    "up to 42.8661 m2/s), more than three cells (4074 m); a step of at most 31 s keeps the walk within a cell"},
        {{"--start", "2026-13-01"}, "", "--start \"2026-13-01\""},
        {{"--start", "2024-02-30"}, "", "--start \"2024-02-30\": there is no such day: 2024-02 has 29 days"},
        {{"--start", "2023-02-29"}, "", "--start \"2023-02-29\": there is no such day: 2023-02 has 28 days"},
        {{"--start", "1900-02-29T00:00:00Z"}, "", "--start \"1900-02-29T00:00:00Z\": there is no such day: 1900-02 has 28 days"},
        {{"--start", "2024-01-31T23:59:60"}, "", "--start \"2024-01-31T23:59:60\": accepted is a date and time in UTC"},
        {{"--start", "2024-01-01T00:00:00+01:00"}, "", "--start \"2024-01-01T00:00:00+01:00\": only times in UTC are accepted"},
        {{"--start", "2024-01-01T00:00:00-00:00"}, "", "only times in UTC are accepted"},
        {{"--start", "2024-01-01T00:00:00ZZ"}, "", "--start \"2024-01-01T00:00:00ZZ\": accepted is a date and time in UTC"},
        {{"--start", "2024-1-01"}, "", "--start \"2024-1-01\": accepted is a date and time in UTC"},
        {{"--threads", "0"}, "", "--threads \"0\""},
        {{"--threads", ""}, "", "--threads was given an empty value"},
        {{"--start", ""}, "", "--start was given an empty value"},
        {{"--site", "1", "--particles", "50", "--diameter", "0", "--half-life", "1e-320", "--mass", "1"}, "",
         "--half-life \"1e-320\": a half-life this short gives no finite decay rate"},
        {{"--config", "/dev/zero"}, "", "cannot read the scenario file /dev/zero: it is not a regular file"},
        {{"--config", "/nonexistent/s.toml"}, "", "cannot open the scenario file /nonexistent/s.toml: No such file or directory"},
        {{}, "site = 2\nparticles = 50\ndiameter = 0\nconservative = true\nthreads = \"\"\n", "scenario.toml:5: \"threads\" takes a value, not \"\""},
        {{"--bogus"}, "", "\"--bogus\" is not an option (coastdrift --help lists them)"},
        {{"--partciles", "50"}, "", "\"--partciles\" is not an option; did you mean --particles?"},
        {{"--half-lfe=2"}, "", "\"--half-lfe=2\" is not an option; did you mean --half-life?"},
        {{"--site", "1", "3", "--particles", "50", "--diameter", "0", "--conservative"}, "",
         "unexpected argument \"3\": every value follows its option"},
        {{}, "site = 2\nparticles = 50\ndiameter = 0\nconservative = true\ntide = 3\n",
         "scenario.toml:5: \"tide\" is not a scenario key (coastdrift --help lists the options"},
        // A netCDF sea's options, refused before anything is read or written.
        {{"--bathymetry", "b.nc"}, "", "coastdrift: error: --bathymetry needs --ocean: "},
        {{"--min-depth", "12"}, "", "coastdrift: error: --min-depth needs --ocean: the text files' sea always deepens to 15 m\n"},
        {{"--ocean", "gulf.nc"}, "",
         "coastdrift: error: release \"release-1\": --site names a cell of the text files' gulf; with --ocean place a release by "
         "--cell, --position or --lonlat\n"},
        {{}, "cell = [3, 4]\nparticles = 50\ndiameter = 0\nconservative = true\nocean = \"gulf.nc\"\nopen-sides = \"top\"\n",
         "scenario.toml:6: open-sides \"top\": \"top\" is not a side"},
        {{}, "cell = [3, 4]\nparticles = 50\ndiameter = 0\nconservative = true\nocean = \"gulf.nc\"\nwindage = 0.2\n",
         "scenario.toml:6: windage \"0.2\": accepted is a share of the wind from 0 to 0.1"},
        {{}, "site = 2\npartciles = 50\ndiameter = 0\nconservative = true\n",
         "scenario.toml:2: \"partciles\" is not a scenario key; did you mean \"particles\"?"},
        {{}, "site = 2\nparticles = 50\ndiameter = 0\nconservative = \"yes\"\n",
         "scenario.toml:4: \"conservative\" takes true or false, not \"yes\""},
        {{}, "site = 2\nparticles = 50\ndiameter = 0\nconservative = true\nnetcdf = 1\n",
         "scenario.toml:5: \"netcdf\" takes a file name, or true for the default name and false for none, not \"1\""},
        {{}, "site = 2\nparticles = 50\ndiameter = true\nconservative = true\n", "scenario.toml:3: \"diameter\" takes a number"},
        {{}, "site = 2\nparticles = [50]\ndiameter = 0\nconservative = true\n", "scenario.toml:2: \"particles\" takes one value, not an array"},
        {{}, "site = 2\nparticles = 50\n[release]\ndiameter = 0\n", "scenario.toml:3: \"release\" takes [[release]] tables (two brackets), one for each release"},
        // A release in a [[release]] table, refused before anything is written.
        {{}, "diameter = 0\nconservative = true\n[[release]]\nsite = 2\nparticles = 50\nradius = -1\n",
         "scenario.toml:6: release \"release-1\": radius \"-1\": a radius cannot be negative"},
        {{}, "diameter = 0\nconservative = true\n[[release]]\nname = \"a\"\nsite = 2\nparticles = 50\n[[release]]\nsite = 1\nparticels = 5\n",
         "scenario.toml:9: release \"release-2\": \"particels\" is not a [[release]] key; did you mean \"particles\"?"},
        {{}, "diameter = 0\nconservative = true\ndays = 1\n[[release]]\nsite = 2\nparticles = 50\nrelease-start = \"24h\"\n",
         "scenario.toml:7: release \"release-1\": release-start \"24h\": the release would start at or after the run's end"},
        {{"--site", "2", "--particles", "50", "--diameter", "0", "--conservative", "--start", "2024-05-01", "--release-start",
          "2024-04-30T23:00:00"}, "", "release \"release-1\": --release-start \"2024-04-30T23:00:00\": the release cannot start before the run's start"},
        {{}, "site = 2\nparticles = \ndiameter = 0\n", "scenario.toml:2: "},
        {{}, "site = 2\nparticles = 50\nparticles = [1]\n", "scenario.toml:3: "},      // a repeated key
        {{}, "site = 2\nparticles = 50\ndir = \"runs\n", "scenario.toml:3: "},     // an unterminated string
        {{}, "site = 2\nparticles = 50\n[\n", "scenario.toml:3: "},                 // a lone bracket
        {{}, "site = 2\nparticles = 50\ndiameter = 0\nconservative = true\nstart = 2024-01-01T00:00:00+02:00\n",
         "--start \"2024-01-01T00:00:00+02:00\": only times in UTC are accepted"},
        // Beyond ASCII only in strings and comments, as TOML has it.
        {{}, "site = 2\nparticles = 50\ndiameter = 0\xcf\xbb\nconservative = true\n",
         "scenario.toml:3: a character beyond ASCII outside a quoted string or a comment"},
        {{}, "site = 2\nparticles = 50\nd\xc3\xa9 = 0\n", "scenario.toml:3: a character beyond ASCII outside a quoted string or a comment"},
        {{}, "site = 2\nparticles = 50\ndiameter = 0\nconservative = true\nsummary = \"\"\"a\\\n  \xce\x98.json\"\"\"\n",
         "scenario.toml:6: a character beyond ASCII outside a quoted string or a comment"},
        {{}, "site = 2\nparticles = 50\ndiameter = 0\nconservative = true\nsummary = \"\xff.json\"\n", "scenario.toml:5: "},
        {{}, "site = 2\nparticles = 50\ndiameter = 0\nconservative = true\nconfig = \"other.toml\"\n",
         "scenario.toml:5: \"config\" is not a scenario key"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        // Five is the length of the shortest list that must stay as it is: "--particles 50
        // --diameter 0 --conservative" tests a missing position, and the --site in the good
        // options would supply one. A four-word case such as "--days 1 --output-every 86420" still
        // gets them. A new case of five or more words has to bring its own release.
        if (c.words.size() < 5) words.insert(words.begin(), good.begin(), good.end());
        if (!c.scenario.empty()) {
            testing::write_file(dir / "scenario.toml", c.scenario);
            // The assignment drops the good options that the line above has just added, so the
            // scenario file has to supply the release itself. Otherwise an option could override
            // the very key whose refusal is being tested.
            words = {"--config", (dir / "scenario.toml").string()};
        }
        // The run directory goes last, after the words under test, so that it applies to both
        // kinds of case and the listing below looks where the run would have written.
        words.push_back("--dir");
        words.push_back(dir.path().string());
        const Result r = run_with(words);
        EXPECT_EQ(r.status, kExitUsage) << c.message;
        // The prefix is checked separately because most messages in the table begin further into
        // the line. Together the two checks show that the text is reported as an error of the
        // program.
        EXPECT_NE(r.err.find("coastdrift: error: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The vectors are compared element by element, so the order counts: names stand in byte
        // order, capitals before small letters, which puts scenario.toml last.
        std::vector<std::string> expected = {"Bathymetry.dat", "Horizontal_fields_25.dat"};
        if (!c.scenario.empty()) expected.push_back("scenario.toml");
        EXPECT_EQ(files_in(dir.path()), expected) << c.message;
        // Without this the file would still be there for the next case, whose expected listing may
        // not include it. remove returns false for a file that does not exist, so cases without a
        // scenario pass through here unharmed.
        std::filesystem::remove(dir / "scenario.toml");
    }
}

TEST_F(CommandLineTest, AMissingInputFileIsAnErrorNamingItsPathAndIsNotCreated)
{
    // The depth file stays, so the run gets past its first input and fails on the second.
    std::filesystem::remove(dir / "Horizontal_fields_25.dat");
    const Result r = run_with({"--site", "1", "--particles", "5", "--diameter", "0", "--conservative", "--dir", dir.path().string()});
    EXPECT_EQ(r.status, kExitInput);
    // Equality, not a search: the message is the whole of the error stream, with no warning or
    // second report beside it.
    EXPECT_EQ(r.err, "coastdrift: error: cannot open file " + (dir / "Horizontal_fields_25.dat").string() +
                         ": No such file or directory\n");
    // Opening a missing file in a mode that creates it would leave an empty one behind, and the
    // next run would then fail on its contents instead of its absence.
    EXPECT_FALSE(std::filesystem::exists(dir / "Horizontal_fields_25.dat"));
}

TEST_F(CommandLineTest, AMissingOceanFileIsAnInputErrorNamingItsAbsolutePath)
{
    // The scenario file's path is taken from its directory, not the run directory's.
    std::filesystem::create_directory(dir / "scenarios");
    // From dir/scenarios the value leads to dir/seas/gulf.nc. Taken from the run directory it
    // would lead to a seas directory beside dir, so the path in the message tells the two readings
    // apart. The seas directory is deliberately absent.
    testing::write_file(dir / "scenarios" / "s.toml", "ocean = \"../seas/gulf.nc\"\ncell = [3, 4]\nparticles = 5\ndiameter = 0\nconservative = true\n");
    const Result r = run_with({"--config", (dir / "scenarios" / "s.toml").string(), "--dir", dir.path().string()});
    EXPECT_EQ(r.status, kExitInput);
    // The expected path has no ".." in it: a message with "scenarios/../seas/gulf.nc" would not
    // match, so the path must be tidied as well as made absolute.
    EXPECT_NE(r.err.find((dir / "seas" / "gulf.nc").string()), std::string::npos) << r.err;
    // The listing names directories too but does not go into them, which is why scenarios appears
    // and s.toml does not.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"Bathymetry.dat", "Horizontal_fields_25.dat", "scenarios"}));
}

// One release is described in four ways, and the dialogue's files serve as the reference for the
// other three. Byte equality holds only if each way arrives at the same values, scheme and random
// stream, so a changed default in one of them shows up here.
TEST_F(CommandLineTest, OptionsScenarioFileAndDialogueGiveTheSameTrajectoryFiles)
{
    // The dialogue's answers and the same run as options and as a scenario.
    ScratchDir dialogue_dir;
    // The runs need separate directories because they write the same file names; in a shared one
    // the comparison would read a single run's files against themselves.
    ScratchDir options_dir;
    ScratchDir scenario_dir;
    ScratchDir table_dir;
    for (const ScratchDir* d : {&dialogue_dir, &options_dir, &scenario_dir, &table_dir}) {
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(dir / name, d->path() / name);
        }
    }
    // One answer to a line, in the order asked: site 3, 50 particles, diameter 0.0002, "n" for a
    // substance that is not conservative, then half-life 2 and mass 10. A question added to the
    // dialogue or moved shifts every answer after it.
    std::istringstream answers("3\n50\n0.0002\nn\n2\n10\n");
    std::ostringstream console;
    std::ostringstream errors;
    // ASSERT stops the test at a failed run, so the later comparisons do not report missing files
    // as differing trajectories.
    ASSERT_EQ(run_model(answers, console, errors, dialogue_dir.path()), kExitComplete) << errors.str();
    // The dialogue's model is the classic scheme.
    const Result options = run_with({"--scheme", "classic", "--site", "nea michaniona", "--particles", "50", "--diameter", "0.0002",
                                     "--half-life", "2", "--mass", "10", "--quiet", "--dir", options_dir.path().string()});
    ASSERT_EQ(options.status, kExitComplete) << options.err;
    EXPECT_EQ(options.out, "");  // --quiet
    // The same values are spelled differently on purpose: the site as the number 3 instead of its
    // name in small letters, and the diameter as 2e-4 instead of 0.0002. Both spellings must give
    // the same number to the last bit for the trajectories to agree.
    testing::write_file(scenario_dir / "s.toml", "scheme = \"classic\"\nsite = 3\nparticles = 50\ndiameter = 2e-4\nhalf-life = 2\nmass = 10\n");
    // This run goes without --quiet because its console text is checked at the end of the test.
    const Result scenario = run_with({"--config", (scenario_dir / "s.toml").string(), "--dir", scenario_dir.path().string()});
    ASSERT_EQ(scenario.status, kExitComplete) << scenario.err;
    // The same release as a [[release]] table, at the start.
    testing::write_file(table_dir / "s.toml", "scheme = \"classic\"\n[[release]]\nsite = 3\nparticles = 50\ndiameter = 2e-4\nhalf-life = 2\n"
                                              "mass = 10\nrelease-start = 0\n");
    // Here the release's values sit inside the table and only the scheme stays outside it. The
    // explicit release-start of 0 must behave exactly as if the key had been left out.
    const Result table = run_with({"--config", (table_dir / "s.toml").string(), "--quiet", "--dir", table_dir.path().string()});
    ASSERT_EQ(table.status, kExitComplete) << table.err;
    for (int k = 1; k <= 5; ++k) {
        const std::string name = "particle_" + std::to_string(k) + ".txt";
        const std::string expected = read_file(dialogue_dir / name);
        EXPECT_EQ(read_file(options_dir / name), expected) << name;
        EXPECT_EQ(read_file(scenario_dir / name), expected) << name;
        EXPECT_EQ(read_file(table_dir / name), expected) << name;
    }
    // Each run wrote the scenario it ran, the same from both.
    EXPECT_EQ(read_file(options_dir / "run.toml"), read_file(scenario_dir / "run.toml"));
    // The file records resolved values, not what was typed: the site name becomes 3 with its
    // proper name as a comment, the diameter takes one spelling, and defaults such as 5 days and
    // 20 s are written out. There is no line for --quiet or --dir, which is what lets two runs in
    // different directories produce equal files. The classic stream has no seed line.
    EXPECT_EQ(read_file(options_dir / "run.toml"),
              "# coastdrift scenario: coastdrift --config run.toml repeats this run.\n"
              "diameter = 2e-04\nhalf-life = 2\nmass = 10\ndays = 5\noutput-every = 3600\ntime-step = 20\n"
              "scheme = \"classic\"\nwalk = \"classic\"\nadvection = \"euler\"\ninterpolation = \"neighbourhood\"\ncoast = \"hold\"\nrandom = \"classic\"\n"
              "\n[[release]]\nname = \"release-1\"\nsite = 3  # Nea Michaniona\nparticles = 50\nradius = 0\nrelease-depth = 0\n"
              "release-start = 0\nrelease-duration = 0\ndiameter = 2e-04\nhalf-life = 2\nmass = 10\n");
    // The console says what was run and what became of the cloud.
    EXPECT_EQ(scenario.out.rfind("coastdrift: Nea Michaniona, 50 particles of 0.0002 m (settling ", 0), 0u) << scenario.out;
    EXPECT_NE(scenario.out.find("after 5 days, of 50 particles:\n  drifting: "), std::string::npos) << scenario.out;
}

// The line gives the scheme first and then only the choices that differ from that scheme's own, so
// a choice equal to the scheme's default must stay unmentioned.
TEST_F(CommandLineTest, TheSettingsLineNamesTheSchemeAndEachChoiceSetApartFromIt)
{
    struct Case {
        std::vector<std::string> words;
        // Has to be the complete stretch, ending in a comma and a blank, because it is joined
        // directly to the text before and after it.
        std::string model;  // the settings line between the steps and the threads
    };
    // The seed is shown when the stream in use is philox and left out for the classic stream. So
    // the sound scheme with --random classic ends at "classic stream", the classic scheme with
    // --random philox gains "seed 1", and --walk none keeps the seed in the sound scheme but shows
    // none in the classic one.
    const std::vector<Case> cases = {
        {{}, "sound scheme, seed 1, "},
        {{"--seed", "7", "--coast", "strand"}, "sound scheme, stranding at the coast, seed 7, "},
        {{"--walk", "classic", "--advection", "euler", "--interpolation", "neighbourhood", "--random", "classic"},
         "sound scheme, classic walk, euler, neighbourhood current, classic stream, "},
        {{"--walk", "none"}, "sound scheme, no walk, seed 1, "},
        {{"--scheme", "classic"}, "classic scheme, "},
        {{"--scheme", "classic", "--walk", "well-mixed", "--advection", "rk4", "--interpolation", "bilinear", "--random", "philox"},
         "classic scheme, well-mixed walk, rk4, bilinear current, philox, seed 1, "},
        {{"--scheme", "classic", "--walk", "none"}, "classic scheme, no walk, "},
    };
    for (const Case& c : cases) {
        // A quarter of a day is 21600 s, or 1080 steps, which keeps the seven runs short. They all
        // write into the same directory, and each may replace the run.toml of the one before
        // because none of them was started from that file.
        std::vector<std::string> words = {"--site", "1", "--particles", "5", "--diameter", "0", "--conservative", "--days", "0.25",
                                          "--dir", dir.path().string()};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Result r = run_with(words);
        ASSERT_EQ(r.status, kExitComplete) << r.err;
        const std::string line = r.out.substr(0, r.out.find('\n'));
        // Anchoring the text between the step length and the thread count makes an unexpected
        // extra choice fail as surely as a missing one.
        EXPECT_NE(line.find(" steps of 20 s, " + c.model + "1 thread, in "), std::string::npos) << line;
    }
}

// A run started from the run.toml in its own directory reads the very file it is about to write.
// The rule tested is that this is accepted when the contents would come out the same, and refused
// when an option on the command line would change them, since the user's scenario would then be
// lost.
TEST_F(CommandLineTest, RepeatingARunFromItsOwnScenarioLeavesTheFileAndRefusesAChange)
{
    const std::vector<std::string> words = {"--site", "1", "--particles", "5", "--diameter", "0", "--conservative",
                                            "--days", "1", "--quiet", "--dir", dir.path().string()};
    ASSERT_EQ(run_with(words).status, kExitComplete);
    // Both texts are kept before the repeat, which writes to the same names; read afterwards they
    // would prove nothing.
    const std::string scenario = read_file(dir / "run.toml");
    const std::string first = read_file(dir / "particle_3.txt");
    const std::string config = (dir / "run.toml").string();
    EXPECT_EQ(run_with({"--config", config, "--dir", dir.path().string()}).status, kExitComplete);
    EXPECT_EQ(read_file(dir / "run.toml"), scenario);
    EXPECT_EQ(read_file(dir / "particle_3.txt"), first);
    // Ten particles instead of the five recorded is enough to change run.toml. The run directory
    // has to be the same one, as elsewhere there would be no file to overwrite.
    const Result changed = run_with({"--config", config, "--particles", "10", "--dir", dir.path().string()});
    EXPECT_EQ(changed.status, kExitUsage);
    EXPECT_NE(changed.err.find("which it would overwrite"), std::string::npos) << changed.err;
    EXPECT_EQ(read_file(dir / "run.toml"), scenario);
}

// The failure lies in the output and not in the options, so the status differs from a usage error,
// yet the run still has to leave no run.toml and no trajectory file.
TEST_F(CommandLineTest, ANetcdfFileThatCannotBeCreatedIsAnOutputErrorAndNothingIsKept)
{
    // A directory with the output's name is an obstacle that works for any user, whereas removed
    // write permission would not stop a run as root.
    std::filesystem::create_directory(dir / "taken.nc");
    const std::vector<std::string> run = {"--site", "1", "--particles", "5", "--diameter", "0", "--conservative",
                                          "--days", "1", "--quiet", "--dir", dir.path().string()};
    struct Case {
        std::string file;
        std::string message;
    };
    // Two different causes: the name is already taken by a directory, or the directory it should
    // go into does not exist. In both the relative name is completed from the run directory, and
    // the message shows the full path.
    const Case cases[] = {
        {"taken.nc", "cannot create netCDF file " + (dir / "taken.nc").string() + ": a directory is in the way"},
        {"no-dir/cloud.nc", "cannot create netCDF file " + (dir / "no-dir" / "cloud.nc").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = run;
        words.push_back("--netcdf");
        words.push_back(c.file);
        const Result r = run_with(words);
        EXPECT_EQ(r.status, kExitOutput) << c.file;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // taken.nc in this list is the directory made above. The same listing holds for both
        // cases, so the first must not have left anything for the second to find.
        EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"Bathymetry.dat", "Horizontal_fields_25.dat", "taken.nc"}));
    }
}

// Identity is a matter of the file reached, not of the spelling of its name, so the cases come at
// one file by different routes. Inputs, the --config file and the run's own outputs all count as
// files an output must not replace.
TEST_F(CommandLineTest, AnOutputThatNamesAnInputOrAnotherOutputIsRefusedBeforeAnythingIsWritten)
{
    // The directory must exist for "sub/../Bathymetry.dat" to be a path the file system can
    // follow.
    std::filesystem::create_directory(dir / "sub");
    // The link's name resembles neither input, so comparing names would let it through, and
    // writing to it would destroy the current file behind it.
    std::filesystem::create_symlink(dir / "Horizontal_fields_25.dat", dir / "current-link.nc");
    testing::write_file(dir / "s.toml", "site = 1\n");
    const std::string depth = (dir / "Bathymetry.dat").string();
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // The first three cases reach the depth file by a plain name, a detour and an absolute path,
    // and the fourth goes through the link. particle_1.txt, run.toml and same.nc do not exist yet
    // when they are refused, so the check must also work for paths with no file behind them. In
    // the last case the words after --config show that the scenario a run was started from is
    // protected too.
    const std::vector<Case> cases = {
        {{"--netcdf", "Bathymetry.dat"}, "the netCDF file " + (dir / "Bathymetry.dat").string() + " is the same file as the depth file " + depth},
        {{"--netcdf", "sub/../Bathymetry.dat"}, "is the same file as the depth file " + depth},
        {{"--netcdf", depth}, "is the same file as the depth file"},
        {{"--fields", "current-link.nc"}, "the fields file " + (dir / "current-link.nc").string() + " is the same file as the current file"},
        {{"--summary", "particle_1.txt"}, "the summary file " + (dir / "particle_1.txt").string() + " is the same file as the trajectory file"},
        {{"--netcdf", "run.toml"}, "the netCDF file " + (dir / "run.toml").string() + " is the same file as the scenario file " + (dir / "run.toml").string()},
        {{"--netcdf", "same.nc", "--fields", "same.nc"}, "the fields file " + (dir / "same.nc").string() + " is the same file as the netCDF file"},
        {{"--summary", "s.toml", "--config", (dir / "s.toml").string()}, "the summary file " + (dir / "s.toml").string() +
                                                                            " is the same file as the scenario file " + (dir / "s.toml").string() + " (--config)"},
    };
    // Taken after the setup, so that the directory, the link and s.toml count as already present.
    const std::vector<std::string> before = files_in(dir.path());
    // A listing cannot show that a file was emptied or rewritten under its old name, so the
    // contents are kept for comparison after the last case.
    const std::string depth_bytes = read_file(dir / "Bathymetry.dat");
    for (const Case& c : cases) {
        std::vector<std::string> words = {"--site", "1", "--particles", "5", "--diameter", "0", "--conservative", "--days", "1",
                                          "--quiet", "--dir", dir.path().string()};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Result r = run_with(words);
        EXPECT_EQ(r.status, kExitUsage) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("which it would replace"), std::string::npos) << r.err;
        EXPECT_EQ(files_in(dir.path()), before) << c.message;
    }
    EXPECT_EQ(read_file(dir / "Bathymetry.dat"), depth_bytes);
}

// The run would need 15768000 steps of 20 s for 100000 particles. An immediate answer is therefore
// possible only if the summary's path is tried before the first step, and a mistyped name does not
// cost the user a finished computation.
TEST_F(CommandLineTest, ASummaryThatCannotBeWrittenIsFoundBeforeTheTimeLoop)
{
    // A run too long to finish within the test: it fails at once, or the test times out. (On Philox: the
    // classic stream's period refuses so long a run.)
    const Result r = run_with({"--site", "1", "--particles", "100000", "--diameter", "0", "--conservative", "--days", "3650",
                               "--random", "philox", "--quiet", "--summary", "no-dir/summary.json", "--dir", dir.path().string()});
    EXPECT_EQ(r.status, kExitOutput);
    EXPECT_NE(r.err.find("cannot create summary file " + (dir / "no-dir" / "summary.json").string() + ": No such file or directory"),
              std::string::npos) << r.err;
    // Neither run.toml nor a trajectory file may remain, so an output tried earlier has to be
    // taken back when a later one fails.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"Bathymetry.dat", "Horizontal_fields_25.dat"}));
}

// Each case is run twice: first from a handwritten scenario, then from the run.toml which that run
// recorded. The first shows how the keys are read, the second that what was recorded says the same
// thing.
TEST_F(CommandLineTest, ScenarioFilesAreTomlAndTheirOutputsTakeTrueAndFalse)
{
    struct Case {
        std::string outputs;                  // the scenario's output keys
        // These are the names as they stand on disk, after TOML's escapes have been read.
        std::vector<std::string> written;     // besides the inputs, run.toml and the trajectory files
        // An output set to false leaves no line here, and one set to true is recorded by the
        // default file name it stood for.
        std::string recorded;                 // the output lines of run.toml
    };
    // Compare the second and third columns for the way back into TOML: a tab, a double quote and a
    // backslash are written as escapes, while accented and Greek letters go in as plain UTF-8.
    // Names in single quotes are TOML literal strings, so the backslash in them is an ordinary
    // character and not the start of an escape.
    const std::vector<Case> cases = {
        {"netcdf = true\nsummary = false\n", {"cloud.nc"}, "netcdf = \"cloud.nc\"\n"},
        {"netcdf = false\nfields = true\nsummary = true\n", {"fields.nc", "summary.json"},
         "fields = \"fields.nc\"\nsummary = \"summary.json\"\n"},
        // A '#' inside quotes is part of the name; TOML's escapes are read.
        {"summary = \"a#b \\u00e9\\t.json\" # a comment\n", {"a#b \xc3\xa9\t.json"}, "summary = \"a#b \xc3\xa9\\t.json\"\n"},
        // Quotes, backslashes, blanks and markup in a name go into run.toml escaped and come back whole.
        {"summary = 'a \"b\" \\c <d> & e.json'\n", {"a \"b\" \\c <d> & e.json"}, "summary = \"a \\\"b\\\" \\\\c <d> & e.json\"\n"},
        // Greek in a comment and in a name.
        {"# \xce\x98\xce\xb5\xcf\x83\xcf\x83\xce\xb1\xce\xbb\xce\xbf\xce\xbd\xce\xaf\xce\xba\xce\xb7\nsummary = '\xce\x98.json'\n",
         {"\xce\x98.json"}, "summary = \"\xce\x98.json\"\n"},
    };
    for (const Case& c : cases) {
        // The expected listing is complete, and the outputs of an earlier case would spoil it, so
        // each case gets a directory of its own.
        ScratchDir run_dir;
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(dir / name, run_dir / name);
        }
        // A byte-order mark, as some editors write, is skipped.
        testing::write_file(run_dir / "s.toml", "\xef\xbb\xbfsite = \"Axios Delta\"\nparticles = 5\ndiameter = 0.0\nconservative = true\n"
                                                "days = 0.1\nmass-units = \"kg\"\n" + c.outputs);
        const Result r = run_with({"--config", (run_dir / "s.toml").string(), "--quiet", "--dir", run_dir.path().string()});
        ASSERT_EQ(r.status, kExitComplete) << r.err;
        std::vector<std::string> expected = {"Bathymetry.dat", "Horizontal_fields_25.dat", "particle_1.txt", "particle_2.txt",
                                             "particle_3.txt", "particle_4.txt", "particle_5.txt", "run.toml", "s.toml"};
        expected.insert(expected.end(), c.written.begin(), c.written.end());
        // The extra names fall anywhere in the order: "a#b" comes before particle_1.txt, and the
        // Greek name after s.toml, because std::string compares its characters as unsigned bytes.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files_in(run_dir.path()), expected) << c.outputs;
        // The output lines come after the seed and before the release table; a key written after
        // [[release]] would belong to that release. The 0.1 days are 8640 s, or 432 steps but 2.4
        // output intervals, so the interval need not divide the run.
        EXPECT_EQ(read_file(run_dir / "run.toml"),
                  "# coastdrift scenario: coastdrift --config run.toml repeats this run.\n"
                  "diameter = 0\nconservative = true\nmass-units = \"kg\"\ndays = 0.1\n"
                  "output-every = 3600\ntime-step = 20\nscheme = \"sound\"\nwalk = \"well-mixed\"\nadvection = \"rk4\"\n"
                  "interpolation = \"bilinear\"\ncoast = \"hold\"\nrandom = \"philox\"\nseed = 1\n" + c.recorded +
                  "\n[[release]]\nname = \"release-1\"\nsite = 2  # Axios Delta\nparticles = 5\nradius = 0\nrelease-depth = 0\n"
                  "release-start = 0\nrelease-duration = 0\ndiameter = 0\nconservative = true\n")
            << c.outputs;
        // run.toml repeats the run elsewhere.
        ScratchDir again;
        // Input files are looked for in the run directory, not beside the scenario, so the second
        // directory needs its own copies.
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(dir / name, again / name);
        }
        const Result repeat = run_with({"--config", (run_dir / "run.toml").string(), "--quiet", "--dir", again.path().string()});
        ASSERT_EQ(repeat.status, kExitComplete) << repeat.err;
        // Equal text after a second reading and writing shows that nothing is lost or altered on
        // the way, including the names that needed escapes.
        EXPECT_EQ(read_file(again / "run.toml"), read_file(run_dir / "run.toml"));
        EXPECT_EQ(read_file(again / "particle_3.txt"), read_file(run_dir / "particle_3.txt"));
    }
}

// The substance counts as one setting: an option that names any part of it sets aside all that the
// file says about it. Merging part by part would leave a file's conservative = true standing
// beside a half-life from the command line, which is a contradiction.
TEST_F(CommandLineTest, TheCommandLinesSubstanceOverridesTheScenarioFiles)
{
    testing::write_file(dir / "conservative.toml", "site = 1\nparticles = 5\ndiameter = 0\nconservative = true\ndays = 0.1\n");
    testing::write_file(dir / "decaying.toml", "site = 1\nparticles = 5\ndiameter = 0\nhalf-life = 2\nmass = 3\ndays = 0.1\n");
    struct Case {
        std::vector<std::string> words;
        // Empty marks a case that must be refused.
        std::string substance;  // run.toml's lines for it
    };
    // The third case shows the price of that rule: decaying.toml has a half-life of 2, but --mass
    // 7 discards it along with the file's mass, so the half-life is reported as missing.
    const std::vector<Case> cases = {
        {{"--config", (dir / "conservative.toml").string(), "--half-life", "3", "--mass", "1"}, "half-life = 3\nmass = 1\n"},
        {{"--config", (dir / "decaying.toml").string(), "--conservative"}, "conservative = true\n"},
        {{"--config", (dir / "decaying.toml").string(), "--mass", "7"}, ""},  // --mass alone lacks its half-life
        {{"--config", (dir / "decaying.toml").string()}, "half-life = 2\nmass = 3\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"--quiet", "--dir", dir.path().string()});
        const Result r = run_with(words);
        if (c.substance.empty()) {
            EXPECT_EQ(r.status, kExitUsage);
            EXPECT_NE(r.err.find("--half-life (with --mass) is missing"), std::string::npos) << r.err;
            // The refused run wrote nothing, so run.toml is still that of the case before and has
            // nothing to say about this one.
            continue;
        }
        ASSERT_EQ(r.status, kExitComplete) << r.err;
        // Enclosing the lines between the diameter and the days shows that no other substance line
        // stands with them. It also pins the match to the run's own settings, since in the release
        // table no days line follows.
        EXPECT_NE(read_file(dir / "run.toml").find("diameter = 0\n" + c.substance + "days = 0.1\n"), std::string::npos)
            << read_file(dir / "run.toml");
    }
}

// Text from the user is echoed on a terminal, where a raw escape sequence would take effect and a
// very long word would bury the message. None of these runs is given the scratch directory, so a
// case added here must fail before it writes.
TEST_F(CommandLineTest, MessagesShowWhatTheUserGaveEscapedAndCut)
{
    // Five characters: the escape byte and "[31m". In a message the escape byte is shown as four,
    // "\x1b".
    const std::string escape = "\x1b[31m";
    const std::string long_word(5000, 'x');
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string message;
    };
    // The cut comes at 40 characters of what was given, counted before escaping. The long option
    // shows its two dashes and 38 x, out of 5002 characters; the other long word shows the five of
    // the escape sequence and 35 x, out of 5005. Counting after escaping would leave only 32 x in
    // the second.
    const std::vector<Case> cases = {
        {{"--site", "1", "--particles", "5", "--diameter", "0", "--conservative", "--dir", "a" + escape}, kExitInput,
         "coastdrift: error: cannot open file a\\x1b[31m/Bathymetry.dat: No such file or directory\n"},
        {{"--site", "1", "--particles", "5", "--diameter", "0", "--conservative", "--" + long_word}, kExitUsage,
         "coastdrift: error: \"--" + std::string(38, 'x') + "\"... (5002 characters) is not an option (coastdrift --help lists them)\n"},
        {{"--site", "1", "--particles", "5", "--diameter", "0", "--conservative", escape + long_word}, kExitUsage,
         "coastdrift: error: unexpected argument \"\\x1b[31m" + std::string(35, 'x') +
             "\"... (5005 characters): every value follows its option (coastdrift --help lists them)\n"},
        {{"--config", "s" + escape + ".toml"}, kExitUsage, "coastdrift: error: cannot open the scenario file s\\x1b[31m.toml: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const Result r = run_with(c.words);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.err, c.message);
    }
}

// A warning must not change the outcome: every case completes, and only the error stream differs.
// Much longer classic steps, whose walk can pass three cells, are refused in the table of usage
// errors.
TEST_F(CommandLineTest, AStepThatCanOutrunACellIsWarnedOfAndTheDefaultNeverRefused)
{
    struct Case {
        std::vector<std::string> words;
        std::string warning;  // empty: none
    };
    const std::string run_dir = dir.path().string();
    // The classic walk's reach grows in proportion to the step, about 42.87 m for each second: 857
    // m in 20 s, 1286 m in 30 s, 2572 m in 60 s. At 30 s walk and current make 1294 m, under the
    // 1358 m cell; at 60 s they make 2588 m and the warning appears. The step advised considers
    // the walk alone: 31 s gives about 1329 m, and 32 s would give 1372 m.
    const std::vector<Case> cases = {
        {{"--scheme", "classic"}, ""},  // the default 20 s step: the walk reaches 857 m, the current 5 m
        {{"--scheme", "classic", "--time-step", "30"}, ""},  // 1286 m + 8 m, within a cell
        {{"--scheme", "classic", "--time-step", "60"},
         "coastdrift: warning: a 60 s step can move a particle 2588 m along an axis (the walk 2572 m, the current 16 m at up "
         "to 0.270766 m/s), farther than a cell (1358 m): the current and the coast are taken cell by cell, so such steps "
         "skip cells; a step of at most 31 s keeps the walk within a cell\n"},
        {{"--scheme", "classic", "--time-step", "60", "--quiet"}, ""},
        // The well-mixed walk, the sound scheme's, reaches less: here the current is the larger part.
        {{}, ""},
        {{"--time-step", "3600"},
         "coastdrift: warning: a 3600 s step can move a particle 2036 m along an axis (the walk 1061 m, the current 975 m at "
         "up to 0.270766 m/s), farther than a cell (1358 m): the current and the coast are taken cell by cell, so such steps "
         "skip cells; a step of at most 5630 s keeps the walk within a cell\n"},
    };
    for (const Case& c : cases) {
        // Half a day is 43200 s, which each step in the table divides, as it does the 3600 s
        // output interval; a step that did not would be refused before a warning could be given.
        std::vector<std::string> words = {"--site", "1", "--particles", "5", "--diameter", "0", "--conservative", "--days", "0.5",
                                          "--dir", run_dir};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Result r = run_with(words);
        EXPECT_EQ(r.status, kExitComplete) << r.err;
        // Equality with an empty string is what proves the absence of a warning for the short
        // steps and under --quiet.
        EXPECT_EQ(r.err, c.warning);
    }
}

// Environment variables belong to the whole process, so a value left set would reach the tests
// that follow. The three runs come first, the variables are cleared, and the results are checked
// only then; an ASSERT between the runs could return with the variables still set.
TEST_F(CommandLineTest, SettingsFromTheEnvironmentThatCannotBeUsedAreWarnedOfUnlessQuiet)
{
    ::setenv("COASTDRIFT_STEP_PATH", "fastest", 1);
    ::setenv("COASTDRIFT_THREADS", "many", 1);
    const std::vector<std::string> run = {"--site", "1", "--particles", "5", "--diameter", "0", "--conservative", "--days", "0.1",
                                          "--dir", dir.path().string()};
    const Result loud = run_with(run);
    std::vector<std::string> quiet_run = run;
    quiet_run.push_back("--quiet");
    const Result quiet = run_with(quiet_run);
    ::setenv("COASTDRIFT_STEP_PATH", "scalar", 1);  // a path's name: no warning
    ::unsetenv("COASTDRIFT_THREADS");
    const Result named = run_with(run);
    ::unsetenv("COASTDRIFT_STEP_PATH");
    EXPECT_EQ(loud.status, kExitComplete);
    // The text stops at "using" because the path named after it is not part of this check.
    EXPECT_EQ(loud.err.rfind("coastdrift: warning: COASTDRIFT_STEP_PATH is none of scalar, avx2 and avx512; using ", 0), 0u) << loud.err;
    // The leading line break requires this warning to begin a line after the first one, so both
    // settings are reported and not just the first that fails.
    EXPECT_NE(loud.err.find("\ncoastdrift: warning: COASTDRIFT_THREADS is not a positive whole number; using 1 thread\n"),
              std::string::npos)
        << loud.err;
    EXPECT_EQ(quiet.status, kExitComplete);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(named.err, "");
}

TEST(CommandLineBounds, ValuesAtEachLimitAreAccepted)
{
    struct Case {
        std::vector<std::string> words;
        // The limit of 2000000000 steps lies below the largest 32-bit signed number, 2147483647,
        // so an accepted count fits.
        std::int32_t steps;
        double output_every_s;
    };
    // Steps are the length divided by the step: 3650 days are 315360000 s, and at 20 s that makes
    // 15768000; 2893.5 days are 249998400 s, and at 0.125 s that makes 1999987200. For 0.025 days
    // the run is 2160 s, less than the default 3600 s interval, which therefore shrinks to 2160 s.
    // The last case keeps the default 5 days, hence 21600 steps.
    const std::vector<Case> cases = {
        {{"--days", "3650"}, 15768000, 3600.0},
        {{"--days", "1", "--output-every", "86400"}, 4320, 86400.0},      // the output interval at the run's length
        {{"--days", "0.5"}, 2160, 3600.0},
        {{"--days", "0.025"}, 108, 2160.0},                                // shorter than an hour: one interval, the run
        {{"--days", "1", "--time-step", "86400", "--output-every", "86400"}, 1, 86400.0},  // a step of a day: the longest
        {{"--days", "2893.5", "--time-step", "0.125", "--output-every", "3600"}, 1999987200, 3600.0},  // under 2e9 steps
        {{"--particles", "10000000"}, 21600, 3600.0},
    };
    // Typed as 0.0011 the diameter is refused in the table of usage errors, since in double
    // precision that lies just above this limit.
    for (const Case& c : cases) {
        // The largest diameter: 0.0011 as held in single precision.
        std::vector<std::string> words = {"coastdrift", "--site", "1", "--diameter", "0.0010999999940395355", "--conservative"};
        // The count is added only when the case does not bring its own, so that the option is not
        // given twice.
        if (c.words.front() != "--particles") words.insert(words.end(), {"--particles", "5"});
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<const char*> argv;
        // The pointers refer to the strings' own storage, so words must not be changed from here
        // until parsing is done. Unlike the lists for run_with, this one begins with the program's
        // name, as argv does.
        for (const std::string& w : words) argv.push_back(w.c_str());
        std::ostringstream out;
        const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data(), out);
        EXPECT_EQ(line.scenario.steps, c.steps) << words.back();
        // Exact equality of doubles is intended: intervals in whole seconds must come out without
        // a rounding residue, even 2160 s derived from 0.025 days.
        EXPECT_EQ(line.scenario.output_every_s, c.output_every_s) << words.back();
    }
}

}  // namespace
}  // namespace coastdrift
