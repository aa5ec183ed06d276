/*
 * Finds the horizontal current at a point and averages it over a time step by the classical
 * fourth-order Runge-Kutta scheme, whose later stages call current_at at trial positions.
 */
#include "particles/advection.hpp"

namespace coastdrift {

Current current_at(const Environment& env, Interpolation how, double x_m, double y_m, double w)
{
    const int i = cell_index(x_m, env.shape.dx_m, env.shape.nx);
    const int j = cell_index(y_m, env.shape.dy_m, env.shape.ny);
    // Outside the grid the index falls on the ring, which is land.
    if (env.land[env.index(i, j)] != 0) return {};
    if (how == Interpolation::bilinear) return bilinear_current(env, x_m, y_m, w);
    const Sample s = sample_neighbourhood(env, x_m, y_m, i, j, w);
    return {s.u_m_s, s.v_m_s};
}

// k1 must be the current at (x_m, y_m) at start_s. The result is a velocity, so the displacement
// is dt_s times it. Stages of 0.12, 0.12, 0.12 and, with the last point on land, 0 give 0.60 / 6 =
// 0.10 m/s.
Current runge_kutta_current(const Environment& env, Interpolation how, double x_m, double y_m, Current k1, double start_s,
                            double dt_s)
{
    const double half = 0.5 * dt_s;
    const double w_half = frame_weight(env, start_s + half);
    const double w_end = frame_weight(env, start_s + dt_s);
    const Current k2 = current_at(env, how, x_m + half * k1.u_m_s, y_m + half * k1.v_m_s, w_half);
    const Current k3 = current_at(env, how, x_m + half * k2.u_m_s, y_m + half * k2.v_m_s, w_half);
    const Current k4 = current_at(env, how, x_m + dt_s * k3.u_m_s, y_m + dt_s * k3.v_m_s, w_end);
    return {(((k1.u_m_s + 2.0 * k2.u_m_s) + 2.0 * k3.u_m_s) + k4.u_m_s) / 6.0,
            (((k1.v_m_s + 2.0 * k2.v_m_s) + 2.0 * k3.v_m_s) + k4.v_m_s) / 6.0};
}

}  // namespace coastdrift
