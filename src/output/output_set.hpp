// The files a run writes, whole or not at all: each is created as a
// temporary file beside its final name and the set is renamed into place
// only when the run has succeeded. Renaming replaces whatever file or link
// holds the name (the directory's permission is what counts), so nothing is
// ever written through a link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_handle.hpp"

namespace coastdrift {

class OutputSet {
public:
    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    ~OutputSet() { discard(); }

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

    // Renames every temporary over its final name, with the signals that end
    // a run blocked so that none leaves the set half renamed. Throws Failure
    // (output). The handles must be closed first.
    void commit();

    // Removes every temporary not yet renamed; true when there was one.
    bool discard() noexcept;

    std::size_t pending() const { return entries_.size(); }

private:
    struct Entry {
        std::filesystem::path final_path;
        std::filesystem::path temp_path;
        std::string label;
        int slot;  // in the table the signal handler reads
    };
    std::vector<Entry> entries_;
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

// For a signal handler: removes the temporaries of every output set not yet
// committed. Only async-signal-safe calls.
void remove_pending_outputs_from_signal_handler() noexcept;

// The signals during which a set is renamed: SIGINT, SIGTERM, SIGHUP.
void block_run_ending_signals(bool block) noexcept;

}  // namespace coastdrift
