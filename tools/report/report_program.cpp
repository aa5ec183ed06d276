/*
 * Turns a finished run directory into one HTML page, from the command line to the exit status. The
 * arguments settle the run directory and the output path, and an output that is one of the run's
 * own files is refused before the run's data is read. The grid comes next, because the cloud is
 * read against its shape; then the cloud, the fields and the five sample tracks fill a Page, which
 * is rendered to a string and only then written. With a run.toml the title and settings come from
 * it; without one the helpers here infer them from the first and last records of the tracks. The
 * Page holds plain pointers into locals of the same try block, so it must be rendered inside that
 * block. Failures in that block end in its handlers, which turn them into an exit status.
 */
#include "report/report_program.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "common/constants.hpp"
#include "common/failure.hpp"
#include "environment/grid_input.hpp"
#include "map/run_title.hpp"
#include "map/timeline.hpp"
#include "output/output_set.hpp"
#include "output/trajectory_files.hpp"
#include "report/report_page.hpp"
#include "text/quoted.hpp"

namespace coastdrift::report {
namespace {

// Printed to out for a help request and to err after a usage error. The exit statuses, default
// names and limits in it are plain text, so a change to the code's behaviour has to be repeated
// here by hand.
const char* const kUsage =
    "usage: coastdrift-report [RUN_DIR] [-o FILE]\n"
    "\n"
    "Writes one self-contained HTML page describing a finished coastdrift run in\n"
    "RUN_DIR (default: the current directory): its title and settings (every key of\n"
    "run.toml, or for a dialogue run what its files tell), the map as coastdrift-map\n"
    "draws it, an animation of the whole cloud over the output times of cloud.nc\n"
    "(each particle up to 3,000 of them, beyond that their density per cell) with\n"
    "the concentration or the deposition at each time from fields.nc, the timeline\n"
    "of fates and mass, the summary (summary.json, else counted from cloud.nc or the\n"
    "trajectory files) and the files it was made from. Without a cloud file the five\n"
    "sample tracks are animated instead. The page needs nothing else: no network, no\n"
    "fonts, scripts or images of its own. Writes FILE (default: RUN_DIR/report.html),\n"
    "never through a link and never over one of the run's files.\n"
    "\n"
    "Exit status: 0 written, 1 an input could not be read, 2 unusable arguments,\n"
    "3 the report could not be written, 4 out of memory or an internal error.\n";

// Upper bound for the particle count that particles_text reads out of the sample numbers; it
// applies only to runs without a run.toml.
constexpr std::int64_t kMostDialogueParticles = 500;

// stat follows links, so a link counts as there only if its target does. Any failure of stat
// counts as absent, and the report then goes on without that file instead of stopping.
bool is_there(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A number of about three figures.
std::string about(double v)
{
    // %.3g drops trailing zeros and turns to an exponent from 1000 upwards: 0.012345 gives 0.0123,
    // 30.0 gives 30 and 3600 gives 3.6e+03.
    char text[48];
    std::snprintf(text, sizeof text, "%.3g", v);
    return text;
}

// The fate in words, from the last record's status and time. A track without records is answered
// first, since it has no last record to tell of. Every status other than 1, 3 and 4 reads as still
// drifting.
std::string fate_text(const SampleTrack& t)
{
    if (t.records == 0) return "no records";
    char when[48];
    std::snprintf(when, sizeof when, "%.3f days", t.last_d);
    switch (t.last_status) {
    case 1: return std::string("reached the sea bed at ") + when;
    case 3: return std::string("left through the open boundary at ") + when;
    case 4: return std::string("stranded on the coast at ") + when;
    default: return std::string("still drifting at ") + when;
    }
}

// The five sample particles as a table.
std::string tracks_table(const TrackFrames& tracks, const std::array<map::Trajectory, 5>& trajectories)
{
    // One row for each of the five tracks, even an empty one, whose first time and last position
    // stay blank. Both arrays must be in the same order, because the times and fate come from
    // tracks and the last position from trajectories at the same index. The file name and the fate
    // go through html_text; the other cells hold only numbers formatted here.
    std::string html = "<table class=\"tracks\">\n<caption>The five sample particles (their trajectory files)</caption>\n"
                       "<tr><th scope=\"col\">file</th><th scope=\"col\">particle</th><th scope=\"col\">records</th>"
                       "<th scope=\"col\">first record (days)</th><th scope=\"col\">fate</th><th scope=\"col\">last position</th></tr>\n";
    for (std::size_t k = 0; k < 5; ++k) {
        const SampleTrack& t = tracks.tracks[k];
        const map::Trajectory& m = trajectories[k];
        char first[48] = "", where[96] = "";
        if (t.records > 0) std::snprintf(first, sizeof first, "%.6f", t.first_d);
        if (!m.points.empty()) {
            std::snprintf(where, sizeof where, "x %.0f m, y %.0f m", m.points.back().x_m, m.points.back().y_m);
        }
        html += "<tr data-track=\"" + std::to_string(k + 1) + "\"><td><code>" + html_text(t.file_name) + "</code></td><td class=\"number\">" +
                std::to_string(t.particle) + "</td><td class=\"number\">" + std::to_string(t.records) + "</td><td class=\"number\">" +
                first + "</td><td>" + html_text(fate_text(t)) + "</td><td>" + where + "</td></tr>\n";
    }
    return html + "</table>\n";
}

// The particle count the sample numbers imply, "500" or "50 to 54" (the
// dialogue takes at most 500); empty without records.
std::string particles_text(const std::array<map::Trajectory, 5>& trajectories)
{
    // The sample numbers may fit several totals, so the result is a range whose upper end is
    // capped. With 498 to 502 found the text is "498 to 500"; with 500 to 504 the cap makes both
    // ends equal and it is "500". When the cap falls below low, low alone is shown.
    const auto [low, found_high] = map::particle_count_of(trajectories);
    const std::int64_t high = std::min<std::int64_t>(found_high, kMostDialogueParticles);
    if (low <= 0) return "";
    return low >= high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

// Builds the rows in reading order and leaves out what the records cannot tell. Without any record
// the table ends after the site row, which then says that the site is not known, and the particle
// row if there is a count.
SettingsTable inferred_settings(const std::array<map::Trajectory, 5>& trajectories, const TrackFrames& tracks)
{
    SettingsTable table;
    table.heading = "Inferred from the trajectory files";
    // Sites are numbered from 1, and zero or less means none was found, hence the test before each
    // use and the site - 1 into kSourceSites.
    const int site = map::release_site_of(trajectories);
    table.rows.push_back({"release site", site > 0 ? std::string(kSourceSites[site - 1].name) + " (the site nearest the first records)"
                                                   : std::string("not known: no records")});
    if (const std::string count = particles_text(trajectories); !count.empty()) {
        table.rows.push_back({"particles", count + " (the sample particles are numbers N/5, 2N/5, 3N/5, 4N/5 and N)"});
    }
    // The tracks with records, the longest first.
    const SampleTrack* longest = nullptr;
    // first starts at infinity so that the first track with records replaces it. It stays infinite
    // if there is none, which is why the function returns before using it in that case.
    double end = 0.0, first = HUGE_VAL;
    for (const SampleTrack& t : tracks.tracks) {
        // An empty track must not take part: its times would pull first or end to a value that no
        // record has.
        if (t.records == 0) continue;
        end = std::max(end, t.last_d);
        first = std::min(first, t.first_d);
        // The longest span gives the mass ratio below the most time to show itself. The comparison
        // is strict, so of equal spans the lowest numbered track is kept.
        if (longest == nullptr || t.last_d - t.first_d > longest->last_d - longest->first_d) longest = &t;
    }
    if (longest == nullptr) return table;
    table.rows.push_back({"last record", about(end) + " days after the start"});
    // Takes the first record to be written one step after the start, so its time is the step:
    // 0.0416667 days is about 3600 s, shown as 3.6e+03 s.
    table.rows.push_back({"time step", about(first * kSecondsPerDay) + " s (the time of the first record)"});
    // z is negative below the surface, so the sign is turned to give a downward speed: z = -3.6
    // after 3600 s is 0.001 m/s. A first record at time zero gives no speed and would divide by
    // zero, so it yields 0.
    const double ws = longest->first_d > 0 ? -longest->first_z / (longest->first_d * kSecondsPerDay) : 0.0;
    // A first depth within 5e-7 of zero counts as being at the surface, so that a rounding
    // remainder is not reported as a settling speed.
    table.rows.push_back({"settling", std::fabs(longest->first_z) < 5e-7
                                          ? std::string("none (the first records are at the surface)")
                                          : "about " + about(ws) + " m/s (from the depth of the first records)"});
    // One track whose mass falls is enough to call the substance decaying. A track needs two
    // records for this, since with one the first and last mass are the same.
    bool decays = false;
    for (const SampleTrack& t : tracks.tracks) decays = decays || (t.records > 1 && t.last_mass < t.first_mass);
    if (!decays) {
        table.rows.push_back({"substance", "conservative (the mass stays " + about(longest->first_mass) + ")"});
    } else {
        const double span = longest->last_d - longest->first_d;
        // A last mass of zero has no usable logarithm, so the ratio becomes 0 and the half-life is
        // left out by the test below. The same test catches a longest track whose own mass does
        // not fall although another's does.
        const double ratio = longest->last_mass > 0 ? longest->first_mass / longest->last_mass : 0.0;
        if (span > 0 && ratio > 1) {
            // Exponential decay solved for the half-life. A mass going from 8 to 2 in 10 days has
            // ratio 4, which is two halvings, so the half-life is 5 days.
            const double half_life = std::log(2.0) * span / std::log(ratio);
            // Carries the first recorded mass back to the start of the run, since decay has
            // already acted by then. With mass 8 at day 5 and a half-life of 5 days, the particle
            // began with 16.
            const double mass = longest->first_mass * std::exp(std::log(2.0) * longest->first_d / half_life);
            table.rows.push_back({"substance", "decaying: half-life about " + about(half_life) + " days, particle mass about " +
                                                   about(mass) + " (from the masses of the records)"});
        } else {
            table.rows.push_back({"substance", "decaying (its mass falls along the records)"});
        }
    }
    return table;
}

// Joins only the parts that are known, as in "A dialogue run at NAME: 500 particles, 30 days".
// Without a count the colon moves to the duration: "A dialogue run at NAME: 30 days".
std::string inferred_title(const std::array<map::Trajectory, 5>& trajectories, const TrackFrames& tracks)
{
    const int site = map::release_site_of(trajectories);
    std::string title = "A dialogue run";
    if (site > 0) title += std::string(" at ") + kSourceSites[site - 1].name;
    const std::string count = particles_text(trajectories);
    if (!count.empty()) title += ": " + count + " particles";
    double end = 0.0;
    for (const SampleTrack& t : tracks.tracks) end = std::max(end, t.last_d);
    // The singular is chosen from the rounded text and not from the value, so 1.001 days, shown as
    // 1, also reads "1 day".
    if (end > 0) title += std::string(!count.empty() ? ", " : ": ") + about(end) + (about(end) == "1" ? " day" : " days");
    return title;
}

// Returns the process's exit status and reports errors on err; out gets only the help text or the
// closing success line.
int report_main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    const auto usage_error = [&](const std::string& message) {
        err << "coastdrift-report: " << map::terminal_text(message) << "\n" << kUsage;
        return kUsageError;
    };
    std::filesystem::path run_dir = ".";
    std::filesystem::path output;
    bool have_dir = false;
    for (std::size_t a = 0; a < arguments.size(); ++a) {
        const std::string& arg = arguments[a];
        // Help ends the run at once, but an unusable argument before it has already been reported
        // as an error by then.
        if (arg == "-h" || arg == "--help") {
            out << kUsage;
            return kWritten;
        }
        if (arg == "-o" || arg == "--output") {
            // The next argument is taken as the value whatever it looks like, even with a leading
            // dash. If the option is repeated, the last one counts.
            if (a + 1 >= arguments.size()) return usage_error(arg + " needs a value");
            output = arguments[++a];
            if (output.empty()) return usage_error(arg + " needs a file name");
        } else if (arg.rfind("--output=", 0) == 0) {
            // 9 is the length of "--output=".
            output = arg.substr(9);
            if (output.empty()) return usage_error("--output needs a file name");
        } else if (!arg.empty() && arg[0] == '-') {
            // A leading dash always means an option, a lone "-" included, so a directory with such
            // a name has to be given as ./-name.
            return usage_error("unknown option " + shown(arg));
        } else if (!have_dir) {
            if (arg.empty()) return usage_error("an empty run directory name");
            run_dir = arg;
            have_dir = true;
        } else {
            return usage_error("more than one run directory");
        }
    }
    // Has to wait for the end of the loop, because -o and the directory may come in either order
    // and the default depends on the directory.
    if (output.empty()) output = run_dir / "report.html";
    const auto error_message = [&](const std::string& what) { err << "coastdrift-report: error: " << map::terminal_text(what) << "\n"; };

    std::error_code error;
    // The overloads taking an error code do not throw on a file system error, which matters here
    // because the try block has not begun yet.
    if (!std::filesystem::is_directory(run_dir, error)) {
        error_message("the run directory " + shown_path(run_dir.string()) +
                      (std::filesystem::exists(run_dir, error) ? " is not a directory" : " does not exist"));
        return kInputError;
    }
    try {
        // Both are read from run.toml. The settings are dereferenced further down on the strength
        // of scenario alone, so the two must be present or absent together.
        const std::optional<map::Scenario> scenario = map::read_scenario(run_dir);
        const std::optional<std::vector<SettingsTable>> settings = read_settings(run_dir / "run.toml");
        // The outputs run.toml names, or without one the default names.
        const std::optional<std::string> cloud_name = scenario ? scenario->netcdf : std::optional<std::string>("cloud.nc");
        const std::optional<std::string> fields_name = scenario ? scenario->fields : std::optional<std::string>("fields.nc");
        std::optional<std::string> summary_name = "summary.json";
        if (settings) {
            const std::optional<std::string> named = setting(*settings, "summary");
            // With a run.toml, a missing key or false means no summary file, true or an empty
            // value means the default name, and anything else is the name itself. Without a
            // run.toml the default set above stands.
            summary_name = !named || *named == "false" ? std::nullopt : *named == "true" || named->empty() ? std::optional<std::string>("summary.json") : named;
        }
        // An empty path marks an output the run does not have; joining an empty name would give
        // the run directory itself. A name that is an absolute path replaces run_dir in the join.
        const std::filesystem::path cloud_path = cloud_name ? run_dir / *cloud_name : std::filesystem::path();
        const std::filesystem::path fields_path = fields_name ? run_dir / *fields_name : std::filesystem::path();
        const std::filesystem::path summary_path = summary_name ? run_dir / *summary_name : std::filesystem::path();
        const bool have_cloud = cloud_name && is_there(cloud_path);
        const bool have_fields = fields_name && is_there(fields_path);
        const bool have_summary = summary_name && is_there(summary_path);

        // The report never replaces one of the run's files.
        std::vector<std::filesystem::path> inputs = {run_dir / kDepthFileName, run_dir / "Horizontal_fields_25.dat", run_dir / "run.toml"};
        // Named outputs are protected even when they are not there at present, so the report
        // cannot take the place of a file the run is set to write.
        for (const auto* path : {&cloud_path, &fields_path, &summary_path}) {
            if (!path->empty()) inputs.push_back(*path);
        }
        for (int k = 1; k <= 5; ++k) inputs.push_back(run_dir / trajectory_file_name(k));
        for (const std::filesystem::path& input : inputs) {
            // Two tests, because neither is enough alone. equivalent finds one existing file under
            // two names, hard links included, but needs the files to exist; comparing the
            // canonical paths also works for names not yet on disk, such as a/../cloud.nc and
            // cloud.nc.
            if (std::filesystem::equivalent(output, input, error) ||
                std::filesystem::weakly_canonical(output, error) == std::filesystem::weakly_canonical(input, error)) {
                error_message("the output " + shown_path(output.string()) + " is one of the run's files (" +
                              shown_path(input.string()) + "): name another with -o");
                return kUsageError;
            }
        }

        // What the map draws, read as coastdrift-map reads it: the run's
        // grid (the text files', or the one its fields file is on) first.
        std::optional<map::FieldsGrid> fields_grid;
        if (have_fields) fields_grid = map::read_fields_grid(fields_path);
        // Passed to run_grid by address and used at the end to decide whether the depth file is
        // listed among the page's sources.
        bool text_grid = true;
        const std::unique_ptr<Grid> grid = map::run_grid(run_dir, fields_grid ? &*fields_grid : nullptr, &text_grid);
        fields_grid.reset();
        std::optional<map::Cloud> cloud;
        std::optional<map::Fields> fields;
        if (have_cloud) cloud = map::read_cloud(cloud_path, grid->shape);
        if (have_fields) fields = map::read_fields(fields_path);
        map::MapLayers layers;
        // A pointer into cloud, which must therefore stay in place until the map has been drawn.
        if (cloud) layers.ends = &cloud->ends;
        layers.releases = map::release_marks(cloud, scenario, *grid);
        std::array<std::filesystem::path, 5> track_paths;
        std::array<map::Trajectory, 5> trajectories;
        const double tolerance = map::track_tolerance(map::whole_extent(grid->shape), grid->shape);
        for (std::size_t k = 0; k < 5; ++k) {
            track_paths[k] = run_dir / trajectory_file_name(static_cast<int>(k + 1));
            trajectories[k] = map::read_trajectory_file(track_paths[k], tolerance);
            layers.sources.push_back({track_paths[k].filename().string(), map::written_at(track_paths[k])});
        }
        // Must come before the drawing and the page's texts: layers.title and layers.subtitle are
        // used below and nothing else here sets them. labels has to stay alive too, since
        // mass_units refers into it.
        const map::RunLabels labels = map::label_layers(layers, scenario ? &*scenario : nullptr, cloud ? &*cloud : nullptr,
                                                        fields ? &*fields : nullptr, cloud_path, fields_path, run_dir);
        const std::string& mass_units = labels.mass_units;
        const bool decaying = labels.decaying;

        Page page;
        page.grid = grid.get();
        page.releases = layers.releases;
        page.map_svg = map::render_map_svg(*grid, trajectories, layers);
        // The fields enter the timeline only for a decaying substance. A conservative run without
        // a cloud file therefore has no timeline, and timeline_svg stays empty.
        const map::Fields* balance = fields && decaying ? &*fields : nullptr;
        if (cloud || balance != nullptr) {
            page.timeline_svg = map::render_timeline_svg(cloud ? &*cloud : nullptr, balance,
                                                         scenario ? layers.title : std::string("coastdrift run"), mass_units);
        }

        // The animation: the cloud at every output time, or the five tracks.
        std::optional<CloudFrames> frames;
        std::optional<FieldFrames> field_frames;
        // Read even when the cloud is animated, because the sample table and, without a run.toml,
        // the title and settings need the first and last records.
        const TrackFrames tracks = read_track_frames(track_paths, kMostTrackFrames, !cloud);
        if (cloud) {
            frames = read_cloud_frames(cloud_path, kMostFrames, grid->shape);
            page.cloud = &*frames;
            if (fields) {
                // The cloud's frames must be read first: their times are handed over so that the
                // field frames go with the cloud's. Fields without a cloud are not animated.
                field_frames = read_field_frames(fields_path, frames->time);
                page.fields = &*field_frames;
                page.field_label = field_frames->kind == FieldKind::deposition
                                       ? std::string("Particles on the sea bed")
                                       : "Concentration (" + (field_frames->units.empty() ? std::string("1") : field_frames->units) + ")";
            }
        } else {
            page.tracks = &tracks;
            for (std::size_t k = 0; k < 5; ++k) page.track_lines[k] = trajectories[k].points;
        }

        // The title and the settings.
        if (scenario) {
            page.title = layers.title;
            page.settings = *settings;
        } else {
            page.dialogue = true;
            page.title = inferred_title(trajectories, tracks);
            page.settings = {inferred_settings(trajectories, tracks)};
            // The animation marks the site the tracks start from, as the map does.
            if (const int site = map::release_site_of(trajectories); site > 0) {
                map::ReleaseMark mark;
                mark.name = kSourceSites[site - 1].name;
                // The site's indices count from 1 and the mark belongs in the middle of the cell:
                // i = 3 covers two to three cell widths, so x is 2.5 widths.
                mark.x_m = kCellSizeX_m * (kSourceSites[site - 1].i - 0.5);
                mark.y_m = kCellSizeY_m * (kSourceSites[site - 1].j - 0.5);
                page.releases = {mark};
            }
        }
        page.subtitle = layers.subtitle;

        // The summary: summary.json's, else counted.
        if (have_summary) {
            // A summary file that is there is binding: if its text is not a JSON object,
            // summary_tables throws and the program ends with an input error instead of falling
            // back to counting.
            const std::string text = read_small_file(summary_path, kLargestSummary);
            page.summary_html = summary_tables(text, shown_path(summary_path.string()), "from " + html_text(*summary_name));
        } else if (cloud) {
            page.summary_html = summary_tables(summary_from_cloud(cloud_path, fields), "the summary counted from " + cloud_path.string(),
                                               "counted from " + html_text(cloud_path.filename().string()) +
                                                   (fields ? " (masses from " + html_text(fields_path.filename().string()) + ")" : "") +
                                                   ": the run wrote no summary.json");
        } else {
            page.summary_html = summary_tables(summary_from_tracks(tracks), "the five sample particles",
                                               "the five sample particles, by the fates of their trajectory files");
        }
        page.notes_html = tracks_table(tracks, trajectories);

        // The files it was made from.
        const auto add_file = [&](const std::filesystem::path& path) {
            page.files.push_back(input_file(path, path.lexically_relative(run_dir).string()));
        };
        // Each optional file is listed under the same condition that decided its use above, so the
        // list names what the page was made from and not all that the directory holds.
        if (scenario) add_file(run_dir / "run.toml");
        if (text_grid) add_file(run_dir / kDepthFileName);
        for (const auto& path : track_paths) add_file(path);
        if (cloud) add_file(cloud_path);
        if (fields) add_file(fields_path);
        if (have_summary) add_file(summary_path);

        // The whole page is built in memory before the output is opened, so a failure while
        // rendering leaves an existing report as it was.
        const std::string html = render_page(page);
        // The page, whole or not at all, never through a link.
        OutputSet outputs;
        outputs.write_file(output, "the report " + output.string(), html);
        outputs.commit();
        // Comes after commit, so success is announced only once the commit has gone through
        // without throwing.
        out << "report written to " << shown_path(output.string()) << " (" << html.size() << " bytes)\n";
    } catch (const Failure& failure) {
        error_message(failure.what());
        // Only output and internal failures have a status of their own; every other kind counts as
        // an input that could not be read.
        return failure.kind == FailureKind::output ? kOutputError : failure.kind == FailureKind::internal ? kInternalError : kInputError;
    } catch (const MapError& failure) {
        error_message(failure.what());
        return kInputError;
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, the base class of
        // bad_alloc, which would otherwise take it and print a different message.
        error_message("out of memory");
        return kInternalError;
    } catch (const std::exception& failure) {
        error_message(std::string("internal error: ") + failure.what());
        return kInternalError;
    }
    return kWritten;
}

}  // namespace coastdrift::report
