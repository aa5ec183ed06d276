/*
 * Turns what a run left on disk into the records the map draws from: run.toml into a Scenario, a
 * fields file into a FieldsGrid and Fields, a cloud file into a Cloud. The grid comes first,
 * because run_grid builds it from the text depth file or from a FieldsGrid, and both read_cloud
 * and scenario_releases need its shape. The netCDF readers check each variable before reading it,
 * and input they can't accept ends in a MapError. Release marks have two sources, the cloud file
 * and run.toml, and release_marks prefers the former.
 */
#include "map/run_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "common/constants.hpp"
#include "common/file_handle.hpp"
#include "environment/coordinates.hpp"
#include "environment/grid.hpp"
#include "environment/grid_input.hpp"
#include "map/netcdf_file.hpp"
#include "text/quoted.hpp"
#include "text/toml.hpp"

namespace coastdrift::map {
namespace {

// Stands for a number the file doesn't give. Comparisons with it are false, so a test such as
// radii[r] > 0 also rejects a missing value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A length as the legend writes it: "500 m", "12.5 m", "1.5 km".
std::string length_text(double m)
{
    char text[48];
    // The unit is chosen before rounding to four significant digits: 1500 gives "1.5 km", while
    // 999.96 is still below 1000 and gives "1000 m".
    if (m < 1000) {
        std::snprintf(text, sizeof text, "%.4g m", m);
    } else {
        std::snprintf(text, sizeof text, "%.4g km", m / 1000);
    }
    return text;
}

// A number as a message shows it: the shortest text that reads back as it.
std::string number_text(double v)
{
    char text[64];
    // to_chars writes no closing NUL, so the string is built from the start of the buffer and the
    // end pointer it returns.
    return {text, std::to_chars(text, text + sizeof text, v).ptr};
}

// The cell size along an axis of a fields file: the centres var (over the
// dimension of the same name, n of them) at (k + 1/2) size from the grid's
// corner, and, when the file has bounds_var, their cells' edges at k size
// and (k + 1) size; to a billionth of the grid's side.
double cell_size(const NetcdfFile& file, const char* var, const char* bounds_var, std::size_t n)
{
    const std::vector<double> centres = file.values(file.variable(var, {var}), var, n);
    // The first centre lies half a cell from the corner, so twice its value is the cell size.
    // Reading centres[0] needs n of at least 1, which the caller's dimension check ensures.
    const double size = 2 * centres[0];
    // Refuses a zero, negative or NaN size, and also one so large that the grid's whole side would
    // overflow to infinity.
    if (!(size > 0) || !std::isfinite(size) || !std::isfinite(size * static_cast<double>(n))) {
        file.refuse(std::string(var) + " starts at " + number_text(centres[0]) +
                    ": the first cell's centre is not half a cell from the grid's corner");
    }
    // The slack is relative to the whole side, not to one cell: three cells of 500 m give a side
    // of 1500 m and a tolerance of 1.5e-6 m.
    const double tolerance = 1e-9 * size * static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double expected = size * (static_cast<double>(k) + 0.5);
        // Written as "not within" so that a NaN centre, for which the comparison is false, is
        // refused too. With centres 250, 750 and 1250 the size is 500 and the expected values are
        // the same three.
        if (!(std::fabs(centres[k] - expected) <= tolerance)) {
            file.refuse(std::string(var) + " is not the centres of cells of " + number_text(size) + " m: value " +
                        std::to_string(k + 1) + " is " + number_text(centres[k]) + ", not " + number_text(expected));
        }
    }
    const int bounds = file.has_variable(bounds_var) ? file.variable(bounds_var, {var, "nv"}) : -1;
    if (bounds >= 0) {
        file.dimension("nv", 2, 2);
        std::vector<double> edges(2 * n);
        const std::size_t start[2] = {0, 0}, count[2] = {n, 2};
        file.read(bounds, bounds_var, start, count, edges.data());
        for (std::size_t k = 0; k < 2 * n; ++k) {
            // The edges lie in pairs, lower then upper, for each cell. For k = 0, 1, 2, 3 the sum
            // k / 2 + k % 2 is 0, 1, 1, 2, so neighbouring cells share an edge.
            const double expected = size * static_cast<double>(k / 2 + k % 2);
            if (!(std::fabs(edges[k] - expected) <= tolerance)) {
                file.refuse(std::string(bounds_var) + " does not bound the cells of " + var + ": cell " + std::to_string(k / 2 + 1) +
                            " has the edge " + number_text(edges[k]) + ", not " + number_text(expected));
            }
        }
    }
    return size;
}

// The open sides a fields file records: "south,east", "none"; without the
// attribute, the south alone.
OpenSides open_sides_of(const NetcdfFile& file)
{
    const std::string text = file.global_text_attribute("coastdrift_open_sides");
    if (text.empty()) return {};
    // Once the attribute is there, every side starts closed and only the sides it names are
    // opened; the south is no longer implied.
    OpenSides open{false, false, false, false};
    std::size_t at = 0;
    // Runs up to and including the text's length, so a closing comma gives one more, empty word,
    // which is refused. "south,east" has its words at 0 and 6, then at becomes 11, past the length
    // 10, and the loop ends.
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        while (!word.empty() && word.front() == ' ') word.erase(0, 1);
        while (!word.empty() && word.back() == ' ') word.pop_back();
        if (word == "south") {
            open.south = true;
        } else if (word == "north") {
            open.north = true;
        } else if (word == "west") {
            open.west = true;
        } else if (word == "east") {
            // The word "none" passes the test below without opening a side, so on its own it
            // leaves all four closed.
            open.east = true;
        } else if (word != "none") {
            file.refuse("coastdrift_open_sides is " + coastdrift::quoted(text) +
                        ", not the open sides (south, north, west, east) separated by commas, or none");
        }
        at = end + 1;
    }
    return open;
}

// The longest release name the map reads: the model's are at most 64 characters.
constexpr std::size_t kLongestReleaseName = 256;

