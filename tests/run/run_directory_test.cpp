// A run and its directory, with other runs, a kill, a file-size limit and
// signals at the moment the files are put in place: the program as its own
// process, and the run in a child process of the test, where a hook between
// two renames makes that moment exact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "output/output_set.hpp"
#include "output/trajectory_files.hpp"
#include "run/exit_status.hpp"
#include "run/program.hpp"
#include "run/signals.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Five particles for five days: each trajectory file about 1.5 MB, the
// console 4320 progress lines, more than a pipe holds.
const std::string kAnswers = "1\n5\n0\ny\n\n";

// A short command-line run and its seven files, in the order they are made
// (and renamed): the scenario, the five trajectory files, the summary.
const std::vector<std::string> kShortRun = {"--site", "2", "--particles", "10", "--diameter", "0", "--conservative",
                                            "--days", "0.2", "--summary", "--quiet"};
const std::vector<std::string> kShortRunFiles = {"run.toml",       "particle_1.txt", "particle_2.txt", "particle_3.txt",
                                                 "particle_4.txt", "particle_5.txt", "summary.json"};

std::string trajectory(int k) { return trajectory_file_name(k); }

std::vector<std::string> hidden_files(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void copy_inputs(const std::filesystem::path& dir)
{
    for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
        std::filesystem::copy_file(testing::kSourceDir / "data" / name, dir / name);
    }
}

