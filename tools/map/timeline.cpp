/*
 * Draws a run's history as one SVG of up to two stacked line charts. render_timeline_svg turns the
 * cloud's counts and the fields' masses into named, coloured series and calls panel for each chart
 * present. panel derives both axes from the data it is given, then writes frame, ticks, labels,
 * lines and legend. Everything is appended to one stream in document order, so later elements
 * paint over earlier ones.
 */
#include "map/timeline.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

#include "map/scales.hpp"

namespace coastdrift::map {
namespace {

std::string f1(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
}

// The shortest text that reads back as v.
std::string exact(double v)
{
    char buffer[64];
    // to_chars writes no terminator, so the string is built from the start of the buffer to the
    // end pointer it returns.
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr};
}

std::string xml(const std::string& text) { return xml_text(text); }

// An axis value: whole numbers written out, others as the colour bars write them.
std::string axis_text(double v)
{
    // Whole numbers below 1e9 are kept in full: 20000 stays "20000", where tick_text would write
    // "2e4".
    if (v == std::round(v) && std::fabs(v) < 1e9) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.0f", v);
        return buffer;
    }
    return tick_text(v);
}

// One line of a panel. The name and colour are borrowed pointers that must outlive the drawing,
// here string literals, and they go into the SVG unescaped, so they must hold no markup
// characters. values[k] belongs to the panel's k-th time.
struct Series {
    const char* name;
    const char* colour;
    std::vector<double> values;
};

// One panel: lines over time, both axes at round values and named with their
// units, a legend. Each line carries its values (data-values) as drawn.
void panel(std::ostringstream& svg, double x, double y, double w, double h, const std::string& heading,
           const std::string& quantity, const std::vector<double>& time_d, const std::vector<Series>& series,
           const char* since)
{
    // Starting from zero puts the axis's foot at 0. Values that are not finite are passed over, as
    // an infinite one would leave no usable scale.
    double most = 0.0;
    for (const Series& s : series) {
        for (const double v : s.values) {
            if (std::isfinite(v)) most = std::max(most, v);
        }
    }
    // With nothing above zero the step is worked out for 1, which gives a step and a top of 0.2
    // rather than an axis of no height.
    const double value_step = round_step(most > 0 ? most : 1.0, 5);
    // The top is the first whole step at or above the largest value: 1234 gives a step of 500 and
    // a top of 1500. The 1e-9 keeps a value already on a step from gaining another through
    // rounding, and there is at least one step.
    const double top = std::max(1.0, std::ceil(most / value_step - 1e-9)) * value_step;
    // The last time sets the axis, so the times must ascend from the run's start. The lower limit
    // keeps sx from dividing by zero when the sole record is at time 0.
    const double end = time_d.empty() ? 1.0 : std::max(time_d.back(), 1e-9);
    const double time_step = round_step(end, 6);
    const auto sx = [&](double t) { return x + w * t / end; };
    // SVG's y grows downwards, so values are subtracted from the panel's lower edge.
    const auto sy = [&](double v) { return y + h - h * v / top; };
    svg << "<g class=\"panel\"><text class=\"heading\" x=\"" << f1(x) << "\" y=\"" << f1(y - 10) << "\" font-weight=\"bold\">"
        << xml(heading) << "</text>\n<rect x=\"" << f1(x) << "\" y=\"" << f1(y) << "\" width=\"" << f1(w) << "\" height=\"" << f1(h)
        << "\" fill=\"none\" stroke=\"#555\"/>\n";
    // Ticks are whole multiples of the step, and the slack keeps one that falls on the end of the
    // axis. For 10 days the step is 2, giving 0, 2, 4, 6, 8, 10.
    for (double k = 0; k * time_step <= end * (1 + 1e-9); k += 1) {
        const double t = k * time_step;
        svg << "<g class=\"tick time\"><line x1=\"" << f1(sx(t)) << "\" y1=\"" << f1(y + h) << "\" x2=\"" << f1(sx(t)) << "\" y2=\""
            << f1(y + h + 4) << "\" stroke=\"#555\"/><text x=\"" << f1(sx(t)) << "\" y=\"" << f1(y + h + 16)
            << "\" text-anchor=\"middle\" font-size=\"10\">" << axis_text(t) << "</text></g>\n";
    }
    for (double k = 0; k * value_step <= top * (1 + 1e-9); k += 1) {
        const double v = k * value_step;
        svg << "<g class=\"tick value\"><line x1=\"" << f1(x - 4) << "\" y1=\"" << f1(sy(v)) << "\" x2=\"" << f1(x) << "\" y2=\""
            << f1(sy(v)) << "\" stroke=\"#555\"/><text x=\"" << f1(x - 6) << "\" y=\"" << f1(sy(v) + 3)
            << "\" text-anchor=\"end\" font-size=\"10\">" << axis_text(v) << "</text></g>\n";
    }
    // The quantity's label is turned a quarter about its own anchor, so it stays centred on the
    // panel's height, left of the tick numbers.
    svg << "<text class=\"axis-label time\" x=\"" << f1(x + w / 2) << "\" y=\"" << f1(y + h + 32)
        << "\" text-anchor=\"middle\" font-size=\"11\">time since " << since << " (days)</text>\n"
        << "<text class=\"axis-label value\" x=\"" << f1(x - 52) << "\" y=\"" << f1(y + h / 2) << "\" text-anchor=\"middle\" font-size=\"11\" transform=\"rotate(-90 "
        << f1(x - 52) << " " << f1(y + h / 2) << ")\">" << xml(quantity) << "</text>\n";
    // The legend's baseline, moved down 18 pixels for each series to the right of the panel.
    double ly = y + 14;
    for (const Series& s : series) {
        svg << "<polyline class=\"series\" data-name=\"" << s.name << "\" data-values=\"";
        // The values go out at full precision, since the points below are rounded to a tenth of a
        // pixel and cannot be read back exactly.
        for (std::size_t k = 0; k < s.values.size(); ++k) svg << (k ? " " : "") << exact(s.values[k]);
        svg << "\" fill=\"none\" stroke=\"" << s.colour << "\" stroke-width=\"2\" points=\"";
        // Stops at the shorter of values and times, so a series of another length reads past
        // neither.
        for (std::size_t k = 0; k < s.values.size() && k < time_d.size(); ++k) {
            svg << (k ? " " : "") << f1(sx(time_d[k])) << "," << f1(sy(s.values[k]));
        }
        svg << "\"/>\n<line x1=\"" << f1(x + w + 12) << "\" y1=\"" << f1(ly - 4) << "\" x2=\"" << f1(x + w + 32) << "\" y2=\""
            << f1(ly - 4) << "\" stroke=\"" << s.colour << "\" stroke-width=\"3\"/><text x=\"" << f1(x + w + 38) << "\" y=\""
            << f1(ly) << "\" font-size=\"11\">" << s.name << "</text>\n";
        ly += 18;
    }
    svg << "</g>\n";
}