// The releases along the release dimension: each one's name (release_name,
// else the words of origin's flag_meanings, else release-K), its position
// (release_x, release_y: none without both) and what the legend tells of it
// from the variables the file has.
std::vector<ReleaseMark> read_releases(const NetcdfFile& file, std::size_t count, int origin)
{
    std::vector<ReleaseMark> marks(count);
    // Without both coordinates there is no place to draw a mark, so the list comes back empty and
    // release_marks can turn to run.toml instead.
    if (file.optional_variable("release_x", {"release"}) < 0 || file.optional_variable("release_y", {"release"}) < 0) return {};
    const int name = file.optional_variable("release_name", {"release"}, true);
    std::vector<std::string> names;
    if (name >= 0) {
        names = file.strings(name, "release_name", count, kLongestReleaseName);
    } else if (origin >= 0) {
        names = words_of(file.text_attribute(origin, "flag_meanings"));
        // With a different number of words there is no telling which word belongs to which
        // release, so all of them are dropped and the names become release-1, release-2 and so on.
        if (names.size() != count) names.clear();
    }
    // A variable of one value per release: its values, NaN where it holds none or is not there.
    const auto per_release = [&](const char* var) {
        // Variables that are missing and single values that are missing both come out as NaN, so
        // the loop below needs just one kind of test for each quantity.
        const int v = file.optional_variable(var, {"release"});
        std::vector<double> out(count, kNaN);
        if (v < 0) return out;
        const double fill = file.fill_value(v, var);
        out = file.values(v, var, count);
        for (double& value : out) {
            if (!present(value, fill)) value = kNaN;
        }
        return out;
    };
    const std::vector<double> xs = per_release("release_x"), ys = per_release("release_y");
    const std::vector<double> lons = per_release("release_lon"), lats = per_release("release_lat");
    const std::vector<double> depths = per_release("release_depth"), radii = per_release("release_radius");
    const std::vector<double> starts = per_release("release_start"), durations = per_release("release_duration");
    const std::vector<double> particles = per_release("release_particles");
    for (std::size_t r = 0; r < count; ++r) {
        ReleaseMark& mark = marks[r];
        // The bounds test comes first because names may be empty when the file names no releases;
        // an empty name also gets the numbered one.
        mark.name = r < names.size() && !names[r].empty() ? names[r] : "release-" + std::to_string(r + 1);
        mark.x_m = xs[r];
        mark.y_m = ys[r];
        mark.radius_m = radii[r] > 0 ? radii[r] : 0.0;
        // The best description wins: a known site's name, else longitude and latitude, else the
        // position in kilometres. The site is looked up only for a finite position, and its number
        // counts from 1 while the table counts from 0.
        const int site = std::isfinite(mark.x_m) && std::isfinite(mark.y_m) ? site_at(mark.x_m, mark.y_m) : 0;
        char where[96] = "";
        if (site > 0) {
            std::snprintf(where, sizeof where, "%s", kSourceSites[site - 1].name);
        } else if (std::isfinite(lons[r]) && std::isfinite(lats[r])) {
            std::snprintf(where, sizeof where, "%.3f\u00b0E, %.3f\u00b0N", lons[r], lats[r]);
        } else if (std::isfinite(mark.x_m) && std::isfinite(mark.y_m)) {
            std::snprintf(where, sizeof where, "x %.1f km, y %.1f km", mark.x_m / 1000.0, mark.y_m / 1000.0);
        }
        mark.where = where;
        // Radius and depth are added with a comma only when something stands before them, as in "x
        // 12.0 km, y 3.5 km, within 500 m, 10 m deep".
        if (mark.radius_m > 0) mark.where += (mark.where.empty() ? "" : ", ") + std::string("within ") + length_text(mark.radius_m);
        if (depths[r] > 0) mark.where += (mark.where.empty() ? "" : ", ") + length_text(depths[r]) + " deep";
        // If only one of start and duration is known, the other counts as 0; with neither, the
        // mark says nothing about when.
        if (std::isfinite(starts[r]) || std::isfinite(durations[r])) {
            mark.when = release_when(std::isfinite(starts[r]) ? starts[r] : 0.0, std::isfinite(durations[r]) ? durations[r] : 0.0);
        }
        // The range test drops NaN and negative counts and keeps the conversion defined, since a
        // double beyond the range of std::int64_t can't be cast to it.
        if (particles[r] >= 0 && particles[r] <= 1e15) mark.particles = static_cast<std::int64_t>(particles[r]);
    }
    return marks;
}

// Brings the scalar types run.toml may use to one text form, so site = 1 and site = "1" read alike
// afterwards. Dates, arrays and tables are refused with the line they stand on.
std::string text_of(const toml::node& node, const std::string& where, const std::string& key)
{
    if (const auto* s = node.as_string()) return s->get();
    if (const auto* i = node.as_integer()) return std::to_string(i->get());
    if (const auto* b = node.as_boolean()) return b->get() ? "true" : "false";
    if (const auto* f = node.as_floating_point()) {
        char buffer[64];
        // The shortest digits that read back as the same double, so no precision is lost by
        // keeping the number as text.
        return {buffer, std::to_chars(buffer, buffer + sizeof buffer, f->get(), std::chars_format::general).ptr};
    }
    throw MapError(where + ", line " + std::to_string(node.source().begin.line) + ": " + key +
                   " is not a string, a number or true or false");
}

// The value of key in table as text, into into; into stays as it was when
// the key is missing.
void read_text(const toml::table& table, const std::string& where, const char* key, std::string& into)
{
    if (const toml::node* node = table.get(key)) into = text_of(*node, where, key);
}

// The substance's keys, the same at the top of run.toml and in a release.
template <class Into>
void read_substance(const toml::table& table, const std::string& where, Into& into)
{
    read_text(table, where, "diameter", into.diameter);
    read_text(table, where, "settling-velocity", into.settling_velocity);
    read_text(table, where, "half-life", into.half_life);
    read_text(table, where, "mass", into.mass);
}

