/*
 * Words the line a run is titled with and the captions around its map. label_layers settles the
 * mass unit first, since the shading label and the title both use it, and then hands the releases
 * already in the layers to run_title. run_title takes one of three paths, for several releases,
 * one release or a top-level site, and the last two get their wording from substance_of. The file
 * times are gathered along the way, so the subtitle, which names the newest, comes last.
 */
#include "map/run_title.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace coastdrift::map {
namespace {

// Works on its own copy, byte by byte. The cast to unsigned char matters because tolower is
// undefined for negative values other than EOF, which a plain char can hold.
std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "kg" as given, or "" for a mass without a unit ("1").
std::string unit_suffix(const std::string& units) { return units.empty() || units == "1" ? "" : " " + units; }

}  // namespace

// A settling velocity takes precedence over a diameter. The text opens with a space because it is
// appended straight to a particle count, and the mass is told only for a decaying substance.
std::string substance_of(const std::string& diameter_text, const std::string& settling_text, bool conservative,
                         const std::string& half_life, const std::string& mass, const std::string& mass_units)
{
    std::string text;
    if (!settling_text.empty()) {
        text = " particles settling at " + settling_text + " m/s, ";
    } else {
        // Text that is empty or no number reads as 0 and so falls below the limit of 0.000001,
        // like a diameter of 5e-7: "without settling". "2e-05" lies above it and gives " particles
        // of 2e-05 m, ".
        const double diameter = std::strtod(diameter_text.c_str(), nullptr);
        char size[64];
        std::snprintf(size, sizeof size, " particles of %g m, ", diameter);
        text = diameter < 0.000001 ? std::string(" particles without settling, ") : std::string(size);
    }
    return text + (conservative ? "conservative" : "half-life " + half_life + " days, mass " + mass + unit_suffix(mass_units));
}

std::string run_title(const Scenario& s, const std::vector<ReleaseMark>& releases, const std::string& mass_units)
{
    static const char* const names[] = {"Thessaloniki Bay", "Axios Delta", "Nea Michaniona"};
    // Compared as text: "1" gives "1 day", but "1.0" gives "1.0 days".
    const std::string days = s.days + (s.days == "1" ? " day" : " days");
    std::string title;
    if (s.releases.size() > 1) {
        // Several releases: how many and their particles; the legend tells each.
        std::int64_t total = 0;
        // One unknown (negative) count makes the total -1 for good: 100, -1, 50 runs 100, -1, -1,
        // and the title then leaves the particles out.
        for (const auto& release : releases) total = release.particles < 0 || total < 0 ? -1 : total + release.particles;
        title = std::to_string(s.releases.size()) + " releases: " + (total >= 0 ? std::to_string(total) + " particles, " : "");
        title += days;
    } else if (s.releases.size() == 1) {
        // One release: where, and its substance, its own keys or the run's.
        const ScenarioRelease& r = s.releases.front();
        const auto own = [](const std::string& value, const std::string& run) { return value.empty() ? run : value; };
        // Diameter and settling velocity are taken as a pair. Were they chosen one by one, a run's
        // settling velocity would override a release's own diameter, as substance_of prefers it.
        const bool own_substance = !r.diameter.empty() || !r.settling_velocity.empty();
        // The release's own key decides first; failing that, its own half-life implies decay even
        // in a conservative run; failing both, the run's setting holds.
        const std::string conservative = !r.conservative.empty() ? r.conservative
                                         : !r.half_life.empty()   ? std::string("false")
                                                                  : std::string(s.conservative ? "true" : "false");
        // Sites count from 1, so a release placed at a site must have 1 to 3 here: 2 gives "Axios
        // Delta".
        title = r.place == ReleasePlace::site ? std::string(names[r.site - 1])
                : !releases.empty()            ? releases.front().name + " (" + releases.front().where + ")"
                                               : r.name;
        // For site 1 with 1000 particles, settling velocity 0.001, conservative, over 5 days:
        // "Thessaloniki Bay: 1000 particles settling at 0.001 m/s, conservative, 5 days".
        title += ": " + own(r.particles, s.particles) +
                 substance_of(own_substance ? r.diameter : s.diameter, own_substance ? r.settling_velocity : s.settling_velocity,
                              conservative == "true", own(r.half_life, s.half_life), own(r.mass, s.mass), mass_units);
        title += ", " + days;
    } else {
        // A site may be given as "1" to "3" or by name in any case; text that matches neither
        // stays as written.
        title = s.site;
        for (int site = 1; site <= 3; ++site) {
            if (s.site == std::to_string(site) || lower(s.site) == lower(names[site - 1])) title = names[site - 1];
        }
        title += ": " + s.particles +
                 substance_of(s.diameter, s.settling_velocity, s.conservative, s.half_life, s.mass, mass_units);
        title += ", " + days;
    }
    // The sound scheme by its name; a run on the classic one (or from before
    // there were schemes) as it always was, naming the well-mixed walk.
    if (s.scheme == "sound") {
        title += ", sound scheme";
    } else if (s.walk == "well-mixed") {
        title += ", well-mixed walk";
    }
    return title;
}