// Reads fd until text holds what (true) or the end (false).
bool read_until(int fd, std::string& text, const std::string& what)
{
    char buffer[4096];
    while (text.find(what) == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

void read_to_end(int fd, std::string& text)
{
    read_until(fd, text, std::string(1, '\0') + "never");
    ::close(fd);
}

int wait_for(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

std::string status_text(int status)
{
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// The run-ending signals as a terminal's foreground job has them, whatever
// the test was started with (a background job ignores SIGINT).
void restore_default_signals()
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

struct RunDirectoryTest : ::testing::Test {
    ScratchDir dir;   // the run directory
    ScratchDir logs;  // answers and standard error, out of the run directory's way

    RunDirectoryTest()
    {
        copy_inputs(dir.path());
        write_file(logs / "answers.txt", kAnswers);
    }
    ~RunDirectoryTest() override { set_commit_hook_for_tests({}); }

    void write_earlier_files(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) write_file(dir / name, "an earlier run's " + name);
    }
    void expect_earlier_files(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) EXPECT_EQ(read_file(dir / name), "an earlier run's " + name) << name;
    }

    // Starts the program in dir with args (none: the dialogue), standard
    // input from the answers, standard error to logs/errors.txt and standard
    // output into a pipe whose reading end is returned in out_fd;
    // before_exec runs in the child.
    pid_t start(const std::vector<std::string>& args, int& out_fd, const std::function<void()>& before_exec = [] {})
    {
        const std::string program = (testing::kBinaryDir / "coastdrift").string();
        std::vector<std::string> words = {program};
        words.insert(words.end(), args.begin(), args.end());
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) std::abort();
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
            const int in = ::open((logs / "answers.txt").c_str(), O_RDONLY);
            const int err = ::open((logs / "errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || err < 0) ::_exit(121);
            ::dup2(in, 0);
            ::dup2(pipe_fds[1], 1);
            ::dup2(err, 2);
            ::close(pipe_fds[0]);
            restore_default_signals();
            before_exec();
            ::execv(program.c_str(), argv.data());
            ::_exit(122);
        }
        ::close(pipe_fds[1]);
        out_fd = pipe_fds[0];
        return pid;
    }

    struct Finished {
        int status = -1;
        std::string out;
        std::string err;
    };
    Finished run(const std::vector<std::string>& args, const std::function<void()>& before_exec = [] {})
    {
        Finished f;
        int out_fd = -1;
        const pid_t pid = start(args, out_fd, before_exec);
        read_to_end(out_fd, f.out);
        f.status = wait_for(pid);
        f.err = read_file(logs / "errors.txt");
        return f;
    }

    // The run of args in dir, in a child process of this test with the
    // program's signal handlers and hook between its renames; its standard
    // error goes to logs/errors.txt. before runs first in the child.
    pid_t fork_run(std::vector<std::string> args, const std::function<void(std::size_t)>& hook,
                   const std::function<void()>& before = [] {})
    {
        args.insert(args.begin(), "coastdrift");
        args.push_back("--dir");
        args.push_back(dir.path().string());
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int err = ::open((logs / "errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0) ::_exit(121);
            ::dup2(err, 2);
            restore_default_signals();
            before();
            install_signal_handlers();
            set_commit_hook_for_tests(hook);
            std::vector<const char*> argv;
            for (const std::string& w : args) argv.push_back(w.c_str());
            std::istringstream in;
            std::ostringstream out;
            const int status = run_program(static_cast<int>(argv.size()), argv.data(), in, out, std::cerr);
            std::cerr.flush();
            ::_exit(status);
        }
        return pid;
    }
};

// The files of a complete run of args (with --dir added) in a fresh
// directory, by name.
std::vector<std::string> reference_files(std::vector<std::string> args, const std::vector<std::string>& names)
{
    ScratchDir elsewhere;
    copy_inputs(elsewhere.path());
    args.insert(args.begin(), "coastdrift");
    args.push_back("--dir");
    args.push_back(elsewhere.path().string());
    std::vector<const char*> argv;
    for (const std::string& w : args) argv.push_back(w.c_str());
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_program(static_cast<int>(argv.size()), argv.data(), in, out, err), kExitComplete) << err.str();
    std::vector<std::string> texts;
    for (const std::string& name : names) texts.push_back(read_file(elsewhere / name));
    return texts;
}

// The console and trajectory files of a complete dialogue run.
struct DialogueReference {
    std::string console;
    std::vector<std::string> files;  // particle_1.txt .. particle_5.txt
};
DialogueReference dialogue_reference()
{
    ScratchDir elsewhere;
    copy_inputs(elsewhere.path());
    write_file(elsewhere / "answers.txt", kAnswers);
    const std::string command = "cd '" + elsewhere.path().string() + "' && '" +
                                (testing::kBinaryDir / "coastdrift").string() + "' < answers.txt > console.txt";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status_text(status);
    DialogueReference r;
    r.console = read_file(elsewhere / "console.txt");
    for (int k = 1; k <= 5; ++k) r.files.push_back(read_file(elsewhere / trajectory(k)));
    return r;
}

std::vector<std::string> contents(const std::filesystem::path& dir, const std::vector<std::string>& names)
{
    std::vector<std::string> texts;
    for (const std::string& name : names) texts.push_back(read_file(dir / name));
    return texts;
}

TEST_F(RunDirectoryTest, ASecondRunIsRefusedWhileTheFirstPutsItsFilesInPlace)
{
    // The first run stops between its third and fourth renames, as on a slow
    // network file system, until the test lets it go on.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t first = fork_run(kShortRun, [&](std::size_t renamed) {
        if (renamed != 3) return;
        [[maybe_unused]] const ssize_t w = ::write(ready[1], "r", 1);
        char c;
        [[maybe_unused]] const ssize_t r = ::read(go[0], &c, 1);
    });
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the first run did not reach its commit";
    const std::vector<std::string> halfway = contents(dir.path(), kShortRunFiles);

    const std::string refusal = " is in use by another coastdrift run (process " + std::to_string(first) +
                                "): wait until it has ended, or give this run a directory of its own\n";
    const Finished second = run({"--site", "1", "--particles", "20", "--diameter", "0", "--conservative", "--days", "0.1",
                                 "--dir", dir.path().string()});
    EXPECT_EQ(status_text(second.status), "exit 3");
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "coastdrift: error: the run directory " + dir.path().string() + refusal);
    const Finished dialogue = run({});
    EXPECT_EQ(status_text(dialogue.status), "exit 3");
    EXPECT_EQ(dialogue.out, "");  // refused before its first question
    EXPECT_EQ(dialogue.err, "coastdrift: error: the current directory" + refusal);
    EXPECT_EQ(contents(dir.path(), kShortRunFiles), halfway);  // neither touched a file

    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    ::close(ready[0]);
    EXPECT_EQ(status_text(wait_for(first)), "exit 0") << read_file(logs / "errors.txt");
    EXPECT_EQ(contents(dir.path(), kShortRunFiles), reference_files(kShortRun, kShortRunFiles));
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});  // no lock file left either
}

