#include "run/program.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run/driver.hpp"
#include "run/exit_status.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::read_file;
using testing::ScratchDir;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

Result run_with(std::vector<std::string> words)
{
    words.insert(words.begin(), "coastdrift");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    Result r;
    r.status = run_program(static_cast<int>(argv.size()), argv.data(), in, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

std::vector<std::string> files_in(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct CommandLineTest : ::testing::Test {
    ScratchDir dir;
    CommandLineTest()
    {
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(testing::kSourceDir / "data" / name, dir / name);
        }
    }
};

TEST_F(CommandLineTest, HelpAndVersionPrintAndTouchNoFile)
{
    ScratchDir empty;
    for (const char* word : {"--help", "-h", "--version"}) {
        const Result r = run_with({word, "--dir", empty.path().string()});
        EXPECT_EQ(r.status, kExitComplete) << word;
        EXPECT_NE(r.out.find(word == std::string("--version") ? "coastdrift " : "Usage: coastdrift"), std::string::npos);
        EXPECT_TRUE(files_in(empty.path()).empty()) << word;
    }
}

TEST_F(CommandLineTest, UnusableOptionsAndScenarioFilesAreUsageErrorsAndWriteNothing)
{
    const std::vector<std::string> good = {"--site", "2", "--particles", "50", "--diameter", "0.0001", "--conservative"};
    struct Case {
        std::vector<std::string> words;
        std::string scenario;  // a --config file, when not empty
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--particles", "50", "--diameter", "0", "--conservative"}, "", "--site is missing"},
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
        {{"--days", "0"}, "", "--days \"0\""},
        {{"--days", "1.00001"}, "", "--days \"1.00001\""},
        {{"--output-every", "30"}, "", "--output-every \"30\""},
        {{"--start", "2026-13-01"}, "", "--start \"2026-13-01\""},
        {{"--threads", "0"}, "", "--threads \"0\""},
        {{"--bogus"}, "", "--bogus"},
        {{}, "site = 2\nparticles = 50\ndiameter = 0\nconservative = true\nwind = 3\n",
         "the --config file has a key that is not an option: INI was not able to parse wind"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        if (c.words.size() < 5) words.insert(words.begin(), good.begin(), good.end());
        if (!c.scenario.empty()) {
            testing::write_file(dir / "scenario.toml", c.scenario);
            words = {"--config", (dir / "scenario.toml").string()};
        }
        words.push_back("--dir");
        words.push_back(dir.path().string());
        const Result r = run_with(words);
        EXPECT_EQ(r.status, kExitUsage) << c.message;
        EXPECT_NE(r.err.find("coastdrift: error: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        std::vector<std::string> expected = {"Bathymetry.dat", "Horizontal_fields_25.dat"};
        if (!c.scenario.empty()) expected.push_back("scenario.toml");
        EXPECT_EQ(files_in(dir.path()), expected) << c.message;
    }
}

TEST_F(CommandLineTest, AMissingInputFileIsAnErrorNamingItsPathAndIsNotCreated)
{
    std::filesystem::remove(dir / "Horizontal_fields_25.dat");
    const Result r = run_with({"--site", "1", "--particles", "5", "--diameter", "0", "--conservative", "--dir", dir.path().string()});
    EXPECT_EQ(r.status, kExitInput);
    EXPECT_EQ(r.err, "coastdrift: error: cannot open unit 2, file " + (dir / "Horizontal_fields_25.dat").string() +
                         ": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "Horizontal_fields_25.dat"));
}

TEST_F(CommandLineTest, OptionsScenarioFileAndDialogueGiveTheSameTrajectoryFiles)
{
    // The dialogue's answers and the same run as options and as a scenario.
    ScratchDir dialogue_dir;
    ScratchDir options_dir;
    ScratchDir scenario_dir;
    for (const ScratchDir* d : {&dialogue_dir, &options_dir, &scenario_dir}) {
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(dir / name, d->path() / name);
        }
    }
    std::istringstream answers("3\n50\n0.0002\nn\n2\n10\n");
    std::ostringstream console;
    std::ostringstream errors;
    ASSERT_EQ(run_model(answers, console, errors, dialogue_dir.path()), kExitComplete) << errors.str();
    const Result options = run_with({"--site", "nea michaniona", "--particles", "50", "--diameter", "0.0002", "--half-life",
                                     "2", "--mass", "10", "--quiet", "--dir", options_dir.path().string()});
    ASSERT_EQ(options.status, kExitComplete) << options.err;
    EXPECT_EQ(options.out, "");  // --quiet
    testing::write_file(scenario_dir / "s.toml", "site = 3\nparticles = 50\ndiameter = 2e-4\nhalf-life = 2\nmass = 10\n");
    const Result scenario = run_with({"--config", (scenario_dir / "s.toml").string(), "--dir", scenario_dir.path().string()});
    ASSERT_EQ(scenario.status, kExitComplete) << scenario.err;
    for (int k = 1; k <= 5; ++k) {
        const std::string name = "particle_" + std::to_string(k) + ".txt";
        const std::string expected = read_file(dialogue_dir / name);
        EXPECT_EQ(read_file(options_dir / name), expected) << name;
        EXPECT_EQ(read_file(scenario_dir / name), expected) << name;
    }
    // Each run wrote the scenario it ran, the same from both.
    EXPECT_EQ(read_file(options_dir / "run.toml"), read_file(scenario_dir / "run.toml"));
    EXPECT_EQ(read_file(options_dir / "run.toml"),
              "# coastdrift scenario: coastdrift --config run.toml repeats this run.\n"
              "site = 3  # Nea Michaniona\nparticles = 50\ndiameter = 2e-04\nhalf-life = 2\nmass = 10\ndays = 5\n"
              "output-every = 3600\ntime-step = 20\nwalk = \"classic\"\n");
    // The console says what was run and what became of the cloud.
    EXPECT_EQ(scenario.out.rfind("coastdrift: Nea Michaniona, 50 particles of 0.0002 m (settling ", 0), 0u) << scenario.out;
    EXPECT_NE(scenario.out.find("after 5 days, of 50 particles:\n  drifting: "), std::string::npos) << scenario.out;
}

TEST_F(CommandLineTest, RepeatingARunFromItsOwnScenarioLeavesTheFileAndRefusesAChange)
{
    const std::vector<std::string> words = {"--site", "1", "--particles", "5", "--diameter", "0", "--conservative",
                                            "--days", "1", "--quiet", "--dir", dir.path().string()};
    ASSERT_EQ(run_with(words).status, kExitComplete);
    const std::string scenario = read_file(dir / "run.toml");
    const std::string first = read_file(dir / "particle_3.txt");
    const std::string config = (dir / "run.toml").string();
    EXPECT_EQ(run_with({"--config", config, "--dir", dir.path().string()}).status, kExitComplete);
    EXPECT_EQ(read_file(dir / "run.toml"), scenario);
    EXPECT_EQ(read_file(dir / "particle_3.txt"), first);
    const Result changed = run_with({"--config", config, "--particles", "10", "--dir", dir.path().string()});
    EXPECT_EQ(changed.status, kExitUsage);
    EXPECT_NE(changed.err.find("which it would overwrite"), std::string::npos) << changed.err;
    EXPECT_EQ(read_file(dir / "run.toml"), scenario);
}

TEST_F(CommandLineTest, ANetcdfFileThatCannotBeCreatedIsAnOutputErrorAndNothingIsKept)
{
    std::filesystem::create_directory(dir / "taken.nc");
    const std::vector<std::string> run = {"--site", "1", "--particles", "5", "--diameter", "0", "--conservative",
                                          "--days", "1", "--quiet", "--dir", dir.path().string()};
    struct Case {
        std::string file;
        std::string message;
    };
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
        EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"Bathymetry.dat", "Horizontal_fields_25.dat", "taken.nc"}));
    }
}

}  // namespace
}  // namespace coastdrift
