#include "particles/release.hpp"

#include <cmath>
#include <queue>
#include <utility>

#include "common/failure.hpp"
#include "environment/grid.hpp"
#include "environment/sampling.hpp"

namespace coastdrift {

bool start_acceptable(const Environment& env, double x_m, double y_m, double depth_m)
{
    const int i = cell_index(x_m, env.shape.dx_m, env.shape.nx);
    const int j = cell_index(y_m, env.shape.dy_m, env.shape.ny);
    if (!env.shape.inside(i, j) || env.land[env.index(i, j)] != 0) return false;
    return !(depth_m > sample_neighbourhood(env, x_m, y_m, i, j).depth_m);
}

bool disc_has_sea(const Environment& env, double x_m, double y_m, double radius_m)
{
    const GridShape& shape = env.shape;
    for (int j = 1; j <= shape.ny; ++j) {
        for (int i = 1; i <= shape.nx; ++i) {
            if (env.land[env.index(i, j)] != 0) continue;
            // The point of the cell nearest the centre.
            const double nx = std::fmin(std::fmax(x_m, shape.dx_m * (i - 1)), shape.dx_m * i);
            const double ny = std::fmin(std::fmax(y_m, shape.dy_m * (j - 1)), shape.dy_m * j);
            const double ex = nx - x_m;
            const double ey = ny - y_m;
            if (ex * ex + ey * ey < radius_m * radius_m) return true;
        }
    }
    return false;
}

namespace {

// SplitMix64: a small generator whose whole stream follows from its seed.
struct DiscStream {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1): 53 random bits.
    double symmetric() { return static_cast<double>(next() >> 11) * 0x1p-52 - 1.0; }
};

// Draws tried for one particle before a disc counts as too dry to use.
constexpr int kMostDraws = 100000;

// The whole cloud, or (share) its particles of share alone.
void place_share(Particles& particles, const std::vector<ReleasePlan>& plans, const Environment& env, double dt_s,
                 std::uint64_t seed, const CloudShare* share)
{
    std::int64_t total = 0;
    for (const ReleasePlan& plan : plans) total += plan.particles;
    std::int64_t held = total;
    if (share) {
        held = 0;
        for (std::size_t k = 0; k < share->first.size(); ++k) held += share->last[k] - share->first[k] + 1;
    }
    size_particles(particles, static_cast<int>(held));
    particles.dt_s = dt_s;
    particles.substances.clear();
    for (const ReleasePlan& plan : plans) particles.substances.push_back(plan.substance);

    std::vector<std::int64_t> next(plans.size(), 0);
    std::vector<DiscStream> streams;
    for (std::size_t r = 0; r < plans.size(); ++r) {
        streams.push_back({seed * 0x2545f4914f6cdd1dULL + 0x632be59bd9b4e019ULL * (r + 1)});
    }
    const auto entry_of = [&](std::size_t r) {
        return entry_step(plans[r].start_s, plans[r].duration_s, next[r], plans[r].particles, dt_s);
    };
    // The plans' next particles by entry step, then by plan.
    using Due = std::pair<std::int64_t, std::size_t>;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    for (std::size_t r = 0; r < plans.size(); ++r) {
        if (plans[r].particles > 0) due.push({entry_of(r), r});
    }
    int p = 0;
    int q = 0;           // p's number in the share
    std::size_t in = 0;  // the share's chunk at or after p
    while (!due.empty()) {
        const auto [entry, r] = due.top();
        due.pop();
        const ReleasePlan& plan = plans[r];
        double x = plan.x_m;
        double y = plan.y_m;
        if (plan.radius_m > 0.0) {
            int draws = 0;
            for (;;) {
                if (++draws > kMostDraws) {
                    throw Failure(FailureKind::usage, "release " + plan.name + ": its disc of radius " +
                                                          std::to_string(plan.radius_m) +
                                                          " m holds too little sea deep enough for its particles");
                }
                const double ex = plan.radius_m * streams[r].symmetric();
                const double ey = plan.radius_m * streams[r].symmetric();
                if (ex * ex + ey * ey >= plan.radius_m * plan.radius_m) continue;
                x = plan.x_m + ex;
                y = plan.y_m + ey;
                if (start_acceptable(env, x, y, plan.depth_m)) break;
            }
        }
        ++p;
        if (++next[r] < plan.particles) due.push({entry_of(r), r});
        if (share) {
            while (in < share->first.size() && share->last[in] < p) ++in;
            if (in == share->first.size() || p < share->first[in]) continue;
        }
        const std::int64_t last_entry = 2147483647;
        place_particle(particles, share ? ++q : p, x, y, plan.depth_m, static_cast<std::int32_t>(r),
                       static_cast<std::int32_t>(entry < last_entry ? entry : last_entry));
    }
    if (share) {
        // The cloud's sample particles that the share holds.
        q = 0;
        for (std::size_t k = 0; k < share->first.size(); ++k) {
            for (int s = 1; s <= kSampleCount; ++s) {
                const std::int32_t n = sample_particle_number(static_cast<std::int32_t>(total), s);
                if (n >= share->first[k] && n <= share->last[k]) {
                    particles.POUT[static_cast<std::size_t>(s)] = q + n - share->first[k] + 1;
                }
            }
            q += share->last[k] - share->first[k] + 1;
        }
    }
}

}  // namespace

void place_releases(Particles& particles, const std::vector<ReleasePlan>& plans, const Environment& env, double dt_s,
                    std::uint64_t seed)
{
    place_share(particles, plans, env, dt_s, seed, nullptr);
}

void place_releases(Particles& particles, const std::vector<ReleasePlan>& plans, const Environment& env, double dt_s,
                    std::uint64_t seed, const CloudShare& share)
{
    place_share(particles, plans, env, dt_s, seed, &share);
}

}  // namespace coastdrift
