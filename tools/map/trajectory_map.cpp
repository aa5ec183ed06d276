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

namespace {

// Layout, in SVG pixels.
constexpr double kPixelsPerKm = 8.0;
constexpr double kMargin = 40.0;
constexpr double kTitleHeight = 40.0;
constexpr double kMapWidth = kNx * kCellSizeX_m / 1000.0 * kPixelsPerKm;
constexpr double kMapHeight = kNy * kCellSizeY_m / 1000.0 * kPixelsPerKm;
constexpr double kLegendWidth = 400.0;

const char* const kTrackColours[5] = {"#d62728", "#ff7f0e", "#2ca02c", "#9467bd", "#e377c2"};
const char* const kLandColour = "#d8c9a0";
const char* const kFlatsColour = "#b9c49a";

double px(double x_m) { return kMargin + x_m / 1000.0 * kPixelsPerKm; }
double py(double y_m) { return kTitleHeight + kMargin + kMapHeight - y_m / 1000.0 * kPixelsPerKm; }

// One decimal, never cut: the buffer holds the largest double.
std::string num(double v)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
    return {buffer, result.ptr};
}

// Depth colour: light blue at 15 m, deep blue at 120 m and beyond.
std::string depth_colour(double depth_m)
{
    const double t = std::clamp((std::log(std::max(depth_m, 15.0)) - std::log(15.0)) / (std::log(120.0) - std::log(15.0)), 0.0, 1.0);
    const int r = static_cast<int>(std::lround(198 + (8 - 198) * t));
    const int g = static_cast<int>(std::lround(228 + (69 - 228) * t));
    const int b = static_cast<int>(std::lround(247 + (148 - 247) * t));
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", r, g, b);
    return buffer;
}

