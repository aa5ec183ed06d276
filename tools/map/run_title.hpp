// What coastdrift-map and coastdrift-report title a run with and tell of
// the files it is drawn from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "map/run_files.hpp"
#include "map/trajectory_map.hpp"

namespace coastdrift::map {

// What a substance does, as the title tells it after the particle count:
// settles (at a diameter or a settling velocity) or not, and decays or not
// (" particles of 2e-05 m, half-life 5 days, mass 1 kg").
std::string substance_of(const std::string& diameter_text, const std::string& settling_text, bool conservative,
                         const std::string& half_life, const std::string& mass, const std::string& mass_units);

// The run's title from run.toml: several releases by their count, their
// particles and the days; one release (or an older run.toml's top-level
// site) by where, its particles and its substance (its own keys or the
// run's) and the days; ", sound scheme" for that scheme, else ", well-mixed
// walk" for that walk.
std::string run_title(const Scenario& scenario, const std::vector<ReleaseMark>& releases, const std::string& mass_units);

// What the map tells of a run besides what it draws.
struct RunLabels {
    std::string mass_units;  // run.toml's, else the fields file's, else "1"
    bool decaying = false;   // whether the mass balance is worth a panel
};
// Completes layers, whose sources hold the five trajectory files already,
// from the netCDF files read (null when not) and run.toml (null when there
// is none): their sources, the shading (the footprint, else the integrated
// concentration, which stays fields'), the title and the subtitle.
RunLabels label_layers(MapLayers& layers, const Scenario* scenario, const Cloud* cloud, const Fields* fields,
                       const std::filesystem::path& cloud_path, const std::filesystem::path& fields_path,
                       const std::filesystem::path& run_dir);

}  // namespace coastdrift::map
