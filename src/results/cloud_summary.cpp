/*
 * Counts where the particles ended up and turns the counts into shares, masses, and first and
 * median stop times, for the whole cloud and for each release. One pass over the particles adds
 * each to a tally for its fate, and to a second tally for its release when there are several;
 * fate_count then turns each tally into a result. The particles still drifting also give a centre
 * and a spread, taken in grid metres. The particle arrays are read from index 1 while stop_time is
 * read from 0, so the two indexes always differ by one.
 */
#include "results/cloud_summary.hpp"

#include <algorithm>
#include <cmath>

#include "common/constants.hpp"
#include "environment/coordinates.hpp"

namespace coastdrift {
namespace {

// A fate's count, mass and stop times in days, as they are gathered.
struct Tally {
    std::int64_t particles = 0;
    double mass = 0.0;
    std::vector<double> times;
};

// Sorts t.times in place, so the tally's times lose their particle order. With no times gathered,
// as for drifting or scheduled particles, first_d and median_d keep the values FateCount starts
// with.
FateCount fate_count(Tally& t, std::int64_t total)
{
    FateCount f;
    f.particles = t.particles;
    f.mass = t.mass;
    // The share is of total, which is the cloud's count or one release's; a release without
    // particles gives 0 instead of a division by zero.
    f.share = total > 0 ? static_cast<double>(f.particles) / static_cast<double>(total) : 0.0;
    if (!t.times.empty()) {
        std::sort(t.times.begin(), t.times.end());
        f.first_d = t.times.front();
        const std::size_t n = t.times.size();
        // An even count takes the mean of the two middle times: for 1, 3, 4 and 10 days, n is 4
        // and the median is 0.5 * (3 + 4) = 3.5.
        f.median_d = n % 2 == 1 ? t.times[n / 2] : 0.5 * (t.times[n / 2 - 1] + t.times[n / 2]);
    }
    return f;
}

// Indexes of the fates in a row of tallies.
constexpr std::size_t slot(Fate fate)
{
    // The values only place a fate within a row of kFates.size() tallies, so they must be distinct
    // and below that size; a new fate needs its own slot here.
    switch (fate) {
    case Fate::drifting: return 0;
    case Fate::sea_bed: return 1;
    case Fate::scheduled: return 2;
    case Fate::open_boundary: return 3;
    case Fate::stranded: return 4;
    }
    return 0;
}

}  // namespace

// Origins count from 0 and index names, P.substances and the releases alike without a check, so
// the three must agree in length and order.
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
        // Particles not released yet are counted too, so this is the mass the release has in full,
        // whatever the time.
        release.initial_mass = static_cast<double>(release.particles) * P.substances[r].mass0;
        summary.initial_mass += release.initial_mass;
    }
    // One pass over the particles, in their order, for the totals and for
    // each release (kept apart only where there are several).
    const bool by_release = summary.releases.size() > 1;
    std::vector<Tally> totals(kFates.size());
    std::vector<Tally> releases(by_release ? kFates.size() * summary.releases.size() : 0);
    for (int p = 1; p <= P.count; ++p) {
        const auto n = static_cast<std::size_t>(p);
        const Fate fate = P.IP[n];
        const bool stopped = fate_is_final(fate);
        // stop_time is touched only for a final fate; the 0.0 of the others is never stored.
        const double day = stopped ? stop_time[n - 1] * (1.0 / kSecondsPerDay) : 0.0;
        // The second pointer finds row origin, column slot of one flat array: with five fates,
        // origin 2 and sea_bed give 2 * 5 + 1 = 11. With a single release it is null and skipped.
        for (Tally* t : {&totals[slot(fate)],
                         by_release ? &releases[static_cast<std::size_t>(P.origin[n]) * kFates.size() + slot(fate)] : nullptr}) {
            if (t == nullptr) continue;
            ++t->particles;
            t->mass += P.MASS[n];
            if (stopped) t->times.push_back(day);
        }
    }
    summary.drifting = fate_count(totals[slot(Fate::drifting)], P.count);
    summary.sea_bed = fate_count(totals[slot(Fate::sea_bed)], P.count);
    summary.open_boundary = fate_count(totals[slot(Fate::open_boundary)], P.count);
    summary.not_released = fate_count(totals[slot(Fate::scheduled)], P.count);
    summary.stranded = fate_count(totals[slot(Fate::stranded)], P.count);
    for (std::size_t r = 0; r < summary.releases.size(); ++r) {
        ReleaseSummary& release = summary.releases[r];
        // A single release holds the whole cloud, so the totals and their shares are its own.
        if (!by_release) {
            release.drifting = summary.drifting;
            release.sea_bed = summary.sea_bed;
            release.open_boundary = summary.open_boundary;
            release.not_released = summary.not_released;
            release.stranded = summary.stranded;
            continue;
        }
        Tally* row = &releases[r * kFates.size()];
        release.drifting = fate_count(row[slot(Fate::drifting)], release.particles);
        release.sea_bed = fate_count(row[slot(Fate::sea_bed)], release.particles);
        release.open_boundary = fate_count(row[slot(Fate::open_boundary)], release.particles);
        release.not_released = fate_count(row[slot(Fate::scheduled)], release.particles);
        release.stranded = fate_count(row[slot(Fate::stranded)], release.particles);
    }
    // With nothing drifting the centre and spread keep their starting values, and the divisions by
    // n are not reached.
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
        // The centre must be known first, hence a second pass. The spread is the root of the mean
        // squared distance, divided by n and not n - 1: x at 10 and 30 m gives centre 20 and
        // spread sqrt(200 / 2) = 10 m.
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
