#include "particles/particle_step.hpp"

#include <cmath>

#include "common/constants.hpp"
#include "environment/sampling.hpp"

namespace coastdrift {

double decayed_mass(double mass0, double decay_rate_per_s, double t_s)
{
    return mass0 * std::exp(0.0 - decay_rate_per_s * t_s);
}

StepClock step_clock(double t_s, double mass0, double decay_rate_per_s)
{
    return {t_s, t_s / kSecondsPerDay, decayed_mass(mass0, decay_rate_per_s, t_s)};
}

int cell_index(double position_m, double cell_size_m, int cells)
{
    // West or south of the grid (a negative position) lies outside it, as
    // does east or north of it; -0.0 is the grid's edge.
    if (!(position_m >= 0.0)) return 0;
    const double q = position_m / cell_size_m;
    if (!(q < static_cast<double>(cells))) return cells + 1;
    return static_cast<int>(q) + 1;
}

namespace {

// Random-walk factor (r + r) - 1, in single precision.
inline double walk_factor(float r) { return static_cast<double>((r + r) - 1.0f); }

}  // namespace

StepReport step_particle(Particles& P, int p, const Environment& env, const StepClock& clock, double ws_m_s,
                         RandomSource& random)
{
    const double dt = static_cast<double>(kTimeStep_s);
    const double dx = kCellSizeX_m;
    const double dy = kCellSizeY_m;

    P.MASS[p] = clock.mass;

    // The committed position always lies in the grid.
    const int i = cell_index(P.XO[p], dx, kNx);
    const int j = cell_index(P.YO[p], dy, kNy);
    const Sample s = sample_neighbourhood(env, P.XO[p], P.YO[p], i, j);

    const double w1 = walk_factor(draw_uniform(random));
    P.X[p] = (P.XO[p] + s.u_m_s * dt) + ((s.diffusivity_m2_s * w1) * dt);
    const double w2 = walk_factor(draw_uniform(random));
    P.Y[p] = (P.YO[p] + s.v_m_s * dt) + ((s.diffusivity_m2_s * w2) * dt);
    P.Z[p] = P.ZO[p] + ws_m_s * dt;

    // Open boundary along the first row: the candidate is not committed.
    if (P.Y[p] <= dy * 0.5) {
        P.IP[p] = kLeftOpenBoundary;
        return {clock.time_d, P.X[p], P.Y[p], P.Z[p], P.MASS[p], kLeftOpenBoundary};
    }

    // Land take-back; a cell outside the grid counts as land.
    const int inew = cell_index(P.X[p], dx, kNx);
    const int jnew = cell_index(P.Y[p], dy, kNy);
    bool back_x = false;
    bool back_y = false;
    if (env.land[Environment::index(inew, jnew)] != 0) {
        back_x = inew != i || jnew == j;
        back_y = jnew != j || inew == i;
        if (back_x) P.X[p] = P.XO[p];
        if (back_y) P.Y[p] = P.YO[p];
    }
    P.cell_i[p] = back_x ? i : inew;
    P.cell_j[p] = back_y ? j : jnew;

    // Sea bed: the depth sampled at the start position.
    if (P.Z[p] >= s.depth_m) P.IP[p] = kReachedSeaBed;

    P.XO[p] = P.X[p];
    P.YO[p] = P.Y[p];
    P.ZO[p] = P.Z[p];
    return {clock.time_d, P.X[p], P.Y[p], 0.0 - P.Z[p], P.MASS[p], P.IP[p]};
}

}  // namespace coastdrift
