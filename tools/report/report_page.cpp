/*
 * Builds the whole report as one HTML string from a Page its caller has filled. render_page writes
 * the sections other than the animation first, measures them, and hands what is left of
 * kPageBudget to animation_data, which thins the frames with frames_within and packs them as
 * base64 arrays inside a JSON text. animation_section draws the parts of the picture that do not
 * change, and the page's script fills in the frames from that JSON. Layout, cell width in bits,
 * fates and colour scale are worked out in several places from the same Page, so layout_of,
 * wide_cells, strands and field_scale must answer alike in all of them.
 */
#include "report/report_page.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "map/scales.hpp"
#include "report/page_assets.hpp"

namespace coastdrift::report {
namespace {

using nlohmann::json;

// The grid as the map draws it (the gulf at 8 pixels to the kilometre):
// the animation's picture, its cells and where a position goes.
struct Layout {
    GridShape shape;
    map::MapFrame frame;
    // One cell's size in pixels, not metres; the script receives these two as cellWidth and
    // cellHeight.
    double cell_w = 0.0, cell_h = 0.0;
    double px(double x_m) const { return frame.px(x_m); }
    double py(double y_m) const { return frame.py(y_m); }
};

Layout layout_of(const GridShape& shape)
{
    const map::MapFrame frame = map::map_frame(shape);
    // Metres to pixels: at 8 pixels to the kilometre a cell of 2000 m comes out 2000 / 1000 * 8 =
    // 16 pixels wide.
    return {shape, frame, shape.dx_m / 1000.0 * frame.pixels_per_km, shape.dy_m / 1000.0 * frame.pixels_per_km};
}

// The page's grid: the one it draws, else the one the cloud's frames are
// counted on, else the text files'.
Layout layout_of(const Page& page)
{
    // The static picture, the geometry in the JSON and the choice of 16 or 32 bits all come
    // through this one choice of shape. Choosing it differently in one of them would put the
    // frames' cells in the wrong place.
    return layout_of(page.grid != nullptr ? page.grid->shape : page.cloud != nullptr ? page.cloud->shape : kTextGridShape);
}

// The cells a frame names, as 16-bit numbers where the grid has no more
// cells than they count (the text files' 2852 among them), else 32-bit:
// the page's script reads them as it is told (report_script).
bool wide_cells(const GridShape& shape) { return shape.cells() > std::size_t{1} << 16; }

// The map's colours: the sample tracks, the fates (drifting, on the sea
// bed, gone, and in a run that strands stranded) and the releases' marks.
const char* const kTrackColours[5] = {"#0072b2", "#e69f00", "#009e73", "#cc79a7", "#56b4e9"};
// Indexed by FrameFate, as kFateNames is, so the order must follow that enum. animation_data sends
// the first three to the script and appends the fourth for a run that strands.
const char* const kFateColours[4] = {"#111111", "#8c510a", "#7b3294", "#d6604d"};
const char* const kFateNames[4] = {"drifting", "on the sea bed", "left through the open boundary", "stranded on the coast"};
const char* const kReleaseColour = "#ffd700";
// A stranded particle's mark where the releases are not told apart, as the
// map ends a stranded track: the diamond among the releases' shapes.
constexpr int kStrandedShape = 2;

std::string fixed(double v, int decimals)
{
    // In fixed notation the largest double has 309 digits before the point, so 400 characters
    // leave room for a sign, the point and the few decimals the callers here ask for (at most 7).
    // std::to_chars also ignores the locale, so the decimal separator stays a point, as SVG needs.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    return {buffer, result.ptr};
}
// One decimal is the usual precision of the SVG coordinates here: a tenth of a pixel, and short
// enough for a picture with thousands of cells.
std::string num(double v) { return fixed(v, 1); }
std::string three_figures(double v)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.3g", v);
    return text;
}
std::string num3(double v) { return fixed(v, 3); }

// A little-endian typed array as base64.
template <class T>
std::string typed(const std::vector<T>& values)
{
    // The bytes are taken out by shifting, lowest first, so the result is little-endian whatever
    // the byte order of the machine that writes the report.
    std::string bytes;
    bytes.reserve(values.size() * sizeof(T));
    for (const T v : values) {
        std::uint64_t bits = 0;
        if constexpr (std::is_same_v<T, float>) {
            // A float is sent as its bit pattern, not converted to an integer, so the script gets
            // back exactly the same value.
            bits = std::bit_cast<std::uint32_t>(v);
        } else {
            // Going through the unsigned type of the same width keeps a negative value from being
            // sign-extended to 64 bits: an int32 of -1 becomes 0xffffffff and gives four bytes of
            // 0xff.
            bits = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
        }
        for (std::size_t b = 0; b < sizeof(T); ++b) bytes.push_back(static_cast<char>((bits >> (8 * b)) & 0xffu));
    }
    return base64(bytes.data(), bytes.size());
}

// The base64 size of n bytes.
std::size_t b64_size(std::size_t n) { return (n + 2) / 3 * 4; }

std::string bytes_text(std::uintmax_t bytes)
{
    char text[64];
    if (bytes < 1000) {
        std::snprintf(text, sizeof text, "%ju bytes", bytes);
    } else {
        const char* const units[] = {"kB", "MB", "GB", "TB"};
        double v = static_cast<double>(bytes) / 1000.0;
        int u = 0;
        // Units are decimal: 1536 bytes gives "1.54 kB (1536 bytes)". The limit on u keeps the
        // index inside the four units, so a size beyond 1000 TB stays in TB.
        while (v >= 1000.0 && u < 3) {
            v /= 1000.0;
            ++u;
        }
        std::snprintf(text, sizeof text, "%.3g %s (%ju bytes)", v, units[u], bytes);
    }
    return text;
}

// ---------------------------------------------------------------------------
// The summary tables.

// The labels of summary.json's keys.
std::string key_label(const std::string& key)
{
    static const std::map<std::string, std::string> labels = {
        {"days", "days run"},
        {"particles", "particles"},
        {"initial_mass", "mass released"},
        {"share", "share"},
        {"mass", "mass"},
        {"first_days", "first stop (days)"},
        {"median_days", "median stop (days)"},
        {"drifting", "drifting"},
        {"sea_bed", "on the sea bed"},
        {"open_boundary", "left through the open boundary"},
        {"not_released", "not released"},
        {"stranded", "stranded on the coast"},
        {"drifting_cloud", "the drifting cloud"},
        {"centre_x_m", "centre x (m)"},
        {"centre_y_m", "centre y (m)"},
        {"centre_lon", "centre longitude"},
        {"centre_lat", "centre latitude"},
        {"spread_x_m", "spread along x (m)"},
        {"spread_y_m", "spread along y (m)"},
    };
    const auto found = labels.find(key);
    // A key without a label is shown under its own name, so a new key in summary.json still
    // appears in the tables.
    return found != labels.end() ? found->second : key;
}

// A JSON value as its cell's text: a number in its shortest form, null as
// an em dash.
std::string value_cell(const json& value, const std::string& key)
{
    const std::string attribute = " data-key=\"" + html_text(key) + "\"";
    if (value.is_null()) return "<td class=\"number null\"" + attribute + ">\u2014</td>";
    if (value.is_number_integer()) {
        // The parser stores a non-negative integer as unsigned and a negative one as signed.
        // Reading each by its own type keeps counts above the signed 64-bit range intact.
        return "<td class=\"number\"" + attribute + ">" +
               (value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>()) : std::to_string(value.get<std::int64_t>())) +
               "</td>";
    }
    if (value.is_number_float()) return "<td class=\"number\"" + attribute + ">" + number_text(value.get<double>()) + "</td>";
    if (value.is_string()) return "<td>" + html_text(value.get<std::string>()) + "</td>";
    if (value.is_boolean()) return std::string("<td>") + (value.get<bool>() ? "true" : "false") + "</td>";
    // What comes here from leaf_rows is an empty object, printed as {}. The replace handler makes
    // dump write a replacement character for broken UTF-8 where it would otherwise throw.
    return "<td>" + html_text(value.dump(-1, ' ', false, json::error_handler_t::replace)) + "</td>";
}

