// Command-line runs with the sound choices (the well-mixed walk on Philox,
// Runge-Kutta, the bilinear current): the seed alone decides the files, and
// no thread count or step path changes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "particles/step_kernel.hpp"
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

using Files = std::vector<std::pair<std::string, std::string>>;

// 2,000 particles from the Axios Delta for six hours, some of them settling,
// some meeting the coast, on the given seed and thread count.
Files sound_run(const std::string& seed, const std::string& threads)
{
    GulfDir dir;
    const testing::ProgramResult r =
        run_with({"--site", "2", "--particles", "2000", "--diameter", "0.0001", "--conservative", "--days", "0.25", "--walk",
                  "well-mixed", "--random", "philox", "--seed", seed, "--advection", "rk4", "--interpolation", "bilinear", "--coast",
                  "hold", "--threads", threads, "--summary", "--quiet", "--dir", dir.str()});
    EXPECT_EQ(r.status, kExitComplete) << r.err;
    return run_outputs(dir);
}

TEST(RandomValidation, WithTheSoundChoicesTheSeedAloneDecidesTheFiles)
{
    const Files first = sound_run("4242", "1");
    ASSERT_EQ(first.size(), 7u);  // run.toml, the five sample particles, the summary
    // Every thread count and every step path this processor has.
    for (const StepPath path : {StepPath::scalar, StepPath::avx2, StepPath::avx512}) {
        if (!step_path_supported(path)) {
            std::cout << step_path_name(path) << ": not on this processor\n";
            continue;
        }
        ::setenv("COASTDRIFT_STEP_PATH", step_path_name(path), 1);
        for (const char* threads : {"1", "2", "3", "4"}) EXPECT_EQ(sound_run("4242", threads), first) << step_path_name(path) << ", " << threads;
        ::unsetenv("COASTDRIFT_STEP_PATH");
    }
    // Another seed: every file differs (run.toml by its seed).
    const Files other = sound_run("4243", "2");
    ASSERT_EQ(other.size(), first.size());
    for (std::size_t f = 0; f < first.size(); ++f) {
        ASSERT_EQ(other[f].first, first[f].first);
        EXPECT_NE(other[f].second, first[f].second) << first[f].first;
    }
}

}  // namespace
}  // namespace coastdrift
