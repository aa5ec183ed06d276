// coastdrift-map [RUN_DIR] [-o FILE] [--extent gulf|cloud] [--timeline FILE]:
// draws a run over the gulf as an SVG map: the five sample trajectories, and
// when the run wrote them, every particle's end and the deposition footprint
// (or the integrated concentration) from its netCDF files, with a timeline
// of the fates and the mass balance beside it.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.hpp"
#include "common/file_handle.hpp"
#include "environment/grid_input.hpp"
#include "map/run_files.hpp"
#include "map/run_title.hpp"
#include "map/timeline.hpp"
#include "map/trajectory_map.hpp"
#include "output/output_set.hpp"
#include "output/trajectory_files.hpp"
#include "text/quoted.hpp"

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
    "concentration). Every release is marked where it starts (a disc for one with a\n"
    "radius), and with several releases each one's particles take a shape of their\n"
    "own. Writes the map to FILE (default: RUN_DIR/trajectories.svg) and,\n"
    "from the netCDF files, the fates and, for a decaying substance, the mass\n"
    "balance over time to RUN_DIR/timeline.svg (or --timeline FILE). --extent cloud\n"
    "zooms to the sample tracks and every particle's end (default: the whole gulf).\n"
    "A run on another grid than the gulf's (a netCDF sea) is drawn on the grid of its\n"
    "fields file.\n"
    "\n"
    "Exit status: 0 drawn, 1 an input could not be read, 2 unusable arguments,\n"
    "3 a picture could not be written, 4 out of memory or an internal error.\n";

int usage_error(const std::string& message)
{
    std::cerr << "coastdrift-map: " << message << "\n" << kUsage;
    return 2;
}

