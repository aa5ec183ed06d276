// Command-line runs with --coast strand: the same files on every thread
// count, the stranded in the summary and on the console, and a run without
// the option showing no trace of them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

// 400 particles at the surface of Thessaloniki Bay for a day: on the
// classic walk, which spreads them far wider than the well-mixed one, some
// reach its coast.
testing::ProgramResult bay_run(const GulfDir& dir, std::vector<std::string> words)
{
    words.insert(words.begin(), {"--walk", "classic", "--site", "1", "--particles", "400", "--diameter", "0", "--conservative", "--days", "1",
                                 "--summary", "--netcdf", "--fields", "--dir", dir.str()});
    testing::ProgramResult r = run_with(words);
    EXPECT_EQ(r.status, kExitComplete) << r.err;
    return r;
}

// The console's summary line of a fate: "  NAME: COUNT (...".
std::string line_of(const std::string& out, const std::string& name)
{
    const std::size_t at = out.find("\n  " + name + ": ");
    if (at == std::string::npos) return "";
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

TEST(CoastRun, StrandGivesEveryThreadCountTheSameFilesAndCountsTheStranded)
{
    GulfDir one;
    const testing::ProgramResult first = bay_run(one, {"--coast", "strand", "--threads", "1"});
    const auto files = run_outputs(one);
    ASSERT_EQ(files.size(), 9u);   // the netCDF and fields files, run.toml, the five sample particles, the summary
    for (const char* threads : {"2", "3", "8"}) {
        GulfDir other;
        bay_run(other, {"--coast", "strand", "--threads", threads});
        const auto got = run_outputs(other);
        ASSERT_EQ(got.size(), files.size()) << threads;
        for (std::size_t f = 0; f < files.size(); ++f) {
            // The netCDF files name the run directory in their history.
            if (files[f].first.ends_with(".nc")) continue;
            EXPECT_EQ(got[f], files[f]) << threads << " threads: " << files[f].first;
        }
    }
    const nlohmann::json summary = nlohmann::json::parse(read_file(one / "summary.json"));
    const std::int64_t stranded = summary.at("stranded").at("particles").get<std::int64_t>();
    EXPECT_GT(stranded, 0);
    // Every particle has one fate.
    EXPECT_EQ(summary.at("drifting").at("particles").get<std::int64_t>() + summary.at("sea_bed").at("particles").get<std::int64_t>() +
                  summary.at("open_boundary").at("particles").get<std::int64_t>() + stranded,
              400);
    EXPECT_EQ(summary.at("releases").at(0).at("stranded").at("particles").get<std::int64_t>(), stranded);
    EXPECT_EQ(line_of(first.out, "stranded on the coast").rfind("  stranded on the coast: " + std::to_string(stranded) + " (", 0), 0u)
        << first.out;
    EXPECT_NE(first.out.find(", stranding at the coast, seed 1, 1 thread, "), std::string::npos) << first.out;
    EXPECT_NE(read_file(one / "run.toml").find("\ncoast = \"strand\"\n"), std::string::npos);
}

TEST(CoastRun, HoldShowsNoStrandedAnywhere)
{
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, std::vector<std::string>{"--coast", "hold"}}) {
        GulfDir dir;
        const testing::ProgramResult r = bay_run(dir, words);
        EXPECT_EQ(r.out.find("strand"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(dir / "summary.json").find("strand"), std::string::npos);
        EXPECT_NE(read_file(dir / "run.toml").find("\ncoast = \"hold\"\n"), std::string::npos);
        EXPECT_EQ(read_file(dir / "run.toml").find("strand"), std::string::npos);
        EXPECT_EQ(read_file(dir / "cloud.nc").find("strand"), std::string::npos);
        EXPECT_EQ(read_file(dir / "fields.nc").find("strand"), std::string::npos);
    }
}

}  // namespace
}  // namespace coastdrift
