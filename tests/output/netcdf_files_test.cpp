// The netCDF writers against the library itself: the paths it would misread,
// and files whose writing fails (a limit on the size of a file stands in for
// a full disk): what the message says, what is left of HDF5 afterwards, and
// that HDF5 prints nothing of its own, on the writer's thread either.
#include <fcntl.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<hdf5.h>)
#include <hdf5.h>
#else
#include <hdf5/serial/hdf5.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "output/cloud_netcdf.hpp"
#include "output/fields_netcdf.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::ScratchDir;

// Every file under dir, by its path relative to dir, hidden ones included.
std::set<std::string> files_under(const std::filesystem::path& dir)
{
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) found.insert(std::filesystem::relative(entry.path(), dir).string());
    }
    return found;
}

constexpr const char* kDropsTheStart = "it drops blanks and control characters at the start";
constexpr const char* kColon = "it reads a colon before the first / as a drive letter or a URL";
constexpr const char* kBackslash = "it reads \\ as /";

TEST(NetcdfMisreading, NamesWhatTheLibraryWouldMakeOfAPath)
{
    const std::pair<const char*, const char*> cases[] = {
        {"cloud.nc", nullptr},
        {"runs/a b/<&>\"é#mode=bytes.nc", nullptr},
        {"/tmp/run/cloud.nc", nullptr},
        {"./ lead.nc", nullptr},
        {"a/q:/x.nc", nullptr},
        {"//x.nc", nullptr},
        {"trail.nc ", nullptr},
        {"a\\b.nc", kBackslash},
        {"runs/\\cloud.nc", kBackslash},
        {" lead.nc", kDropsTheStart},
        {"\tx.nc", kDropsTheStart},
        {"q:/x.nc", kColon},
        {"q:\\x.nc", kBackslash},
        {"file:/tmp/x.nc", kColon},
        {"http://host/x.nc", kColon},
        {"q:", kColon},
    };
    for (const auto& [path, reason] : cases) {
        const char* found = netcdf_misreading(path);
        EXPECT_EQ(found == nullptr ? std::string("kept") : std::string(found), reason == nullptr ? "kept" : reason) << path;
    }
}

// Relative paths handed to nc_create as they are, from a scratch directory:
// each the predicate keeps lands exactly there; the misreadings are real.
TEST(NetcdfMisreading, TheLibraryKeepsThePathsItAcceptsAndMisreadsTheOthers)
{
    ScratchDir dir;
    std::filesystem::create_directories(dir / "runs/a b");
    std::filesystem::create_directories(dir / "a/q:");
    std::filesystem::create_directories(dir / "b");
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const auto create = [](const char* path) {
        int id = -1;
        int status = nc_create(path, NC_CLOBBER | NC_NETCDF4, &id);
        if (status == NC_NOERR) status = nc_close(id);
        return status;
    };
    const char* const kept[] = {"cloud.nc", "runs/a b/<&>\"é#mode=bytes.nc", "./ lead.nc", "a/q:/x.nc", "trail.nc "};
    for (const char* path : kept) {
        ASSERT_EQ(netcdf_misreading(path), nullptr) << path;
        EXPECT_EQ(create(path), NC_NOERR) << path;
    }
    EXPECT_EQ(create("b\\c.nc"), NC_NOERR);
    EXPECT_EQ(create(" blank.nc"), NC_NOERR);
    std::filesystem::current_path(was);
    EXPECT_EQ(files_under(dir.path()), (std::set<std::string>{"cloud.nc", "runs/a b/<&>\"é#mode=bytes.nc", " lead.nc",
                                                               "a/q:/x.nc", "trail.nc ", "b/c.nc", "blank.nc"}));
}

// ---- Files whose writing fails ----

constexpr std::size_t kParticles = 4000;
constexpr std::size_t kTimes = 5;