TEST_F(RunDirectoryTest, AKilledRunBlocksNoLaterRunAndTheTemporariesItLeftGo)
{
    const DialogueReference reference = dialogue_reference();
    write_earlier_files({trajectory(1), trajectory(2), trajectory(3), trajectory(4), trajectory(5)});

    // Killed in its time loop, half a day in or a little later: the console
    // cannot run ahead of this test's reading by more than the pipe holds,
    // far less than the whole run.
    int out_fd = -1;
    const pid_t killed = start({}, out_fd);
    std::string console;
    ASSERT_TRUE(read_until(out_fd, console, " time=  0.500000")) << read_file(logs / "errors.txt");
    ::kill(killed, SIGKILL);
    EXPECT_EQ(status_text(wait_for(killed)), "signal Killed");
    ::close(out_fd);

    const std::string pid = std::to_string(killed);
    std::vector<std::string> expected = {".coastdrift.lock"};
    std::uintmax_t bytes = 0;
    for (int k = 1; k <= 5; ++k) {
        std::string name = ".";
        name.append(trajectory(k)).append(".tmp-").append(pid).append("-").append(std::to_string(k - 1));
        expected.push_back(name);
    }
    ASSERT_EQ(hidden_files(dir.path()), expected);
    EXPECT_EQ(read_file(dir / ".coastdrift.lock"), pid + "\n");
    for (std::size_t k = 1; k < expected.size(); ++k) bytes += std::filesystem::file_size(dir / expected[k]);

    const Finished next = run({});
    EXPECT_EQ(status_text(next.status), "exit 0");
    EXPECT_EQ(next.out, reference.console);  // the dialogue's console is what it always is
    const std::string note_start = "coastdrift: removed 5 temporary files (";
    const std::string note_end = std::to_string(bytes) + " bytes) that an earlier run left unfinished in the current "
                                                         "directory (process " + pid + ")\n";
    EXPECT_EQ(next.err.substr(0, note_start.size()), note_start) << next.err;
    ASSERT_GE(next.err.size(), note_end.size()) << next.err;
    EXPECT_EQ(next.err.substr(next.err.size() - note_end.size()), note_end) << next.err;
    EXPECT_EQ(std::count(next.err.begin(), next.err.end(), '\n'), 1) << next.err;
    EXPECT_EQ(contents(dir.path(), {trajectory(1), trajectory(2), trajectory(3), trajectory(4), trajectory(5)}),
              reference.files);
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});

    // Nothing is left to say the next time.
    const Finished again = run({});
    EXPECT_EQ(status_text(again.status), "exit 0");
    EXPECT_EQ(again.err, "");
}

TEST_F(RunDirectoryTest, ALockHeldByAKilledProcessBlocksNoLaterRun)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        OutputSet outputs;
        outputs.lock_directory(dir.path(), nullptr);
        [[maybe_unused]] const ssize_t w = ::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(read_file(dir / ".coastdrift.lock"), std::to_string(holder) + "\n");
    EXPECT_EQ(status_text(run(kShortRun).status), "exit 3");  // while it lives
    ::kill(holder, SIGKILL);
    EXPECT_EQ(status_text(wait_for(holder)), "signal Killed");

    std::vector<std::string> args = kShortRun;
    args.insert(args.end(), {"--dir", dir.path().string()});
    const Finished next = run(args);
    EXPECT_EQ(status_text(next.status), "exit 0") << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
}

// The size a trajectory file has reached when the run ends, before its last
// buffer is written out: its lines, buffered as the writer buffers them.
std::uintmax_t size_before_the_last_write(const std::string& file)
{
    const std::size_t buffer = std::tuple_size<decltype(TrajectoryFile::buffer)>::value;
    std::uintmax_t written = 0;
    std::size_t used = 0;
    for (std::size_t at = 0; at < file.size();) {
        const std::size_t end = file.find("\r\n", at);
        const std::size_t line = (end == std::string::npos ? file.size() : end + 2) - at;
        if (used + line > buffer) {
            written += used;
            used = 0;
        }
        used += line;
        at += line;
    }
    return written;
}

