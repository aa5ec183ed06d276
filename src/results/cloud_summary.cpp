#include "results/cloud_summary.hpp"

#include <algorithm>
#include <cmath>

#include "common/constants.hpp"
#include "environment/coordinates.hpp"

namespace coastdrift {
namespace {

// The count, mass and stop times of the particles of one fate, of one
// release (origin >= 0) or of all (origin -1); shares of total.
FateCount fate_count(const Particles& P, const std::vector<double>& stop_time, Fate fate, int origin, std::int64_t total)
{
    FateCount f;
    std::vector<double> times;
    for (int p = 1; p <= P.count; ++p) {
        const auto n = static_cast<std::size_t>(p);
        if (P.IP[n] != fate || (origin >= 0 && P.origin[n] != origin)) continue;
        ++f.particles;
        f.mass += P.MASS[n];
        if (fate_is_final(fate)) times.push_back(stop_time[n - 1] * (1.0 / kSecondsPerDay));
    }
    f.share = total > 0 ? static_cast<double>(f.particles) / static_cast<double>(total) : 0.0;
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        f.first_d = times.front();
        const std::size_t n = times.size();
        f.median_d = n % 2 == 1 ? times[n / 2] : 0.5 * (times[n / 2 - 1] + times[n / 2]);
    }
    return f;
}

}  // namespace

CloudSummary summarise(const Particles& P, const Grid& grid, const std::vector<double>& stop_time,
                       const std::vector<std::string>& names, double days)
{
    CloudSummary summary;
    summary.days = days;
    summary.particles = P.count;
    summary.releases.resize(names.size());
    for (std::size_t r = 0; r < names.size(); ++r) summary.releases[r].name = names[r];
    for (int p = 1; p <= P.count; ++p) {
        const auto n = static_cast<std::size_t>(p);
        ReleaseSummary& release = summary.releases[static_cast<std::size_t>(P.origin[n])];
        ++release.particles;
    }
    // Each release's count times its particles' mass, as one product.
    for (std::size_t r = 0; r < summary.releases.size(); ++r) {
        ReleaseSummary& release = summary.releases[r];
        release.initial_mass = static_cast<double>(release.particles) * P.substances[r].mass0;
        summary.initial_mass += release.initial_mass;
    }
    const auto count = [&](Fate fate, int origin, std::int64_t total) { return fate_count(P, stop_time, fate, origin, total); };
    summary.drifting = count(Fate::drifting, -1, P.count);
    summary.sea_bed = count(Fate::sea_bed, -1, P.count);
    summary.open_boundary = count(Fate::open_boundary, -1, P.count);
    summary.not_released = count(Fate::scheduled, -1, P.count);
    if (summary.releases.size() > 1) {
        for (std::size_t r = 0; r < summary.releases.size(); ++r) {
            ReleaseSummary& release = summary.releases[r];
            const int origin = static_cast<int>(r);
            release.drifting = count(Fate::drifting, origin, release.particles);
            release.sea_bed = count(Fate::sea_bed, origin, release.particles);
            release.open_boundary = count(Fate::open_boundary, origin, release.particles);
            release.not_released = count(Fate::scheduled, origin, release.particles);
        }
    } else if (summary.releases.size() == 1) {
        ReleaseSummary& release = summary.releases[0];
        release.drifting = summary.drifting;
        release.sea_bed = summary.sea_bed;
        release.open_boundary = summary.open_boundary;
        release.not_released = summary.not_released;
    }
    if (summary.drifting.particles > 0) {
        double sx = 0.0, sy = 0.0;
        for (int p = 1; p <= P.count; ++p) {
            if (P.IP[static_cast<std::size_t>(p)] != Fate::drifting) continue;
            sx += P.XO[static_cast<std::size_t>(p)];
            sy += P.YO[static_cast<std::size_t>(p)];
        }
        const double n = static_cast<double>(summary.drifting.particles);
        summary.centre_x_m = sx / n;
        summary.centre_y_m = sy / n;
        double vx = 0.0, vy = 0.0;
        for (int p = 1; p <= P.count; ++p) {
            if (P.IP[static_cast<std::size_t>(p)] != Fate::drifting) continue;
            vx += (P.XO[static_cast<std::size_t>(p)] - summary.centre_x_m) * (P.XO[static_cast<std::size_t>(p)] - summary.centre_x_m);
            vy += (P.YO[static_cast<std::size_t>(p)] - summary.centre_y_m) * (P.YO[static_cast<std::size_t>(p)] - summary.centre_y_m);
        }
        summary.spread_x_m = std::sqrt(vx / n);
        summary.spread_y_m = std::sqrt(vy / n);
        const LonLat centre = lon_lat_at(grid, summary.centre_x_m, summary.centre_y_m);
        summary.centre_lon = centre.lon;
        summary.centre_lat = centre.lat;
    }
    return summary;
}

}  // namespace coastdrift