// Rows of "label | value" for every leaf of an object, keys dotted.
void leaf_rows(std::string& html, const json& object, const std::string& prefix, const std::string& label_prefix)
{
    for (const auto& [key, value] : object.items()) {
        const std::string path = prefix.empty() ? key : prefix + "." + key;
        const std::string label = label_prefix.empty() ? key_label(key) : label_prefix + ": " + key_label(key);
        // A non-empty object becomes a heading row followed by its own leaves; arrays get no row.
        // The path keeps growing through the recursion while the label prefix is dropped, since
        // the heading already says it: drifting_cloud holding centre_x_m gives the heading "the
        // drifting cloud", then a row "centre x (m)" with the key drifting_cloud.centre_x_m.
        if (value.is_object() && !value.empty()) {
            html += "<tr class=\"group\"><th scope=\"rowgroup\" colspan=\"2\">" + html_text(label) + "</th></tr>\n";
            leaf_rows(html, value, path, "");
        } else if (!value.is_array()) {
            html += "<tr><th scope=\"row\">" + html_text(label) + "</th>" + value_cell(value, path) + "</tr>\n";
        }
    }
}

// One table: the object's own numbers, then its fates (objects holding
// "particles") as a grid of their keys, then anything else.
std::string summary_table(const json& object, const std::string& release, const std::string& caption)
{
    // release is plain text and is escaped here; caption goes in as HTML unchanged, so a caller
    // must escape any run text it puts there, as summary_tables does with a release's name.
    std::string html = "<table class=\"summary\" data-release=\"" + html_text(release) + "\">\n<caption>" + caption + "</caption>\n";
    // The object's own numbers.
    for (const auto& [key, value] : object.items()) {
        if (key == "name" || key == "releases" || value.is_object() || value.is_array()) continue;
        html += "<tr><th scope=\"row\">" + html_text(key_label(key)) + "</th>" + value_cell(value, key) + "</tr>\n";
    }
    // The fates, in the model's order, then any other such object.
    std::vector<std::string> fates;
    for (const char* key : {"drifting", "sea_bed", "open_boundary", "stranded", "not_released"}) {
        // contains must come first: operator[] on a const json has no defined result for a key
        // that is missing. Later lookups by fate rely on this list holding keys that exist and are
        // objects.
        if (object.contains(key) && object[key].is_object() && object[key].contains("particles")) fates.push_back(key);
    }
    // Objects with "particles" that the list above does not name follow in the order of items(),
    // which is alphabetical for nlohmann::json.
    for (const auto& [key, value] : object.items()) {
        if (value.is_object() && value.contains("particles") && std::find(fates.begin(), fates.end(), key) == fates.end()) {
            fates.push_back(key);
        }
    }
    std::vector<std::string> columns;
    // A known column appears as soon as one fate has it, in this fixed order. If sea_bed alone has
    // median_days, the table still gets that column and the other fates' rows get an empty cell
    // there.
    for (const char* key : {"particles", "share", "mass", "first_days", "median_days"}) {
        for (const std::string& fate : fates) {
            if (object[fate].contains(key)) {
                columns.push_back(key);
                break;
            }
        }
    }
    // Scalar keys outside the known five become further columns, so nothing a fate holds as a
    // plain value is dropped. Objects are left for the nested tables below.
    for (const std::string& fate : fates) {
        for (const auto& [key, value] : object[fate].items()) {
            if (!value.is_object() && !value.is_array() && std::find(columns.begin(), columns.end(), key) == columns.end()) {
                columns.push_back(key);
            }
        }
    }
    if (!fates.empty()) {
        html += "<tr class=\"fates\"><th scope=\"col\">fate</th>";
        for (const std::string& column : columns) html += "<th scope=\"col\">" + html_text(key_label(column)) + "</th>";
        html += "</tr>\n";
        for (const std::string& fate : fates) {
            html += "<tr class=\"fate\"><th scope=\"row\">" + html_text(key_label(fate)) + "</th>";
            const json& f = object[fate];
            for (const std::string& column : columns) {
                // An empty cell means the fate has no such key; a key that is present but null
                // goes through value_cell and shows an em dash.
                html += f.contains(column) && !f[column].is_object() && !f[column].is_array() ? value_cell(f[column], fate + "." + column)
                                                                                                : std::string("<td></td>");
            }
            html += "</tr>\n";
            for (const auto& [key, value] : f.items()) {
                if (value.is_object()) {
                    std::string rows;
                    // The double braces make a one-member object of the pair, so leaf_rows writes
                    // a heading for the object itself before its leaves. The fate is passed both
                    // as path and as label prefix, which gives that heading the form "fate: key".
                    leaf_rows(rows, json{{key, value}}, fate, key_label(fate));
                    html += "<tr><td colspan=\"" + std::to_string(columns.size() + 1) + "\"><table class=\"nested\">" + rows +
                            "</table></td></tr>\n";
                }
            }
        }
    }
    // Everything else: other objects (the drifting cloud) by their leaves.
    std::string rest;
    for (const auto& [key, value] : object.items()) {
        // Skips what the tables above have already shown, so an object appears once: either as a
        // row of fates or here by its leaves.
        if (key == "releases" || std::find(fates.begin(), fates.end(), key) != fates.end() || !value.is_object()) continue;
        if (value.empty()) continue;
        leaf_rows(rest, json{{key, value}}, "", "");
    }
    if (!rest.empty()) html += "<tr class=\"gap\"><td colspan=\"" + std::to_string(columns.size() + 1) + "\"></td></tr>\n" + rest;
    return html + "</table>\n";
}

// ---------------------------------------------------------------------------
// The animation's picture, drawn once: the cells, the releases, the frame.

std::string cells_svg(const Grid& grid, const Layout& layout)
{
    const GridShape& shape = grid.shape;
    std::string svg = "<g id=\"anim-cells\" shape-rendering=\"crispEdges\">";
    // Cells are numbered from 1, hence (i - 1) * dx for the left edge. The rectangle starts at the
    // edge j * dy and extends downwards, because y grows upwards on the grid and downwards in SVG.
    for (int j = 1; j <= shape.ny; ++j) {
        for (int i = 1; i <= shape.nx; ++i) {
            const bool sea = grid.FSM(i, j) == 1.0;
            const map::Rgb fill = sea ? map::depth_colour(grid.H(i, j)) : grid.H(i, j) > 1.1 ? map::kFlatsColour : map::kLandColour;
            // Corners are rounded to a tenth of a pixel, so two neighbours could end up to 0.1
            // apart. The extra 0.1 in width and height makes them overlap instead of letting the
            // background show as thin lines.
            svg += "<rect x=\"" + num(layout.px((i - 1) * shape.dx_m)) + "\" y=\"" + num(layout.py(j * shape.dy_m)) + "\" width=\"" +
                   num(layout.cell_w + 0.1) + "\" height=\"" + num(layout.cell_h + 0.1) + "\" fill=\"" + map::hex(fill) + "\"/>";
        }
        svg += "\n";
    }
    return svg + "</g>\n";
}