std::string fate_text(const Trajectory& t)
{
    char when_text[400];
    const auto end = std::to_chars(when_text, when_text + sizeof when_text, t.last_time_d, std::chars_format::fixed, 3);
    const std::string when(when_text, end.ptr);
    switch (fate_of(t)) {
    case Fate::no_records: return "no records";
    case Fate::adrift: return std::string("still drifting at ") + when + " days";
    case Fate::sea_bed: return std::string("reached the sea bed at ") + when + " days";
    case Fate::open_boundary: return std::string("left through the open boundary at ") + when + " days";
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

// End marker at (x, y): open circle adrift, filled square on the sea bed,
// downward triangle out through the open boundary.
void end_marker(std::ostream& svg, Fate fate, double x, double y, const char* colour)
{
    svg << "<g class=\"end-marker " << fate_class(fate) << "\">";
    switch (fate) {
    case Fate::adrift:
        svg << "<circle cx=\"" << num(x) << "\" cy=\"" << num(y) << "\" r=\"5\" fill=\"white\" stroke=\"" << colour
            << "\" stroke-width=\"2.5\"/>";
        break;
    case Fate::sea_bed:
        svg << "<rect x=\"" << num(x - 5) << "\" y=\"" << num(y - 5) << "\" width=\"10\" height=\"10\" fill=\"" << colour
            << "\" stroke=\"black\" stroke-width=\"1\"/>";
        break;
    case Fate::open_boundary:
        svg << "<polygon points=\"" << num(x - 6) << "," << num(y - 5) << " " << num(x + 6) << "," << num(y - 5) << " "
            << num(x) << "," << num(y + 6) << "\" fill=\"" << colour << "\" stroke=\"black\" stroke-width=\"1\"/>";
        break;
    case Fate::no_records:
        break;
    }
    svg << "</g>\n";
}

}  // namespace

std::string render_map_svg(const Grid& grid, const std::array<Trajectory, 5>& trajectories)
{
    const double width = kMargin + kMapWidth + kMargin + kLegendWidth;
    const double height = kTitleHeight + kMargin + kMapHeight + kMargin + 20.0;
    const double cell_w = kCellSizeX_m / 1000.0 * kPixelsPerKm;
    const double cell_h = kCellSizeY_m / 1000.0 * kPixelsPerKm;
    const int site_used = release_site_of(trajectories);

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(width) << "\" height=\"" << num(height)
        << "\" viewBox=\"0 0 " << num(width) << " " << num(height)
        << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text class=\"title\" x=\"" << num(kMargin) << "\" y=\"28\" font-size=\"18\" font-weight=\"bold\">"
        << "coastdrift sample trajectories, simulated period 0 to " << kDays << " days</text>\n";

    // Cells: sea shaded by depth, land, and wet flats that particles can enter.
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
    svg << "<rect x=\"" << num(kMargin) << "\" y=\"" << num(kTitleHeight + kMargin) << "\" width=\"" << num(kMapWidth)
        << "\" height=\"" << num(kMapHeight) << "\" fill=\"none\" stroke=\"#555\"/>\n";

    // The open boundary: particles at or below half a cell height leave.
    const double exit_y = py(0.5 * kCellSizeY_m);
    svg << "<g class=\"open-boundary\"><line x1=\"" << num(kMargin) << "\" y1=\"" << num(exit_y) << "\" x2=\""
        << num(kMargin + kMapWidth) << "\" y2=\"" << num(exit_y)
        << "\" stroke=\"#c00000\" stroke-width=\"2\" stroke-dasharray=\"8,5\"/>"
        << "<text x=\"" << num(kMargin + kMapWidth / 2) << "\" y=\"" << num(exit_y + 18)
        << "\" text-anchor=\"middle\" fill=\"#c00000\">open boundary</text></g>\n";

    // Trajectories, start markers and end markers.
    for (int k = 0; k < 5; ++k) {
        const Trajectory& t = trajectories[static_cast<std::size_t>(k)];
        if (t.points.empty()) continue;
        svg << "<polyline class=\"trajectory\" data-particle=\"" << t.particle << "\" fill=\"none\" stroke=\""
            << kTrackColours[k] << "\" stroke-width=\"1.6\" stroke-linejoin=\"round\" points=\"";
        for (std::size_t n = 0; n < t.points.size(); ++n) {
            svg << (n ? " " : "") << num(px(t.points[n].x_m)) << "," << num(py(t.points[n].y_m));
        }
        svg << "\"/>\n";
        svg << "<circle class=\"start-marker\" cx=\"" << num(px(t.points.front().x_m)) << "\" cy=\""
            << num(py(t.points.front().y_m)) << "\" r=\"3\" fill=\"" << kTrackColours[k] << "\"/>\n";
        end_marker(svg, fate_of(t), px(t.points.back().x_m), py(t.points.back().y_m), kTrackColours[k]);
    }

    // Release sites, over the trajectories.
    for (int site = 1; site <= 3; ++site) {
        const double x = px(kCellSizeX_m * (kSourceSites[site - 1].i - 0.5));
        const double y = py(kCellSizeY_m * (kSourceSites[site - 1].j - 0.5));
        const bool used = site == site_used;
        svg << "<g class=\"release-site" << (used ? " used" : "") << "\"><circle cx=\"" << num(x) << "\" cy=\"" << num(y)
            << "\" r=\"" << (used ? 7 : 4.5) << "\" fill=\"" << (used ? "#ffd700" : "white")
            << "\" stroke=\"black\" stroke-width=\"" << (used ? 2.5 : 1.5) << "\"/><text x=\"" << num(x + 10) << "\" y=\""
            << num(y - 8) << "\"" << (used ? " font-weight=\"bold\" font-size=\"14\"" : "") << ">"
            << kSourceSites[site - 1].name << (used ? " (release)" : "") << "</text></g>\n";
    }

    // Scale bar: 10 km.
    const double bar_x = kMargin + 12;
    const double bar_y = kTitleHeight + kMargin + 20;
    const double bar = 10.0 * kPixelsPerKm;
    svg << "<g class=\"scale-bar\"><rect x=\"" << num(bar_x - 6) << "\" y=\"" << num(bar_y - 16) << "\" width=\""
        << num(bar + 12) << "\" height=\"28\" fill=\"white\" fill-opacity=\"0.8\"/><line x1=\"" << num(bar_x) << "\" y1=\""
        << num(bar_y) << "\" x2=\"" << num(bar_x + bar) << "\" y2=\"" << num(bar_y)
        << "\" stroke=\"black\" stroke-width=\"3\"/><text x=\"" << num(bar_x + bar / 2) << "\" y=\"" << num(bar_y - 5)
        << "\" text-anchor=\"middle\">10 km</text></g>\n";

    // Legend: sample particles, markers, depth scale.
    const double lx = kMargin + kMapWidth + kMargin;
    double ly = kTitleHeight + kMargin + 4;
    svg << "<g class=\"legend\">\n<text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">Sample particles</text>\n";
    for (int k = 0; k < 5; ++k) {
        const Trajectory& t = trajectories[static_cast<std::size_t>(k)];
        ly += 22;
        svg << "<line x1=\"" << num(lx) << "\" y1=\"" << num(ly - 4) << "\" x2=\"" << num(lx + 22) << "\" y2=\"" << num(ly - 4)
            << "\" stroke=\"" << kTrackColours[k] << "\" stroke-width=\"3\"/>"
            << "<text class=\"legend-entry " << fate_class(fate_of(t)) << "\" data-particle=\"" << t.particle << "\" x=\""
            << num(lx + 28) << "\" y=\"" << num(ly) << "\">Particle " << t.particle << ": " << fate_text(t) << "</text>\n";
    }
    ly += 34;
    svg << "<text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">End of a trajectory</text>\n";
    const std::pair<Fate, const char*> markers[] = {{Fate::adrift, "still drifting at the end"},
                                                    {Fate::sea_bed, "reached the sea bed"},
                                                    {Fate::open_boundary, "left through the open boundary"}};
    for (const auto& [fate, text] : markers) {
        ly += 22;
        end_marker(svg, fate, lx + 11, ly - 4, "#666666");
        svg << "<text x=\"" << num(lx + 28) << "\" y=\"" << num(ly) << "\">" << text << "</text>\n";
    }
    ly += 34;
    svg << "<text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">Depth (m)</text>\n";
    const double depths[] = {15, 20, 30, 45, 60, 80, 100, 120};
    for (double d : depths) {
        ly += 18;
        svg << "<rect x=\"" << num(lx) << "\" y=\"" << num(ly - 12) << "\" width=\"22\" height=\"14\" fill=\"" << depth_colour(d)
            << "\"/><text x=\"" << num(lx + 28) << "\" y=\"" << num(ly) << "\">" << (d == 15 ? "15 or less" : d == 120 ? "120 or more" : num(d).substr(0, num(d).size() - 2))
            << "</text>\n";
    }
    ly += 18;
    svg << "<rect x=\"" << num(lx) << "\" y=\"" << num(ly - 12) << "\" width=\"22\" height=\"14\" fill=\"" << kLandColour
        << "\"/><text x=\"" << num(lx + 28) << "\" y=\"" << num(ly) << "\">land</text>\n";
    ly += 18;
    svg << "<rect x=\"" << num(lx) << "\" y=\"" << num(ly - 12) << "\" width=\"22\" height=\"14\" fill=\"" << kFlatsColour
        << "\"/><text x=\"" << num(lx + 28) << "\" y=\"" << num(ly) << "\">wet flats (land, 1.1 to 2 m)</text>\n";
    svg << "</g>\n</svg>\n";
    return svg.str();
}

}  // namespace coastdrift::map
