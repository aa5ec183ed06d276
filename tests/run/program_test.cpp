// The program as its own process, where signals, pipes and file-size limits
// act on it as they do for a user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::read_file;
using testing::ScratchDir;

const std::string kLongRun = "2\n500\n0\ny\n\n";  // 500 particles: long enough to be interrupted

struct ProgramTest : ::testing::Test {
    ScratchDir dir;

    ProgramTest()
    {
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(testing::kSourceDir / "data" / name, dir / name);
        }
        for (int k = 1; k <= 5; ++k) testing::write_file(dir / trajectory(k), "an earlier run's file");
        testing::write_file(dir / "answers.txt", kLongRun);
    }

    static std::string trajectory(int k) { return "particle_" + std::to_string(k) + ".txt"; }

    // Starts the program in dir with standard input from answers.txt, standard
    // error to errors.txt and standard output to stdout_fd (console.txt when
    // -1); before_exec runs in the child.
    pid_t start(int stdout_fd = -1, const std::function<void()>& before_exec = [] {})
    {
        const std::string program = (testing::kBinaryDir / "coastdrift").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
            const int in = ::open("answers.txt", O_RDONLY);
            const int out = stdout_fd >= 0 ? stdout_fd : ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open("errors.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) ::_exit(121);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            before_exec();
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(122);
        }
        return pid;
    }

    static int wait_for(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    void expect_earlier_files_and_no_temporary()
    {
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(read_file(dir / trajectory(k)), "an earlier run's file") << k;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        }
    }
};

TEST_F(ProgramTest, InterruptRemovesTheRunsFilesAndEndsByTheSameSignal)
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        // The last run's console must not be taken for this one's.
        std::filesystem::remove(dir / "console.txt");
        const pid_t pid = start();
        // Wait until the time loop runs: the trajectory files exist as temporaries.
        for (int waited = 0; read_file(dir / "console.txt").find("time=") == std::string::npos; ++waited) {
            ASSERT_LT(waited, 2000) << "the run did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, signal_number);
        const int status = wait_for(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << signal_number;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        const std::string errors = read_file(dir / "errors.txt");
        EXPECT_NE(errors.find(": the run's files were not written; those of an earlier run are untouched\n"),
                  std::string::npos)
            << errors;
        expect_earlier_files_and_no_temporary();
    }
}

TEST_F(ProgramTest, ClosedPipeEndsTheRunAtOnceWithAnOutputError)
{
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);  // nobody reads
    const pid_t pid = start(pipe_fds[1]);
    ::close(pipe_fds[1]);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(read_file(dir / "errors.txt"), "coastdrift: error: cannot write to the console output: Broken pipe\n");
    expect_earlier_files_and_no_temporary();
}

TEST_F(ProgramTest, FullConsoleDeviceEndsTheRunAtItsFirstLine)
{
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const pid_t pid = start(full);
    ::close(full);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(read_file(dir / "errors.txt"),
              "coastdrift: error: cannot write to the console output: No space left on device\n");
}

TEST_F(ProgramTest, TrajectoryFileThatCannotGrowIsAnOutputErrorAndKeepsTheEarlierFiles)
{
    // A file-size limit of 256 KiB: each trajectory file of a whole run is
    // about 1.5 MB, so a write fails part way, as on a full disk; on four
    // threads, as the failure must reach the run's end from the time loop.
    const pid_t pid = start(-1, [] {
        ::setenv("COASTDRIFT_THREADS", "4", 1);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(read_file(dir / "errors.txt"),
              "coastdrift: error: cannot write trajectory file particle_1.txt: File too large\n"
              "coastdrift: the run's files were not written; those of an earlier run are untouched\n");
    expect_earlier_files_and_no_temporary();
}

TEST_F(ProgramTest, AThreadThatCannotBeStartedEndsTheRunWithStatus4AndRemovesItsTemporaries)
{
    // A limit of one process for the user: the program itself. The limit
    // binds only a user without the privilege to exceed it, so as root the
    // child becomes nobody first, with the run directory open to it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const pid_t pid = start(-1, [] {
        ::setenv("COASTDRIFT_THREADS", "8", 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak checker would need a thread of its own
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(123);
        const rlimit limit{1, 1};
        ::setrlimit(RLIMIT_NPROC, &limit);
    });
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_EQ(read_file(dir / "errors.txt"),
              "coastdrift: error: cannot start thread 2 of 8: Resource temporarily unavailable (fewer threads, --threads N, "
              "may do)\n"
              "coastdrift: the run's files were not written; those of an earlier run are untouched\n");
    expect_earlier_files_and_no_temporary();
}

}  // namespace
}  // namespace coastdrift
