#include "map/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

namespace coastdrift::map {
namespace {

std::string f1(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
}

std::string g3(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
}

struct Series {
    const char* name;
    const char* colour;
    std::vector<double> values;
};

// One panel: lines over time, axes with a few ticks, a legend.
void panel(std::ostringstream& svg, double x, double y, double w, double h, const char* heading,
           const std::vector<double>& time_d, const std::vector<Series>& series)
{
    double top = 0.0;
    for (const Series& s : series) {
        for (const double v : s.values) top = std::max(top, v);
    }
    if (top <= 0) top = 1;
    const double end = time_d.empty() ? 1.0 : std::max(time_d.back(), 1e-9);
    const auto sx = [&](double t) { return x + w * t / end; };
    const auto sy = [&](double v) { return y + h - h * v / top; };
    svg << "<g class=\"panel\"><text x=\"" << f1(x) << "\" y=\"" << f1(y - 10) << "\" font-weight=\"bold\">" << heading << "</text>\n"
        << "<rect x=\"" << f1(x) << "\" y=\"" << f1(y) << "\" width=\"" << f1(w) << "\" height=\"" << f1(h)
        << "\" fill=\"none\" stroke=\"#555\"/>\n";
    for (int k = 0; k <= 4; ++k) {
        const double t = end * k / 4;
        const double v = top * k / 4;
        svg << "<text x=\"" << f1(sx(t)) << "\" y=\"" << f1(y + h + 15) << "\" text-anchor=\"middle\" font-size=\"10\">" << g3(t)
            << "</text><text x=\"" << f1(x - 5) << "\" y=\"" << f1(sy(v) + 3) << "\" text-anchor=\"end\" font-size=\"10\">" << g3(v)
            << "</text>\n";
    }
    svg << "<text x=\"" << f1(x + w / 2) << "\" y=\"" << f1(y + h + 30) << "\" text-anchor=\"middle\" font-size=\"11\">days since the release</text>\n";
    double ly = y + 14;
    for (const Series& s : series) {
        svg << "<polyline class=\"series\" data-name=\"" << s.name << "\" fill=\"none\" stroke=\"" << s.colour
            << "\" stroke-width=\"2\" points=\"";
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

std::vector<double> as_doubles(const std::vector<std::int64_t>& counts)
{
    return {counts.begin(), counts.end()};
}

}  // namespace

std::string render_timeline_svg(const Cloud* cloud, const Fields* fields, const std::string& title)
{
    const int panels = (cloud != nullptr) + (fields != nullptr);
    const double w = 420, h = 170, left = 70, width = left + w + 230;
    const double height = 80 + panels * (h + 70);
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << f1(width)
        << "\" height=\"" << f1(height) << "\" viewBox=\"0 0 " << f1(width) << " " << f1(height)
        << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text class=\"title\" x=\"20\" y=\"24\" font-size=\"14\" font-weight=\"bold\">";
    for (const char c : title) svg << (c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c));
    svg << "</text>\n<text class=\"subtitle\" x=\"20\" y=\"44\" fill=\"#444\">The cloud over time</text>\n";
    double y = 90;
    if (cloud != nullptr) {
        panel(svg, left, y, w, h, "Particles by fate", cloud->time_d,
              {{"drifting", "#111111", as_doubles(cloud->drifting)},
               {"on the sea bed", "#8c510a", as_doubles(cloud->sea_bed)},
               {"left through the open boundary", "#7b3294", as_doubles(cloud->gone)}});
        y += h + 70;
    }
    if (fields != nullptr) {
        panel(svg, left, y, w, h, "Mass balance", fields->time_d,
              {{"drifting", "#111111", fields->mass_drifting},
               {"on the sea bed", "#8c510a", fields->mass_on_sea_bed},
               {"gone", "#7b3294", fields->mass_gone},
               {"decayed", "#999999", fields->mass_decayed}});
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace coastdrift::map