std::string release_marks_svg(const std::vector<map::ReleaseMark>& releases, const Layout& layout)
{
    const auto px = [&](double x_m) { return layout.px(x_m); };
    const auto py = [&](double y_m) { return layout.py(y_m); };
    // The same range as CloudFrames::by_release, so the marks take distinct shapes exactly when
    // that many releases let the particles be told apart. Otherwise every mark has shape 0.
    const bool shaped = releases.size() >= 2 && releases.size() <= map::kMostShapedReleases;
    std::string svg = "<g class=\"release-marks\">";
    for (std::size_t r = 0; r < releases.size(); ++r) {
        const map::ReleaseMark& mark = releases[r];
        // A release without a usable position is passed over, but r still advances, so the
        // releases after it keep the shape that the legend gives them.
        if (!std::isfinite(mark.x_m) || !std::isfinite(mark.y_m)) continue;
        svg += "<g class=\"release-mark\" data-release=\"" + html_text(mark.name) + "\"><title>" + html_text(mark.name) + "</title>";
        if (mark.radius_m > 0) {
            // The radius is converted with px as if it were a position, which gives a length only
            // as long as px(0) is 0.
            svg += "<circle cx=\"" + num3(px(mark.x_m)) + "\" cy=\"" + num3(py(mark.y_m)) + "\" r=\"" + num3(px(mark.radius_m)) +
                   "\" fill=\"" + kReleaseColour + "\" fill-opacity=\"0.15\" stroke=\"black\" stroke-width=\"0.8\" stroke-dasharray=\"2,1.5\"/>";
        }
        svg += map::shape_element(shaped ? static_cast<int>(r) : 0, px(mark.x_m), py(mark.y_m), 5.5,
                                  "fill=\"" + std::string(kReleaseColour) + "\" fill-opacity=\"0.95\" stroke=\"black\" stroke-width=\"1.2\"");
        svg += "</g>";
    }
    return svg + "</g>\n";
}

// The shapes the script places with <use>: each release's (about the origin,
// filled by the <use>) and the sample tracks' end markers.
std::string shape_defs(double r)
{
    std::string svg = "<defs>";
    for (std::size_t s = 0; s < map::kMostShapedReleases; ++s) {
        // The shape's number is part of the id, so the ids and the order of the shapes must stay
        // as the script's <use> elements refer to them. The attributes are left empty because a
        // fill set here would win over the one on the <use>.
        svg += "<g id=\"anim-shape-" + std::to_string(s) + "\">" + map::shape_element(static_cast<int>(s), 0, 0, r, "") + "</g>";
    }
    return svg + "</defs>\n";
}

// Whether the page shows the fate stranded: a run that strands, by its cloud
// file, or without one a sample track that stranded.
bool strands(const Page& page)
{
    // The cloud file decides when there is one, and the tracks are not looked at. The answer sets
    // the fourth entry of fateColours, the wording of the legends and the argument of
    // report_script, which have to agree.
    if (page.cloud != nullptr) return page.cloud->strands;
    if (page.tracks == nullptr) return false;
    for (const SampleTrack& t : page.tracks->tracks) {
        // A track without records still has last_status at its initial 0, so it is left out before
        // the status is looked at.
        if (t.records > 0 && t.last_status == map::kStranded) return true;
    }
    return false;
}

std::string legend_swatch(const std::string& inner)
{
    // The viewBox is centred on the origin and one unit is one pixel, so a shape drawn at 0, 0
    // with radius 5 sits in the middle of the swatch with 3 pixels to spare.
    return "<svg class=\"swatch\" width=\"16\" height=\"16\" viewBox=\"-8 -8 16 16\" aria-hidden=\"true\">" + inner + "</svg>";
}

// The legend beneath the cloud.
std::string cloud_legend(const Page& page)
{
    const CloudFrames& c = *page.cloud;
    std::string html = "<ul class=\"legend\">";
    for (int f = 0; f < kFrameFates; ++f) {
        html += "<li>" + legend_swatch("<circle r=\"5\" fill=\"" + std::string(kFateColours[f]) + "\" stroke=\"white\"/>") +
                kFateNames[f] + (f == kFrameDrifting ? " (where it is at that time)" : " (where it stopped)") + "</li>";
    }
    // Stranded stands apart from the loop because it has a diamond where the others have a dot,
    // and because it exists only in a run that strands.
    if (c.strands) {
        html += "<li data-fate=\"stranded\">" +
                legend_swatch(map::shape_element(kStrandedShape, 0, 0, 5,
                                                 "fill=\"" + std::string(kFateColours[kFrameStranded]) + "\" stroke=\"white\"")) +
                kFateNames[kFrameStranded] + " (where it stranded)</li>";
    }
    html += "<li>" + legend_swatch(map::shape_element(0, 0, 0, 5, "fill=\"" + std::string(kReleaseColour) + "\" stroke=\"black\"")) +
            "a release (not released particles are not drawn)</li></ul>\n";
    if (c.by_release()) {
        html += "<ul class=\"legend releases\">";
        // by_release limits r to kMostShapedReleases, which keeps the index into kShapeNames in
        // range. A run with a single release gets neither this list nor the note below.
        for (std::size_t r = 0; r < c.releases; ++r) {
            html += "<li data-release=\"" + html_text(c.release_names[r]) + "\">" +
                    legend_swatch(map::shape_element(static_cast<int>(r), 0, 0, 5, "fill=\"#666666\" stroke=\"white\"")) +
                    html_text(c.release_names[r]) + " (" + map::kShapeNames[r] + ")</li>";
        }
        html += "</ul>\n<p class=\"note\">Colour: the fate; shape: the release" +
                std::string(c.as_density() ? " with the most of that fate in the cell" : "") + ".</p>\n";
    } else if (c.releases > map::kMostShapedReleases) {
        html += "<p class=\"note\">" + std::to_string(c.releases) + " releases: their particles are told apart by fate alone.</p>\n";
    }
    if (c.as_density()) {
        html += "<p class=\"note\">" + std::to_string(c.particles) + " particles: more than " +
                std::to_string(kMostPositionParticles) +
                ", so each frame shows their density, for each cell a dot for each fate found there (drifting above, on the "
                "sea bed below left, gone below right" + std::string(c.strands ? ", stranded in the middle" : "") +
                "), sized by the decade of its count (1\u20139, 10\u201399, \u2026, the largest " +
                std::to_string(c.most_in_a_cell) + " in a cell).</p>\n";
    }
    return html;
}