// run.toml whole, if it is a regular file of at most kLargestRunToml bytes;
// std::nullopt when there is none.
std::optional<std::string> read_run_toml(const std::filesystem::path& path, const std::string& name)
{
    // O_NONBLOCK makes opening a FIFO without a writer return at once instead of waiting for one;
    // the file's type is checked right after.
    const FileHandle handle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!handle.is_open()) {
        // Only a missing file is a normal answer. A failure such as denied permission is an error,
        // or the map would quietly go without the run's settings.
        if (errno == ENOENT) return std::nullopt;
        throw MapError("cannot open " + name + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(handle.fd(), &info) != 0) throw MapError("cannot read " + name + ": " + std::strerror(errno));
    // The type is taken from the open descriptor, not from the path, so it is that of the very
    // file read below.
    if (!S_ISREG(info.st_mode)) throw MapError("cannot read " + name + ": it is not a regular file");
    std::string text;
    // read_all returns an errno value, with EFBIG for a file beyond the limit, which gets a
    // message of its own.
    if (const int error = read_all(handle.fd(), kLargestRunToml, text); error == EFBIG) {
        throw MapError(name + " is larger than 1 MiB: it is no run's run.toml");
    } else if (error != 0) {
        throw MapError("cannot read " + name + ": " + std::strerror(error));
    }
    // A byte-order mark, as some editors write, is no part of the text.
    if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);
    return text;
}

// A site by its number (1 to 3) or its name, in any case; 0 for none.
int site_number(const std::string& text)
{
    const auto lower = [](std::string t) {
        // Goes through unsigned char because std::tolower is undefined for negative values, which
        // bytes above 127 are where char is signed.
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    for (int site = 1; site <= 3; ++site) {
        if (text == std::to_string(site) || lower(text) == lower(kSourceSites[site - 1].name)) return site;
    }
    return 0;
}

// A whole number of particles as run.toml writes it; -1 when it is none.
std::int64_t whole_number(const std::string& text)
{
    std::int64_t n = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be digits: "1e6" stops after the 1 and gives -1, as do an empty text, a
    // negative number and one too large for std::int64_t.
    return error == std::errc() && end == text.data() + text.size() && n >= 0 ? n : -1;
}

// When a release of run.toml enters the water: a start and a duration in
// seconds as numbers, or as given ("6h", a date).
std::string toml_release_when(const std::string& start, const std::string& duration)
{
    // Tells whether the text is a plain finite number of seconds, with an empty text as 0. "6h" is
    // not one, because parsing stops at the h.
    const auto seconds = [](const std::string& text, double& out) {
        if (text.empty()) {
            out = 0.0;
            return true;
        }
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return error == std::errc() && end == text.data() + text.size() && std::isfinite(out);
    };
    double start_s = 0.0, duration_s = 0.0;
    const bool start_number = seconds(start, start_s), duration_number = seconds(duration, duration_s);
    if (start_number && duration_number) return release_when(start_s, duration_s);
    // Reached when at least one of the two is no plain number, and that one is shown as it was
    // written. A start "6h" without a duration gives "at 6h"; with the duration "2h" it gives
    // "from 6h over 2h".
    const std::string from = start_number ? duration_text(start_s) : start;
    if (duration_number && duration_s == 0.0) return "at " + from;
    return "from " + from + " over " + (duration_number ? duration_text(duration_s) : duration);
}

// A pair of numbers of a [[release]] table: cell, position or lonlat.
bool pair_of(const toml::node& node, double& a, double& b)
{
    const toml::array* pair = node.as_array();
    if (pair == nullptr || pair->size() != 2) return false;
    double values[2] = {0.0, 0.0};
    for (std::size_t k = 0; k < 2; ++k) {
        const toml::node& value = *pair->get(k);
        if (const auto* i = value.as_integer()) {
            values[k] = static_cast<double>(i->get());
        } else if (const auto* f = value.as_floating_point()) {
            values[k] = f->get();
        } else {
            return false;
        }
        // TOML has inf and nan as numbers, and neither can be a place.
        if (!std::isfinite(values[k])) return false;
    }
    a = values[0];
    b = values[1];
    return true;
}

// The [[release]] tables of run.toml.
std::vector<ScenarioRelease> releases_of(const toml::node& node, const std::string& name)
{
    const auto line_of = [&](const toml::node& n) { return name + ", line " + std::to_string(n.source().begin.line) + ": "; };
    const toml::array* list = node.as_array();
    if (list == nullptr || !list->is_array_of_tables()) throw MapError(line_of(node) + "release is not a list of [[release]] tables");
    // The message points at the first table beyond the limit, whose index is the limit itself
    // because indices start at 0.
    if (list->size() > kMostReleases) {
        throw MapError(line_of(*list->get(kMostReleases)) + "more than " + std::to_string(kMostReleases) + " [[release]] tables");
    }
    std::vector<ScenarioRelease> releases;
    for (std::size_t k = 0; k < list->size(); ++k) {
        // The dereference relies on the test above that every element is a table.
        const toml::table& table = *list->get(k)->as_table();
        ScenarioRelease r;
        const auto text_value = [&](const char* key, std::string& into) { read_text(table, name, key, into); };
        text_value("name", r.name);
        text_value("particles", r.particles);
        text_value("radius", r.radius);
        // Dates need their own branch because text_of refuses them. A start given as a string or a
        // number takes the other branch.
        if (const toml::node* start = table.get("release-start"); start != nullptr && start->is_date_time()) {
            // A date and time: as run.toml writes it, to the second.
            const toml::date_time when = start->as_date_time()->get();
            char text[48];
            // A fraction of a second and an offset from UTC, if the date has them, are not
            // written. The order and the zero padding give a text of fixed form.
            std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(when.date.year),
                          static_cast<int>(when.date.month), static_cast<int>(when.date.day), static_cast<int>(when.time.hour),
                          static_cast<int>(when.time.minute), static_cast<int>(when.time.second));
            r.start = text;
        } else {
            text_value("release-start", r.start);
        }
        text_value("release-duration", r.duration);
        read_substance(table, name, r);
        text_value("conservative", r.conservative);
        const std::string release = "release " + std::to_string(k + 1);
        for (const char* key : {"site", "cell", "position", "lonlat"}) {
            const toml::node* value = table.get(key);
            if (value == nullptr) continue;
            // The place stays none until the first of the four keys is found, so a second one is
            // refused whichever two they are. A release without any of them is accepted and keeps
            // none.
            if (r.place != ReleasePlace::none) {
                throw MapError(line_of(*value) + release + " has more than one of site, cell, position and lonlat");
            }
            const std::string place_key = key;
            if (place_key == "site") {
                r.place = ReleasePlace::site;
                // Goes through text_of, so a number and a quoted name are both understood; 0 means
                // neither matched.
                r.site = site_number(text_of(*value, name, key));
                if (r.site == 0) {
                    throw MapError(line_of(*value) + release + ": site " + coastdrift::quoted(text_of(*value, name, key)) +
                                   " is not 1, 2, 3 or a site's name");
                }
            } else {
                r.place = place_key == "cell"       ? ReleasePlace::cell
                          : place_key == "position" ? ReleasePlace::position
                                                    : ReleasePlace::lonlat;
                // What the pair means depends on the place: column and row for cell, metres for
                // position, degrees for lonlat. scenario_releases reads it back by the same rule.
                if (!pair_of(*value, r.a, r.b)) throw MapError(line_of(*value) + release + ": " + place_key + " is not two numbers");
            }
        }
        releases.push_back(r);
    }
    return releases;
}

}  // namespace

