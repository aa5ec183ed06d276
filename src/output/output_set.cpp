#include "output/output_set.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

#include "common/failure.hpp"

namespace coastdrift {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these atomics");

// Temporaries the signal handler removes: a fixed table, since a handler may
// neither allocate nor lock. A slot is filled and emptied with the signals
// blocked, so the handler never sees half a path.
constexpr int kSlots = 32;
char g_paths[kSlots][PATH_MAX];
std::atomic<int> g_used[kSlots];

// The lock file of the directory a set holds, for the handler to remove.
char g_lock_path[PATH_MAX];
std::atomic<int> g_lock_fd{-1};

// Where the outputs stand, for a signal: one word, changed only by
// compare-and-swap, so that a handler on any thread and the commit agree.
// While committing, the bits above the low byte hold a signal that arrived
// meanwhile, raised again when the last rename is done.
constexpr int kIdle = 0;        // nothing renamed: temporaries, if any, are pending
constexpr int kCommitting = 1;  // renaming
constexpr int kInPlace = 2;     // every file renamed
constexpr int kInPart = 3;      // a rename failed midway; g_report says which files are new
constexpr int kEnding = 4;      // a handler is ending the program
std::atomic<int> g_state{kIdle};
char g_report[8192];

std::function<void(std::size_t)> g_commit_hook;

int claim_slot(const std::string& path)
{
    if (path.size() >= PATH_MAX) return -1;
    for (int s = 0; s < kSlots; ++s) {
        if (g_used[s] != 0) continue;
        std::memcpy(g_paths[s], path.c_str(), path.size() + 1);
        g_used[s] = 1;
        return s;
    }
    return -1;
}

void release_slot(int slot)
{
    if (slot >= 0) g_used[slot] = 0;
}

void remove_pending_temporaries() noexcept
{
    for (int s = 0; s < kSlots; ++s) {
        if (g_used[s] != 0) ::unlink(g_paths[s]);
    }
}

// Removes the lock file while it is still the one fd locks (never one that
// another run has made since). Async-signal-safe.
void remove_lock_file(int fd, const char* path) noexcept
{
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::lstat(path, &named) != 0) return;
    if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) ::unlink(path);
}

// A name of its own for each temporary: hidden, beside the final name.
std::filesystem::path temporary_path(const std::filesystem::path& final_path)
{
    static std::atomic<unsigned> counter{0};
    std::string name(1, '.');
    name.append(final_path.filename().string());
    name.append(".tmp-").append(std::to_string(::getpid())).append("-").append(std::to_string(counter++));
    return final_path.parent_path() / name;
}

[[noreturn]] void fail(const std::string& label, const std::string& what)
{
    throw Failure(FailureKind::output, "cannot create " + label + ": " + what);
}

// Why final_path cannot take a file, or "" when it can: nothing but a regular
// file or a link may hold the name, since anything else would make the
// rename fail; nor may the lock file's.
std::string name_taken(const std::filesystem::path& final_path)
{
    if (final_path.filename() == kLockFileName) {
        return std::string("it is the name of the run directory's lock file, ") + kLockFileName;
    }
    struct stat info {};
    if (::lstat(final_path.c_str(), &info) != 0) return errno == ENOENT ? "" : std::strerror(errno);
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return "";
    return S_ISDIR(info.st_mode) ? "a directory is in the way" : "a special file is in the way";
}

std::string place_text(const std::filesystem::path& dir)
{
    return dir.empty() || dir == "." ? std::string("the current directory") : "the run directory " + dir.string();
}

std::string size_text(std::uintmax_t bytes)
{
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* const units[] = {"kB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return std::string(text) + ", " + std::to_string(bytes) + " bytes";
}

// The process id the lock file holds, 0 when it holds none.
long recorded_process(int fd)
{
    char text[24] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && *end == '\n' && pid > 0 ? pid : 0;
}

// What /proc says of process pid: whether it has ended (a zombie, its
// parent not having waited for it yet, or dead), and when it started, in
// seconds since the epoch.
struct ProcessState {
    bool ended = false;
    std::optional<double> started_s;
};

// A process's starttime (clock ticks since boot) in seconds since the epoch.
std::optional<double> seconds_since_epoch(const std::string& ticks_since_boot)
{
    std::ifstream system_stat("/proc/stat");
    for (std::string word; system_stat >> word;) {
        if (word != "btime") continue;
        double boot_s = 0.0;
        if (!(system_stat >> boot_s)) return std::nullopt;
        const long ticks = ::sysconf(_SC_CLK_TCK);
        if (ticks <= 0) return std::nullopt;
        return boot_s + std::strtod(ticks_since_boot.c_str(), nullptr) / static_cast<double>(ticks);
    }
    return std::nullopt;
}

ProcessState process_state(long pid)
{
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat_file, line)) return {};
    // The command name, in parentheses, may hold blanks: the fields that
    // count follow the last ')'. starttime is field 22, the 20th after it.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    ProcessState state;
    // The state is field 3, the first after it.
    if (fields >> field) state.ended = field == "Z" || field == "X" || field == "x";
    for (int k = 1; k < 20 && fields >> field; ++k) {
    }
    if (fields) state.started_s = seconds_since_epoch(field);
    return state;
}

