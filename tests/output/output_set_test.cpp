/*
 * Runs OutputSet on real files in scratch directories: outputs are written under hidden temporary
 * names, and commit renames them into place in the order of their creation. The tests create files
 * through a set, write to the handles, then commit, discard or drop the set, and compare directory
 * listings, contents and exact messages. The commit hook belongs to no single set, so a test that
 * installs one has to clear it again. The later tests lock a run directory, which also clears out
 * temporaries of runs that are gone, and they fork real child processes to play the live, ended
 * and unreaped runs.
 */
#include "output/output_set.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// A fatal assertion returns only from this helper, so a test goes on after a failed write. The
// handle stays open: callers close it themselves before they commit.
void write_text(const FileHandle& handle, const std::string& text)
{
    ASSERT_EQ(write_all(handle.fd(), text.data(), text.size()), 0);
}

// Sorted, since directory_iterator gives no fixed order, and hidden names are included, so a
// leftover temporary shows up in a comparison. Subdirectories are listed by name but not entered.
std::vector<std::string> names_in(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One name is taken and one is free, so both replacing and creating are covered. Until commit the
// old text is still read under a.txt and b.txt does not exist, though both new texts have been
// written.
TEST(OutputSet, FilesTakeTheirNamesOnlyWhenTheSetIsCommitted)
{
    ScratchDir dir;
    write_file(dir / "a.txt", "earlier a");
    OutputSet outputs;
    FileHandle a = outputs.create(dir / "a.txt", "file a.txt");
    FileHandle b = outputs.create(dir / "b.txt", "file b.txt");
    write_text(a, "new a");
    write_text(b, "new b");
    EXPECT_EQ(read_file(dir / "a.txt"), "earlier a");
    EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
    EXPECT_EQ(outputs.pending(), 2u);
    ASSERT_EQ(a.close(), 0);
    ASSERT_EQ(b.close(), 0);
    outputs.commit();
    EXPECT_EQ(read_file(dir / "a.txt"), "new a");
    EXPECT_EQ(read_file(dir / "b.txt"), "new b");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));  // no temporary left
}

TEST(OutputSet, DiscardedSetLeavesTheEarlierFilesAndNoTemporary)
{
    ScratchDir dir;
    write_file(dir / "a.txt", "earlier a");
    {
        // The handle is declared after the set and so is destroyed first, still unclosed by the
        // test. The set then has to remove the temporary on its own.
        OutputSet outputs;
        FileHandle a = outputs.create(dir / "a.txt", "file a.txt");
        write_text(a, "half of a new a");
        // Going out of scope without a commit, as a failure does.
    }
    EXPECT_EQ(read_file(dir / "a.txt"), "earlier a");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt"}));
}

// Renaming onto a symbolic link replaces the link itself, while opening it for writing would
// follow it. Had the link been followed, victim would hold the new text, and the dangling link
// would have brought nowhere into being.
TEST(OutputSet, ALinkIsReplacedNeverWrittenThrough)
{
    ScratchDir dir;
    write_file(dir / "victim", "keep me");
    std::filesystem::create_symlink(dir / "victim", dir / "a.txt");
    std::filesystem::create_symlink(dir / "nowhere", dir / "b.txt");  // dangling
    OutputSet outputs;
    FileHandle a = outputs.create(dir / "a.txt", "file a.txt");
    FileHandle b = outputs.create(dir / "b.txt", "file b.txt");
    write_text(a, "new a");
    ASSERT_EQ(a.close(), 0);
    ASSERT_EQ(b.close(), 0);
    outputs.commit();
    EXPECT_EQ(read_file(dir / "victim"), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "a.txt"));
    EXPECT_EQ(read_file(dir / "a.txt"), "new a");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "b.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(OutputSet, WriteProtectedFileIsReplacedLikeAnyOther)
{
    ScratchDir dir;
    write_file(dir / "a.txt", "earlier a");
    // Renaming over a file needs write permission on its directory, not on the file, so mode 0400
    // on the old file does not stop the commit.
    std::filesystem::permissions(dir / "a.txt", std::filesystem::perms::owner_read);
    OutputSet outputs;
    FileHandle a = outputs.create(dir / "a.txt", "file a.txt");
    write_text(a, "new a");
    ASSERT_EQ(a.close(), 0);
    outputs.commit();
    EXPECT_EQ(read_file(dir / "a.txt"), "new a");
}

