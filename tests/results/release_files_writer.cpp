// Writes the netCDF files of a small made-up run through CloudOutput and
// FieldsOutput, for the xarray tests (netcdf_releases_test.py) to read:
//
//     release_files_writer DIR three|one
//
// "three": three releases of decaying substances, their particles numbered
// in the order they enter, as a run numbers them: outfall-A (8 particles of
// mass 2, decaying at 2e-5 /s, at the start), river_mouth.2 (12 of mass 0.5,
// decaying at 1e-4 /s, spread over 5400 s from 1800 s) and pier (6 of mass
// 1.25, decaying at 3e-5 /s, over 20000 s from 3000 s, so that the last
// three are never released), all in cell (10, 10). "one": one release of 5 particles at the
// start. Every drifting particle moves north by 0.5 m a step and east by
// 0.5 m, those of river_mouth.2 by 3 m (into cell (11, 10)); the second particle
// of outfall-A settles at step 200, the first of river_mouth.2 at step 300,
// and its second leaves through the open boundary at step 400. Steps of
// 20 s, 630 of them, an output time every 30 (600 s).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "environment/coordinates.hpp"
#include "netcdf/cloud_netcdf.hpp"
#include "netcdf/fields_netcdf.hpp"
#include "results/netcdf_outputs.hpp"

namespace coastdrift {
namespace {

constexpr double kDt = 20.0;
constexpr int kSteps = 630;
constexpr int kEvery = 30;

struct Plan {
    ReleaseDescription description;
    Substance substance;
};

double centre_x(int i) { return kCellSizeX_m * (i - 0.5); }
double centre_y(int j) { return kCellSizeY_m * (j - 0.5); }

std::vector<Plan> plans(bool three)
{
    if (!three) return {{{"release-1", centre_x(10), centre_y(10), 0, 0, 0.0, 0.0, 0.0, 0.0, 5}, {2.0, 0.0, 0.0}}};
    return {
        {{"outfall-A", centre_x(10), centre_y(10), 0, 0, 0.0, 0.0, 0.0, 0.0, 8}, {2.0, 0.0, 2e-5}},
        {{"river_mouth.2", centre_x(10) + 300.0, centre_y(10) + 200.0, 0, 0, 1.5, 0.0, 1800.0, 5400.0, 12}, {0.5, 0.0, 1e-4}},
        {{"pier", centre_x(10) - 300.0, centre_y(10), 0, 0, 0.0, 0.0, 3000.0, 20000.0, 6}, {1.25, 0.0, 3e-5}},
    };
}

// An open sea of 40 m, its cells' longitude and latitude a plane.
Grid grid()
{
    Grid g;
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            g.H(i, j) = 40.0;
            g.FSM(i, j) = 1.0;
            g.ALON(i, j) = 22.5 + 0.015 * i;
            g.ALAT(i, j) = 40.2 + 0.015 * j;
        }
    }
    return g;
}

struct Entering {
    std::int64_t step;
    std::size_t release, k;
};