// Returns std::nullopt when the directory has no run.toml, which callers can tell from a file that
// can't be read or parsed: that throws.
std::optional<Scenario> read_scenario(const std::filesystem::path& run_dir)
{
    const std::filesystem::path path = run_dir / "run.toml";
    const std::string name = shown_path(path.string());
    const std::optional<std::string> text = read_run_toml(path, name);
    if (!text) return std::nullopt;
    toml::table table;
    try {
        table = parse_toml(*text, name);
    } catch (const TomlError& error) {
        // The parser's error is turned into a MapError with the file's name and line, so that
        // callers have one type to catch.
        throw MapError(name + ", line " + std::to_string(error.line) + ": " + error.what());
    }
    Scenario s;
    const auto text_value = [&](const char* key, std::string& into) { read_text(table, name, key, into); };
    text_value("site", s.site);
    text_value("particles", s.particles);
    read_substance(table, name, s);
    text_value("days", s.days);
    text_value("walk", s.walk);
    text_value("scheme", s.scheme);
    text_value("mass-units", s.mass_units);
    std::string conservative;
    text_value("conservative", conservative);
    // A bare true and the string "true" both count, as read_text gives the same text for them; a
    // missing key leaves the text empty and so means false.
    s.conservative = conservative == "true";
    // An output: its name, true for the default name, false for none.
    const auto output = [&](const char* key, const char* default_name, std::optional<std::string>& into) {
        const toml::node* node = table.get(key);
        if (node == nullptr) return;
        if (const auto* b = node->as_boolean()) {
            // On false nothing is assigned, so the optional stays empty, the same as when the key
            // is missing.
            if (b->get()) into = default_name;
            return;
        }
        into = text_of(*node, name, key);
        if (into->empty()) into = default_name;
    };
    output("netcdf", "cloud.nc", s.netcdf);
    output("fields", "fields.nc", s.fields);
    if (const toml::node* node = table.get("release")) s.releases = releases_of(*node, name);
    return s;
}

// Gives one mark per [[release]] table, in the file's order, or a single mark from the top level
// when there are no tables. The grid is needed for cells, whose size it holds, and for turning
// longitude and latitude into a position.
std::vector<ReleaseMark> scenario_releases(const Scenario& scenario, const Grid& grid)
{
    std::vector<ReleaseMark> marks;
    if (scenario.releases.empty()) {
        // An older run.toml: one release at the top level's site, if it names one.
        const int site = site_number(scenario.site);
        if (site == 0) return marks;
        ReleaseMark mark;
        mark.name = kSourceSites[site - 1].name;
        // Cells count from 1 and the position is the cell's centre: with cells of 1000 m, i = 3
        // gives 1000 * 2.5 = 2500 m.
        mark.x_m = kCellSizeX_m * (kSourceSites[site - 1].i - 0.5);
        mark.y_m = kCellSizeY_m * (kSourceSites[site - 1].j - 0.5);
        mark.where = kSourceSites[site - 1].name;
        mark.when = "at the start";
        mark.particles = whole_number(scenario.particles);
        marks.push_back(mark);
        return marks;
    }
    for (std::size_t k = 0; k < scenario.releases.size(); ++k) {
        const ScenarioRelease& r = scenario.releases[k];
        ReleaseMark mark;
        mark.name = r.name.empty() ? "release-" + std::to_string(k + 1) : r.name;
        char where[96] = "";
        switch (r.place) {
        // The position keeps the values a new ReleaseMark has and the description stays empty, but
        // the release still gets its mark with name, time and count.
        case ReleasePlace::none: break;
        case ReleasePlace::site:
            // Sites are given by cells of the text files' grid, so its constant cell size is used
            // and not that of the grid passed in, which may be another.
            mark.x_m = kCellSizeX_m * (kSourceSites[r.site - 1].i - 0.5);
            mark.y_m = kCellSizeY_m * (kSourceSites[r.site - 1].j - 0.5);
            std::snprintf(where, sizeof where, "%s", kSourceSites[r.site - 1].name);
            break;
        case ReleasePlace::cell:
            // Here the cell is one of the run's own grid, so its size comes from there. The half
            // is taken off because cells count from 1: cell 1 has its centre half a cell from the
            // corner.
            mark.x_m = grid.shape.dx_m * (r.a - 0.5);
            mark.y_m = grid.shape.dy_m * (r.b - 0.5);
            std::snprintf(where, sizeof where, "cell %.0f, %.0f", r.a, r.b);
            break;
        case ReleasePlace::position:
            mark.x_m = r.a;
            mark.y_m = r.b;
            std::snprintf(where, sizeof where, "x %.1f km, y %.1f km", r.a / 1000.0, r.b / 1000.0);
            break;
        case ReleasePlace::lonlat:
            // When the grid yields no position for these degrees, the coordinates stay as a new
            // mark has them, while the description below still shows the degrees.
            if (const std::optional<Position> at = position_at_lon_lat(grid, r.a, r.b)) {
                mark.x_m = at->x_m;
                mark.y_m = at->y_m;
            }
            std::snprintf(where, sizeof where, "%.3f\u00b0E, %.3f\u00b0N", r.a, r.b);
            break;
        }
        mark.where = where;
        // strtod gives 0 for an empty text, which the test below takes as no radius. It also
        // accepts "inf", hence the test for finite.
        const double radius = std::strtod(r.radius.c_str(), nullptr);
        if (radius > 0 && std::isfinite(radius)) {
            mark.radius_m = radius;
            mark.where += (mark.where.empty() ? "" : ", ") + std::string("within ") + length_text(radius);
        }
        mark.when = toml_release_when(r.start, r.duration);
        mark.particles = whole_number(r.particles);
        marks.push_back(mark);
    }
    return marks;
}