// The refusal comes from create, before a run has spent time on output that could not be put in
// place. A refused name does not count as pending, so the set ends with none.
TEST(OutputSet, NamesHeldByADirectoryOrASpecialFileAreRefusedAtOnce)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "a.txt");
    ASSERT_EQ(::mkfifo((dir / "b.txt").c_str(), 0600), 0);
    OutputSet outputs;
    EXPECT_EQ(testing::failure_of(FailureKind::output, [&] { outputs.create(dir / "a.txt", "file a.txt"); }),
              "cannot create file a.txt: a directory is in the way");
    EXPECT_EQ(testing::failure_of(FailureKind::output, [&] { outputs.create(dir / "b.txt", "file b.txt"); }),
              "cannot create file b.txt: a special file is in the way");
    EXPECT_EQ(testing::failure_of(FailureKind::output, [&] { outputs.create(dir / "missing" / "c.txt", "file c.txt"); }),
              "cannot create file c.txt: No such file or directory");
    EXPECT_EQ(outputs.pending(), 0u);
}

TEST(OutputSet, NewFilesTakeTheUsualPermissions)
{
    ScratchDir dir;
    // The mask is fixed so that the expected mode does not depend on who runs the test: 0666
    // without the bits of 022 is 0644. It belongs to the whole process and is put back for the
    // tests that follow. A temporary left with the private mode 0600 that mkstemp gives would fail
    // here.
    const mode_t mask = ::umask(022);
    OutputSet outputs;
    FileHandle a = outputs.create(dir / "a.txt", "file a.txt");
    ASSERT_EQ(a.close(), 0);
    outputs.commit();
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Three files of an earlier run, and a set of three new ones written and
// closed, ready to be committed.
struct ThreeFiles {
    // Declared before the set, so destroyed after it: the set can still remove its temporaries
    // while the directory exists.
    ScratchDir dir;
    OutputSet outputs;
    ThreeFiles()
    {
        // The order of this list is the order of creation, and so the order in which commit
        // renames: the tests count on a, then b, then c.
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            write_file(dir / name, std::string("earlier ") + name);
            FileHandle handle = outputs.create(dir / name, std::string("file ") + name);
            write_text(handle, std::string("new ") + name);
            // EXPECT and not ASSERT, because a fatal assertion returns from its function and
            // cannot be used in a constructor.
            EXPECT_EQ(handle.close(), 0);
        }
    }
    // The hooks capture the test's local objects by reference. Clearing the hook here, even when
    // an assertion ends the test early, keeps a later commit from calling one whose objects are
    // gone.
    ~ThreeFiles() { set_commit_hook_for_tests({}); }
    std::vector<std::string> contents() const
    {
        std::vector<std::string> texts;
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            // Tests put directories and named pipes under these names. Only regular files are
            // read, since opening a pipe that has no writer would block.
            texts.push_back(std::filesystem::is_regular_file(dir / name) ? read_file(dir / name) : "(not a file)");
        }
        return texts;
    }
    // This set takes no lock, so the hidden names are just the temporaries: three before a commit,
    // none after a commit or a discard.
    std::vector<std::string> hidden() const
    {
        std::vector<std::string> names;
        for (const std::string& name : names_in(dir.path())) {
            if (name[0] == '.') names.push_back(name);
        }
        return names;
    }
};

