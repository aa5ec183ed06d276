#include "map/trajectory_map.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <cerrno>
#include <cstring>

#include "common/constants.hpp"
#include "text/free_format.hpp"
#include "text/quoted.hpp"

namespace coastdrift::map {
namespace {

[[noreturn]] void fail(const std::string& file, int line, const std::string& what)
{
    throw MapError(file + ", line " + std::to_string(line) + ": " + what);
}

std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t' || line[k] == '\r')) ++k;
        const std::size_t start = k;
        while (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != '\r') ++k;
        if (k > start) fields.push_back(line.substr(start, k - start));
    }
    return fields;
}

}  // namespace

Trajectory read_trajectory_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw MapError("cannot open " + path.string() + ": " + std::strerror(errno));
    Trajectory trajectory = parse_trajectory(in, path.string());
    trajectory.file_name = path.filename().string();
    return trajectory;
}

Trajectory parse_trajectory(std::istream& in, const std::string& name)
{
    Trajectory trajectory;
    trajectory.file_name = name;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::vector<std::string_view> fields = fields_of(line);
        if (number == 1) {
            if (fields.size() != 3 || fields[0] != "Particle" || fields[1] != "No:" || !parse_whole(fields[2]).ok()) {
                fail(name, number, "expected \"Particle No:\" and the particle number");
            }
            trajectory.particle = parse_whole(fields[2]).value;
            continue;
        }
        if (number == 2) {
            if (fields.size() != 6 || fields[0] != "time[d]") fail(name, number, "expected the column header line");
            continue;
        }
        if (fields.empty()) continue;
        if (fields.size() != 6) fail(name, number, "expected 6 values, found " + std::to_string(fields.size()));
        // The status and the time give the fate, whether or not the position fits.
        const Parsed<std::int32_t> status = parse_whole(fields[5]);
        if (!status.ok() || (status.value != 0 && status.value != 1 && status.value != 3)) {
            fail(name, number, "status " + quoted(fields[5]) + " is not 0, 1 or 3");
        }
        const auto number_in = [&](std::size_t f) {
            const Parsed<double> value = parse_real(fields[f]);
            if (!value.ok()) fail(name, number, quoted(fields[f]) + " is not a number");
            return value.value;
        };
        const auto too_wide = [](std::string_view f) { return f.find('*') != std::string_view::npos; };
        ++trajectory.records;
        trajectory.last_status = status.value;
        if (!too_wide(fields[0])) trajectory.last_time_d = number_in(0);
        if (too_wide(fields[1]) || too_wide(fields[2])) {
            ++trajectory.skipped;
            continue;
        }
        trajectory.points.push_back({number_in(0), number_in(1), number_in(2), status.value});
    }
    if (number < 2) fail(name, number + 1, "the file ends before its two header lines");
    return trajectory;
}

Fate fate_of(const Trajectory& trajectory)
{
    if (trajectory.records == 0) return Fate::no_records;
    switch (trajectory.last_status) {
    case 1: return Fate::sea_bed;
    case 3: return Fate::open_boundary;
    default: return Fate::adrift;
    }
}

int release_site_of(const std::array<Trajectory, 5>& trajectories)
{
    for (const Trajectory& t : trajectories) {
        if (t.points.empty()) continue;
        int best = 0;
        double best_distance = 0.0;
        for (int site = 1; site <= 3; ++site) {
            const double x = kCellSizeX_m * (kSourceSites[site - 1].i - 0.5);
            const double y = kCellSizeY_m * (kSourceSites[site - 1].j - 0.5);
            const double d = std::hypot(t.points.front().x_m - x, t.points.front().y_m - y);
            if (best == 0 || d < best_distance) {
                best = site;
                best_distance = d;
            }
        }
        return best;
    }
    return 0;
}

std::pair<int, int> particle_count_of(const std::array<Trajectory, 5>& trajectories)
{
    const int first = trajectories[0].particle;
    if (first <= 0) return {0, 0};
    return {5 * first, 5 * first + 4};
}