TEST_F(RunDirectoryTest, AFinalWriteThatFailsLeavesTheEarlierFilesByteForByte)
{
    // A file-size limit that every write of the time loop keeps to and the
    // last write of every trajectory file, when the files are closed,
    // passes: the run fails only at its end.
    const DialogueReference reference = dialogue_reference();
    std::uintmax_t limit = 0;
    std::uintmax_t smallest = UINTMAX_MAX;
    for (const std::string& file : reference.files) {
        limit = std::max(limit, size_before_the_last_write(file));
        smallest = std::min<std::uintmax_t>(smallest, file.size());
    }
    ASSERT_GT(limit, reference.console.size());  // the console is written under the same limit
    ASSERT_LT(limit, smallest);
    const std::vector<std::string> names = {trajectory(1), trajectory(2), trajectory(3), trajectory(4), trajectory(5)};
    write_earlier_files(names);

    const Finished f = run({}, [limit] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit fsize{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &fsize);
    });
    EXPECT_EQ(status_text(f.status), "exit 3");
    EXPECT_EQ(f.out, reference.console);  // the whole time loop ran
    EXPECT_EQ(f.err,
              "coastdrift: error: cannot write trajectory file particle_1.txt: File too large\n"
              "coastdrift: the run's files were not written; those of an earlier run are untouched\n");
    expect_earlier_files(names);
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
}

TEST_F(RunDirectoryTest, ASignalBetweenTwoRenamesEndsTheProgramOnlyWhenEveryFileIsNew)
{
    const std::vector<std::string> expected = reference_files(kShortRun, kShortRunFiles);
    struct Case {
        int signal_number;
        std::size_t before_rename;
        const char* message;
    };
    const Case cases[] = {
        {SIGTERM, 0, "coastdrift: terminated (SIGTERM): the run had finished and its files are in place\n"},
        {SIGTERM, 3, "coastdrift: terminated (SIGTERM): the run had finished and its files are in place\n"},
        {SIGINT, 1, "coastdrift: interrupted (SIGINT): the run had finished and its files are in place\n"},
        {SIGHUP, 6, "coastdrift: hung up (SIGHUP): the run had finished and its files are in place\n"},
    };
    for (const Case& c : cases) {
        write_earlier_files(kShortRunFiles);
        const pid_t pid = fork_run(kShortRun, [c](std::size_t renamed) {
            if (renamed == c.before_rename) ::kill(::getpid(), c.signal_number);
        });
        const int status = wait_for(pid);
        EXPECT_EQ(status_text(status), std::string("signal ") + ::strsignal(c.signal_number)) << c.before_rename;
        EXPECT_EQ(read_file(logs / "errors.txt"), c.message) << c.before_rename;
        EXPECT_EQ(contents(dir.path(), kShortRunFiles), expected) << c.before_rename;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << c.before_rename;
    }
}