// The process id in a temporary's name ".NAME.tmp-PID-N", 0 for any other name.
long temporary_process(const std::string& name)
{
    const std::size_t at = name.rfind(".tmp-");
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 2) return 0;
    const std::string rest = name.substr(at + 5);
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() || dash > 10) return 0;
    const auto digits = [](const std::string& text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return 0;
    const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? pid : 0;
}

// A process started this long after a temporary was last written cannot have
// written it: its id is another's, reused. The margin covers clocks that
// disagree (a network file system's server, a clock set back).
constexpr double kReuseMargin_s = 3600.0;

// Whether the run that made a temporary, named after process pid and last
// written at written_s, may still be alive.
bool maker_may_be_alive(long pid, double written_s)
{
    if (pid == ::getpid()) return false;  // this process's own pending files are set apart first
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    const ProcessState state = process_state(pid);
    if (state.ended) return false;
    return !state.started_s || *state.started_s <= written_s + kReuseMargin_s;
}

// One of this process's pending temporaries, by identity.
bool pending_here(const struct stat& info)
{
    for (int s = 0; s < kSlots; ++s) {
        if (g_used[s] == 0) continue;
        struct stat pending {};
        if (::lstat(g_paths[s], &pending) == 0 && pending.st_dev == info.st_dev && pending.st_ino == info.st_ino) return true;
    }
    return false;
}

std::string joined(const std::vector<std::string>& labels)
{
    std::string text;
    for (std::size_t k = 0; k < labels.size(); ++k) text += (k == 0 ? "" : ", ") + labels[k];
    return text;
}

}  // namespace

void block_run_ending_signals(bool block) noexcept
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void set_commit_hook_for_tests(std::function<void(std::size_t renamed)> hook) { g_commit_hook = std::move(hook); }

OutputSet::~OutputSet()
{
    discard();
    unlock();
}

void OutputSet::lock_directory(const std::filesystem::path& dir, std::ostream* notes)
{
    unlock();
    const std::filesystem::path path = dir / kLockFileName;
    const std::string place = place_text(dir);
    for (int attempt = 0;; ++attempt) {
        bool writable = true;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            writable = false;
        }
        if (fd < 0) {
            const int error = errno;
            // Where no file can be made, no other run can write either, and
            // this run's first output meets the same error and reports it.
            struct stat info {};
            const bool nothing_made_here = error == ENOENT || error == ENOTDIR || error == EACCES || error == EROFS ||
                                           error == ENOSPC || error == EDQUOT;
            if (nothing_made_here && ::lstat(path.c_str(), &info) != 0) return;
            throw Failure(FailureKind::output, "cannot lock " + place + " (" + path.string() + "): " + std::strerror(error));
        }
        struct Closer {
            int fd;
            ~Closer()
            {
                if (fd >= 0) ::close(fd);
            }
        } closer{fd};
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            throw Failure(FailureKind::output, "cannot lock " + place + ": " + path.string() + " is not a regular file");
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                const long holder = recorded_process(fd);
                throw Failure(FailureKind::output, place + " is in use by another coastdrift run" +
                                                       (holder > 0 ? " (process " + std::to_string(holder) + ")" : "") +
                                                       ": wait until it has ended, or give this run a directory of its own");
            }
            // A file system without locks: the run goes on, unguarded.
            if (notes != nullptr) {
                *notes << "coastdrift: warning: cannot lock " << place << ": " << std::strerror(errno)
                       << "; a second run into it at the same time would not be refused\n";
            }
            return;
        }
        // The file its last holder removed, or one put in its place, between
        // the open and the lock: again, with the file the name holds now.
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
            if (attempt < 100) continue;
            throw Failure(FailureKind::output, "cannot lock " + place + ": " + path.string() + " keeps being replaced");
        }
        if (writable) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            // Only for the message of a run refused: should it fail, that
            // message goes without the number.
            [[maybe_unused]] const bool recorded =
                ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
        }
        block_run_ending_signals(true);
        lock_fd_ = fd;
        lock_path_ = path;
        if (path.string().size() < PATH_MAX && g_lock_fd.load() < 0) {
            std::memcpy(g_lock_path, path.c_str(), path.string().size() + 1);
            g_lock_fd = fd;
        }
        block_run_ending_signals(false);
        closer.fd = -1;  // the set's now
        break;
    }

    const LeftoverTemporaries left = remove_leftover_temporaries(dir);
    if (notes == nullptr) return;
    if (left.files > 0) {
        std::string processes;
        for (std::size_t k = 0; k < left.processes.size(); ++k) {
            processes += (k == 0 ? "" : ", ") + std::to_string(left.processes[k]);
        }
        *notes << "coastdrift: removed " << left.files << (left.files == 1 ? " temporary file (" : " temporary files (")
               << size_text(left.bytes) << ") that " << (left.processes.size() == 1 ? "an earlier run" : "earlier runs")
               << " left unfinished in " << place << (left.processes.size() == 1 ? " (process " : " (processes ")
               << processes << ")\n";
    }
    for (const std::string& error : left.errors) *notes << "coastdrift: warning: cannot remove " << error << "\n";
}