// The layers keep pointers into fields, so fields must outlive their use. The releases must be in
// the layers before this call, because the title reads them.
RunLabels label_layers(MapLayers& layers, const Scenario* scenario, const Cloud* cloud, const Fields* fields,
                       const std::filesystem::path& cloud_path, const std::filesystem::path& fields_path,
                       const std::filesystem::path& run_dir)
{
    // Kept apart from layers.sources: here the five trajectory files are one entry, and run.toml
    // is not added.
    std::vector<std::string> drawn_from = {"particle_1.txt .. particle_5.txt"};
    if (cloud != nullptr) {
        layers.sources.push_back({cloud_path.filename().string(), written_at(cloud_path)});
        drawn_from.push_back(cloud_path.filename().string());
    }
    if (fields != nullptr) {
        layers.sources.push_back({fields_path.filename().string(), written_at(fields_path)});
        drawn_from.push_back(fields_path.filename().string());
    }
    RunLabels labels;
    labels.mass_units = scenario != nullptr && !scenario->mass_units.empty() ? scenario->mass_units
                        : fields != nullptr                                   ? fields->mass_units
                                                                              : std::string("1");
    if (fields != nullptr) {
        // A footprint without a positive sum, such as one where nothing settled, gives way to the
        // integrated concentration.
        double deposited = 0.0;
        for (const double v : fields->footprint) deposited += v;
        if (deposited > 0) {
            layers.shading = &fields->footprint;
            layers.shading_label = "Particles on the sea bed";
        } else {
            layers.shading = &fields->integrated_concentration;
            const std::string unit = labels.mass_units.empty() || labels.mass_units == "1" ? "mass" : labels.mass_units;
            layers.shading_label = "Integrated concentration (" + unit + "\u00b7s/m\u00b3)";
        }
    }
    // With a scenario its setting decides; without one, the last decayed mass must be above zero.
    labels.decaying = scenario != nullptr ? !scenario->conservative
                                          : fields != nullptr && !fields->mass_decayed.empty() && fields->mass_decayed.back() > 0;
    if (scenario != nullptr) {
        layers.title = run_title(*scenario, layers.releases, labels.mass_units);
        layers.sources.push_back({"run.toml", written_at(run_dir / "run.toml")});
    }
    // The times are compared as text, so the greatest is the latest as long as they are written in
    // a form that sorts by time. run.toml's time counts too, though the subtitle does not list
    // that file.
    std::string newest;
    for (const auto& source : layers.sources) newest = std::max(newest, source.second);
    layers.subtitle = "Drawn from ";
    for (std::size_t k = 0; k < drawn_from.size(); ++k) layers.subtitle += (k ? ", " : "") + drawn_from[k];
    layers.subtitle += "; written " + newest;
    return labels;
}

}  // namespace coastdrift::map