TEST_F(RunDirectoryTest, ASignalWhileARenameFailsMidwaySaysWhichFilesAreNew)
{
    const std::vector<std::string> expected = reference_files(kShortRun, kShortRunFiles);
    write_earlier_files(kShortRunFiles);
    const std::filesystem::path in_the_way = dir / kShortRunFiles[2];
    const pid_t pid = fork_run(kShortRun, [&](std::size_t renamed) {
        if (renamed != 2) return;
        ::kill(::getpid(), SIGINT);
        std::filesystem::remove(in_the_way);
        std::filesystem::create_directory(in_the_way);
    });
    EXPECT_EQ(status_text(wait_for(pid)), "signal Interrupt");
    const std::string d = dir.path().string();
    EXPECT_EQ(read_file(logs / "errors.txt"),
              "coastdrift: interrupted (SIGINT): the run's files were put in place only in part: new from this run: "
              "scenario file " + d + "/run.toml, trajectory file particle_1.txt; untouched by it: trajectory file "
              "particle_2.txt, trajectory file particle_3.txt, trajectory file particle_4.txt, trajectory file "
              "particle_5.txt, summary file " + d + "/summary.json\n");
    EXPECT_EQ(read_file(dir / "run.toml"), expected[0]);
    EXPECT_EQ(read_file(dir / "particle_1.txt"), expected[1]);
    EXPECT_TRUE(std::filesystem::is_directory(in_the_way));
    expect_earlier_files({"particle_3.txt", "particle_4.txt", "particle_5.txt", "summary.json"});
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});

    // Without a signal, the same failure says the same as an error.
    std::filesystem::remove(in_the_way);
    write_earlier_files(kShortRunFiles);
    const pid_t quiet = fork_run(kShortRun, [&](std::size_t renamed) {
        if (renamed != 2) return;
        std::filesystem::remove(in_the_way);
        std::filesystem::create_directory(in_the_way);
    });
    EXPECT_EQ(status_text(wait_for(quiet)), "exit 3");
    EXPECT_EQ(read_file(logs / "errors.txt"),
              "coastdrift: error: cannot put trajectory file particle_2.txt in place: Is a directory\n"
              "coastdrift: the run's files were put in place only in part: new from this run: scenario file " + d +
                  "/run.toml, trajectory file particle_1.txt; untouched by it: trajectory file particle_2.txt, "
                  "trajectory file particle_3.txt, trajectory file particle_4.txt, trajectory file particle_5.txt, "
                  "summary file " + d + "/summary.json\n");
}

TEST_F(RunDirectoryTest, ASignalIgnoredWhenTheProgramStartsStaysIgnoredAndTheRunCompletes)
{
    const DialogueReference reference = dialogue_reference();
    const std::vector<std::string> names = {trajectory(1), trajectory(2), trajectory(3), trajectory(4), trajectory(5)};
    for (const int signal_number : {SIGHUP, SIGINT}) {
        write_earlier_files(names);
        // As nohup, or a script's background job, starts it.
        int out_fd = -1;
        const pid_t pid = start({}, out_fd, [signal_number] { ::signal(signal_number, SIG_IGN); });
        std::string console;
        ASSERT_TRUE(read_until(out_fd, console, " time=")) << read_file(logs / "errors.txt");
        ::kill(pid, signal_number);  // in the time loop
        read_to_end(out_fd, console);
        EXPECT_EQ(status_text(wait_for(pid)), "exit 0") << signal_number;
        EXPECT_EQ(console, reference.console) << signal_number;
        EXPECT_EQ(read_file(logs / "errors.txt"), "") << signal_number;
        EXPECT_EQ(contents(dir.path(), names), reference.files) << signal_number;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << signal_number;
    }
}

TEST_F(RunDirectoryTest, ASignalIgnoredWhenTheProgramStartsStaysIgnoredWhileTheFilesArePutInPlace)
{
    const std::vector<std::string> expected = reference_files(kShortRun, kShortRunFiles);
    write_earlier_files(kShortRunFiles);
    // The child exits 0 only if the run completes and SIGHUP is still ignored after it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open((logs / "errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        restore_default_signals();
        ::signal(SIGHUP, SIG_IGN);
        install_signal_handlers();
        set_commit_hook_for_tests([](std::size_t renamed) {
            if (renamed == 2) ::kill(::getpid(), SIGHUP);
        });
        std::vector<std::string> args = {"coastdrift"};
        args.insert(args.end(), kShortRun.begin(), kShortRun.end());
        args.insert(args.end(), {"--dir", dir.path().string()});
        std::vector<const char*> argv;
        for (const std::string& w : args) argv.push_back(w.c_str());
        std::istringstream in;
        std::ostringstream out;
        const int status = run_program(static_cast<int>(argv.size()), argv.data(), in, out, std::cerr);
        struct sigaction now {};
        sigaction(SIGHUP, nullptr, &now);
        ::_exit(status != 0 ? status : now.sa_handler == SIG_IGN ? 0 : 99);
    }
    EXPECT_EQ(status_text(wait_for(pid)), "exit 0");
    EXPECT_EQ(read_file(logs / "errors.txt"), "");
    EXPECT_EQ(contents(dir.path(), kShortRunFiles), expected);
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace coastdrift
