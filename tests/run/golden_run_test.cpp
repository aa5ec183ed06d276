// Golden runs: the program on the bundled sample gulf, compared byte for byte
// with committed output, once as the program itself in its own process and
// once through the driver in this process with floating-point traps on, so
// that a NaN, an infinity or a division by zero anywhere in a whole run stops
// it. tools/regenerate-golden rewrites the expected files after a deliberate
// change of results; this test never does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/driver.hpp"
#include "run/program.hpp"
#include "run/exit_status.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::read_file;
using testing::ScratchDir;

const std::filesystem::path kGolden = testing::kSourceDir / "tests" / "golden";

std::vector<std::string> golden_cases()
{
    std::vector<std::string> cases;
    for (const auto& entry : std::filesystem::directory_iterator(kGolden)) {
        if (entry.is_directory()) cases.push_back(entry.path().filename().string());
    }
    std::sort(cases.begin(), cases.end());
    return cases;
}

// Equal texts, or a failure naming the first line that differs.
::testing::AssertionResult same_text(const std::string& name, const std::string& expected, const std::string& actual)
{
    if (expected == actual) return ::testing::AssertionSuccess();
    std::size_t line = 1;
    std::size_t start = 0;
    while (true) {
        const std::size_t e_end = expected.find('\n', start);
        const std::size_t a_end = actual.find('\n', start);
        const std::string e = expected.substr(start, e_end == std::string::npos ? std::string::npos : e_end - start);
        const std::string a = actual.substr(start, a_end == std::string::npos ? std::string::npos : a_end - start);
        if (e != a || e_end != a_end || e_end == std::string::npos) {
            return ::testing::AssertionFailure() << name << " differs first at line " << line << ":\n  expected: \"" << e
                                                 << "\"\n  actual:   \"" << a << "\"";
        }
        start = e_end + 1;
        ++line;
    }
}

const char* const kOutputs[] = {"console.txt",    "particle_1.txt", "particle_2.txt",
                                "particle_3.txt", "particle_4.txt", "particle_5.txt"};

// A run directory holding the sample gulf.
struct GoldenRun : ::testing::TestWithParam<std::string> {
    ScratchDir dir;
    std::filesystem::path expected = kGolden / GetParam();

    GoldenRun()
    {
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(testing::kSourceDir / "data" / name, dir / name);
        }
    }

    void expect_committed_output()
    {
        for (const char* name : kOutputs) EXPECT_TRUE(same_text(name, read_file(expected / name), read_file(dir / name)));
        // The input files are left as they were.
        EXPECT_EQ(read_file(dir / "Bathymetry.dat"), read_file(testing::kSourceDir / "data" / "Bathymetry.dat"));
    }
};

TEST_P(GoldenRun, ProgramOutputIsByteForByteTheCommittedOne)
{
    const std::string command = "cd '" + dir.path().string() + "' && '" + (testing::kBinaryDir / "coastdrift").string() +
                                "' < '" + (expected / "answers.txt").string() + "' > console.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_committed_output();
}

TEST_P(GoldenRun, DriverRunWithFloatingPointTrapsGivesTheCommittedOutput)
{
    std::ifstream answers(expected / "answers.txt", std::ios::binary);
    std::ostringstream console;
    std::ostringstream errors;
    int status = -1;
    {
        testing::FloatingPointTraps traps;
        status = run_model(answers, console, errors, dir.path());
    }
    EXPECT_EQ(status, kExitComplete) << errors.str();
    EXPECT_EQ(errors.str(), "");
    testing::write_file(dir / "console.txt", console.str());
    expect_committed_output();
}

// The thread count and the step's path never change a result.
TEST_P(GoldenRun, EveryThreadCountAndPathGivesTheCommittedOutput)
{
    struct Setting {
        const char* threads;
        const char* path;
    };
    for (const Setting setting : {Setting{"1", "scalar"}, Setting{"3", "avx2"}, Setting{"4", "avx512"}}) {
        ::setenv("COASTDRIFT_THREADS", setting.threads, 1);
        ::setenv("COASTDRIFT_STEP_PATH", setting.path, 1);
        std::ifstream answers(expected / "answers.txt", std::ios::binary);
        std::ostringstream console;
        std::ostringstream errors;
        const int status = run_model(answers, console, errors, dir.path());
        ::unsetenv("COASTDRIFT_THREADS");
        ::unsetenv("COASTDRIFT_STEP_PATH");
        EXPECT_EQ(status, kExitComplete) << errors.str();
        testing::write_file(dir / "console.txt", console.str());
        expect_committed_output();
    }
}

INSTANTIATE_TEST_SUITE_P(SampleGulf, GoldenRun, ::testing::ValuesIn(golden_cases()),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace coastdrift
