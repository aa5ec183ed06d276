#include "output/output_set.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/failure.hpp"

namespace coastdrift {
namespace {

// Temporaries the signal handler removes: a fixed table, since a handler may
// neither allocate nor lock. A slot is filled and emptied with the signals
// blocked, so the handler never sees half a path.
constexpr int kSlots = 32;
char g_paths[kSlots][PATH_MAX];
volatile sig_atomic_t g_used[kSlots];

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

// Nothing but a regular file or a link may hold the name: anything else would
// make the rename fail at the end of the run, so it is reported now.
void check_name_free(const std::filesystem::path& final_path, const std::string& label)
{
    struct stat info {};
    if (::lstat(final_path.c_str(), &info) != 0) {
        if (errno == ENOENT) return;
        fail(label, std::strerror(errno));
    }
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return;
    fail(label, S_ISDIR(info.st_mode) ? "a directory is in the way" : "a special file is in the way");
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

FileHandle OutputSet::create(const std::filesystem::path& final_path, const std::string& label)
{
    check_name_free(final_path, label);
    const std::filesystem::path temp = temporary_path(final_path);
    block_run_ending_signals(true);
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

void OutputSet::commit()
{
    block_run_ending_signals(true);
    std::size_t done = 0;
    int error = 0;
    for (; done < entries_.size(); ++done) {
        if (::rename(entries_[done].temp_path.c_str(), entries_[done].final_path.c_str()) != 0) {
            error = errno;
            break;
        }
        release_slot(entries_[done].slot);
    }
    const std::string label = done < entries_.size() ? entries_[done].label : "";
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(done));
    block_run_ending_signals(false);
    if (error != 0) throw Failure(FailureKind::output, "cannot put " + label + " in place: " + std::strerror(error));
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

void remove_pending_outputs_from_signal_handler() noexcept
{
    for (int s = 0; s < kSlots; ++s) {
        if (g_used[s] != 0) ::unlink(g_paths[s]);
    }
}

}  // namespace coastdrift