// The names are spoiled after create has accepted them, so commit has to look again. When c is the
// bad one, a and b must still hold their earlier text, which shows that the whole set is checked
// before a is renamed.
TEST(OutputSet, CommitChecksEveryNameBeforeTheFirstRename)
{
    struct Case {
        const char* what;
        std::function<std::string(const ThreeFiles&)> spoil;  // returns what %T stands for in error
        std::string error;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"a directory where the last file goes",
         [](const ThreeFiles& f) {
             std::filesystem::remove(f.dir / "c.txt");
             std::filesystem::create_directory(f.dir / "c.txt");
             return std::string();
         },
         "cannot put file c.txt in place: a directory is in the way",
         {"earlier a.txt", "earlier b.txt", "(not a file)"}},
        {"a named pipe where the second goes",
         [](const ThreeFiles& f) {
             std::filesystem::remove(f.dir / "b.txt");
             EXPECT_EQ(::mkfifo((f.dir / "b.txt").c_str(), 0600), 0);
             return std::string();
         },
         "cannot put file b.txt in place: a special file is in the way",
         {"earlier a.txt", "(not a file)", "earlier c.txt"}},
        {"the last temporary removed",
         [](const ThreeFiles& f) {
             std::string removed;
             for (const std::string& name : f.hidden()) {
                 // rfind with position 0 matches only at the start, so this picks c's temporary
                 // whatever follows the prefix. The full name is returned because the message
                 // quotes it.
                 if (name.rfind(".c.txt.tmp-", 0) == 0) removed = name;
             }
             std::filesystem::remove(f.dir / removed);
             return removed;
         },
         "cannot put file c.txt in place: its temporary file %T has gone",
         {"earlier a.txt", "earlier b.txt", "earlier c.txt"}},
    };
    for (const Case& c : cases) {
        ThreeFiles f;
        std::string error = c.error;
        // Both branches spoil the set exactly once. The expected message with %T can only be
        // completed afterwards, from the name that spoil returns.
        if (const std::size_t at = error.find("%T"); at != std::string::npos) error.replace(at, 2, c.spoil(f));
        else c.spoil(f);
        EXPECT_EQ(testing::failure_of(FailureKind::output, [&] { f.outputs.commit(); }), error) << c.what;
        EXPECT_EQ(f.contents(), c.after) << c.what;
        EXPECT_TRUE(f.outputs.discard()) << c.what;  // nothing was renamed: the earlier files are untouched
        EXPECT_EQ(f.hidden(), std::vector<std::string>{}) << c.what;
    }
}

TEST(OutputSet, RenameThatFailsMidwayNamesTheFilesThatAreNewAndThoseThatAreNot)
{
    ThreeFiles f;
    // After the check, before the second rename, a directory takes b's name.
    set_commit_hook_for_tests([&](std::size_t renamed) {
        // The hook gets the number of files already renamed. At 1, a.txt is new and b.txt is next,
        // so the directory made now is met by the rename itself, which fails with EISDIR, and not
        // by the earlier check.
        if (renamed != 1) return;
        std::filesystem::remove(f.dir / "b.txt");
        std::filesystem::create_directory(f.dir / "b.txt");
    });
    // The message lists b.txt as untouched although the hook replaced it, because the list tells
    // what this run did to each name.
    EXPECT_EQ(testing::failure_of(FailureKind::output, [&] { f.outputs.commit(); }),
              "cannot put file b.txt in place: Is a directory\n"
              "the run's files were put in place only in part: new from this run: file a.txt; untouched by it: file b.txt, "
              "file c.txt");
    EXPECT_EQ(f.contents(), (std::vector<std::string>{"new a.txt", "(not a file)", "earlier c.txt"}));
    EXPECT_EQ(f.hidden(), std::vector<std::string>{});  // the rest of the temporaries went
    EXPECT_EQ(f.outputs.pending(), 0u);
    EXPECT_FALSE(f.outputs.discard());  // so the run cannot claim the earlier files untouched
}

TEST(OutputSet, EveryRenameHappensAfterTheCheckAndInTheOrderOfCreation)
{
    ThreeFiles f;
    std::vector<std::vector<std::string>> seen;
    // The hook runs before each rename, with 0, 1 and 2 files done, so three states are recorded.
    // The first shows all the earlier files in place after the check; the state after the last
    // rename is never seen here and is compared separately below.
    set_commit_hook_for_tests([&](std::size_t) { seen.push_back(f.contents()); });
    f.outputs.commit();
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"earlier a.txt", "earlier b.txt", "earlier c.txt"},
                                                            {"new a.txt", "earlier b.txt", "earlier c.txt"},
                                                            {"new a.txt", "new b.txt", "earlier c.txt"}}));
    EXPECT_EQ(f.contents(), (std::vector<std::string>{"new a.txt", "new b.txt", "new c.txt"}));
}

