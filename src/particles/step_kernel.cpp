#include "particles/step_kernel.hpp"

#include <cstdlib>
#include <cstring>

#include "particles/random_jump.hpp"

namespace coastdrift {

const char* step_path_name(StepPath path)
{
    switch (path) {
    case StepPath::scalar: return "scalar";
    case StepPath::avx2: return "avx2";
    case StepPath::avx512: return "avx512";
    }
    return "?";
}

bool step_path_supported(StepPath path)
{
#if defined(__x86_64__) && defined(__GNUC__)
    switch (path) {
    case StepPath::scalar: return true;
    case StepPath::avx2: return __builtin_cpu_supports("avx2");
    case StepPath::avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    }
    return false;
#else
    return path == StepPath::scalar;
#endif
}

StepPath default_step_path()
{
    StepPath best = StepPath::scalar;
    for (const StepPath path : {StepPath::avx2, StepPath::avx512}) {
        if (step_path_supported(path)) best = path;
    }
    if (const char* chosen = std::getenv("COASTDRIFT_STEP_PATH")) {
        for (const StepPath path : {StepPath::scalar, StepPath::avx2, StepPath::avx512}) {
            if (std::strcmp(chosen, step_path_name(path)) == 0 && step_path_supported(path) && path <= best) return path;
        }
    }
    return best;
}

void collect_active(const Particles& particles, ActiveParticles& active)
{
    active.index.clear();
    active.index.reserve(static_cast<std::size_t>(particles.count));
    for (int p = 1; p <= particles.count; ++p) {
        if (particles.IP[p] == kActive) active.index.push_back(p);
    }
}

namespace {

void step_in_lanes(Particles& P, const ActiveParticles& active, const Environment& env, const StepClock& clock,
                   double ws_m_s, const RandomSource& random, int lanes, void (*kernel)(LaneStep&), StepSamples& samples)
{
    std::uint64_t first_x[8];
    std::uint64_t first_y[8];
    for (int l = 0; l < lanes; ++l) {
        first_x[l] = static_cast<std::uint64_t>(random_state_after(random.state, 2 * static_cast<std::uint64_t>(l) + 1));
        first_y[l] = static_cast<std::uint64_t>(random_state_after(random.state, 2 * static_cast<std::uint64_t>(l) + 2));
    }
    LaneStep step{P.XO.data(), P.YO.data(), P.ZO.data(), P.X.data(), P.Y.data(), P.Z.data(), P.MASS.data(),
                  P.IP.data(), P.cell_i.data(), P.cell_j.data(), P.slot.data(), active.index.data(),
                  static_cast<int>(active.index.size()), env.block[0].data(), &env.own[0].depth_m, env.land.data(),
                  clock.time_d, clock.mass, ws_m_s, first_x, first_y,
                  random_multiplier_power(2 * static_cast<std::uint64_t>(lanes)), samples.events.data(), 0};
    kernel(step);
    samples.count = step.event_count;
}

}  // namespace

long long step_active(Particles& P, ActiveParticles& active, const Environment& env, const StepClock& clock,
                      double ws_m_s, RandomSource& random, StepPath path, StepSamples& samples)
{
    samples.count = 0;
    const auto count = static_cast<long long>(active.index.size());
    if (path == StepPath::scalar) {
        for (const std::int32_t p : active.index) {
            const StepReport r = step_particle(P, p, env, clock, ws_m_s, random);
            if (const int k = P.slot[static_cast<std::size_t>(p)]) {
                samples.events[static_cast<std::size_t>(samples.count++)] = {k, r.time_d, r.x_m, r.y_m, r.z_m, r.mass, r.status};
            }
        }
    } else {
        if (path == StepPath::avx512) {
            step_in_lanes(P, active, env, clock, ws_m_s, random, lanes_avx512::kLanes, lanes_avx512::step_lanes, samples);
        } else {
            step_in_lanes(P, active, env, clock, ws_m_s, random, lanes_avx2::kLanes, lanes_avx2::step_lanes, samples);
        }
        // Two draws for every particle stepped.
        random.state = random_state_after(random.state, 2 * static_cast<std::uint64_t>(count));
    }
    // The stopped ones leave the list; the order of the rest stays.
    std::size_t kept = 0;
    for (const std::int32_t p : active.index) {
        if (P.IP[p] == kActive) active.index[kept++] = p;
    }
    active.index.resize(kept);
    return count;
}

}  // namespace coastdrift