// Values that deflate does not shrink much, so that every output time adds
// to the file.
std::vector<double> noise(std::size_t n, std::uint64_t seed)
{
    std::vector<double> values(n);
    for (double& v : values) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        v = static_cast<double>(seed >> 11) * 0x1.0p-53 * 1000.0;
    }
    return values;
}

std::uint64_t size_of(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// A file as the writers make it, step by step: after each step, the size of
// the file so far.
struct Steps {
    std::function<void(const std::filesystem::path&)> create;
    std::vector<std::function<void()>> writes;  // the last one closes
    std::function<void()> destroy;
};

Steps cloud_steps(std::unique_ptr<CloudFile>& file, const std::vector<double>& values, const std::vector<signed char>& status,
                  const std::vector<double>& times, const std::vector<std::int32_t>& numbers)
{
    Steps steps;
    steps.create = [&file, &times, &numbers](const std::filesystem::path& path) {
        CloudFileDescription d;
        d.title = "t";
        d.time_units = "seconds since 2000-01-01";
        d.trajectories = kParticles;
        d.times = kTimes;
        file = std::make_unique<CloudFile>(path, "cloud file " + path.filename().string(), d, times.data(), numbers.data());
    };
    for (std::size_t t = 0; t < kTimes; ++t) {
        // On a thread of its own, as CloudOutput writes.
        steps.writes.push_back([&file, &values, &status, t] {
            const double* v = values.data() + t * kParticles;
            std::exception_ptr failure;
            std::thread writer([&] {
                try {
                    file->write(t, {v, v, v, v, v, v, status.data()});
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            writer.join();
            if (failure) std::rethrow_exception(failure);
        });
    }
    steps.writes.push_back([&file, &values, &status] {
        const double* v = values.data();
        file->write_stops({v, v, v, v, status.data()});
        file->close();
    });
    steps.destroy = [&file] { file.reset(); };
    return steps;
}

Steps fields_steps(std::unique_ptr<FieldsFile>& file, const std::vector<double>& values, const std::vector<std::int32_t>& counts,
                   const std::vector<double>& times)
{
    Steps steps;
    steps.create = [&file, &values, &times](const std::filesystem::path& path) {
        FieldsDescription d{};
        d.title = "t";
        d.time_units = "seconds since 2000-01-01";
        d.times = kTimes;
        d.x_m = d.x_bounds_m = d.y_m = d.y_bounds_m = d.lon = d.lat = d.depth_m = values.data();
        d.times_s = times.data();
        d.time_bounds_s = values.data();
        file = std::make_unique<FieldsFile>(path, "fields file " + path.filename().string(), d);
    };
    for (std::size_t t = 0; t < kTimes; ++t) {
        steps.writes.push_back([&file, &values, &counts, t] {
            const double* v = values.data() + t * kCellCount;
            file->write(t, {counts.data(), v, v, counts.data(), v, counts.data(), 1.0, 2.0, 3.0, 4.0});
        });
    }
    steps.writes.push_back([&file, &values] { file->close(values.data()); });
    steps.destroy = [&file] { file.reset(); };
    return steps;
}

// Runs the steps on path under a limit on a file's size (soft, so that it
// can be lifted; 0: none), SIGXFSZ ignored; returns the sizes after each
// step and, under a limit, what came of it.
struct Outcome {
    std::vector<std::uint64_t> sizes;  // after creating, and after each write
    std::string failure;               // the message, "" for none
    bool released = false;             // no more HDF5 objects open afterwards than before
};

Outcome run_steps(const Steps& steps, const std::filesystem::path& path, std::uint64_t limit)
{
    Outcome outcome;
    if (limit != 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{static_cast<rlim_t>(limit), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0) std::abort();
    }
    testing::write_file(path, "");  // the temporary, as the output set makes it
    const ssize_t open_before = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    try {
        steps.create(path);
        outcome.sizes.push_back(size_of(path));
        for (const auto& write : steps.writes) {
            write();
            outcome.sizes.push_back(size_of(path));
        }
    } catch (const Failure& failure) {
        outcome.failure = failure.what();
    }
    steps.destroy();
    outcome.released = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) == open_before;
    return outcome;
}

// The outcome, as a child process under the limit reports it, and what it
// wrote to its standard error.
std::string in_child(const Steps& steps, const std::filesystem::path& path, std::uint64_t limit)
{
    int report[2];
    if (::pipe(report) != 0) std::abort();
    const std::filesystem::path errors = path.parent_path() / "stderr.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        const Outcome outcome = run_steps(steps, path, limit);
        // HDF5 goes on working: another file is written whole.
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &none);
        const std::filesystem::path other = path.parent_path() / "other.nc";
        const Outcome after = run_steps(steps, other, 0);
        std::filesystem::remove(other);
        const std::string text = outcome.failure + "\nreleased: " + (outcome.released ? "yes" : "no") +
                                 "\nafter: " + (after.failure.empty() && after.released ? "written" : after.failure) + "\n";
        if (::write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(2);
        std::exit(0);  // through the handlers at exit
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "child status " + std::to_string(status) + "\n";
    return text + "stderr: " + testing::read_file(errors);
}

struct FailingFile : ::testing::TestWithParam<const char*> {
    ScratchDir dir;
    std::vector<double> values = noise(kTimes * std::max<std::size_t>(kParticles, kCellCount), 7);
    std::vector<signed char> status = std::vector<signed char>(kParticles, 0);
    std::vector<std::int32_t> counts = std::vector<std::int32_t>(kCellCount, 3);
    std::vector<double> times = {0.0, 60.0, 120.0, 180.0, 240.0};
    std::vector<std::int32_t> numbers = std::vector<std::int32_t>(kParticles, 1);
    std::unique_ptr<CloudFile> cloud;
    std::unique_ptr<FieldsFile> fields;

    bool is_cloud() const { return std::string(GetParam()) == "cloud"; }
    Steps steps() { return is_cloud() ? cloud_steps(cloud, values, status, times, numbers) : fields_steps(fields, values, counts, times); }
};

// The limit a byte short of a step's size makes that step fail: while the
// file is made (nc_enddef flushes it), in the second output time (each chunk
// is written as it comes), and at the close. A failure while data is written
// leaves nothing of HDF5 behind; one in a flush of the whole file cannot be
// undone in HDF5 1.10, and the file is only forgotten. Either way the
// message is the system's, HDF5 prints nothing, the process goes on and ends
// normally.
TEST_P(FailingFile, EndsWithTheSystemsReasonAndLeavesHdf5Working)
{
    const Steps steps = this->steps();
    const std::filesystem::path path = dir / "written.nc";
    const Outcome whole = run_steps(steps, path, 0);
    ASSERT_EQ(whole.failure, "");
    ASSERT_TRUE(whole.released);
    ASSERT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
    ASSERT_EQ(whole.sizes.size(), kTimes + 2);
    for (std::size_t s = 1; s <= kTimes; ++s) ASSERT_LT(whole.sizes[s - 1], whole.sizes[s]) << s;  // each time written at once
    std::filesystem::remove(path);

    const std::string message = std::string("cannot write ") + GetParam() + " file written.nc: File too large\n";
    struct Case {
        const char* step;
        std::uint64_t limit;
        const char* released;
    };
    const Case cases[] = {
        {"creating", whole.sizes[0] - 1, "no"},
        {"the second output time", whole.sizes[2] - 1, "yes"},
        {"closing", whole.sizes.back() - 1, "no"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in_child(steps, path, c.limit), message + "released: " + c.released + "\nafter: written\nstderr: ")
            << c.step << ", limit " << c.limit;
        std::filesystem::remove(path);
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, FailingFile, ::testing::Values("cloud", "fields"));

}  // namespace
}  // namespace coastdrift
