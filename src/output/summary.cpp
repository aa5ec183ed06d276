/*
 * Turns a finished CloudSummary into two forms, lines for the console and indented JSON. Both read
 * the same struct and derive little beyond percentages and the mass that remains, so its figures
 * must be settled before either is called. fate_line and fate_json render one FateCount, for the
 * whole cloud and for a release alike; their flag says whether stop times apply to that fate.
 */
#include "output/summary.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace coastdrift {
namespace {

// Fewer than three values will do, since printf ignores arguments its pattern does not use. Each
// conversion in the pattern must take a double; text beyond 159 characters is cut.
std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
    return buffer;
}

std::string fate_line(const char* name, const FateCount& f, bool stop)
{
    std::string line = std::string(name) + ": " + std::to_string(f.particles) + format(" (%.1f%%), mass %.6g", 100.0 * f.share, f.mass);
    // With no particles the times still hold -1, so they are left out.
    if (stop && f.particles > 0) line += format(", first after %.3f days, median after %.3f days", f.first_d, f.median_d);
    return line;
}

nlohmann::json fate_json(const FateCount& f, bool stop)
{
    nlohmann::json j = {{"particles", f.particles}, {"share", f.share}, {"mass", f.mass}};
    if (stop) {
        // Null stands in for the -1 of a fate nobody met, so a reader cannot take it for a time.
        // Both branches are json because the conditional operator needs a common type.
        j["first_days"] = f.particles > 0 ? nlohmann::json(f.first_d) : nlohmann::json(nullptr);
        j["median_days"] = f.particles > 0 ? nlohmann::json(f.median_d) : nlohmann::json(nullptr);
    }
    return j;
}

}  // namespace

std::vector<std::string> summary_lines(const CloudSummary& s)
{
    std::vector<std::string> lines;
    lines.push_back("after " + format("%g", s.days) + " days, of " + std::to_string(s.particles) + " particles:");
    lines.push_back("  " + fate_line("drifting", s.drifting, false));
    lines.push_back("  " + fate_line("on the sea bed", s.sea_bed, true));
    lines.push_back("  " + fate_line("left through the open boundary", s.open_boundary, true));
    if (s.strands) lines.push_back("  " + fate_line("stranded on the coast", s.stranded, true));
    if (s.not_released.particles > 0) lines.push_back("  " + fate_line("not released", s.not_released, false));
    // Mass that stranded, left or was never released counts only in the second figure.
    lines.push_back("  mass: " + format("%.6g of %.6g remains in the sea or on its bed", s.drifting.mass + s.sea_bed.mass, s.initial_mass));
    if (s.drifting.particles > 0) {
        // Two calls because format takes three values at most; the bracket opened in the first is
        // closed in the second.
        lines.push_back("  drifting cloud: centre x " + format("%.0f m, y %.0f m (%.5f", s.centre_x_m, s.centre_y_m, s.centre_lon) +
                        format(" E, %.5f N), spread %.0f m by %.0f m", s.centre_lat, s.spread_x_m, s.spread_y_m));
    }
    // A single release would only repeat the totals above; the JSON lists even one.
    if (s.releases.size() > 1) {
        for (const ReleaseSummary& r : s.releases) {
            std::string line = "  " + r.name + ": " + std::to_string(r.particles) + " particles, " +
                               std::to_string(r.drifting.particles) + " drifting, " + std::to_string(r.sea_bed.particles) +
                               " on the sea bed, " + std::to_string(r.open_boundary.particles) + " left";
            if (s.strands) line += ", " + std::to_string(r.stranded.particles) + " stranded";
            if (r.not_released.particles > 0) line += ", " + std::to_string(r.not_released.particles) + " not released";
            lines.push_back(line + format("; mass %.6g of %.6g remains", r.drifting.mass + r.sea_bed.mass, r.initial_mass));
        }
    }
    return lines;
}

std::string summary_json(const CloudSummary& s)
{
    nlohmann::json j = {
        {"days", s.days},
        {"particles", s.particles},
        {"initial_mass", s.initial_mass},
        {"drifting", fate_json(s.drifting, false)},
        {"sea_bed", fate_json(s.sea_bed, true)},
        {"open_boundary", fate_json(s.open_boundary, true)},
        {"not_released", fate_json(s.not_released, false)},
    };
    if (s.strands) j["stranded"] = fate_json(s.stranded, true);
    nlohmann::json releases = nlohmann::json::array();
    for (const ReleaseSummary& r : s.releases) {
        nlohmann::json release = {{"name", r.name},
                                  {"particles", r.particles},
                                  {"initial_mass", r.initial_mass},
                                  {"drifting", fate_json(r.drifting, false)},
                                  {"sea_bed", fate_json(r.sea_bed, true)},
                                  {"open_boundary", fate_json(r.open_boundary, true)},
                                  {"not_released", fate_json(r.not_released, false)}};
        if (s.strands) release["stranded"] = fate_json(r.stranded, true);
        releases.push_back(release);
    }
    j["releases"] = releases;
    if (s.drifting.particles > 0) {
        j["drifting_cloud"] = {{"centre_x_m", s.centre_x_m}, {"centre_y_m", s.centre_y_m}, {"centre_lon", s.centre_lon},
                               {"centre_lat", s.centre_lat}, {"spread_x_m", s.spread_x_m}, {"spread_y_m", s.spread_y_m}};
    } else {
        // An empty cloud has no centre, and zeros would read as a real position.
        j["drifting_cloud"] = nullptr;
    }
    // The library keeps object keys sorted, so the order of the assignments above does not show in
    // the text. A release name that is not valid UTF-8 makes dump throw.
    return j.dump(2) + "\n";
}

}  // namespace coastdrift