// Both sets live in this process, so the id in the refusal is the test's own. The lock must
// therefore exclude a second set within one process too, which a POSIX record lock, held by the
// process as a whole, would not do.
TEST(OutputSet, ASecondLockOnTheDirectoryIsRefusedNamingTheProcessThatHoldsIt)
{
    ScratchDir dir;
    const std::string pid = std::to_string(::getpid());
    std::ostringstream notes;
    {
        OutputSet first;
        first.lock_directory(dir.path(), &notes);
        EXPECT_EQ(read_file(dir / ".coastdrift.lock"), pid + "\n");
        OutputSet second;
        EXPECT_EQ(testing::failure_of(FailureKind::output, [&] { second.lock_directory(dir.path(), &notes); }),
                  "the run directory " + dir.path().string() + " is in use by another coastdrift run (process " + pid +
                      "): wait until it has ended, or give this run a directory of its own");
        // The same directory by another name is the same directory.
        EXPECT_EQ(testing::failure_of(FailureKind::output, [&] { second.lock_directory(dir / "." / "", &notes); }),
                  "the run directory " + (dir / "." / "").string() + " is in use by another coastdrift run (process " +
                      pid + "): wait until it has ended, or give this run a directory of its own");
        EXPECT_EQ(read_file(dir / ".coastdrift.lock"), pid + "\n");  // the refused one changed nothing
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});  // the lock file goes with its set
    OutputSet later;
    later.lock_directory(dir.path(), &notes);
    EXPECT_EQ(notes.str(), "");
}