std::string field_view(const Page& page, const map::ShadingScale& scale)
{
    const Layout layout = layout_of(page);
    const double width = layout.frame.width, height = layout.frame.height;
    // The colour bar stands to the right of the picture, so the viewBox is 110 units wider than
    // the map; the height is the map's own.
    const double bar_x = width + 24, bar_y = 20, bar_h = 300;
    std::string svg = "<svg id=\"field-view\" class=\"gulf\" viewBox=\"0 0 " + num(width + 110) + " " + num(height) +
                      "\" role=\"img\" aria-label=\"" + html_text(page.field_label) + " at the frame's time\">\n"
                      "<use href=\"#anim-cells\"/>\n<g id=\"field-frame\" data-frame=\"0\" shape-rendering=\"crispEdges\"></g>\n";
    svg += "<text id=\"field-missing\" x=\"" + num(width / 2) + "\" y=\"30\" text-anchor=\"middle\" font-size=\"16\" visibility=\"hidden\">"
           "no field at this time</text>\n";
    // The scale is empty when no kept frame has a value to shade. The view then keeps its cells
    // and the text, and leaves out the gradient and ticks, which would need a low and a high.
    if (scale.empty()) {
        svg += "<text x=\"" + num(bar_x) + "\" y=\"" + num(bar_y + 14) + "\" font-size=\"12\">none at any time</text>\n";
        return svg + "</svg>\n";
    }
    svg += "<defs><linearGradient id=\"anim-field-gradient\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
    // Seventeen stops from 0 to 1, both included. The gradient runs from y1 = 1 to y2 = 0, so
    // offset 0, the low end of the scale, is at the foot of the bar.
    for (int k = 0; k <= 16; ++k) {
        svg += "<stop offset=\"" + fixed(k / 16.0, 4) + "\" stop-color=\"" + map::hex(map::shading_colour(k / 16.0)) + "\"/>";
    }
    svg += "</linearGradient></defs>\n<rect x=\"" + num(bar_x) + "\" y=\"" + num(bar_y) + "\" width=\"18\" height=\"" + num(bar_h) +
           "\" fill=\"url(#anim-field-gradient)\" stroke=\"#555\"/>\n";
    for (const double tick : map::log_ticks(scale.low, scale.high)) {
        const double f = map::scale_fraction(scale, tick);
        // Ticks outside the bar are dropped, with a small tolerance so that one lying exactly on
        // an end is not lost to rounding. With the bar from 20 to 320, a fraction of 0 gives y =
        // 320, 0.5 gives 170 and 1 gives 20.
        if (f < -1e-9 || f > 1 + 1e-9) continue;
        const double y = bar_y + bar_h * (1 - f);
        svg += "<line x1=\"" + num(bar_x + 18) + "\" y1=\"" + num(y) + "\" x2=\"" + num(bar_x + 23) + "\" y2=\"" + num(y) +
               "\" stroke=\"#555\"/><text x=\"" + num(bar_x + 26) + "\" y=\"" + num(y + 4) + "\" font-size=\"11\">" +
               html_text(map::tick_text(tick)) + "</text>\n";
    }
    svg += "<rect x=\"" + num(bar_x) + "\" y=\"" + num(bar_y + bar_h + 14) + "\" width=\"18\" height=\"12\" fill=\"" +
           map::hex(map::kBelowColour) + "\" stroke=\"#555\"/><text x=\"" + num(bar_x + 26) + "\" y=\"" + num(bar_y + bar_h + 24) +
           "\" font-size=\"11\">below</text><text x=\"" + num(bar_x + 26) + "\" y=\"" + num(bar_y + bar_h + 38) +
           "\" font-size=\"11\">" + html_text(three_figures(scale.low)) + "</text>\n";
    return svg + "</svg>\n";
}

// Every value of the kept frames' fields above zero, for the colour scale.
map::ShadingScale field_scale(const FieldFrames& fields, const std::vector<std::size_t>& frames)
{
    std::vector<double> values;
    // Taking the kept frames alone ties the scale to the selection: animation_data and render_page
    // both call this, and must pass the same list or the colour bar would not match the colours in
    // the frames.
    for (const std::size_t k : frames) {
        for (const float v : fields.frames[k].value) values.push_back(static_cast<double>(v));
    }
    return map::robust_scale(values);
}

// The frames' time labels: a date from the time's units (the seconds when
// any frame needs them), "(nominal)" after a nominal start's.
std::vector<std::string> cloud_labels(const CloudFrames& c)
{
    std::vector<std::string> labels;
    bool seconds = false;
    if (c.reference) {
        // Whether any frame's time (its reference's seconds included) is off the minute.
        for (const double t : c.time) {
            // Only the remainder of the reference matters for the test, and it keeps the sum
            // small. With a reference at 12:00:20, a time of 3600 s gives 3620, which leaves 20
            // after division by 60, so seconds are shown. One such frame switches them on for
            // every label, which keeps the labels in one format.
            const double s = std::round(t * c.reference->seconds_per_unit) + static_cast<double>(c.reference->epoch_s % 60);
            seconds = seconds || std::fmod(std::fabs(s), 60.0) != 0.0;
        }
    }
    for (std::size_t k = 0; k < c.time.size(); ++k) {
        if (c.reference) {
            labels.push_back(date_text(*c.reference, c.time[k], seconds) + (c.nominal ? " (nominal)" : ""));
        } else {
            // Units that could not be read as a reference leave no date to give, so the label
            // counts from the first output time.
            labels.push_back(map::duration_text(c.time_s[k]) + " after the start");
        }
    }
    return labels;
}

std::string elapsed_text(double seconds) { return seconds == 0 ? "at the start" : map::duration_text(seconds) + " after the start"; }

std::vector<std::string> track_labels(const TrackFrames& t)
{
    const double spacing = t.time_d.size() > 1 ? (t.time_d.back() - t.time_d.front()) / static_cast<double>(t.time_d.size() - 1) : 1.0;
    // One digit more than the spacing needs, so that neighbouring frames get different labels,
    // held between 3 and 7. A spacing of 0.0003 days gives ceil(3.52) + 1 = 5 decimals; 0.5 days
    // gives 2, raised to 3. The floor of 1e-9 keeps a spacing of zero out of the logarithm.
    const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(std::max(spacing, 1e-9)))) + 1, 3, 7);
    std::vector<std::string> labels;
    for (const double d : t.time_d) labels.push_back(fixed(d, decimals) + " days since the start");
    return labels;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string html_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t k = 0;
    // Read as unsigned, because a plain char may be negative for bytes from 0x80 up and the range
    // tests below would then fail.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (k < text.size()) {
        const unsigned char c = byte(k);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // Control characters other than newline and tab are replaced by U+FFFD, since HTML
            // does not allow most of them as text.
            default: out += c < 0x20 && c != '\n' && c != '\t' ? std::string("\ufffd") : std::string(1, static_cast<char>(c)); break;
            }
            ++k;
            continue;
        }
        // A UTF-8 character: its length from the first byte, no overlong
        // form, no surrogate, nothing beyond U+10FFFF.
        std::size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        // The length is compared with what is left before any following byte is read, so a
        // character cut off at the end of the text counts as invalid and is not read past. A
        // length of 0 marks a byte that cannot begin a character.
        bool valid = length > 0 && k + length <= text.size();
        for (std::size_t m = 1; valid && m < length; ++m) valid = (byte(k + m) & 0xc0) == 0x80;
        if (valid && length == 3) {
            const unsigned char d = byte(k + 1);
            // The second byte settles the cases the first cannot: E0 80 80 would be an overlong
            // form, and ED A0 80 would be the surrogate U+D800.
            valid = !(c == 0xe0 && d < 0xa0) && !(c == 0xed && d >= 0xa0);
        }
        if (valid && length == 4) {
            const unsigned char d = byte(k + 1);
            // Likewise for four bytes: F0 followed by less than 90 is overlong, and F4 90 80 80
            // would be U+110000, just past the last code point.
            valid = !(c == 0xf0 && d < 0x90) && !(c == 0xf4 && d >= 0x90);
        }
        if (!valid) {
            out += "\ufffd";
            // Steps over one byte, not the length the first byte promised, so a good character
            // right after a broken one survives: C3 41 gives the replacement character and then A.
            ++k;
            continue;
        }
        out.append(text.substr(k, length));
        k += length;
    }
    return out;
}

