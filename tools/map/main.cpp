// coastdrift-map [RUN_DIR] [-o FILE] [--extent gulf|cloud] [--timeline FILE]:
// draws a run over the gulf as an SVG map: the five sample trajectories, and
// when the run wrote them, every particle's end and the deposition footprint
// (or the integrated concentration) from its netCDF files, with a timeline
// of the fates and the mass balance beside it.
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "environment/grid_input.hpp"
#include "map/run_files.hpp"
#include "map/timeline.hpp"
#include "map/trajectory_map.hpp"
#include "output/output_set.hpp"
#include "output/trajectory_files.hpp"

namespace {

const char* const kUsage =
    "usage: coastdrift-map [RUN_DIR] [-o FILE] [--extent gulf|cloud] [--timeline FILE]\n"
    "\n"
    "Draws a coastdrift run over the gulf. Reads Bathymetry.dat and particle_1.txt ..\n"
    "particle_5.txt from RUN_DIR (default: the current directory), and when the run\n"
    "wrote them its netCDF files (the ones RUN_DIR/run.toml names, or without a\n"
    "run.toml cloud.nc and fields.nc): every particle's end, coloured by its fate\n"
    "(above 3,000 particles as their density per cell), and the deposition\n"
    "footprint (or, for a substance that does not settle, the time-integrated\n"
    "concentration). Writes the map to FILE (default: RUN_DIR/trajectories.svg) and,\n"
    "from the netCDF files, the fates and, for a decaying substance, the mass\n"
    "balance over time to RUN_DIR/timeline.svg (or --timeline FILE). --extent cloud\n"
    "zooms to the sample tracks and every particle's end (default: the whole gulf).\n"
    "\n"
    "Exit status: 0 drawn, 1 an input could not be read, 2 unusable arguments,\n"
    "3 a picture could not be written.\n";

int usage_error(const std::string& message)
{
    std::cerr << "coastdrift-map: " << message << "\n" << kUsage;
    return 2;
}

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "kg" as given, or "" for a mass without a unit ("1").
std::string unit_suffix(const std::string& units) { return units.empty() || units == "1" ? "" : " " + units; }

std::string title_of(const coastdrift::map::Scenario& s, const std::string& mass_units)
{
    static const char* const names[] = {"Thessaloniki Bay", "Axios Delta", "Nea Michaniona"};
    std::string title = s.site;
    for (int site = 1; site <= 3; ++site) {
        if (s.site == std::to_string(site) || lower(s.site) == lower(names[site - 1])) title = names[site - 1];
    }
    const double diameter = std::strtod(s.diameter.c_str(), nullptr);
    char size[64];
    std::snprintf(size, sizeof size, " particles of %g m, ", diameter);
    title += ": " + s.particles + (diameter < 0.000001 ? std::string(" particles without settling, ") : std::string(size));
    title += s.conservative ? "conservative" : "half-life " + s.half_life + " days, mass " + s.mass + unit_suffix(mass_units);
    title += ", " + s.days + " days";
    if (s.walk == "well-mixed") title += ", well-mixed walk";
    return title;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace coastdrift;
    std::filesystem::path run_dir = ".";
    std::filesystem::path output;
    std::filesystem::path timeline_output;
    bool zoom = false;
    bool have_dir = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "-o" || arg == "--timeline" || arg == "--extent") {
            if (a + 1 >= argc) return usage_error(arg + " needs a value");
            const std::string value = argv[++a];
            if (arg == "-o") output = value;
            if (arg == "--timeline") timeline_output = value;
            if (arg == "--extent") {
                if (value != "gulf" && value != "cloud") return usage_error("--extent takes gulf or cloud, not " + value);
                zoom = value == "cloud";
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else if (!have_dir) {
            run_dir = arg;
            have_dir = true;
        } else {
            return usage_error("more than one run directory");
        }
    }
    if (output.empty()) output = run_dir / "trajectories.svg";
    if (timeline_output.empty()) timeline_output = run_dir / "timeline.svg";

    std::error_code error;
    if (!std::filesystem::is_directory(run_dir, error)) {
        std::cerr << "coastdrift-map: error: the run directory " << run_dir.string()
                  << (std::filesystem::exists(run_dir, error) ? " is not a directory\n" : " does not exist\n");
        return 1;
    }
    std::optional<map::Scenario> scenario;
    try {
        scenario = map::read_scenario(run_dir);
    } catch (const map::MapError& failure) {
        std::cerr << "coastdrift-map: error: " << failure.what() << "\n";
        return 1;
    }
    // The netCDF outputs run.toml names, or without one the default names.
    const std::optional<std::string> cloud_name = scenario ? scenario->netcdf : std::optional<std::string>("cloud.nc");
    const std::optional<std::string> fields_name = scenario ? scenario->fields : std::optional<std::string>("fields.nc");
    const std::filesystem::path cloud_path = cloud_name ? run_dir / *cloud_name : std::filesystem::path();
    const std::filesystem::path fields_path = fields_name ? run_dir / *fields_name : std::filesystem::path();
    const bool have_cloud = cloud_name && std::filesystem::is_regular_file(cloud_path, error);
    const bool have_fields = fields_name && std::filesystem::is_regular_file(fields_path, error);

    // The map never replaces one of the files it is drawn from.
    std::vector<std::filesystem::path> inputs = {run_dir / kDepthFileName, run_dir / "run.toml"};
    if (cloud_name) inputs.push_back(cloud_path);
    if (fields_name) inputs.push_back(fields_path);
    for (int k = 1; k <= 5; ++k) inputs.push_back(run_dir / trajectory_file_name(k));
    for (const std::filesystem::path& picture : {output, timeline_output}) {
        for (const std::filesystem::path& input : inputs) {
            if (std::filesystem::equivalent(picture, input, error) ||
                std::filesystem::weakly_canonical(picture, error) == std::filesystem::weakly_canonical(input, error)) {
                std::cerr << "coastdrift-map: error: the output " << picture.string() << " is one of the map's inputs\n";
                return 2;
            }
        }
    }

    try {
        auto grid = std::make_unique<Grid>();
        read_depth_file(*grid, run_dir);
        std::array<map::Trajectory, 5> trajectories;
        map::MapLayers layers;
        std::vector<std::string> drawn_from;
        for (int k = 1; k <= 5; ++k) {
            const std::filesystem::path path = run_dir / trajectory_file_name(k);
            trajectories[static_cast<std::size_t>(k - 1)] = map::read_trajectory_file(path);
            layers.sources.push_back({path.filename().string(), map::written_at(path)});
            const map::Trajectory& t = trajectories[static_cast<std::size_t>(k - 1)];
            if (t.skipped > 0) {
                std::cerr << "coastdrift-map: " << t.file_name << ": " << t.skipped
                          << " records with a position too wide for its column are not drawn\n";
            }
        }
        drawn_from.push_back("particle_1.txt .. particle_5.txt");
        std::optional<map::Cloud> cloud;
        std::optional<map::Fields> fields;
        if (have_cloud) {
            cloud = map::read_cloud(cloud_path);
            layers.end_x_m = &cloud->x_m;
            layers.end_y_m = &cloud->y_m;
            layers.end_fate = &cloud->fate;
            layers.sources.push_back({cloud_path.filename().string(), map::written_at(cloud_path)});
            drawn_from.push_back(cloud_path.filename().string());
        }
        if (have_fields) {
            fields = map::read_fields(fields_path);
            layers.sources.push_back({fields_path.filename().string(), map::written_at(fields_path)});
            drawn_from.push_back(fields_path.filename().string());
        }
        // The mass's unit: run.toml's, else the fields file's.
        const std::string mass_units = scenario && !scenario->mass_units.empty() ? scenario->mass_units
                                       : fields                                 ? fields->mass_units
                                                                                : std::string("1");
        if (fields) {
            double deposited = 0.0;
            for (const double v : fields->footprint) deposited += v;
            if (deposited > 0) {
                layers.shading = &fields->footprint;
                layers.shading_label = "Particles on the sea bed";
            } else {
                layers.shading = &fields->integrated_concentration;
                const std::string unit = mass_units.empty() || mass_units == "1" ? "mass" : mass_units;
                layers.shading_label = "Integrated concentration (" + unit + "\u00b7s/m\u00b3)";
            }
        }
        // The mass balance is worth a panel only when the substance decays.
        const bool decaying = scenario ? !scenario->conservative
                                       : fields && !fields->mass_decayed.empty() && fields->mass_decayed.back() > 0;
        if (scenario) {
            layers.title = title_of(*scenario, mass_units);
            layers.sources.push_back({"run.toml", map::written_at(run_dir / "run.toml")});
        }
        std::string newest;
        for (const auto& source : layers.sources) newest = std::max(newest, source.second);
        layers.subtitle = "Drawn from ";
        for (std::size_t k = 0; k < drawn_from.size(); ++k) layers.subtitle += (k ? ", " : "") + drawn_from[k];
        layers.subtitle += "; written " + newest;
        layers.zoom_to_cloud = zoom;

        // The pictures, whole or not there, never through a link.
        OutputSet outputs;
        outputs.write_file(output, "the map " + output.string(), map::render_map_svg(*grid, trajectories, layers));
        const map::Fields* balance = fields && decaying ? &*fields : nullptr;
        const bool timeline = cloud || balance != nullptr;
        if (timeline) {
            const std::string title = scenario ? title_of(*scenario, mass_units) : std::string("coastdrift run");
            outputs.write_file(timeline_output, "the timeline " + timeline_output.string(),
                               map::render_timeline_svg(cloud ? &*cloud : nullptr, balance, title, mass_units));
        }
        outputs.commit();
        std::cout << "map written to " << output.string() << "\n";
        if (timeline) std::cout << "timeline written to " << timeline_output.string() << "\n";
    } catch (const Failure& failure) {
        std::cerr << "coastdrift-map: error: " << failure.what() << "\n";
        return failure.kind == FailureKind::output ? 3 : 1;
    } catch (const map::MapError& failure) {
        std::cerr << "coastdrift-map: error: " << failure.what() << "\n";
        return 1;
    } catch (const std::exception& failure) {
        std::cerr << "coastdrift-map: error: " << failure.what() << "\n";
        return 4;
    }
    return 0;
}
