// The five trajectory files of the sample particles, "particle_1.txt" to
// "particle_5.txt": two header lines, then one data line per step, CR LF.
// The time column is as wide as the run's length needs (text_layout.hpp):
// the dialogue's five days write the 66-character lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/constants.hpp"
#include "common/file_handle.hpp"
#include "output/output_set.hpp"
#include "output/text_layout.hpp"

namespace coastdrift {

struct TrajectoryRecord {
    double time_d = 0.0;  // t / 86400
    double x_m = 0.0;
    double y_m = 0.0;
    double z_m = 0.0;     // 0 - Z, or Z itself in an exit record
    double mass = 0.0;
    std::int32_t status = 0;
};

struct TrajectoryFile {
    FileHandle handle;
    std::string name;  // "particle_k.txt"
    int time_width = kTrajectoryTimeWidth;
    int position_width = kTrajectoryPositionWidth;
    std::size_t used = 0;
    std::array<char, 1 << 16> buffer{};
};

struct TrajectoryFiles {
    std::array<TrajectoryFile, kSampleCount + 1> files;  // slot 0 unused
};

// "particle_" + digit k + ".txt"
std::string trajectory_file_name(int k);

// Creates trajectory file k of run_dir in the output set and writes its two
// header lines naming sample particle particle_number; it takes its name when
// the set is committed. Its time column holds every time up to run_length_d
// days (the dialogue's run unless given), its x and y columns every position
// of a grid of extent_m along its longer side (12 characters wide unless a
// grid needs more). Throws Failure (output).
void open_trajectory_file(TrajectoryFiles& files, OutputSet& outputs, const std::filesystem::path& run_dir, int k,
                          std::int32_t particle_number, double run_length_d = kDays,
                          double extent_m = 0.0);

// Appends one data line to trajectory file k. Throws Failure (output).
void write_trajectory_record(TrajectoryFiles& files, int k, const TrajectoryRecord& record);

// Writes out and closes all five files. Throws Failure (output).
void close_trajectory_files(TrajectoryFiles& files);

}  // namespace coastdrift