// Works out the grid from the file's own coordinates, or takes the text files' grid when they are
// missing, and adds the values per cell only when asked.
FieldsGrid fields_grid(const NetcdfFile& file, bool cells)
{
    FieldsGrid g;
    // Both centres are needed to derive cell sizes. Without them only the text grid's exact
    // lengths are accepted, since nothing else would tell how large a cell is.
    if (!file.has_variable("x") || !file.has_variable("y")) {
        // A file without the cells' centres: the text files' grid.
        file.dimension("y", static_cast<std::size_t>(kNy), static_cast<std::size_t>(kNy));
        file.dimension("x", static_cast<std::size_t>(kNx), static_cast<std::size_t>(kNx));
        g.shape = kTextGridShape;
    } else {
        const std::size_t ny = file.dimension("y", 1, kMostGridSide), nx = file.dimension("x", 1, kMostGridSide);
        // A limit on each side alone would still allow too many cells together, so the product is
        // checked too, before anything is allocated per cell.
        if (nx * ny > kMostGridCells) {
            file.refuse("a grid of " + std::to_string(nx) + " x " + std::to_string(ny) + " cells; the map reads at most " +
                        std::to_string(kMostGridCells) + " cells");
        }
        g.shape.nx = static_cast<int>(nx);
        g.shape.ny = static_cast<int>(ny);
        g.shape.dx_m = cell_size(file, "x", "x_bnds", nx);
        g.shape.dy_m = cell_size(file, "y", "y_bnds", ny);
    }
    g.open = open_sides_of(file);
    // read_fields stops here because it needs only the shape; the three arrays per cell are then
    // empty.
    if (!cells) return g;
    const std::size_t start[2] = {0, 0}, count[2] = {static_cast<std::size_t>(g.shape.ny), static_cast<std::size_t>(g.shape.nx)};
    const auto per_cell = [&](const char* var, std::vector<double>& into) {
        const int v = file.optional_variable(var, {"y", "x"});
        // A missing variable leaves its array empty, which is how run_grid tells a file without
        // depths from one with some depths missing.
        if (v < 0) return;
        into.resize(g.shape.cells());
        // The values come row by row, y first and x fastest, as the order of the dimensions in the
        // check above demands.
        file.read(v, var, start, count, into.data());
        const double fill = file.fill_value(v, var);
        for (double& value : into) {
            if (!present(value, fill)) value = kNaN;
        }
    };
    per_cell("lon", g.lon);
    per_cell("lat", g.lat);
    per_cell("water_depth", g.water_depth);
    return g;
}

// The file is closed on return; the result holds its own copies of the values.
FieldsGrid read_fields_grid(const std::filesystem::path& path, bool cells)
{
    const NetcdfFile file(path);
    return fields_grid(file, cells);
}

// Chooses between two sources for the sea: the text depth file, when there is no fields file or
// when both are on the text grid, and otherwise the depths in the fields file. from_text, if
// given, tells the caller which one was used.
std::unique_ptr<Grid> run_grid(const std::filesystem::path& run_dir, const FieldsGrid* fields, bool* from_text)
{
    struct stat info {};
    // The depth file is used beside a fields file only if the shapes agree, since its depths would
    // not fit another grid's cells.
    const bool text = fields == nullptr ||
                      (fields->shape == kTextGridShape && ::stat((run_dir / kDepthFileName).c_str(), &info) == 0);
    if (from_text != nullptr) *from_text = text;
    if (text) {
        // A FIFO or a device in the place of the depth file is refused, not
        // waited on; a missing one may be a run's on a netCDF sea.
        try {
            open_regular_file(run_dir / kDepthFileName);
        } catch (const MapError& error) {
            // The hint about --fields is given only when there is no fields file and the depth
            // file is really missing. If the file is there but can't be used, the first error says
            // more and goes on unchanged.
            if (fields != nullptr || ::stat((run_dir / kDepthFileName).c_str(), &info) == 0) throw;
            throw MapError(std::string(error.what()) +
                           " (a run on a netCDF sea is drawn on the grid of its fields file: run it with --fields)");
        }
        auto grid = std::make_unique<Grid>();
        read_depth_file(*grid, run_dir);
        // The fields file records which sides the run had open, so its sides replace those of the
        // new grid.
        if (fields != nullptr) grid->open = fields->open;
        return grid;
    }
    const GridShape& shape = fields->shape;
    // This is reached for a grid of another shape, or for the text grid's shape without a depth
    // file, so the fields file's own depths are the only source left.
    if (fields->water_depth.empty()) {
        throw MapError("the fields file's grid of " + std::to_string(shape.nx) + " x " + std::to_string(shape.ny) +
                       " cells has no water_depth, and no " + std::string(kDepthFileName) +
                       " of the text files' grid is there to draw the sea from");
    }
    auto grid = std::make_unique<Grid>(shape);
    grid->open = fields->open;
    // Coordinates only where every cell has them.
    bool coordinates = fields->lon.size() == shape.cells() && fields->lat.size() == shape.cells();
    for (std::size_t c = 0; coordinates && c < shape.cells(); ++c) {
        coordinates = std::isfinite(fields->lon[c]) && std::isfinite(fields->lat[c]);
    }
    for (int j = 1; j <= shape.ny; ++j) {
        for (int i = 1; i <= shape.nx; ++i) {
            const std::size_t c = shape.index(i, j);
            // i and j count from 1, as the grid's accessors do, while the array counts from 0;
            // shape.index makes the step between them.
            const double depth = fields->water_depth[c];
            // The depth rule's: deeper than 2 m is sea; a cell without a depth is land.
            grid->H(i, j) = std::isfinite(depth) ? depth : 0.0;
            // The comparison is strict: a depth of 2.0 m gives 0 and 2.1 m gives 1. A missing
            // depth was set to 0 just above and so falls on the land side.
            grid->FSM(i, j) = grid->H(i, j) > 2.0 ? 1.0 : 0.0;
            if (coordinates) {
                grid->ALON(i, j) = fields->lon[c];
                grid->ALAT(i, j) = fields->lat[c];
            }
        }
    }
    return grid;
}