// Counts up to 2^53 convert exactly.
std::vector<double> as_doubles(const std::vector<std::int64_t>& counts)
{
    return {counts.begin(), counts.end()};
}

}  // namespace

// Either pointer may be null and its panel is then left out; with both null the picture holds just
// the title and subtitle.
std::string render_timeline_svg(const Cloud* cloud, const Fields* fields, const std::string& title,
                                const std::string& mass_units)
{
    const int panels = (cloud != nullptr) + (fields != nullptr);
    // Room on the left for the value labels and on the right for the legend that panel draws
    // outside its frame.
    const double w = 420, h = 170, left = 80, width = left + w + 230;
    // Each panel takes 245 pixels, its height plus 75 for ticks, axis label and the next heading,
    // so two panels make 570. The 75 must match the step by which y advances below.
    const double height = 80 + panels * (h + 75);
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << f1(width)
        << "\" height=\"" << f1(height) << "\" viewBox=\"0 0 " << f1(width) << " " << f1(height)
        << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text class=\"title\" x=\"20\" y=\"24\" font-size=\"14\" font-weight=\"bold\">" << xml(title) << "</text>\n"
        << "<text class=\"subtitle\" x=\"20\" y=\"44\" fill=\"#444\">The cloud over time</text>\n";
    // Particles that enter the water later: counted until they do, and the
    // time axis runs from the run's start rather than from one release.
    bool scheduled = false;
    // Without a cloud this stays false, and the axis of a lone mass balance counts from "the
    // release".
    if (cloud != nullptr) {
        for (const std::int64_t n : cloud->not_released) scheduled = scheduled || n > 0;
    }
    // Settled once from the cloud and given to both panels, so their time axes carry the same
    // wording.
    const char* since = scheduled ? "the run's start" : "the release";
    double y = 90;
    if (cloud != nullptr) {
        std::vector<Series> fates = {{"drifting", "#111111", as_doubles(cloud->drifting)},
                                     {"on the sea bed", "#8c510a", as_doubles(cloud->sea_bed)},
                                     {"left through the open boundary", "#7b3294", as_doubles(cloud->gone)}};
        // Stranded only in a run that strands: the timeline of any other is as it always was.
        if (cloud->strands) fates.push_back({"stranded on the coast", "#d6604d", as_doubles(cloud->stranded)});
        // Without this line the fates would not add up to all particles before the last release.
        if (scheduled) fates.push_back({"not released yet", "#56b4e9", as_doubles(cloud->not_released)});
        panel(svg, left, y, w, h, "Particles by fate", "particles", cloud->time_d, fates, since);
        y += h + 75;
    }
    if (fields != nullptr) {
        const std::string unit = mass_units == "1" || mass_units.empty() ? "dimensionless" : mass_units;
        std::vector<Series> balance = {{"drifting", "#111111", fields->mass_drifting},
                                       {"on the sea bed", "#8c510a", fields->mass_on_sea_bed},
                                       {"gone", "#7b3294", fields->mass_gone}};
        // An empty series stands for a run without stranding; the cloud tells the same by its
        // strands flag.
        if (!fields->mass_stranded.empty()) balance.push_back({"stranded", "#d6604d", fields->mass_stranded});
        balance.push_back({"decayed", "#999999", fields->mass_decayed});
        // y has moved on only if the first panel was drawn, so a mass balance alone takes the top
        // place.
        panel(svg, left, y, w, h, "Mass balance", "mass (" + unit + ")", fields->time_d, balance, since);
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace coastdrift::map
