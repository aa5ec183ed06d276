// Command-line runs on Philox: the seed decides the files, run.toml repeats
// them, and the classic stream's period refuses a run that would exhaust it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/exit_status.hpp"
#include "support/program_run.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::GulfDir;
using testing::files_in;
using testing::read_file;
using testing::run_outputs;
using testing::run_with;

// A small run of 400 particles for six hours into dir.
std::vector<std::pair<std::string, std::string>> small_run(const GulfDir& dir, std::vector<std::string> words)
{
    words.insert(words.begin(), {"--site", "2", "--particles", "400", "--diameter", "0.0001", "--conservative", "--days", "0.25",
                                 "--summary", "--quiet", "--dir", dir.str()});
    const testing::ProgramResult r = run_with(words);
    EXPECT_EQ(r.status, kExitComplete) << r.err;
    return run_outputs(dir);
}

TEST(RandomRun, TheSameSeedGivesTheSameFilesAndAnotherSeedOthers)
{
    GulfDir a, b, c, classic, repeat;
    // Philox is the sound scheme's, the default; the classic stream is set on its own.
    const auto first = small_run(a, {"--seed", "2026"});
    const auto same = small_run(b, {"--seed", "2026", "--random", "philox", "--threads", "3"});
    const auto other = small_run(c, {"--seed", "2027"});
    const auto stream = small_run(classic, {"--random", "classic"});
    ASSERT_EQ(first.size(), 7u);  // run.toml, the five sample particles, the summary
    EXPECT_EQ(first, same);
    for (std::size_t f = 0; f < first.size(); ++f) {
        const bool trajectory = first[f].first.rfind("particle_", 0) == 0;
        if (trajectory) {
            EXPECT_NE(first[f].second, other[f].second) << first[f].first;
            EXPECT_NE(first[f].second, stream[f].second) << first[f].first;
        }
    }
    EXPECT_NE(read_file(a / "run.toml").find("\nrandom = \"philox\"\nseed = 2026\n"), std::string::npos);
    EXPECT_NE(read_file(classic / "run.toml").find("\nrandom = \"classic\"\n"), std::string::npos);
    EXPECT_EQ(read_file(classic / "run.toml").find("seed"), std::string::npos);

    // run.toml repeats the run, seed and all, into another directory.
    const testing::ProgramResult r = run_with({"--config", (a / "run.toml").string(), "--quiet", "--dir", repeat.str()});
    ASSERT_EQ(r.status, kExitComplete) << r.err;
    EXPECT_EQ(run_outputs(repeat), first);
}

TEST(RandomRun, AClassicRunDrawingMoreThanThePeriodIsRefusedBeforeItStarts)
{
    // 24864 particles, 10 days of 43200 steps, all on the sea bed within
    // a few steps (1 m/s): the count is of the steps from each particle's
    // entry to the end, 24855 x 43200 + 9 x 647 = 2^30 - 1 particle steps,
    // or 2^31 - 2 draws, exactly the period; with 8 late particles for 728
    // steps, one particle step more.
    const auto scenario = [](int late, double start_s) {
        return "scheme = \"classic\"\ndays = 10\nsettling-velocity = 1\nconservative = true\n"
               "[[release]]\nsite = 1\nparticles = 24855\n"
               "[[release]]\nsite = 3\nparticles = " + std::to_string(late) + "\nrelease-start = " + std::to_string(static_cast<long>(start_s)) + "\n";
    };
    GulfDir exact, past;
    testing::write_file(exact / "s.toml", scenario(9, (43200 - 647) * 20.0));
    const testing::ProgramResult accepted = run_with({"--config", (exact / "s.toml").string(), "--quiet", "--dir", exact.str()});
    EXPECT_EQ(accepted.status, kExitComplete) << accepted.err;

    testing::write_file(past / "s.toml", scenario(8, (43200 - 728) * 20.0));
    const testing::ProgramResult refused = run_with({"--config", (past / "s.toml").string(), "--dir", past.str()});
    EXPECT_EQ(refused.status, kExitUsage);
    EXPECT_EQ(refused.err, "coastdrift: error: the run needs up to 2147483648 random draws (two for each particle in each step it drifts), "
                           "more than the classic stream's period of 2147483646, after which its draws repeat: give --random philox, "
                           "whose draws never repeat, or fewer particles or a shorter run\n");
    EXPECT_EQ(files_in(past.path()), (std::vector<std::string>{"Bathymetry.dat", "Horizontal_fields_25.dat", "s.toml"}));

    // On Philox the same run is taken.
    GulfDir philox;
    testing::write_file(philox / "s.toml", scenario(8, (43200 - 728) * 20.0) + "");
    const testing::ProgramResult taken =
        run_with({"--config", (philox / "s.toml").string(), "--random", "philox", "--quiet", "--dir", philox.str()});
    EXPECT_EQ(taken.status, kExitComplete) << taken.err;
}

}  // namespace
}  // namespace coastdrift