namespace {

// Layout, in SVG pixels.
constexpr double kPixelsPerKm = 8.0;
constexpr double kMargin = 48.0;
constexpr double kTitleHeight = 52.0;
constexpr double kMapWidth = kNx * kCellSizeX_m / 1000.0 * kPixelsPerKm;
constexpr double kMapHeight = kNy * kCellSizeY_m / 1000.0 * kPixelsPerKm;
constexpr double kLegendWidth = 420.0;

// Colours no eye confuses: the tracks, the fates of the cloud and the open
// boundary are each of their own kind.
const char* const kTrackColours[5] = {"#0072b2", "#e69f00", "#009e73", "#cc79a7", "#56b4e9"};
const char* const kFateColours[4] = {"#111111", "#8c510a", "", "#7b3294"};  // drifting, sea bed, -, gone
const char* const kBoundaryColour = "#000000";
const char* const kLandColour = "#d8c9a0";
const char* const kFlatsColour = "#b9c49a";

double px(double x_m) { return x_m / 1000.0 * kPixelsPerKm; }
double py(double y_m) { return kMapHeight - y_m / 1000.0 * kPixelsPerKm; }

// One decimal, never cut: the buffer holds the largest double.
std::string num(double v)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
    return {buffer, result.ptr};
}

std::string num3(double v)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 3);
    return {buffer, result.ptr};
}

std::string xml(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string hex_colour(double r, double g, double b)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", static_cast<int>(std::lround(r)), static_cast<int>(std::lround(g)),
                  static_cast<int>(std::lround(b)));
    return buffer;
}

// Depth colour: light blue at 15 m, deep blue at 120 m and beyond, on a
// logarithmic scale.
double depth_fraction(double depth_m)
{
    return std::clamp((std::log(std::max(depth_m, 15.0)) - std::log(15.0)) / (std::log(120.0) - std::log(15.0)), 0.0, 1.0);
}

std::string depth_colour(double depth_m)
{
    const double t = depth_fraction(depth_m);
    return hex_colour(198 + (8 - 198) * t, 228 + (69 - 228) * t, 247 + (148 - 247) * t);
}

// The shaded layer: pale yellow to dark red.
std::string shading_colour(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    const double stops[3][3] = {{255, 237, 160}, {240, 59, 32}, {128, 0, 38}};
    const int k = t < 0.5 ? 0 : 1;
    const double u = t < 0.5 ? t * 2 : (t - 0.5) * 2;
    return hex_colour(stops[k][0] + (stops[k + 1][0] - stops[k][0]) * u, stops[k][1] + (stops[k + 1][1] - stops[k][1]) * u,
                      stops[k][2] + (stops[k + 1][2] - stops[k][2]) * u);
}

std::string fate_text(const Trajectory& t)
{
    const std::string when = num3(t.last_time_d);
    switch (fate_of(t)) {
    case Fate::no_records: return "no records";
    case Fate::adrift: return "still drifting at " + when + " days";
    case Fate::sea_bed: return "reached the sea bed at " + when + " days";
    case Fate::open_boundary: return "left through the open boundary at " + when + " days";
    }
    return {};
}

const char* fate_class(Fate fate)
{
    switch (fate) {
    case Fate::adrift: return "fate-adrift";
    case Fate::sea_bed: return "fate-sea-bed";
    case Fate::open_boundary: return "fate-open-boundary";
    case Fate::no_records: return "fate-none";
    }
    return "";
}

// End marker at (x, y), size scaled by unit: open circle adrift, filled
// square on the sea bed, downward triangle out through the open boundary.
void end_marker(std::ostream& svg, Fate fate, double x, double y, const char* colour, double unit)
{
    svg << "<g class=\"end-marker " << fate_class(fate) << "\">";
    switch (fate) {
    case Fate::adrift:
        svg << "<circle cx=\"" << num3(x) << "\" cy=\"" << num3(y) << "\" r=\"" << num3(5 * unit) << "\" fill=\"white\" stroke=\""
            << colour << "\" stroke-width=\"" << num3(2.5 * unit) << "\"/>";
        break;
    case Fate::sea_bed:
        svg << "<rect x=\"" << num3(x - 5 * unit) << "\" y=\"" << num3(y - 5 * unit) << "\" width=\"" << num3(10 * unit)
            << "\" height=\"" << num3(10 * unit) << "\" fill=\"" << colour << "\" stroke=\"black\" stroke-width=\"" << num3(unit)
            << "\"/>";
        break;
    case Fate::open_boundary:
        svg << "<polygon points=\"" << num3(x - 6 * unit) << "," << num3(y - 5 * unit) << " " << num3(x + 6 * unit) << ","
            << num3(y - 5 * unit) << " " << num3(x) << "," << num3(y + 6 * unit) << "\" fill=\"" << colour
            << "\" stroke=\"black\" stroke-width=\"" << num3(unit) << "\"/>";
        break;
    case Fate::no_records:
        break;
    }
    svg << "</g>\n";
}