void OutputSet::unlock() noexcept
{
    if (lock_fd_ < 0) return;
    block_run_ending_signals(true);
    int expected = lock_fd_;
    g_lock_fd.compare_exchange_strong(expected, -1);
    remove_lock_file(lock_fd_, lock_path_.c_str());
    ::close(lock_fd_);  // and with it the lock
    lock_fd_ = -1;
    block_run_ending_signals(false);
}

FileHandle OutputSet::create(const std::filesystem::path& final_path, const std::string& label)
{
    if (const std::string why = name_taken(final_path); !why.empty()) fail(label, why);
    const std::filesystem::path temp = temporary_path(final_path);
    block_run_ending_signals(true);
    if (entries_.empty()) {
        // A new set: what the last commit did is past.
        for (int done : {kInPlace, kInPart}) g_state.compare_exchange_strong(done, kIdle);
    }
    FileHandle handle(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    const int error = errno;
    int slot = -1;
    if (handle.is_open()) slot = claim_slot(temp.string());
    block_run_ending_signals(false);
    if (!handle.is_open()) fail(label, std::strerror(error));
    entries_.push_back({final_path, temp, label, slot});
    return handle;
}

std::filesystem::path OutputSet::create_path(const std::filesystem::path& final_path, const std::string& label)
{
    FileHandle handle = create(final_path, label);
    if (const int error = handle.close()) fail(label, std::strerror(error));
    return entries_.back().temp_path;
}

void write_whole(FileHandle& handle, const std::string& label, const std::string& text)
{
    int error = write_all(handle.fd(), text.data(), text.size());
    if (error == 0) error = handle.close();
    if (error != 0) throw Failure(FailureKind::output, "cannot write " + label + ": " + std::strerror(error));
}

void OutputSet::write_file(const std::filesystem::path& final_path, const std::string& label, const std::string& text)
{
    FileHandle handle = create(final_path, label);
    write_whole(handle, label, text);
}

void refuse_clashing_names(const std::vector<RunFile>& files)
{
    std::vector<std::filesystem::path> resolved;
    for (const RunFile& f : files) {
        std::error_code error;
        std::filesystem::path r = std::filesystem::weakly_canonical(std::filesystem::absolute(f.path, error), error);
        resolved.push_back(error ? f.path.lexically_normal() : r);
    }
    for (std::size_t a = 0; a < files.size(); ++a) {
        for (std::size_t b = 0; b < a; ++b) {
            if (!files[a].output && !files[b].output) continue;
            std::error_code error;
            const bool same = resolved[a] == resolved[b] || std::filesystem::equivalent(files[a].path, files[b].path, error);
            if (!same) continue;
            const RunFile& out = files[a].output ? files[a] : files[b];
            const RunFile& other = &out == &files[a] ? files[b] : files[a];
            throw Failure(FailureKind::usage, "the " + out.label + " is the same file as the " + other.label +
                                                  ", which it would replace: give the output another name");
        }
    }
}

namespace {

// The renaming of a set: run-ending signals blocked on this thread, and a
// handler on any other deferring its signal, until the outcome is known.
class CommitPhase {
public:
    CommitPhase()
    {
        block_run_ending_signals(true);
        int state = g_state.load();
        for (;;) {
            // A handler is already ending the program and removing the
            // temporaries: nothing may be renamed; the program ends with it.
            if (state == kEnding) {
                for (;;) ::pause();
            }
            if (g_state.compare_exchange_weak(state, kCommitting)) break;
        }
    }
    CommitPhase(const CommitPhase&) = delete;
    CommitPhase& operator=(const CommitPhase&) = delete;
    ~CommitPhase()
    {
        // A signal that came meanwhile is raised again: pending here until
        // the signals are unblocked, it then ends the program, its handler
        // saying where the files stand.
        const int deferred = g_state.exchange(outcome) >> 8;
        if (deferred != 0) ::raise(deferred);
        block_run_ending_signals(false);
    }
    int outcome = kIdle;
};

void set_report(const std::string& text) noexcept
{
    const std::size_t n = std::min(text.size(), sizeof g_report - 1);
    std::memcpy(g_report, text.data(), n);
    g_report[n] = '\0';
}

}  // namespace

void OutputSet::commit()
{
    std::string failure;
    {
        CommitPhase phase;
        // Every name is checked before the first rename, so that a name that
        // cannot be taken leaves all the earlier files as they were.
        for (const Entry& entry : entries_) {
            struct stat info {};
            std::string why = name_taken(entry.final_path);
            if (why.empty() && (::lstat(entry.temp_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))) {
                why = "its temporary file " + entry.temp_path.filename().string() + " has gone";
            }
            if (!why.empty()) {
                failure = "cannot put " + entry.label + " in place: " + why;
                break;
            }
        }
        std::size_t done = 0;
        int error = 0;
        if (failure.empty()) {
            set_report("the run's files were put in place only in part");
            for (; done < entries_.size(); ++done) {
                if (g_commit_hook) g_commit_hook(done);
                if (::rename(entries_[done].temp_path.c_str(), entries_[done].final_path.c_str()) != 0) {
                    error = errno;
                    break;
                }
                release_slot(entries_[done].slot);
                phase.outcome = done + 1 == entries_.size() ? kInPlace : kInPart;
            }
        }
        if (failure.empty() && done < entries_.size()) {
            failure = "cannot put " + entries_[done].label + " in place: " + std::strerror(error);
        }
        if (done > 0 && done < entries_.size()) {
            // Midway: what is new and what is not, said exactly; the rest of
            // the temporaries go.
            std::vector<std::string> renamed;
            std::vector<std::string> kept;
            for (std::size_t k = 0; k < entries_.size(); ++k) (k < done ? renamed : kept).push_back(entries_[k].label);
            const std::string report = "the run's files were put in place only in part: new from this run: " + joined(renamed) +
                                       "; untouched by it: " + joined(kept);
            set_report(report);
            failure += "\n" + report;
            for (std::size_t k = done; k < entries_.size(); ++k) {
                ::unlink(entries_[k].temp_path.c_str());
                release_slot(entries_[k].slot);
            }
            entries_.clear();
        } else {
            entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(done));
        }
    }
    if (!failure.empty()) throw Failure(FailureKind::output, failure);
}

