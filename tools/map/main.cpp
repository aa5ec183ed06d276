// coastdrift-map [RUN_DIR] [-o FILE]: draws a run's five sample trajectories
// over the gulf as an SVG map.
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "environment/grid_input.hpp"
#include "map/trajectory_map.hpp"
#include "output/output_set.hpp"
#include "output/trajectory_files.hpp"
#include "common/failure.hpp"

namespace {

const char* const kUsage =
    "usage: coastdrift-map [RUN_DIR] [-o FILE]\n"
    "\n"
    "Draws the five sample trajectories of a coastdrift run over the gulf.\n"
    "Reads Bathymetry.dat and particle_1.txt .. particle_5.txt from RUN_DIR\n"
    "(default: the current directory) and writes an SVG map to FILE\n"
    "(default: RUN_DIR/trajectories.svg).\n";

}  // namespace

int main(int argc, char** argv)
{
    using namespace coastdrift;
    std::filesystem::path run_dir = ".";
    std::filesystem::path output;
    bool have_dir = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "-o") {
            if (a + 1 >= argc) {
                std::cerr << "coastdrift-map: -o needs a file name\n" << kUsage;
                return 2;
            }
            output = argv[++a];
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "coastdrift-map: unknown option " << arg << "\n" << kUsage;
            return 2;
        } else if (!have_dir) {
            run_dir = arg;
            have_dir = true;
        } else {
            std::cerr << "coastdrift-map: more than one run directory\n" << kUsage;
            return 2;
        }
    }
    if (output.empty()) output = run_dir / "trajectories.svg";

    std::error_code error;
    if (!std::filesystem::is_directory(run_dir, error)) {
        std::cerr << "coastdrift-map: error: the run directory " << run_dir.string()
                  << (std::filesystem::exists(run_dir, error) ? " is not a directory\n" : " does not exist\n");
        return 1;
    }
    // The map never replaces one of the files it is drawn from.
    std::vector<std::filesystem::path> inputs = {run_dir / kDepthFileName};
    for (int k = 1; k <= 5; ++k) inputs.push_back(run_dir / trajectory_file_name(k));
    for (const std::filesystem::path& input : inputs) {
        if (std::filesystem::equivalent(output, input, error) ||
            std::filesystem::weakly_canonical(output, error) == std::filesystem::weakly_canonical(input, error)) {
            std::cerr << "coastdrift-map: error: the output " << output.string() << " is one of the map's inputs\n";
            return 2;
        }
    }

    try {
        auto grid = std::make_unique<Grid>();
        read_depth_file(*grid, run_dir);
        std::array<map::Trajectory, 5> trajectories;
        for (int k = 1; k <= 5; ++k) {
            trajectories[static_cast<std::size_t>(k - 1)] = map::read_trajectory_file(run_dir / trajectory_file_name(k));
            const map::Trajectory& t = trajectories[static_cast<std::size_t>(k - 1)];
            if (t.skipped > 0) {
                std::cerr << "coastdrift-map: " << t.file_name << ": " << t.skipped
                          << " records with a position too wide for its column are not drawn\n";
            }
        }
        const std::string svg = map::render_map_svg(*grid, trajectories);
        // Whole or not there, never through a link: a temporary renamed into place.
        OutputSet outputs;
        const std::string label = "the map " + output.string();
        FileHandle file = outputs.create(output, label);
        if (const int failed = write_all(file.fd(), svg.data(), svg.size()); failed != 0 || (errno = file.close()) != 0) {
            std::cerr << "coastdrift-map: error: cannot write " << label << ": " << std::strerror(failed != 0 ? failed : errno)
                      << "\n";
            return 3;
        }
        outputs.commit();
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
    std::cout << "map written to " << output.string() << "\n";
    return 0;
}