// The part of the gulf the map shows, in map pixels: all of it, or where the
// particles went with a margin, at the map's own aspect.
struct View {
    double x = 0, y = 0, w = kMapWidth, h = kMapHeight;
    double zoom() const { return kMapWidth / w; }
};

View cloud_view(const std::array<Trajectory, 5>& trajectories, const MapLayers& layers)
{
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    const auto take = [&](double x_m, double y_m) {
        x0 = std::min(x0, px(x_m));
        x1 = std::max(x1, px(x_m));
        y0 = std::min(y0, py(y_m));
        y1 = std::max(y1, py(y_m));
    };
    for (const Trajectory& t : trajectories) {
        for (const TrackPoint& p : t.points) take(p.x_m, p.y_m);
    }
    if (layers.end_x_m != nullptr) {
        for (std::size_t k = 0; k < layers.end_x_m->size(); ++k) take((*layers.end_x_m)[k], (*layers.end_y_m)[k]);
    }
    if (x0 > x1) return {};
    const double pad = 0.1 * std::max(x1 - x0, y1 - y0) + 4 * kPixelsPerKm;
    View v{x0 - pad, y0 - pad, (x1 - x0) + 2 * pad, (y1 - y0) + 2 * pad};
    // The map's aspect, and never beyond the gulf.
    const double aspect = kMapWidth / kMapHeight;
    if (v.w / v.h < aspect) {
        const double w = v.h * aspect;
        v.x -= (w - v.w) / 2;
        v.w = w;
    } else {
        const double h = v.w / aspect;
        v.y -= (h - v.h) / 2;
        v.h = h;
    }
    if (v.w > kMapWidth) return {};
    v.x = std::clamp(v.x, 0.0, kMapWidth - v.w);
    v.y = std::clamp(v.y, 0.0, kMapHeight - v.h);
    return v;
}

// Ticks of longitude along the bottom and latitude along the left, from the
// cell coordinates of the first row and the first column.
void coordinate_ticks(std::ostream& svg, const Grid& grid, const View& view, double left, double top)
{
    const auto axis = [&](bool along_x) {
        std::vector<std::pair<double, double>> known;  // position in map pixels, degrees
        const int cells = along_x ? kNx : kNy;
        for (int n = 1; n <= cells; ++n) {
            const double degrees = along_x ? grid.ALON(n, 1) : grid.ALAT(1, n);
            const double position = along_x ? px(kCellSizeX_m * (n - 0.5)) : py(kCellSizeY_m * (n - 0.5));
            known.push_back({position, degrees});
        }
        if (known.front().second == known.back().second) return;  // no coordinates in the files
        const double low = std::min(known.front().second, known.back().second);
        const double high = std::max(known.front().second, known.back().second);
        const double step = (high - low) / view.zoom() > 0.4 ? 0.1 : (high - low) / view.zoom() > 0.15 ? 0.05 : 0.02;
        for (double d = std::ceil(low / step) * step; d <= high; d += step) {
            for (std::size_t k = 0; k + 1 < known.size(); ++k) {
                const auto [p0, d0] = known[k];
                const auto [p1, d1] = known[k + 1];
                if ((d - d0) * (d - d1) > 0 || d0 == d1) continue;
                const double at = p0 + (p1 - p0) * (d - d0) / (d1 - d0);
                const double screen = along_x ? left + (at - view.x) * view.zoom() : top + (at - view.y) * view.zoom();
                const double extent = along_x ? kMapWidth : kMapHeight;
                if (screen < (along_x ? left : top) || screen > (along_x ? left : top) + extent) break;
                char label[32];
                std::snprintf(label, sizeof label, step < 0.1 ? "%.2f\u00b0%s" : "%.1f\u00b0%s", d, along_x ? "E" : "N");
                if (along_x) {
                    const double y = top + kMapHeight;
                    svg << "<g class=\"tick lon\"><line x1=\"" << num(screen) << "\" y1=\"" << num(y) << "\" x2=\"" << num(screen)
                        << "\" y2=\"" << num(y + 6) << "\" stroke=\"#333\"/><text x=\"" << num(screen) << "\" y=\"" << num(y + 19)
                        << "\" text-anchor=\"middle\" font-size=\"11\">" << label << "</text></g>\n";
                } else {
                    svg << "<g class=\"tick lat\"><line x1=\"" << num(left - 6) << "\" y1=\"" << num(screen) << "\" x2=\""
                        << num(left) << "\" y2=\"" << num(screen) << "\" stroke=\"#333\"/><text x=\"" << num(left - 8)
                        << "\" y=\"" << num(screen + 4) << "\" text-anchor=\"end\" font-size=\"11\" transform=\"rotate(-90 "
                        << num(left - 8) << " " << num(screen) << ")\" dx=\"0\" dy=\"0\">" << label << "</text></g>\n";
                }
                break;
            }
        }
    };
    axis(true);
    axis(false);
}

