#include "particles/step_reach.hpp"

#include <algorithm>
#include <cmath>

#include "common/constants.hpp"

namespace coastdrift {
namespace {

struct Extremes {
    double k = 0.0;         // the largest diffusivity of a sea cell
    double speed = 0.0;     // the fastest current of a sea cell
    double gradient = 0.0;  // the steepest slope of the smooth diffusivity between neighbours
};

Extremes extremes_of(const Environment& env)
{
    Extremes e;
    const GridShape& shape = env.shape;
    for (int j = 1; j <= shape.ny; ++j) {
        for (int i = 1; i <= shape.nx; ++i) {
            const std::size_t c = env.index(i, j);
            if (env.land[c] != 0) continue;
            const Sample& s = env.own[c];
            e.k = std::max(e.k, s.diffusivity_m2_s);
            e.speed = std::max(e.speed, std::hypot(s.u_m_s, s.v_m_s));
            if (i < shape.nx) e.gradient = std::max(e.gradient, std::abs(env.kh_smooth[c + 1] - env.kh_smooth[c]) / shape.dx_m);
            if (j < shape.ny) {
                e.gradient = std::max(e.gradient,
                                      std::abs(env.kh_smooth[c + static_cast<std::size_t>(env.columns)] - env.kh_smooth[c]) / shape.dy_m);
            }
        }
    }
    return e;
}

double walk_reach(const Extremes& e, Walk walk, double dt_s)
{
    // The classic walk adds K w dt, the well-mixed one w sqrt(6 K dt) and the
    // drift dK/dx dt, with |w| < 1.
    if (walk == Walk::none) return 0.0;
    return walk == Walk::classic ? e.k * dt_s : std::sqrt(6.0 * e.k * dt_s) + e.gradient * dt_s;
}

// The longest time step whose walk alone stays within length_m.
double longest_step_within(const Extremes& e, Walk walk, double length_m)
{
    if (walk == Walk::none) return INFINITY;
    if (walk == Walk::classic) return e.k > 0.0 ? length_m / e.k : INFINITY;
    // g dt + sqrt(6 K) sqrt(dt) = L, a quadratic in sqrt(dt).
    const double b = std::sqrt(6.0 * e.k);
    if (e.gradient == 0.0) return b > 0.0 ? (length_m / b) * (length_m / b) : INFINITY;
    const double root = (std::sqrt(b * b + 4.0 * e.gradient * length_m) - b) / (2.0 * e.gradient);
    return root * root;
}

}  // namespace

StepReach step_reach(const Environment& env, Walk walk, double dt_s, double length_m)
{
    const Extremes e = extremes_of(env);
    return {e.speed * dt_s, walk_reach(e, walk, dt_s), e.k, e.speed, longest_step_within(e, walk, length_m)};
}

}  // namespace coastdrift
