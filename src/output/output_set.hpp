// The files a run writes, whole or not at all: each is created as a
// temporary file beside its final name and the set is renamed into place
// only when the run has succeeded. Renaming replaces whatever file or link
// holds the name (the directory's permission is what counts), so nothing is
// ever written through a link.
//
// A run also holds its directory for its whole length: a lock file,
// .coastdrift.lock, locked with flock and holding the run's process id, so
// that a second run into the same directory is refused at once instead of
// mixing its files with the first's. The kernel drops the lock with the
// process, however it ends; the file itself goes when the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/file_handle.hpp"

namespace coastdrift {

// The lock file's name, in the run directory; no output may take it.
inline constexpr const char* kLockFileName = ".coastdrift.lock";

class OutputSet {
public:
    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    ~OutputSet();

    // Locks dir for as long as the set lives (Failure, output, naming the
    // process of the run that holds it), then removes the temporaries that
    // earlier runs of dir left when they were killed, and says so on notes
    // (when not null), as it does when the directory cannot be locked. A
    // directory in which no file can be created is left unlocked: the run
    // meets that when it creates its first file.
    void lock_directory(const std::filesystem::path& dir, std::ostream* notes);

    // Checks that final_path can take a file (nothing but a regular file or a
    // link holds the name), creates its temporary and returns its handle;
    // label names the file in messages ("trajectory file particle_1.txt").
    // Throws Failure (output).
    FileHandle create(const std::filesystem::path& final_path, const std::string& label);

    // The same for a writer that opens the file by its name: the temporary is
    // created (empty) and its path returned.
    std::filesystem::path create_path(const std::filesystem::path& final_path, const std::string& label);

    // A file of the set written whole from text.
    void write_file(const std::filesystem::path& final_path, const std::string& label, const std::string& text);

    // Renames every temporary over its final name. Every final name is
    // checked first (nothing but a regular file or a link may hold it), so a
    // name that cannot be taken leaves every earlier file as it was. The
    // signals that end a run wait until the last rename is done (a signal
    // then ends the program saying that the files are in place). A rename
    // that still fails midway is reported naming the files that are new and
    // those that are not, and the rest of the temporaries go. Throws Failure
    // (output). The handles must be closed first.
    void commit();

    // Removes every temporary not yet renamed; true when there was one (and
    // so the earlier run's files are untouched: after a commit that failed
    // midway none is left).
    bool discard() noexcept;

    std::size_t pending() const { return entries_.size(); }

private:
    struct Entry {
        std::filesystem::path final_path;
        std::filesystem::path temp_path;
        std::string label;
        int slot;  // in the table the signal handler reads
    };
    void unlock() noexcept;

    std::vector<Entry> entries_;
    int lock_fd_ = -1;
    std::filesystem::path lock_path_;
};

// A file a run reads or writes, for the check below.
struct RunFile {
    std::string label;  // "depth file runs/a/Bathymetry.dat"
    std::filesystem::path path;
    bool output = false;
};

// Refuses (Failure, usage) a run in which an output names the same file as an
// input or as another output: paths are compared resolved (".." and links
// followed, also for a name a link holds), and existing files by identity too
// (a hard link). Nothing is read or written.
void refuse_clashing_names(const std::vector<RunFile>& files);

// Writes text whole to a file of the set and closes it; label names it in
// messages. Throws Failure (output).
void write_whole(FileHandle& handle, const std::string& label, const std::string& text);

// The temporaries that runs of dir which no longer exist left there, as the
// directory's lock holder finds them: a hidden regular file ".NAME.tmp-PID-N"
// whose process is gone, or whose process id now belongs to a process started
// after the file was last written. Temporaries of this process's own sets
// are never among them.
struct LeftoverTemporaries {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    std::vector<long> processes;      // the runs that left them, ascending
    std::vector<std::string> errors;  // those that could not be removed, with the reason
};
LeftoverTemporaries remove_leftover_temporaries(const std::filesystem::path& dir);

// What the signal handler is to say and do, once it has done its part here.
enum class SignalOutcome {
    deferred,       // the set is being renamed: the signal is raised again when it is done
    already_ending, // another thread's handler is ending the program
    not_written,    // the run's temporaries (if any) are removed; earlier files are untouched
    in_place,       // the run's files are all in place
    in_part,        // a commit failed midway: outputs_report_for_signal_handler() says which
};

// For a signal handler: settles the outputs of the run for the signal (see
// above); for every outcome but deferred and already_ending, the
// temporaries not yet committed are removed and so is the directory's lock
// file. Only async-signal-safe calls.
SignalOutcome settle_outputs_from_signal_handler(int signal_number) noexcept;

// The text of the last commit that failed midway ("the run's files were put
// in place only in part: ..."), for the handler's message. Async-signal-safe.
const char* outputs_report_for_signal_handler() noexcept;

// The signals during which a set is renamed: SIGINT, SIGTERM, SIGHUP.
void block_run_ending_signals(bool block) noexcept;

// For tests: called in commit before each rename with the number of files
// renamed so far (signals blocked); an empty function removes it.
void set_commit_hook_for_tests(std::function<void(std::size_t renamed)> hook);

}  // namespace coastdrift