// A vertical colour bar: stops from bottom (0) to top (1), labelled.
void colour_bar(std::ostream& svg, const char* id, double x, double y, double height,
                const std::vector<std::pair<double, std::string>>& stops,
                const std::vector<std::pair<double, std::string>>& labels)
{
    svg << "<defs><linearGradient id=\"" << id << "\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
    for (const auto& [at, colour] : stops) svg << "<stop offset=\"" << num3(at) << "\" stop-color=\"" << colour << "\"/>";
    svg << "</linearGradient></defs><rect class=\"colour-bar\" x=\"" << num(x) << "\" y=\"" << num(y) << "\" width=\"18\" height=\""
        << num(height) << "\" fill=\"url(#" << id << ")\" stroke=\"#555\"/>\n";
    for (const auto& [at, text] : labels) {
        const double ly = y + height * (1 - at);
        svg << "<line x1=\"" << num(x + 18) << "\" y1=\"" << num(ly) << "\" x2=\"" << num(x + 23) << "\" y2=\"" << num(ly)
            << "\" stroke=\"#333\"/><text x=\"" << num(x + 27) << "\" y=\"" << num(ly + 4) << "\" font-size=\"11\">" << xml(text)
            << "</text>\n";
    }
}

std::string compact(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3g", v);
    return buffer;
}

}  // namespace