// Reads each particle's end at the last output time, in slabs, and counts stops by output time
// from their stop_time. Particles not yet released are counted from status, and the drifting ones
// are what remains of the total. This way the full tables of positions over time are never loaded.
Cloud read_cloud(const std::filesystem::path& path, const GridShape& grid)
{
    const NetcdfFile file(path);
    const std::size_t n = file.dimension("trajectory", 0, kMostParticles);
    const std::size_t times = file.dimension("time", 1, kMostOutputTimes);
    Cloud cloud;
    cloud.ends.set_grid(grid);
    const std::vector<double> time_s = file.times(times);
    cloud.time_d.reserve(times);
    // The file's times are in seconds and the map's in days.
    for (const double t : time_s) cloud.time_d.push_back(t / 86400.0);
    const int x = file.variable("x", {"trajectory", "time"}), y = file.variable("y", {"trajectory", "time"});
    const int stop_x = file.variable("stop_x", {"trajectory"}), stop_y = file.variable("stop_y", {"trajectory"});
    const int stop_status = file.variable("stop_status", {"trajectory"});
    const int stop_time = file.variable("stop_time", {"trajectory"});
    // Each variable has its own fill value, so each value is compared with the fill of the
    // variable it came from.
    const double fills[4] = {file.fill_value(x, "x"), file.fill_value(y, "y"), file.fill_value(stop_x, "stop_x"),
                             file.fill_value(stop_y, "stop_y")};
    const double status_fill = file.fill_value(stop_status, "stop_status");
    const double time_fill = file.fill_value(stop_time, "stop_time");

    // The releases, where the file describes them, and each particle's.
    const std::size_t releases = file.has_dimension("release") ? file.dimension("release", 1, kMostReleases) : 0;
    const int origin = file.optional_variable("origin", {"trajectory"});
    if (releases > 0) cloud.releases = read_releases(file, releases, origin);
    std::size_t origins = releases;
    // Without that dimension the number of releases is the number of words in origin's
    // flag_meanings, which then sets the range each particle's origin is checked against.
    if (origin >= 0 && releases == 0) {
        origins = words_of(file.text_attribute(origin, "flag_meanings")).size();
        if (origins == 0 || origins > kMostReleases) {
            file.refuse("origin numbers the releases, but the file has no dimension release and origin no flag_meanings "
                        "naming 1 to " + std::to_string(kMostReleases) + " of them");
        }
    }
    // Must come before the loop below, which files each particle under its release.
    if (origin >= 0) cloud.ends.set_releases(origins);
    const int release_time = file.optional_variable("release_time", {"trajectory"});
    const double release_time_fill = release_time >= 0 ? file.fill_value(release_time, "release_time") : 0.0;

    // Stops counted at the first output time at or after them, then summed.
    std::vector<std::int64_t> settled_at(times + 1, 0), gone_at(times + 1, 0), stranded_at(times + 1, 0);
    // The particles that enter the water after the first output time (never,
    // for stop_status 2), and the latest time one of them does.
    std::size_t first_late = n, last_late = 0;
    std::int64_t never_released = 0;
    std::vector<bool> never;  // by particle, once one was never released
    double latest_release = -HUGE_VAL;
    bool late_without_time = false;
    // A slab of particles at a time, at the last output time only.
    const std::size_t slab = std::min<std::size_t>(n, 1 << 16);
    std::vector<double> status(slab), when(slab), sx(slab), sy(slab), lx(slab), ly(slab), from(slab), entry(slab);
    for (std::size_t first = 0; first < n; first += slab) {
        const std::size_t m = std::min(slab, n - first);
        // The same pair serves the variables over trajectory alone: the library reads as many
        // entries as a variable has dimensions, so for those the time entry is ignored.
        const std::size_t start[2] = {first, times - 1}, count[2] = {m, 1};
        file.read(stop_status, "stop_status", start, count, status.data());
        file.read(stop_time, "stop_time", start, count, when.data());
        file.read(stop_x, "stop_x", start, count, sx.data());
        file.read(stop_y, "stop_y", start, count, sy.data());
        file.read(x, "x", start, count, lx.data());
        file.read(y, "y", start, count, ly.data());
        if (origin >= 0) file.read(origin, "origin", start, count, from.data());
        if (release_time >= 0) file.read(release_time, "release_time", start, count, entry.data());
        for (std::size_t k = 0; k < m; ++k) {
            const double s = status[k];
            const std::size_t particle = first + k;
            int release = 0;
            if (origin >= 0) {
                const double o = from[k];
                // Written as a negated range so that NaN is refused as well; the floor test
                // refuses fractions such as 1.5. Origins count from 1, and release stays 0 when
                // the file has no origin.
                if (!(o >= 1 && o <= static_cast<double>(origins) && o == std::floor(o))) {
                    char value[32];
                    std::snprintf(value, sizeof value, "%g", o);
                    file.refuse("particle " + std::to_string(particle + 1) + " has origin " + value +
                                ", not a release from 1 to " + std::to_string(origins));
                }
                release = static_cast<int>(o);
            }
            const auto late = [&] {
                first_late = std::min(first_late, particle);
                last_late = std::max(last_late, particle);
            };
            if (s == kNotReleased) {
                // Never released: counted, not drawn, not released at every output time.
                cloud.ends.add_not_released(release);
                ++never_released;
                // Allocated only when the first such particle turns up, so the common case needs
                // no flag per particle. Later code must test for empty before indexing.
                if (never.empty()) never.assign(n, false);
                never[particle] = true;
                late();
                continue;
            }
            // A particle released at or before the first output time is in the water at every
            // output and needs no look at status.
            if (release_time >= 0 && present(entry[k], release_time_fill) && entry[k] > time_s[0]) {
                late();
                latest_release = std::max(latest_release, entry[k]);
            } else if (release_time >= 0 && !present(entry[k], release_time_fill)) {
                late();
                // With the release time unknown there is no output time after which the scan of
                // status could stop, so this forces it to go through all of them.
                late_without_time = true;
            }
            if (s == kOnSeaBed || s == kGone || s == kStranded) {
                if (!present(when[k], time_fill)) {
                    file.refuse("particle " + std::to_string(particle + 1) + " stopped but has no stop_time");
                }
                // With outputs at 0, 3600 and 7200 s, a stop at 3600 gives index 1 and one at 3601
                // gives index 2: a particle counts as stopped from the first output that could
                // show it.
                const auto at = static_cast<std::size_t>(std::lower_bound(time_s.begin(), time_s.end(), when[k]) - time_s.begin());
                ++(s == kOnSeaBed ? settled_at : s == kGone ? gone_at : stranded_at)[at];
                // A position counts only with both coordinates. With one missing both are passed
                // as NaN, so no half-known point is placed on the map.
                const bool known = present(sx[k], fills[2]) && present(sy[k], fills[3]);
                cloud.ends.add(known ? sx[k] : kNaN, known ? sy[k] : kNaN, static_cast<int>(s), release);
            } else if (s == kDrifting || s == status_fill) {
                // Still drifting at the end: stop_status 0, or the fill value in older files.
                const bool known = present(lx[k], fills[0]) && present(ly[k], fills[1]);
                cloud.ends.add(known ? lx[k] : kNaN, known ? ly[k] : kNaN, kDrifting, release);
            } else {
                char value[32];
                std::snprintf(value, sizeof value, "%g", s);
                file.refuse("particle " + std::to_string(particle + 1) + " has stop_status " + value + ", not 0, 1, 2, 3 or 4");
            }
        }
    }

    // Not released yet: the ones never released at every output time, and
    // the others as status has it, one output time at a time, from the first
    // to the first after the latest release (every one, when some particle's
    // release_time is not known), for the particles that enter the water late.
    cloud.not_released.assign(times, never_released);
    if (first_late <= last_late) {
        const int status_var = file.variable("status", {"trajectory", "time"});
        std::size_t scanned = times;
        if (release_time >= 0 && !late_without_time) {
            // The first output after the latest release is included. With outputs at 0, 10, 20 and
            // 30 and a latest release at 12, upper_bound gives index 2 and three outputs are read.
            // The minimum holds when the release is after the last output.
            scanned = std::min(times, static_cast<std::size_t>(std::upper_bound(time_s.begin(), time_s.end(), latest_release) -
                                                               time_s.begin()) + 1);
        }
        // The range from the first late particle to the last is read whole, so it may include
        // others; they count only where status says not released.
        const std::size_t late_count = last_late - first_late + 1;
        const std::size_t late_slab = std::min<std::size_t>(late_count, 1 << 16);
        std::vector<double> states(late_slab);
        for (std::size_t t = 0; t < scanned; ++t) {
            std::int64_t waiting = 0;
            for (std::size_t first = first_late; first <= last_late; first += late_slab) {
                const std::size_t m = std::min(late_slab, last_late + 1 - first);
                const std::size_t start[2] = {first, t}, count[2] = {m, 1};
                file.read(status_var, "status", start, count, states.data());
                // Adds 1 for each true condition. Particles never released are left out because
                // they are already in the number set for every output time, and would count twice.
                for (std::size_t k = 0; k < m; ++k) waiting += states[k] == kNotReleased && (never.empty() || !never[first + k]);
            }
            cloud.not_released[t] = never_released + waiting;
        }
    }

    // True also when no particle stranded but the file lists that fate, so a run that allows
    // stranding can be told from one that doesn't.
    cloud.strands = cloud.ends.count(kStranded) > 0 || names_stranded(file, stop_status);
    cloud.drifting.assign(times, 0);
    cloud.sea_bed.assign(times, 0);
    cloud.gone.assign(times, 0);
    cloud.stranded.assign(times, 0);
    std::int64_t settled = 0, gone = 0, stranded = 0;
    for (std::size_t t = 0; t < times; ++t) {
        settled += settled_at[t];
        gone += gone_at[t];
        stranded += stranded_at[t];
        cloud.sea_bed[t] = settled;
        cloud.gone[t] = gone;
        cloud.stranded[t] = stranded;
        // Drifting is not read but is the remainder: of 100 particles with 5 settled, 2 gone, 1
        // stranded and 10 not released, 82 drift. Less than 0 means that status and the stop
        // variables contradict each other.
        cloud.drifting[t] = static_cast<std::int64_t>(n) - settled - gone - stranded - cloud.not_released[t];
        if (cloud.drifting[t] < 0) {
            file.refuse("status holds more particles not released yet at output time " + std::to_string(t + 1) +
                        " than have not stopped by then");
        }
    }
    return cloud;
}