std::string script_json(std::string_view json_text)
{
    std::string out;
    out.reserve(json_text.size());
    for (const char c : json_text) {
        // JSON has this character only inside strings, where the escape stands for the same
        // character once parsed. Without it, a name containing </script> would end the script
        // element in the middle of the data.
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out;
}

std::string base64(const void* data, std::size_t bytes)
{
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(b64_size(bytes));
    std::size_t k = 0;
    // Three bytes make 24 bits, read out as four groups of six. For an empty input neither this
    // loop nor the tail below touches the data pointer, which may then be null.
    for (; k + 3 <= bytes; k += 3) {
        const std::uint32_t v = (std::uint32_t{in[k]} << 16) | (std::uint32_t{in[k + 1]} << 8) | in[k + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left over fills two characters and two bytes fill three; equals signs bring the
    // group up to four. The single byte 4D gives TQ==.
    if (bytes - k == 1) {
        const std::uint32_t v = std::uint32_t{in[k]} << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (bytes - k == 2) {
        const std::uint32_t v = (std::uint32_t{in[k]} << 16) | (std::uint32_t{in[k + 1]} << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string number_text(double v)
{
    char buffer[64];
    // Without a format or precision, std::to_chars writes the shortest text that reads back as the
    // same double, so 0.1 stays "0.1". That takes far fewer than 64 characters.
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr};
}

std::string summary_tables(const std::string& json_text, const std::string& source, const std::string& caption)
{
    json summary;
    try {
        summary = json::parse(json_text);
    } catch (const json::exception& error) {
        // Turned into MapError so that a broken summary ends the program the way other failed
        // reads do; source tells which input it was.
        throw MapError(source + ": not JSON: " + error.what());
    }
    if (!summary.is_object()) throw MapError(source + ": not a JSON object");
    json totals = json::object();
    // The totals are copied without the releases so that the first table covers the whole run;
    // each release then gets a table of its own below, marked by its name where this one is marked
    // TOTAL.
    for (const auto& [key, value] : summary.items()) {
        if (key != "releases") totals[key] = value;
    }
    std::string html = summary_table(totals, "TOTAL", "All particles" + (caption.empty() ? "" : " \u00b7 " + caption));
    if (summary.contains("releases") && summary["releases"].is_array()) {
        const json& releases = summary["releases"];
        for (std::size_t r = 0; r < releases.size(); ++r) {
            if (!releases[r].is_object()) throw MapError(source + ": release " + std::to_string(r + 1) + " is not a JSON object");
            const json& release = releases[r];
            // A release without a text name is called by its place in the list counted from 1, so
            // the second becomes release-2.
            const std::string name = release.contains("name") && release["name"].is_string() ? release["name"].get<std::string>()
                                                                                               : "release-" + std::to_string(r + 1);
            html += summary_table(release, name, "Release " + html_text(name));
        }
    }
    return html;
}

std::vector<std::size_t> frames_within(const std::vector<std::size_t>& bytes, std::size_t budget)
{
    const std::size_t n = bytes.size();
    if (n == 0) return {};
    // Tries every frame, then every second, every third and so on, until the sum fits. Ten frames
    // of 100 bytes with a budget of 500: step 1 takes 1000, step 2 keeps 0, 2, 4, 6, 8, 9 for 600,
    // step 3 keeps 0, 3, 6, 9 for 400 and is returned.
    for (std::size_t step = 1;; ++step) {
        std::vector<std::size_t> kept;
        std::size_t total = 0;
        for (std::size_t k = 0; k < n; k += step) kept.push_back(k);
        // The last frame is added when the step misses it, so the animation ends where the run
        // does. The list stays ascending and free of duplicates, which animation_data relies on.
        if (kept.back() != n - 1) kept.push_back(n - 1);
        for (const std::size_t k : kept) total += bytes[k];
        // The second condition ends the search: once the step reaches n - 1, just the first and
        // last frames remain, and they are returned even if they exceed the budget.
        if (total <= budget || kept.size() <= 2) return kept;
    }
}

AnimationData animation_data(const Page& page, std::size_t budget)
{
    AnimationData out;
    const Layout layout = layout_of(page);
    const bool wide = wide_cells(layout.shape);
    // The cells of a frame as the script reads them.
    const auto cell_numbers = [&](const std::vector<std::uint32_t>& cells) {
        // Narrowing loses nothing here: a grid that is not wide has at most 65536 cells, so its
        // highest 0-based cell number is 65535.
        return wide ? typed(cells) : typed(std::vector<std::uint16_t>(cells.begin(), cells.end()));
    };
    // Must match the type cell_numbers picks, or the size estimates below would be off.
    const std::size_t cell_bytes = wide ? 4 : 2;
    json data = {{"geometry", {{"width", layout.frame.width}, {"height", layout.frame.height}, {"cellWidth", layout.cell_w},
                               {"cellHeight", layout.cell_h}, {"pixelsPerMetre", layout.frame.pixels_per_km / 1000.0},
                               {"columns", layout.shape.nx}, {"cells", layout.shape.cells()}}}};
    data["fateColours"] = {kFateColours[0], kFateColours[1], kFateColours[2]};
    if (strands(page)) data["fateColours"].push_back(kFateColours[kFrameStranded]);
    if (page.cloud != nullptr) {
        const CloudFrames& c = *page.cloud;
        const FieldFrames* fields = page.fields;
        const std::size_t frames = c.output_time.size();
        const bool with_origin = c.by_release();
        // What each frame takes, in base64 bytes, with its label and counts.
        std::vector<std::size_t> bytes(frames, 0);
        std::size_t fixed_bytes = 0;
        for (std::size_t k = 0; k < frames; ++k) {
            std::size_t raw = 0;
            if (c.as_density()) {
                // For each cell its number and a 4-byte count, and 4 bytes of offset for each
                // group.
                raw = c.density[k].cell.size() * (cell_bytes + 4) + c.groups() * 4;
            } else {
                // Two 4-byte coordinates, 2 bytes more for the origin when releases are told
                // apart, and one 4-byte offset for the frame. With 3000 particles drifting and no
                // origin that is 24004 bytes, 32008 in base64, and 32108 with the allowance for
                // the text.
                raw = c.drifting[k].x.size() * (with_origin ? 10 : 8) + 4;
            }
            if (fields != nullptr) raw += fields->frames[k].cell.size() * (cell_bytes + 4) + 5;
            bytes[k] = b64_size(raw) + 100;
        }
        // The stops are sent once, whatever the number of frames, so they come off the budget
        // beforehand: x, y and the first frame at 4 bytes each and the fate at 1 make 13, the
        // origin 2 more. The type of every array written below has to match these sizes.
        if (!c.as_density()) fixed_bytes = b64_size(c.stops.size() * (with_origin ? 15 : 13));
        // The comparison prevents the unsigned subtraction from wrapping round to a huge budget;
        // with 0, frames_within falls back to the first and last frames.
        out.frames = frames_within(bytes, budget > fixed_bytes ? budget - fixed_bytes : 0);
        const std::vector<std::size_t>& kept = out.frames;

        const std::vector<std::string> all_labels = cloud_labels(c);
        json labels = json::array(), elapsed = json::array(), counts = json::array(), output = json::array();
        for (const std::size_t k : kept) {
            labels.push_back(all_labels[k]);
            elapsed.push_back(elapsed_text(c.time_s[k]));
            // drifting, on the sea bed, gone, not released and, in a run that strands, stranded
            json frame_counts = json::array();
            // The stranded count is the fifth of the array, so leaving it out for other runs does
            // not shift the first four.
            for (std::size_t f = 0; f < (c.strands ? 5u : 4u); ++f) frame_counts.push_back(c.counts[k][f]);
            counts.push_back(frame_counts);
            // Output times are counted from 0 inside the program and from 1 for the reader.
            output.push_back(c.output_time[k] + 1);
        }
        data["kind"] = "cloud";
        data["mode"] = c.as_density() ? "density" : "positions";
        data["labels"] = labels;
        data["elapsed"] = elapsed;
        data["counts"] = counts;
        data["outputTime"] = output;
        data["particles"] = c.particles;
        data["byRelease"] = with_origin;
        json names = json::array();
        for (const std::string& name : c.release_names) names.push_back(name);
        data["releases"] = names;
        if (c.as_density()) {
            std::vector<std::uint32_t> offsets = {0};
            std::vector<std::uint32_t> cells;
            std::vector<std::uint32_t> values;
            for (const std::size_t k : kept) {
                const CloudFrames::Density& d = c.density[k];
                // Each frame's offsets start again at 0, so the group sizes are added on, not the
                // offsets themselves. Frames with 0, 2, 5 and 0, 1, 3 give 0, 2, 5, 6, 8. Group g
                // of the f-th kept frame then begins at entry f * groups + g.
                for (std::size_t g = 0; g < c.groups(); ++g) offsets.push_back(offsets.back() + d.offsets[g + 1] - d.offsets[g]);
                cells.insert(cells.end(), d.cell.begin(), d.cell.end());
                values.insert(values.end(), d.count.begin(), d.count.end());
            }
            int decades = 0;
            // Counts the digits of the largest count: 9 gives 1, 10 gives 2, 250 gives 3, and 0
            // gives 0. The loop variable has 64 bits because it must pass the largest 32-bit count
            // to stop.
            for (std::int64_t top = 1; top <= static_cast<std::int64_t>(c.most_in_a_cell); top *= 10) ++decades;
            data["density"] = {{"groups", c.groups()}, {"perFate", c.groups() / static_cast<std::size_t>(c.fates())}, {"decades", decades},
                               {"offsets", typed(offsets)}, {"cell", cell_numbers(cells)}, {"count", typed(values)}};
        } else {
            std::vector<std::uint32_t> offsets = {0};
            std::vector<std::int32_t> xs, ys;
            std::vector<std::uint16_t> origins;
            for (const std::size_t k : kept) {
                const CloudFrames::Drifting& d = c.drifting[k];
                xs.insert(xs.end(), d.x.begin(), d.x.end());
                ys.insert(ys.end(), d.y.begin(), d.y.end());
                if (with_origin) origins.insert(origins.end(), d.origin.begin(), d.origin.end());
                // Written after the frame's particles are appended, so frame f covers offsets[f]
                // up to offsets[f + 1]. A frame with nobody drifting repeats the previous offset.
                offsets.push_back(static_cast<std::uint32_t>(xs.size()));
            }
            data["positions"] = {{"offsets", typed(offsets)}, {"x", typed(xs)}, {"y", typed(ys)}};
            if (with_origin) data["positions"]["origin"] = typed(origins);
            std::vector<std::int32_t> sx, sy;
            std::vector<std::uint8_t> fate;
            std::vector<std::uint16_t> so;
            std::vector<std::uint32_t> from;
            for (const CloudFrames::Stop& s : c.stops) {
                // Drawn from the first kept frame at or after its stop.
                std::size_t f = 0;
                while (f < kept.size() && c.output_time[kept[f]] < s.output_time) ++f;
                // A stop later than the last kept frame would not be drawn in any of them, so it
                // is left out of all the arrays together, which keeps them equal in length.
                if (f == kept.size()) continue;
                sx.push_back(s.x);
                sy.push_back(s.y);
                fate.push_back(s.fate);
                if (with_origin) so.push_back(s.origin);
                from.push_back(static_cast<std::uint32_t>(f));
            }
            data["stops"] = {{"count", sx.size()}, {"x", typed(sx)}, {"y", typed(sy)}, {"fate", typed(fate)}, {"from", typed(from)}};
            if (with_origin) data["stops"]["origin"] = typed(so);
        }
        if (fields != nullptr) {
            const map::ShadingScale scale = field_scale(*fields, kept);
            std::vector<std::uint32_t> offsets = {0};
            std::vector<std::uint32_t> cells;
            std::vector<float> values;
            json available = json::array();
            for (const std::size_t k : kept) {
                // Field frames are looked up by the cloud's frame number, so both must hold the
                // same times in the same order, as read_field_frames gives when it is passed the
                // cloud's times.
                const FieldFrames::Frame& f = fields->frames[k];
                cells.insert(cells.end(), f.cell.begin(), f.cell.end());
                values.insert(values.end(), f.value.begin(), f.value.end());
                offsets.push_back(static_cast<std::uint32_t>(cells.size()));
                available.push_back(f.available ? 1 : 0);
            }
            json palette = json::array();
            // Dividing by 63 makes the 64 colours include both ends of the scale.
            for (int k = 0; k < 64; ++k) palette.push_back(map::hex(map::shading_colour(k / 63.0)));
            data["field"] = {{"kind", fields->kind == FieldKind::deposition ? "deposition" : "concentration"},
                             {"low", scale.low}, {"high", scale.high}, {"palette", palette},
                             {"below", map::hex(map::kBelowColour)}, {"available", available},
                             {"offsets", typed(offsets)}, {"cell", cell_numbers(cells)}, {"value", typed(values)}};
        }
    } else if (page.tracks != nullptr) {
        const TrackFrames& t = *page.tracks;
        // Each track adds 4 + 4 + 1 = 9 bytes to a frame, which is 12 in base64; the 40 are for
        // the label and its punctuation. All frames cost the same here.
        std::vector<std::size_t> bytes(t.time_d.size(), 5 * 12 + 40);
        out.frames = frames_within(bytes, budget);
        const std::vector<std::string> all_labels = track_labels(t);
        json labels = json::array(), elapsed = json::array();
        for (const std::size_t k : out.frames) {
            labels.push_back(all_labels[k]);
            // The labels already count days since the start, so there is nothing to add, but the
            // list keeps one entry for each label.
            elapsed.push_back("");
        }
        json tracks = json::array();
        for (std::size_t s = 0; s < 5; ++s) {
            const SampleTrack& track = t.tracks[s];
            std::vector<std::int32_t> xs, ys;
            std::vector<std::uint8_t> state;
            for (const std::size_t k : out.frames) {
                xs.push_back(track.x[k]);
                ys.push_back(track.y[k]);
                state.push_back(track.state[k]);
            }
            tracks.push_back({{"file", track.file_name}, {"particle", track.particle}, {"records", track.records},
                              {"colour", kTrackColours[s]}, {"x", typed(xs)}, {"y", typed(ys)}, {"state", typed(state)}});
        }
        data["kind"] = "tracks";
        data["labels"] = labels;
        data["elapsed"] = elapsed;
        data["tracks"] = tracks;
    }
    // Written without line breaks or indentation, and with broken UTF-8 in file or release names
    // replaced, since dump would otherwise throw on it.
    out.json = data.dump(-1, ' ', false, json::error_handler_t::replace);
    return out;
}

// ---------------------------------------------------------------------------

namespace {

std::string settings_section(const Page& page)
{
    std::string html = "<section id=\"settings\">\n<h2>Settings</h2>\n";
    if (page.dialogue) {
        html += "<p class=\"inferred\">This is a dialogue run: settings inferred from its files. The console dialogue "
                "records no parameters, so what follows is what its trajectory files tell.</p>\n";
    } else {
        html += "<p>Every key of <code>run.toml</code>, as the run recorded it (<code>coastdrift --config run.toml</code> "
                "repeats the run).</p>\n";
    }
    for (const SettingsTable& table : page.settings) {
        html += "<table class=\"settings\" data-table=\"" + html_text(table.heading) + "\">\n<caption>" + html_text(table.heading) +
                "</caption>\n";
        for (const Setting& row : table.rows) {
            // The key is both the visible heading and the data-setting attribute, so a row can be
            // found by its exact key.
            html += "<tr><th scope=\"row\" data-setting=\"" + html_text(row.key) + "\">" + html_text(row.key) + "</th><td>" +
                    html_text(row.value) + "</td></tr>\n";
        }
        html += "</table>\n";
    }
    return html + "</section>\n";
}

std::string files_section(const Page& page)
{
    std::string html = "<section id=\"files\">\n<h2>Files</h2>\n<p>The report was made from these files of the run directory "
                       "(sizes in bytes; times of their last change, UTC).</p>\n<table class=\"files\">\n"
                       "<tr><th scope=\"col\">file</th><th scope=\"col\">size</th><th scope=\"col\">written</th></tr>\n";
    for (const InputFile& f : page.files) {
        // data-bytes holds the plain number beside the rounded text.
        html += "<tr data-file=\"" + html_text(f.name) + "\"><td><code>" + html_text(f.name) + "</code></td><td class=\"number\" data-bytes=\"" +
                std::to_string(f.bytes) + "\">" + bytes_text(f.bytes) + "</td><td>" + html_text(f.modified) + "</td></tr>\n";
    }
    return html + "</table>\n</section>\n";
}

std::string animation_section(const Page& page, const AnimationData& animation, const std::string& first_label,
                              const map::ShadingScale& scale)
{
    // At least 1, so that the slider's maximum, frames - 1, is 0 for an empty animation and does
    // not wrap round.
    const std::size_t frames = std::max<std::size_t>(animation.frames.size(), 1);
    std::string html = "<section id=\"animation\">\n";
    if (page.cloud != nullptr) {
        const CloudFrames& c = *page.cloud;
        html += "<h2>The cloud over time</h2>\n<p>Every particle of <code>cloud.nc</code> at " + std::to_string(frames) +
                " of its " + std::to_string(c.output_times) + " output times" +
                (frames < c.output_times ? " (the first, the last and evenly between)" : "") +
                ", coloured by its fate; particles not released yet are not drawn.";
        if (c.nominal) html += " The dates count from a nominal start (the run was given no <code>--start</code>).";
        html += "</p>\n";
    } else {
        html += "<h2>The five sample tracks</h2>\n<p>The run wrote no <code>cloud.nc</code>: the five sample particles of its "
                "trajectory files move along their records, each leaving its track behind it.</p>\n";
    }
    html += "<div class=\"controls\">\n<button id=\"play\" aria-pressed=\"false\" title=\"Play the animation\">Play</button>\n"
            "<input type=\"range\" id=\"time-slider\" min=\"0\" max=\"" + std::to_string(frames - 1) +
            "\" step=\"1\" value=\"0\" aria-label=\"Frame\">\n<span id=\"time-label\">" + html_text(first_label) +
            "</span>\n<span id=\"time-elapsed\"></span>\n</div>\n<p id=\"frame-counts\"></p>\n";
    const Layout layout = layout_of(page);
    html += "<svg id=\"cloud-view\" class=\"gulf\" viewBox=\"0 0 " + num3(layout.frame.width) + " " + num3(layout.frame.height) +
            "\" role=\"img\" aria-label=\"The particles at the frame's time\">\n";
    html += shape_defs(page.cloud != nullptr ? 2.4 : 5.0);
    // Needs page.grid, unlike layout_of, which can do without it. The cells carry the id that the
    // field view refers to, so this picture has to be in the page for that one to show its
    // background.
    html += cells_svg(*page.grid, layout);
    if (page.tracks != nullptr) {
        // The whole tracks, faint, beneath the part already travelled.
        html += "<g class=\"track-lines\" fill=\"none\" stroke-width=\"1.2\" stroke-opacity=\"0.35\">";
        for (std::size_t k = 0; k < 5; ++k) {
            // A track without points gets no line; k still counts it, so the others keep their
            // colours.
            if (page.track_lines[k].empty()) continue;
            html += "<polyline stroke=\"" + std::string(kTrackColours[k]) + "\" points=\"";
            for (std::size_t p = 0; p < page.track_lines[k].size(); ++p) {
                html += (p ? " " : "") + num(layout.px(page.track_lines[k][p].x_m)) + "," + num(layout.py(page.track_lines[k][p].y_m));
            }
            html += "\"/>";
        }
        html += "</g>\n";
    }
    // The white outline gets thinner as the marks get smaller or denser, so that it does not hide
    // their fill.
    const char* const stroke = page.cloud == nullptr ? "1" : page.cloud->as_density() ? "0.3" : "0.5";
    html += "<g id=\"frame\" data-frame=\"0\" stroke=\"white\" stroke-width=\"" + std::string(stroke) + "\"></g>\n";
    // SVG paints in document order: cells, faint tracks, the frame's particles, and the release
    // marks last, on top.
    html += release_marks_svg(page.releases, layout) + "</svg>\n";
    if (page.cloud != nullptr) {
        html += cloud_legend(page);
    } else {
        // This branch reads page.tracks without a test, so a page without a cloud must have the
        // tracks set.
        html += "<ul class=\"legend\">";
        for (std::size_t k = 0; k < 5; ++k) {
            html += "<li>" + legend_swatch("<circle r=\"5\" fill=\"white\" stroke=\"" + std::string(kTrackColours[k]) + "\" stroke-width=\"2.5\"/>") +
                    html_text(page.tracks->tracks[k].file_name) + " (particle " + std::to_string(page.tracks->tracks[k].particle) + ")</li>";
        }
        html += "</ul>\n<p class=\"note\">An open circle drifts; a filled square has reached the sea bed; a triangle has left "
                "through the open boundary" + std::string(strands(page) ? "; a diamond has stranded on the coast" : "") + ".</p>\n";
    }
    if (page.cloud != nullptr && page.fields != nullptr) {
        html += "<h3>" + html_text(page.field_label) + " at the same time</h3>\n";
        html += field_view(page, scale);
    } else if (page.cloud != nullptr) {
        html += "<p class=\"note\">The run wrote no fields file, so no concentration or deposition is drawn.</p>\n";
    }
    return html + "</section>\n";
}

std::string inline_svg(const std::string& svg)
{
    // The XML declaration has no place inside HTML.
    std::size_t start = 0;
    // Searching backwards from position 0 is a test for the prefix. If the declaration is not
    // closed, the text is kept whole.
    if (svg.rfind("<?xml", 0) == 0) {
        start = svg.find("?>");
        start = start == std::string::npos ? 0 : start + 2;
        while (start < svg.size() && (svg[start] == '\n' || svg[start] == '\r')) ++start;
    }
    return svg.substr(start);
}

}  // namespace

std::string render_page(const Page& page)
{
    // The policy lets inline styles and scripts run and blocks every other source, pictures and
    // fonts from data addresses included. Whatever is added to the page has to be written into it
    // as markup, style or script.
    std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
                       "script-src 'unsafe-inline'\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<meta name=\"generator\" content=\"coastdrift-report\">\n<title>" +
                       html_text(page.title) + "</title>\n<style>\n" + kReportStyle + "</style>\n</head>\n<body>\n";
    std::string header = "<header>\n<h1>" + html_text(page.title) + "</h1>\n<p class=\"subtitle\">" + html_text(page.subtitle) + "</p>\n";
    if (page.dialogue) header += "<p class=\"inferred\">A dialogue run: settings inferred from its files.</p>\n";
    header += "<nav><a href=\"#settings\">Settings</a> \u00b7 <a href=\"#animation\">Animation</a> \u00b7 <a href=\"#map\">Map</a> "
              "\u00b7 <a href=\"#timeline\">Timeline</a> \u00b7 <a href=\"#summary\">Summary</a> \u00b7 <a href=\"#files\">Files</a></nav>\n"
              "</header>\n<main>\n";
    const std::string settings = settings_section(page);
    std::string rest = "<section id=\"map\">\n<h2>Map</h2>\n<p>The run as <code>coastdrift-map</code> draws it.</p>\n<div class=\"figure\">" +
            inline_svg(page.map_svg) + "</div>\n</section>\n";
    rest += "<section id=\"timeline\">\n<h2>Timeline</h2>\n";
    // The drawn timeline is preferred; without it the sample tracks give a simpler one, and with
    // neither a sentence stands in its place.
    if (!page.timeline_svg.empty()) {
        rest += "<p>The particles by fate (and, for a decaying substance, the mass balance) over the run, as "
                "<code>coastdrift-map</code> draws them.</p>\n<div class=\"figure\">" + inline_svg(page.timeline_svg) + "</div>\n";
    } else if (page.tracks != nullptr) {
        // The five sample particles: when each was in the water, and how it ended.
        const TrackFrames& t = *page.tracks;
        // Tracks read without frames have no times, and then 1 day stands in. The lower bound
        // keeps the divisions by end below from dividing by zero.
        const double end = std::max(t.time_d.empty() ? 1.0 : t.time_d.back(), 1e-9);
        const double left = 150, width = 520, row = 26;
        std::string svg = "<svg class=\"track-timeline\" viewBox=\"0 0 720 " + num(row * 5 + 50) +
                          "\" role=\"img\" aria-label=\"When each sample particle was in the water\">\n";
        const double step = map::round_step(end, 6);
        // The ticks are multiples of the step, not a running sum, so rounding errors do not add
        // up, and the tolerance keeps a tick that falls exactly on the end. With an end of 30
        // days, day 15 is at 150 + 520 * 15 / 30 = 410.
        for (double k = 0; k * step <= end * (1 + 1e-9); k += 1) {
            const double x = left + width * k * step / end;
            svg += "<line x1=\"" + num(x) + "\" y1=\"10\" x2=\"" + num(x) + "\" y2=\"" + num(row * 5 + 14) +
                   "\" stroke=\"#ddd\"/><text x=\"" + num(x) + "\" y=\"" + num(row * 5 + 30) + "\" text-anchor=\"middle\" font-size=\"11\">" +
                   html_text(map::tick_text(k * step)) + "</text>\n";
        }
        svg += "<text x=\"" + num(left + width / 2) + "\" y=\"" + num(row * 5 + 46) + "\" text-anchor=\"middle\" font-size=\"12\">days since the start</text>\n";
        for (std::size_t k = 0; k < 5; ++k) {
            const SampleTrack& s = t.tracks[k];
            const double y = 20 + row * static_cast<double>(k);
            svg += "<text x=\"" + num(left - 8) + "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\" font-size=\"12\">" +
                   html_text(s.file_name) + "</text>\n";
            // A track without records keeps its name and its row but has no bar.
            if (s.records == 0) continue;
            const double x0 = left + width * s.first_d / end, x1 = left + width * s.last_d / end;
            svg += "<line x1=\"" + num(x0) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x1) + "\" y2=\"" + num(y) + "\" stroke=\"" +
                   kTrackColours[k] + "\" stroke-width=\"6\" stroke-linecap=\"round\"/>";
            if (s.last_status == 1 || s.last_status == 3 || s.last_status == map::kStranded) {
                // The files' status codes are not FrameFate values: 3 is gone here but kFrameGone
                // is 2, so they are translated before the colour is looked up. A particle still
                // drifting at its last record gets no end mark.
                const int fate = s.last_status == 1 ? kFrameSeaBed : s.last_status == 3 ? kFrameGone : kFrameStranded;
                const int shape = fate == kFrameSeaBed ? 1 : fate == kFrameGone ? 4 : kStrandedShape;
                svg += map::shape_element(shape, x1, y, 6, "fill=\"" + std::string(kFateColours[fate]) + "\" stroke=\"black\"");
            }
            svg += "\n";
        }
        rest += "<p>The five sample particles: when each was in the water, and how it ended (a square on the sea bed, a "
                "triangle through the open boundary" + std::string(strands(page) ? ", a diamond stranded on the coast" : "") +
                ").</p>\n<div class=\"figure\">" + svg + "</svg></div>\n";
    } else {
        rest += "<p>The run wrote no cloud file: no timeline.</p>\n";
    }
    // Both texts are put in as finished HTML, without escaping.
    rest += "</section>\n<section id=\"summary\">\n<h2>Summary</h2>\n" + page.summary_html + page.notes_html + "</section>\n";
    rest += files_section(page);
    const std::string tail_open = "</main>\n<script type=\"application/json\" id=\"report-data\">";
    // The script is told the same width of cell numbers and the same set of fates that
    // animation_data uses; with a different answer it would decode the arrays wrongly.
    const std::string tail_close =
        "</script>\n<script>\n" + report_script(wide_cells(layout_of(page).shape), strands(page)) + "</script>\n</body>\n</html>\n";

    // The frames take what the rest leaves of the budget (the animation's
    // own markup is about as large as the cells it draws).
    const std::size_t others = head.size() + header.size() + settings.size() + rest.size() + tail_open.size() + tail_close.size() + 400'000;
    // With nothing left the budget is 0, not a wrapped huge number, and the animation shrinks to
    // its first and last frames. The budget thins frames but refuses no page, so the result can
    // still be larger.
    const std::size_t budget = kPageBudget > others ? kPageBudget - others : 0;
    const AnimationData animation = animation_data(page, budget);
    std::string first_label;
    map::ShadingScale scale;
    // The slider starts at 0, so the label written into the page is that of the first kept frame
    // and is right before the script has run.
    if (page.cloud != nullptr && !animation.frames.empty()) first_label = cloud_labels(*page.cloud)[animation.frames.front()];
    if (page.tracks != nullptr && !animation.frames.empty()) first_label = track_labels(*page.tracks)[animation.frames.front()];
    // Uses the frames animation_data has just chosen, so it must come after that call; the bar
    // then shows the same low and high that went into the JSON.
    if (page.fields != nullptr) scale = field_scale(*page.fields, animation.frames);
    // The data element stands before the script in the page, so it has been parsed by the time the
    // script looks for it.
    std::string html = head + header + settings + animation_section(page, animation, first_label, scale) + rest + tail_open +
                       script_json(animation.json) + tail_close;
    return html;
}

}  // namespace coastdrift::report
