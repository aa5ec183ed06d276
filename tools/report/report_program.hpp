// coastdrift-report [RUN_DIR] [-o FILE]: the program, callable in-process.
#pragma once

#include <array>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "map/run_files.hpp"
#include "map/trajectory_map.hpp"
#include "report/report_data.hpp"

namespace coastdrift::report {

// Exit statuses, as coastdrift-map's.
inline constexpr int kWritten = 0, kInputError = 1, kUsageError = 2, kOutputError = 3, kInternalError = 4;

// What the trajectory files tell of a dialogue run, which records no
// parameters: the site nearest the first records, the particle count the
// sample numbers imply, the run's length and time step, the settling
// velocity from the first records' depth and, from their masses, whether
// the substance decays (its half-life and mass, about).
SettingsTable inferred_settings(const std::array<map::Trajectory, 5>& trajectories, const TrackFrames& tracks);
std::string inferred_title(const std::array<map::Trajectory, 5>& trajectories, const TrackFrames& tracks);

// The whole program: arguments without the program's name; messages to out
// and err. Returns the exit status.
int report_main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace coastdrift::report