// Reduces a fields file to one footprint, one concentration integrated over time and the mass
// balance as series. Gridded values are read one output time at a time, so memory stays at a few
// grids however long the run was.
Fields read_fields(const std::filesystem::path& path)
{
    const NetcdfFile file(path);
    const std::size_t times = file.dimension("time", 1, kMostOutputTimes);
    Fields f;
    f.shape = fields_grid(file, false).shape;
    const std::size_t cells = f.shape.cells();
    const std::vector<double> time_s = file.times(times);
    f.time_d.reserve(times);
    for (const double t : time_s) f.time_d.push_back(t / 86400.0);
    // One buffer shared by all gridded reads: each call of output_time overwrites it, so its
    // values must be used before the next call.
    std::vector<double> values(cells);

    // The footprint: the count at the last output time.
    const int count_var = file.variable("sea_bed_count", {"time", "y", "x"});
    const double count_fill = file.fill_value(count_var, "sea_bed_count");
    const auto output_time = [&](int var, const char* what, std::size_t t) {
        const std::size_t start[3] = {t, 0, 0},
                          count[3] = {1, static_cast<std::size_t>(f.shape.ny), static_cast<std::size_t>(f.shape.nx)};
        file.read(var, what, start, count, values.data());
    };
    output_time(count_var, "sea_bed_count", times - 1);
    f.footprint.assign(cells, 0.0);
    for (std::size_t c = 0; c < cells; ++c) {
        // A cell without a value keeps the 0 set above, so it adds nothing to the footprint.
        if (!present(values[c], count_fill)) continue;
        if (values[c] < 0) file.refuse("sea_bed_count holds a negative count");
        f.footprint[c] = values[c];
    }

    // How long each output time's concentration stands for: the intervals of
    // time_bnds for means over them, else a trapezoid's share of the
    // intervals on either side.
    const int concentration_var = file.variable("concentration", {"time", "y", "x"});
    const double fill = file.fill_value(concentration_var, "concentration");
    std::vector<double> weight(times, 0.0);
    // Both signs are needed: the attribute says that the values are means, and time_bnds says over
    // which intervals.
    const bool means = file.text_attribute(concentration_var, "cell_methods").find("time: mean") != std::string::npos &&
                       file.has_variable("time_bnds");
    if (means) {
        file.dimension("nv", 2, 2);
        const int bounds_var = file.variable("time_bnds", {"time", "nv"});
        std::vector<double> bounds(2 * times);
        const std::size_t start[2] = {0, 0}, count[2] = {times, 2};
        file.read(bounds_var, "time_bnds", start, count, bounds.data());
        for (std::size_t t = 0; t < times; ++t) {
            // The bounds lie in pairs, start then end. An interval of length 0 is accepted and
            // gives its output time no weight.
            weight[t] = bounds[2 * t + 1] - bounds[2 * t];
            if (!std::isfinite(weight[t]) || weight[t] < 0) {
                file.refuse("time_bnds is not an interval of time at output time " + std::to_string(t + 1));
            }
        }
    } else {
        // Each interval gives half its length to the output at either end: times 0, 10 and 30 give
        // the weights 5, 15 and 10, which add up to 30. A single output time has no interval and
        // so keeps the weight 0.
        for (std::size_t t = 0; t + 1 < times; ++t) {
            const double half = (time_s[t + 1] - time_s[t]) / 2;
            weight[t] += half;
            weight[t + 1] += half;
        }
    }
    f.integrated_concentration.assign(cells, 0.0);
    for (std::size_t t = 0; t < times; ++t) {
        output_time(concentration_var, "concentration", t);
        for (std::size_t c = 0; c < cells; ++c) {
            if (!present(values[c], fill)) continue;
            if (values[c] < 0) file.refuse("concentration is negative at output time " + std::to_string(t + 1));
            // The weights are in seconds, so the sum is concentration times seconds.
            f.integrated_concentration[c] += values[c] * weight[t];
        }
    }
    // Finite values can still add up to infinity, so the sums are tested once more after the loop.
    for (const double v : f.integrated_concentration) {
        if (!std::isfinite(v)) file.refuse("the concentration integrated over time is beyond the largest number");
    }

    // The mass balance, a value at every output time.
    const auto series = [&](const char* var) {
        const int v = file.variable(var, {"time"});
        const double series_fill = file.fill_value(v, var);
        std::vector<double> out(times);
        const std::size_t start = 0;
        file.read(v, var, &start, &times, out.data());
        for (std::size_t t = 0; t < times; ++t) {
            // Unlike a grid cell, a mass may not be missing: a gap in the series is refused and
            // not taken as 0.
            if (!present(out[t], series_fill)) {
                file.refuse(std::string(var) + " has no value at output time " + std::to_string(t + 1));
            }
        }
        return out;
    };
    f.mass_drifting = series("mass_drifting");
    f.mass_on_sea_bed = series("mass_on_sea_bed");
    f.mass_gone = series("mass_gone");
    f.mass_decayed = series("mass_decayed");
    // Files may leave this one out, and the member then stays as a new Fields has it.
    if (file.optional_variable("mass_stranded", {"time"}) >= 0) f.mass_stranded = series("mass_stranded");
    const std::string units = file.text_attribute(file.variable("mass_drifting", {"time"}), "units");
    // Without the attribute the unit that a new Fields starts with is kept.
    if (!units.empty()) f.mass_units = units;
    return f;
}

// Gives the file's time of last modification in UTC, so the text is the same in every time zone. A
// file that can't be looked up gives "unknown" and no error, since this is only a label.
std::string written_at(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "unknown";
    std::tm utc{};
    gmtime_r(&info.st_mtime, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

std::vector<ReleaseMark> release_marks(const std::optional<Cloud>& cloud, const std::optional<Scenario>& scenario,
                                       const Grid& grid)
{
    // The cloud file's own releases come first. An empty list, as from a file without release
    // positions, falls through to run.toml, and without that there are no marks.
    if (cloud && !cloud->releases.empty()) return cloud->releases;
    if (scenario) return scenario_releases(*scenario, grid);
    return {};
}

}  // namespace coastdrift::map