// A file left by another run does not hold the lock, but anything other than a regular file under
// the lock's name is refused, and a link's target is left as it was.
TEST(OutputSet, LockFileCases)
{
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> prepare;
        std::string error;  // "" when the lock is taken
    };
    // Outlives the loop, so that the link's target can be read after every case has run.
    ScratchDir elsewhere;
    const Case cases[] = {
        {"a lock file a killed run left, holding its process id",
         [](const ScratchDir& d) { write_file(d / ".coastdrift.lock", "999999\n"); }, ""},
        {"a lock file that is a directory",
         [](const ScratchDir& d) { std::filesystem::create_directory(d / ".coastdrift.lock"); },
         "cannot lock the run directory %D (%D/.coastdrift.lock): Is a directory"},
        {"a lock file that is a link",
         [&](const ScratchDir& d) {
             write_file(elsewhere / "target", "keep");
             std::filesystem::create_symlink(elsewhere / "target", d / ".coastdrift.lock");
         },
         "cannot lock the run directory %D (%D/.coastdrift.lock): Too many levels of symbolic links"},
        {"a lock file that is a named pipe",
         [](const ScratchDir& d) { ASSERT_EQ(::mkfifo((d / ".coastdrift.lock").c_str(), 0600), 0); },
         "cannot lock the run directory %D: %D/.coastdrift.lock is not a regular file"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        c.prepare(dir);
        std::string error = c.error;
        // Repeated until no %D is left, since some messages name the directory twice, once alone
        // and once within the lock file's path.
        for (std::size_t at = error.find("%D"); at != std::string::npos; at = error.find("%D")) {
            error.replace(at, 2, dir.path().string());
        }
        OutputSet outputs;
        std::ostringstream notes;
        EXPECT_EQ(testing::failure_of([&] { outputs.lock_directory(dir.path(), &notes); }),
                  error.empty() ? "no failure" : error)
            << c.what;
        if (error.empty()) {
            // The whole content is compared, so a leftover longer than the new id must not show
            // through: 999999 replaced by 1234 has to read 1234, not 123499 or the like.
            EXPECT_EQ(read_file(dir / ".coastdrift.lock"), std::to_string(::getpid()) + "\n") << c.what;
        }
        EXPECT_EQ(notes.str(), "") << c.what;
    }
    EXPECT_EQ(read_file(elsewhere / "target"), "keep");

    // Where no file can be made, nothing is locked: the run's first output
    // reports the directory.
    ScratchDir dir;
    OutputSet outputs;
    // A null stream for the notes is accepted, and the missing directory is neither reported nor
    // created.
    EXPECT_EQ(testing::failure_of([&] { outputs.lock_directory(dir / "missing", nullptr); }), "no failure");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Without this refusal a commit would rename an output over the lock file. Afterwards nothing is
// pending and the lock still holds this process's id.
TEST(OutputSet, TheLockFileIsNoOutput)
{
    ScratchDir dir;
    OutputSet outputs;
    outputs.lock_directory(dir.path(), nullptr);
    EXPECT_EQ(testing::failure_of(FailureKind::output, [&] { outputs.create(dir / ".coastdrift.lock", "netCDF file x"); }),
              "cannot create netCDF file x: it is the name of the run directory's lock file, .coastdrift.lock");
    EXPECT_EQ(outputs.pending(), 0u);
    EXPECT_EQ(read_file(dir / ".coastdrift.lock"), std::to_string(::getpid()) + "\n");
}

// A process that has ended and been reaped: its id names no process.
pid_t ended_process()
{
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// A process alive until the object goes.
struct LiveProcess {
    // The child blocks reading the pipe and ends when the last write end is closed. It closes its
    // own copy first, or it would keep itself waiting for ever.
    int pipe_fds[2] = {-1, -1};
    pid_t pid = -1;
    LiveProcess()
    {
        if (::pipe(pipe_fds) != 0) std::abort();
        pid = ::fork();
        if (pid == 0) {
            ::close(pipe_fds[1]);
            char c;
            [[maybe_unused]] const ssize_t n = ::read(pipe_fds[0], &c, 1);
            ::_exit(0);
        }
        ::close(pipe_fds[0]);
    }
    // The write end has to be closed before the wait: the other way round, parent and child would
    // wait for each other.
    ~LiveProcess()
    {
        ::close(pipe_fds[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

// A process that has ended but that nobody has waited for yet, until the
// object goes: a zombie, which kill(pid, 0) still finds.
struct ZombieProcess {
    pid_t pid = -1;
    ZombieProcess()
    {
        pid = ::fork();
        if (pid == 0) ::_exit(0);
        // Waits until the child has really ended, so the test never meets it still running.
        // WNOWAIT leaves it unreaped, which keeps its id taken until the destructor waits for it
        // properly.
        siginfo_t info {};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    }
    ~ZombieProcess()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

// A temporary is removed when its name has the full form and the process it names can no longer be
// writing it. The cases vary the name, the state of the process and the age of the file, and the
// note must then report count, bytes and processes exactly.
TEST(OutputSet, TemporariesOfRunsThatAreGoneAreRemovedAndNoOthers)
{
    ScratchDir dir;
    const std::string gone = std::to_string(ended_process());
    const std::string gone_too = std::to_string(ended_process());
    LiveProcess live;
    const std::string alive = std::to_string(live.pid);
    ZombieProcess zombie;
    const std::string ended = std::to_string(zombie.pid);
    const std::string self = std::to_string(::getpid());

    // This process's own pending file (a set of its own, unlocked).
    OutputSet mine;
    FileHandle pending = mine.create(dir / "mine.txt", "file mine.txt");
    // The directory holds nothing else yet, as mine.txt itself appears only on commit, so the
    // first name is the temporary.
    const std::string pending_name = names_in(dir.path()).front();

    struct Case {
        std::string name;
        std::size_t bytes;
        bool removed;
    };
    // The form is a dot, a name, .tmp-, a process id, a dash and a number. The last six cases each
    // break it in one place: no number part, an empty number, a letter after the id, no name, no
    // leading dot, and an id of 0.
    const std::vector<Case> cases = {
        {".particle_1.txt.tmp-" + gone + "-1", 1000, true},
        {".cloud.nc.tmp-" + gone + "-6", 2000, true},
        {".run.toml.tmp-" + gone_too + "-0", 300, true},
        {".old.txt.tmp-" + self + "-999", 7, true},  // this process's id, but no file of its sets
        {".particle_2.txt.tmp-" + alive + "-2", 40, false},  // a run still alive
        {".particle_3.txt.tmp-" + alive + "-3", 50, true},   // written long before that process started
        {".fields.nc.tmp-" + ended + "-7", 3, true},          // a run ended, not yet waited for
        {".notes.tmp-" + gone, 1, false},
        {".notes.tmp-" + gone + "-", 1, false},
        {".notes.tmp-" + gone + "x-1", 1, false},
        {".tmp-" + gone + "-1", 1, false},
        {"particle_4.txt.tmp-" + gone + "-1", 1, false},
        {".particle_5.txt.tmp-0-1", 1, false},
    };
    for (const Case& c : cases) write_file(dir / c.name, std::string(c.bytes, 'x'));
    const timespec two_days_ago[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
    // Index 5 is .particle_3.txt, so a case added before it moves this. Its id belongs to a live
    // process, but a file two days older than that process must come from an earlier one with the
    // same id.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / cases[5].name).c_str(), two_days_ago, 0), 0);
    // This directory and the link below have names of the right form but are not regular files, so
    // both stay.
    std::filesystem::create_directory(dir / (".dir.tmp-" + gone + "-1"));
    std::filesystem::create_symlink(dir / "nowhere", dir / (".link.tmp-" + gone + "-1"));

    // The lock file is expected too, because the listing is taken while the set still holds the
    // lock.
    std::vector<std::string> expected = {".coastdrift.lock", ".dir.tmp-" + gone + "-1", ".link.tmp-" + gone + "-1",
                                         pending_name};
    for (const Case& c : cases) {
        if (!c.removed) expected.push_back(c.name);
    }
    std::sort(expected.begin(), expected.end());
    // Sorted as numbers, since as text 1000 would come before 999. Each id is listed once, though
    // the first one left two files.
    std::vector<long> processes = {std::stol(gone), std::stol(gone_too), std::stol(self), std::stol(alive), std::stol(ended)};
    std::sort(processes.begin(), processes.end());
    std::string listed;
    for (const long pid : processes) listed += (listed.empty() ? "" : ", ") + std::to_string(pid);

    {
        // The scope ends the first lock, so that the directory can be locked again below.
        std::ostringstream notes;
        OutputSet outputs;
        outputs.lock_directory(dir.path(), &notes);
        EXPECT_EQ(names_in(dir.path()), expected);
        // The six removed files add up to 1000 + 2000 + 300 + 7 + 50 + 3 = 3360 bytes, shown as
        // 3.4 kB with 1000 bytes to the kB. The files that are kept do not count.
        EXPECT_EQ(notes.str(), "coastdrift: removed 6 temporary files (3.4 kB, 3360 bytes) that earlier runs left "
                               "unfinished in the run directory " +
                                   dir.path().string() + " (processes " + listed + ")\n");

        // A run refused removes nothing.
        write_file(dir / (".particle_1.txt.tmp-" + gone + "-1"), "x");
        std::ostringstream refused;
        OutputSet second;
        EXPECT_EQ(testing::failure_of([&] { second.lock_directory(dir.path(), &refused); }),
                  "the run directory " + dir.path().string() + " is in use by another coastdrift run (process " + self +
                      "): wait until it has ended, or give this run a directory of its own");
        EXPECT_EQ(refused.str(), "");
        EXPECT_TRUE(std::filesystem::exists(dir / (".particle_1.txt.tmp-" + gone + "-1")));
    }

    // One file of one run, said so; and the dialogue's directory by its name.
    std::ostringstream notes;
    OutputSet outputs;
    outputs.lock_directory(dir.path(), &notes);
    // Only the one-byte file written before the refused attempt is left to remove. The note turns
    // to the singular throughout and gives no kB figure.
    EXPECT_EQ(notes.str(), "coastdrift: removed 1 temporary file (1 byte) that an earlier run left unfinished in the run "
                           "directory " + dir.path().string() + " (process " + gone + ")\n");
    EXPECT_EQ(read_file(dir / pending_name), "");  // still pending, and still this process's
    ASSERT_EQ(pending.close(), 0);
}

}  // namespace
}  // namespace coastdrift