std::string render_map_svg(const Grid& grid, const std::array<Trajectory, 5>& trajectories, const MapLayers& layers)
{
    const double width = kMargin + kMapWidth + kMargin + kLegendWidth;
    const double height = kTitleHeight + kMargin + kMapHeight + kMargin + 20.0;
    const double left = kMargin;
    const double top = kTitleHeight + kMargin;
    const int site_used = release_site_of(trajectories);
    const View view = layers.zoom_to_cloud ? cloud_view(trajectories, layers) : View{};
    const double unit = 1.0 / view.zoom();  // a screen pixel in map pixels

    std::string title = layers.title;
    if (title.empty()) {
        // A dialogue run records no parameters: what the files tell, said to be inferred.
        const auto [low, high] = particle_count_of(trajectories);
        title = "Inferred from the trajectory files: ";
        title += site_used > 0 ? std::string("released at ") + kSourceSites[site_used - 1].name + " (nearest the first records)"
                               : std::string("no records");
        if (low > 0) title += ", " + std::to_string(low) + " to " + std::to_string(high) + " particles";
    }

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:cd=\"urn:coastdrift:map\" width=\"" << num(width) << "\" height=\""
        << num(height) << "\" viewBox=\"0 0 " << num(width) << " " << num(height)
        << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n";
    svg << "<metadata><cd:drawn-from>";
    for (const auto& [file, written] : layers.sources) {
        svg << "<cd:file name=\"" << xml(file) << "\" written=\"" << xml(written) << "\"/>";
    }
    svg << "</cd:drawn-from></metadata>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text class=\"title\" x=\"" << num(kMargin) << "\" y=\"26\" font-size=\"16\" font-weight=\"bold\">" << xml(title)
        << "</text>\n"
        << "<text class=\"subtitle\" x=\"" << num(kMargin) << "\" y=\"46\" font-size=\"12\" fill=\"#444\">" << xml(layers.subtitle)
        << "</text>\n";

    // The map itself, in map pixels, cropped to the view.
    svg << "<svg class=\"map\" x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(kMapWidth) << "\" height=\""
        << num(kMapHeight) << "\" viewBox=\"" << num3(view.x) << " " << num3(view.y) << " " << num3(view.w) << " " << num3(view.h)
        << "\">\n";
    const double cell_w = kCellSizeX_m / 1000.0 * kPixelsPerKm;
    const double cell_h = kCellSizeY_m / 1000.0 * kPixelsPerKm;
    svg << "<g class=\"cells\" shape-rendering=\"crispEdges\">\n";
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            const bool sea = grid.FSM(i, j) == 1.0;
            const std::string fill = sea ? depth_colour(grid.H(i, j)) : grid.H(i, j) > 1.1 ? kFlatsColour : kLandColour;
            svg << "<rect class=\"" << (sea ? "sea" : "land") << "\" x=\"" << num(px((i - 1) * kCellSizeX_m)) << "\" y=\""
                << num(py(j * kCellSizeY_m)) << "\" width=\"" << num(cell_w + 0.05) << "\" height=\"" << num(cell_h + 0.05)
                << "\" fill=\"" << fill << "\"/>\n";
        }
    }
    svg << "</g>\n";

    // The shaded layer: the deposition footprint or the integrated concentration.
    double shading_low = 0.0, shading_high = 0.0;
    if (layers.shading != nullptr) {
        for (const double v : *layers.shading) {
            if (v > 0 && (shading_low == 0 || v < shading_low)) shading_low = v;
            shading_high = std::max(shading_high, v);
        }
        svg << "<g class=\"shading\" shape-rendering=\"crispEdges\" fill-opacity=\"0.85\">\n";
        const double span = shading_high > shading_low ? std::log(shading_high / shading_low) : 1.0;
        for (int j = 1; j <= kNy; ++j) {
            for (int i = 1; i <= kNx; ++i) {
                const double v = (*layers.shading)[CellField::index(i, j)];
                if (!(v > 0)) continue;
                svg << "<rect x=\"" << num(px((i - 1) * kCellSizeX_m)) << "\" y=\"" << num(py(j * kCellSizeY_m)) << "\" width=\""
                    << num(cell_w + 0.05) << "\" height=\"" << num(cell_h + 0.05) << "\" fill=\""
                    << shading_colour(std::log(v / shading_low) / span) << "\"/>\n";
            }
        }
        svg << "</g>\n";
    }

    // The open boundary: particles at or below half a cell height leave.
    const double exit_y = py(0.5 * kCellSizeY_m);
    svg << "<g class=\"open-boundary\"><line x1=\"0\" y1=\"" << num(exit_y) << "\" x2=\"" << num(kMapWidth) << "\" y2=\""
        << num(exit_y) << "\" stroke=\"" << kBoundaryColour << "\" stroke-width=\"" << num3(2.5 * unit)
        << "\" stroke-dasharray=\"" << num3(10 * unit) << "," << num3(6 * unit) << "\"/><text x=\"" << num(kMapWidth / 2)
        << "\" y=\"" << num(exit_y + 16 * unit) << "\" text-anchor=\"middle\" font-size=\"" << num3(12 * unit)
        << "\">open boundary</text></g>\n";

    // Release sites, under everything a particle left.
    for (int site = 1; site <= 3; ++site) {
        const double x = px(kCellSizeX_m * (kSourceSites[site - 1].i - 0.5));
        const double y = py(kCellSizeY_m * (kSourceSites[site - 1].j - 0.5));
        const bool used = site == site_used;
        svg << "<g class=\"release-site" << (used ? " used" : "") << "\"><circle cx=\"" << num(x) << "\" cy=\"" << num(y)
            << "\" r=\"" << num3((used ? 9 : 4.5) * unit) << "\" fill=\"" << (used ? "#ffd700" : "white")
            << "\" fill-opacity=\"0.9\" stroke=\"black\" stroke-width=\"" << num3((used ? 2 : 1.5) * unit) << "\"/><text x=\""
            << num(x + 12 * unit) << "\" y=\"" << num(y - 10 * unit) << "\" font-size=\"" << num3((used ? 14 : 12) * unit) << "\""
            << (used ? " font-weight=\"bold\"" : "") << ">" << kSourceSites[site - 1].name << (used ? " (release)" : "")
            << "</text></g>\n";
    }

    // Every particle's end, coloured by its fate.
    if (layers.end_x_m != nullptr) {
        svg << "<g class=\"cloud\">\n";
        for (const int fate : {0, 1, 3}) {
            svg << "<g class=\"cloud-" << (fate == 0 ? "adrift" : fate == 1 ? "sea-bed" : "open-boundary") << "\" fill=\""
                << kFateColours[fate] << "\" fill-opacity=\"0.75\">";
            for (std::size_t k = 0; k < layers.end_x_m->size(); ++k) {
                if ((*layers.end_fate)[k] != fate) continue;
                svg << "<circle cx=\"" << num3(px((*layers.end_x_m)[k])) << "\" cy=\"" << num3(py((*layers.end_y_m)[k]))
                    << "\" r=\"" << num3(1.6 * unit) << "\"/>";
            }
            svg << "</g>\n";
        }
        svg << "</g>\n";
    }

    // The sample tracks, their ends, and their starts on top of all.
    for (int k = 0; k < 5; ++k) {
        const Trajectory& t = trajectories[static_cast<std::size_t>(k)];
        if (t.points.empty()) continue;
        svg << "<polyline class=\"trajectory\" data-particle=\"" << t.particle << "\" fill=\"none\" stroke=\""
            << kTrackColours[k] << "\" stroke-width=\"" << num3(1.8 * unit) << "\" stroke-linejoin=\"round\" points=\"";
        for (std::size_t n = 0; n < t.points.size(); ++n) {
            svg << (n ? " " : "") << num(px(t.points[n].x_m)) << "," << num(py(t.points[n].y_m));
        }
        svg << "\"/>\n";
        end_marker(svg, fate_of(t), px(t.points.back().x_m), py(t.points.back().y_m), kTrackColours[k], unit);
    }
    for (int k = 0; k < 5; ++k) {
        const Trajectory& t = trajectories[static_cast<std::size_t>(k)];
        if (t.points.empty()) continue;
        svg << "<circle class=\"start-marker\" cx=\"" << num3(px(t.points.front().x_m)) << "\" cy=\""
            << num3(py(t.points.front().y_m)) << "\" r=\"" << num3(3.5 * unit) << "\" fill=\"" << kTrackColours[k]
            << "\" stroke=\"white\" stroke-width=\"" << num3(1.5 * unit) << "\"/>\n";
    }
    svg << "</svg>\n";
    svg << "<rect x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(kMapWidth) << "\" height=\""
        << num(kMapHeight) << "\" fill=\"none\" stroke=\"#555\"/>\n";
    coordinate_ticks(svg, grid, view, left, top);

    // Scale bar: 10 km, or 2 km when zoomed in far.
    const double bar_km = view.zoom() > 3 ? 2.0 : 10.0;
    const double bar = bar_km * kPixelsPerKm * view.zoom();
    const double bar_x = left + 12;
    const double bar_y = top + 22;
    svg << "<g class=\"scale-bar\"><rect x=\"" << num(bar_x - 6) << "\" y=\"" << num(bar_y - 16) << "\" width=\"" << num(bar + 12)
        << "\" height=\"28\" fill=\"white\" fill-opacity=\"0.8\"/><line x1=\"" << num(bar_x) << "\" y1=\"" << num(bar_y)
        << "\" x2=\"" << num(bar_x + bar) << "\" y2=\"" << num(bar_y) << "\" stroke=\"black\" stroke-width=\"3\"/><text x=\""
        << num(bar_x + bar / 2) << "\" y=\"" << num(bar_y - 5) << "\" text-anchor=\"middle\">" << num(bar_km).substr(0, num(bar_km).size() - 2)
        << " km</text></g>\n";

    // Legend: sample particles, markers, the cloud's fates, the colour bars.
    const double lx = kMargin + kMapWidth + kMargin;
    double ly = top + 4;
    svg << "<g class=\"legend\">\n<text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">Sample particles</text>\n";
    for (int k = 0; k < 5; ++k) {
        const Trajectory& t = trajectories[static_cast<std::size_t>(k)];
        ly += 21;
        svg << "<line x1=\"" << num(lx) << "\" y1=\"" << num(ly - 4) << "\" x2=\"" << num(lx + 22) << "\" y2=\"" << num(ly - 4)
            << "\" stroke=\"" << kTrackColours[k] << "\" stroke-width=\"3\"/>"
            << "<text class=\"legend-entry " << fate_class(fate_of(t)) << "\" data-particle=\"" << t.particle << "\" x=\""
            << num(lx + 28) << "\" y=\"" << num(ly) << "\">Particle " << t.particle << ": " << fate_text(t) << "</text>\n";
    }
    ly += 30;
    svg << "<text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">Track ends</text>\n";
    const std::pair<Fate, const char*> markers[] = {{Fate::adrift, "still drifting at the end"},
                                                    {Fate::sea_bed, "reached the sea bed"},
                                                    {Fate::open_boundary, "left through the open boundary"}};
    for (const auto& [fate, text] : markers) {
        ly += 21;
        end_marker(svg, fate, lx + 11, ly - 4, "#666666", 1.0);
        svg << "<text x=\"" << num(lx + 28) << "\" y=\"" << num(ly) << "\">" << text << "</text>\n";
    }
    if (layers.end_fate != nullptr) {
        ly += 30;
        svg << "<text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">Every particle at its end</text>\n";
        for (const int fate : {0, 1, 3}) {
            const auto n = std::count(layers.end_fate->begin(), layers.end_fate->end(), static_cast<std::int8_t>(fate));
            ly += 20;
            svg << "<circle cx=\"" << num(lx + 11) << "\" cy=\"" << num(ly - 4) << "\" r=\"4\" fill=\"" << kFateColours[fate]
                << "\"/><text class=\"cloud-count\" x=\"" << num(lx + 28) << "\" y=\"" << num(ly) << "\">"
                << (fate == 0 ? "drifting" : fate == 1 ? "on the sea bed" : "left through the open boundary") << ": " << n
                << "</text>\n";
        }
    }
    ly += 34;
    svg << "<text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">Depth (m)</text>\n";
    std::vector<std::pair<double, std::string>> depth_stops;
    for (int k = 0; k <= 10; ++k) {
        const double d = 15.0 * std::pow(8.0, k / 10.0);
        depth_stops.push_back({depth_fraction(d), depth_colour(d)});
    }
    colour_bar(svg, "depth-scale", lx, ly + 8, 120, depth_stops,
               {{depth_fraction(15), "15 or less"}, {depth_fraction(30), "30"}, {depth_fraction(60), "60"},
                {depth_fraction(120), "120 or more"}});
    double lx2 = lx + 150;
    if (layers.shading != nullptr && shading_high > 0) {
        svg << "<text x=\"" << num(lx2) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">" << xml(layers.shading_label)
            << "</text>\n";
        std::vector<std::pair<double, std::string>> stops;
        for (int k = 0; k <= 10; ++k) stops.push_back({k / 10.0, shading_colour(k / 10.0)});
        std::vector<std::pair<double, std::string>> labels = {{0.0, compact(shading_low)}, {1.0, compact(shading_high)}};
        if (shading_high > shading_low * 1.01) labels.push_back({0.5, compact(std::sqrt(shading_low * shading_high))});
        colour_bar(svg, "shading-scale", lx2, ly + 8, 120, stops, labels);
    }
    ly += 150;
    const std::pair<const char*, const char*> areas[] = {{kLandColour, "land"}, {kFlatsColour, "wet flats (land, 1.1 to 2 m)"}};
    for (const auto& [colour, text] : areas) {
        svg << "<rect x=\"" << num(lx) << "\" y=\"" << num(ly - 12) << "\" width=\"18\" height=\"14\" fill=\"" << colour
            << "\"/><text x=\"" << num(lx + 28) << "\" y=\"" << num(ly) << "\">" << text << "</text>\n";
        ly += 20;
    }
    svg << "<line x1=\"" << num(lx) << "\" y1=\"" << num(ly - 5) << "\" x2=\"" << num(lx + 22) << "\" y2=\"" << num(ly - 5)
        << "\" stroke=\"" << kBoundaryColour << "\" stroke-width=\"2.5\" stroke-dasharray=\"6,4\"/><text x=\"" << num(lx + 28)
        << "\" y=\"" << num(ly) << "\">open boundary</text>\n";
    svg << "</g>\n</svg>\n";
    return svg.str();
}

}  // namespace coastdrift::map