bool OutputSet::discard() noexcept
{
    const bool had_any = !entries_.empty();
    block_run_ending_signals(true);
    for (const Entry& entry : entries_) {
        ::unlink(entry.temp_path.c_str());
        release_slot(entry.slot);
    }
    entries_.clear();
    block_run_ending_signals(false);
    return had_any;
}

LeftoverTemporaries remove_leftover_temporaries(const std::filesystem::path& dir)
{
    LeftoverTemporaries left;
    std::error_code error;
    std::filesystem::directory_iterator entries(dir.empty() ? std::filesystem::path(".") : dir, error);
    if (error) return left;
    std::vector<std::filesystem::path> candidates;
    for (const auto& entry : entries) candidates.push_back(entry.path());
    std::sort(candidates.begin(), candidates.end());
    for (const std::filesystem::path& path : candidates) {
        const long pid = temporary_process(path.filename().string());
        if (pid == 0) continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || pending_here(info)) continue;
        const double written_s = static_cast<double>(info.st_mtim.tv_sec) + 1e-9 * static_cast<double>(info.st_mtim.tv_nsec);
        if (maker_may_be_alive(pid, written_s)) continue;
        if (::unlink(path.c_str()) != 0) {
            left.errors.push_back(path.string() + ", left by an earlier run: " + std::strerror(errno));
            continue;
        }
        ++left.files;
        left.bytes += static_cast<std::uintmax_t>(info.st_size);
        if (std::find(left.processes.begin(), left.processes.end(), pid) == left.processes.end()) left.processes.push_back(pid);
    }
    std::sort(left.processes.begin(), left.processes.end());
    return left;
}

SignalOutcome settle_outputs_from_signal_handler(int signal_number) noexcept
{
    int state = g_state.load();
    for (;;) {
        if ((state & 0xff) == kCommitting) {
            // The commit raises it again once the last rename is done.
            if ((state >> 8) != 0 || g_state.compare_exchange_weak(state, kCommitting | (signal_number << 8))) {
                return SignalOutcome::deferred;
            }
            continue;
        }
        if (state == kEnding) return SignalOutcome::already_ending;
        if (g_state.compare_exchange_weak(state, kEnding)) break;
    }
    remove_pending_temporaries();
    const int lock_fd = g_lock_fd.exchange(-1);
    if (lock_fd >= 0) remove_lock_file(lock_fd, g_lock_path);
    return state == kInPlace ? SignalOutcome::in_place : state == kInPart ? SignalOutcome::in_part : SignalOutcome::not_written;
}

const char* outputs_report_for_signal_handler() noexcept { return g_report; }

}  // namespace coastdrift