void write_files(const std::filesystem::path& dir, bool three)
{
    const Grid g = grid();
    std::vector<Plan> plan = plans(three);
    Particles P;
    P.dt_s = kDt;
    std::vector<Entering> order;
    for (std::size_t r = 0; r < plan.size(); ++r) {
        ReleaseDescription& d = plan[r].description;
        const LonLat where = lon_lat_at(g, d.x_m, d.y_m);
        d.lon = where.lon;
        d.lat = where.lat;
        P.substances.push_back(plan[r].substance);
        for (std::int64_t k = 0; k < d.particles; ++k) {
            order.push_back({entry_step(d.start_s, d.duration_s, k, d.particles, kDt), r, static_cast<std::size_t>(k)});
        }
    }
    std::stable_sort(order.begin(), order.end(), [](const Entering& a, const Entering& b) { return a.step < b.step; });
    size_particles(P, static_cast<int>(order.size()));
    for (std::size_t n = 0; n < order.size(); ++n) {
        const ReleaseDescription& d = plan[order[n].release].description;
        place_particle(P, static_cast<int>(n + 1), d.x_m, d.y_m, d.depth_m, static_cast<std::int32_t>(order[n].release),
                       static_cast<std::int32_t>(order[n].step));
    }
    // The stops: (release, k) and the step.
    struct Stop {
        std::size_t release, k;
        int step;
        Fate fate;
    };
    std::vector<Stop> stops = {{0, 1, 200, Fate::sea_bed}};
    if (three) {
        stops.push_back({1, 0, 300, Fate::sea_bed});
        stops.push_back({1, 1, 400, Fate::open_boundary});
    }

    std::vector<ReleaseDescription> releases;
    for (const Plan& p : plan) releases.push_back(p.description);
    constexpr std::size_t times = kSteps / kEvery + 1;
    std::vector<double> time_values(times);
    for (std::size_t t = 0; t < times; ++t) time_values[t] = static_cast<double>(t) * kEvery * kDt;
    CloudFileDescription cd;
    cd.title = "release files";
    cd.source = "release_files_writer";
    cd.history = "release_files_writer";
    cd.time_units = "seconds since 2026-06-01 06:00:00";
    cd.mass_units = "kg";
    cd.releases = releases;
    cd.times = times;
    for (const char* name : {"cloud.nc", "fields.nc"}) std::ofstream(dir / name).close();  // the temporaries
    CloudOutput cloud(dir / "cloud.nc", "netCDF file cloud.nc", cd, time_values.data(), P);
    FieldsOutput fields(g, P);
    FieldsDescription fd{};
    fd.title = cd.title;
    fd.source = cd.source;
    fd.history = cd.history;
    fd.time_units = cd.time_units;
    fd.mass_units = cd.mass_units;
    fd.releases = releases;
    fd.times = times;
    fd.times_s = time_values.data();
    fields.open(dir / "fields.nc", "fields file fields.nc", fd);

    std::vector<double> stop_time(static_cast<std::size_t>(P.count), kCloudFill);
    cloud.write(0, P, g);
    fields.write(0, P);
    for (int s = 1; s <= kSteps; ++s) {
        const double t = s * kDt;
        for (int q = 1; q <= P.count; ++q) {
            const auto p = static_cast<std::size_t>(q);
            if (P.IP[p] != Fate::drifting) continue;
            P.XO[p] += P.origin[p] == 1 ? 3.0 : 0.5;
            P.YO[p] += 0.5;
            P.MASS[p] = particle_mass(P, p, t);
            for (const Stop& stop : stops) {
                if (stop.step != s) continue;
                const std::size_t n = static_cast<std::size_t>(
                    std::find_if(order.begin(), order.end(),
                                 [&](const Entering& e) { return e.release == stop.release && e.k == stop.k; }) -
                    order.begin() + 1);
                if (n != p) continue;
                P.IP[p] = stop.fate;
                if (stop.fate == Fate::sea_bed) P.ZO[p] = 40.0;
                if (stop.fate == Fate::open_boundary) P.XO[p] = -5.0;
                stop_time[p - 1] = t;
                fields.stopped(P, p, t);
            }
        }
        // Those the next step moves are in the water from its start, at their
        // release point, as a run puts them.
        for (int q = 1; q <= P.count; ++q) {
            const auto p = static_cast<std::size_t>(q);
            if (P.IP[p] == Fate::scheduled && P.entry_step[p] == s + 1) P.IP[p] = Fate::drifting;
        }
        if (s % kEvery == 0) {
            cloud.write(static_cast<std::size_t>(s / kEvery), P, g);
            fields.write(static_cast<std::size_t>(s / kEvery), P);
        }
    }
    cloud.close(P, stop_time);
    fields.close();
}

}  // namespace
}  // namespace coastdrift

int main(int argc, char** argv)
{
    if (argc != 3 || (std::string(argv[2]) != "three" && std::string(argv[2]) != "one")) {
        std::fprintf(stderr, "usage: release_files_writer DIR three|one\n");
        return 2;
    }
    try {
        coastdrift::write_files(argv[1], std::string(argv[2]) == "three");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "release_files_writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