// An output stream onto a file, through a buffer: the first write that
// fails stops it and keeps its errno.
class FileOutput : public std::streambuf {
public:
    explicit FileOutput(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override
    {
        if (!write_out()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return write_out() ? 0 : -1; }

private:
    bool write_out()
    {
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        if (error_ == 0 && size > 0) error_ = coastdrift::write_all(fd_, pbase(), size);
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return error_ == 0;
    }
    std::array<char, 1 << 16> buffer_{};
    int fd_;
    int error_ = 0;
};

// Writes a picture into the output set as it is drawn, never held whole.
template <class Draw>
void write_picture(coastdrift::OutputSet& outputs, const std::filesystem::path& path, const std::string& label, Draw draw)
{
    using coastdrift::Failure;
    using coastdrift::FailureKind;
    coastdrift::FileHandle handle = outputs.create(path, label);
    FileOutput buffer(handle.fd());
    std::ostream out(&buffer);
    draw(out);
    out.flush();
    int error = buffer.error();
    if (error == 0 && !out) error = EIO;
    if (error == 0) error = handle.close();
    if (error != 0) throw Failure(FailureKind::output, "cannot write " + label + ": " + std::strerror(error));
}

// Whether a file is there to draw (a link to nothing is not); what it is
// is checked when it is read.
bool is_there(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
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
        std::cerr << "coastdrift-map: error: the run directory " << map::terminal_text(run_dir.string())
                  << (std::filesystem::exists(run_dir, error) ? " is not a directory\n" : " does not exist\n");
        return 1;
    }
    // No control character from a name or a text of the run directory
    // reaches the terminal as it is.
    const auto error_message = [](const char* what) {
        std::cerr << "coastdrift-map: error: " << map::terminal_text(what) << "\n";
    };
    std::optional<map::Scenario> scenario;
    try {
        scenario = map::read_scenario(run_dir);
    } catch (const map::MapError& failure) {
        error_message(failure.what());
        return 1;
    } catch (const std::bad_alloc&) {
        error_message("out of memory");
        return 4;
    }
    // The netCDF outputs run.toml names, or without one the default names.
    const std::optional<std::string> cloud_name = scenario ? scenario->netcdf : std::optional<std::string>("cloud.nc");
    const std::optional<std::string> fields_name = scenario ? scenario->fields : std::optional<std::string>("fields.nc");
    const std::filesystem::path cloud_path = cloud_name ? run_dir / *cloud_name : std::filesystem::path();
    const std::filesystem::path fields_path = fields_name ? run_dir / *fields_name : std::filesystem::path();
    const bool have_cloud = cloud_name && is_there(cloud_path);
    const bool have_fields = fields_name && is_there(fields_path);

    // The map never replaces one of the files it is drawn from.
    std::vector<std::filesystem::path> inputs = {run_dir / kDepthFileName, run_dir / "run.toml"};
    if (cloud_name) inputs.push_back(cloud_path);
    if (fields_name) inputs.push_back(fields_path);
    for (int k = 1; k <= 5; ++k) inputs.push_back(run_dir / trajectory_file_name(k));
    for (const std::filesystem::path& picture : {output, timeline_output}) {
        for (const std::filesystem::path& input : inputs) {
            if (std::filesystem::equivalent(picture, input, error) ||
                std::filesystem::weakly_canonical(picture, error) == std::filesystem::weakly_canonical(input, error)) {
                std::cerr << "coastdrift-map: error: the output " << shown_path(picture.string()) << " is one of the map's inputs\n";
                return 2;
            }
        }
    }

    try {
        // The run's grid: the text files', or the one its fields file is on.
        std::optional<map::FieldsGrid> fields_grid;
        if (have_fields) fields_grid = map::read_fields_grid(fields_path);
        const std::unique_ptr<Grid> grid = map::run_grid(run_dir, fields_grid ? &*fields_grid : nullptr);
        fields_grid.reset();
        map::MapLayers layers;
        layers.zoom_to_cloud = zoom;
        std::optional<map::Cloud> cloud;
        std::optional<map::Fields> fields;
        if (have_cloud) cloud = map::read_cloud(cloud_path, grid->shape);
        if (have_fields) fields = map::read_fields(fields_path);
        if (cloud) layers.ends = &cloud->ends;
        layers.releases = map::release_marks(cloud, scenario, *grid);

        // The tracks, simplified as they are read for the map's extent: a
        // zoomed one is known only from where every record lies, so the
        // files are read twice for it.
        std::array<std::filesystem::path, 5> track_paths;
        for (int k = 1; k <= 5; ++k) track_paths[static_cast<std::size_t>(k - 1)] = run_dir / trajectory_file_name(k);
        double tolerance = map::track_tolerance(map::whole_extent(grid->shape), grid->shape);
        if (zoom) {
            std::array<map::Trajectory, 5> spans;
            for (std::size_t k = 0; k < 5; ++k) spans[k] = map::read_trajectory_file(track_paths[k], map::kSpanOnly);
            tolerance = map::track_tolerance(map::cloud_extent(spans, layers, grid->shape), grid->shape);
        }
        std::array<map::Trajectory, 5> trajectories;
        for (std::size_t k = 0; k < 5; ++k) {
            trajectories[k] = map::read_trajectory_file(track_paths[k], tolerance);
            layers.sources.push_back({track_paths[k].filename().string(), map::written_at(track_paths[k])});
            const map::Trajectory& t = trajectories[k];
            if (t.skipped > 0) {
                std::cerr << "coastdrift-map: " << t.file_name << ": " << t.skipped
                          << " records with a position too wide for its column are not drawn\n";
            }
        }
        // The sources, the shading, the title and the mass's unit: run.toml's, else the fields file's.
        const map::RunLabels labels = map::label_layers(layers, scenario ? &*scenario : nullptr, cloud ? &*cloud : nullptr,
                                                        fields ? &*fields : nullptr, cloud_path, fields_path, run_dir);
        const std::string& mass_units = labels.mass_units;
        // The mass balance is worth a panel only when the substance decays.
        const bool decaying = labels.decaying;

        // The pictures, whole or not there, never through a link.
        OutputSet outputs;
        write_picture(outputs, output, "the map " + output.string(),
                      [&](std::ostream& out) { map::write_map_svg(out, *grid, trajectories, layers); });
        const map::Fields* balance = fields && decaying ? &*fields : nullptr;
        const bool timeline = cloud || balance != nullptr;
        if (timeline) {
            const std::string title = scenario ? layers.title : std::string("coastdrift run");
            outputs.write_file(timeline_output, "the timeline " + timeline_output.string(),
                               map::render_timeline_svg(cloud ? &*cloud : nullptr, balance, title, mass_units));
        }
        outputs.commit();
        std::cout << "map written to " << output.string() << "\n";
        if (timeline) std::cout << "timeline written to " << timeline_output.string() << "\n";
    } catch (const Failure& failure) {
        error_message(failure.what());
        return failure.kind == FailureKind::output ? 3 : failure.kind == FailureKind::internal ? 4 : 1;
    } catch (const map::MapError& failure) {
        error_message(failure.what());
        return 1;
    } catch (const std::bad_alloc&) {
        error_message("out of memory");
        return 4;
    } catch (const std::exception& failure) {
        error_message((std::string("internal error: ") + failure.what()).c_str());
        return 4;
    }
    return 0;
}
