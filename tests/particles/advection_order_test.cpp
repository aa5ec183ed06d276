// The advection alone in a steady solid-body gyre: the position error after
// two revolutions against a very small step, and the order of each scheme
// fitted from three steps. Bilinear interpolation is exact for the gyre's
// linear current, so the error is the scheme's own.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

#include "particles/particle_step.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

constexpr double kCell_m = 1000.0;
constexpr int kCells = 60;
constexpr double kCentre_m = 30000.0;                   // the gyre's centre, a cell corner
constexpr double kOmega = 2.0 * 3.14159265358979323846 / 86400.0;  // one revolution a day
constexpr double kRun_s = 2.0 * 86400.0;
const double kRadii_m[] = {6000.0, 12000.0, 18000.0};

struct Gyre {
    std::unique_ptr<Environment> env = std::make_unique<Environment>();
    Gyre()
    {
        Grid grid(GridShape{kCells, kCells, kCell_m, kCell_m});
        grid.open = OpenSides{false, false, false, false};
        grid.H.fill(50.0);
        grid.FSM.fill(1.0);
        grid.KH.fill(5.0);
        for (int j = 1; j <= kCells; ++j) {
            for (int i = 1; i <= kCells; ++i) {
                grid.U(i, j) = -kOmega * (kCell_m * (j - 0.5) - kCentre_m);
                grid.V(i, j) = kOmega * (kCell_m * (i - 0.5) - kCentre_m);
            }
        }
        build_environment(grid, *env);
    }
};

// The particles' positions after the run, x then y for each radius.
std::vector<double> run(const Environment& env, Advection advection, double dt_s)
{
    Particles particles;
    release_particles(particles, 1, 1, 3);
    for (int p = 1; p <= 3; ++p) {
        particles.XO[p] = kCentre_m + kRadii_m[p - 1];
        particles.YO[p] = kCentre_m;
    }
    RandomSource random;
    const int steps = static_cast<int>(kRun_s / dt_s);
    for (int n = 1; n <= steps; ++n) {
        StepClock clock = step_clock(n, n * dt_s, dt_s);
        clock.walk = Walk::none;
        clock.advection = advection;
        clock.interpolation = Interpolation::bilinear;
        for (int p = 1; p <= 3; ++p) step_particle(particles, p, env, clock, random);
    }
    std::vector<double> at;
    for (int p = 1; p <= 3; ++p) {
        EXPECT_EQ(particles.IP[p], Fate::drifting);
        at.push_back(particles.XO[p]);
        at.push_back(particles.YO[p]);
    }
    return at;
}

// The largest distance between two runs' particles.
double largest_error(const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (std::size_t k = 0; k < a.size(); k += 2) worst = std::max(worst, std::hypot(a[k] - b[k], a[k + 1] - b[k + 1]));
    return worst;
}

// The slope of log error against log dt, by least squares.
double fitted_order(const std::vector<double>& dt, const std::vector<double>& error)
{
    double mx = 0.0, my = 0.0;
    for (std::size_t k = 0; k < dt.size(); ++k) {
        mx += std::log(dt[k]) / dt.size();
        my += std::log(error[k]) / dt.size();
    }
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t k = 0; k < dt.size(); ++k) {
        sxy += (std::log(dt[k]) - mx) * (std::log(error[k]) - my);
        sxx += (std::log(dt[k]) - mx) * (std::log(dt[k]) - mx);
    }
    return sxy / sxx;
}

TEST(AdvectionOrder, RungeKuttaIsOfHigherOrderThanEulerInASolidBodyGyre)
{
    const Gyre gyre;
    const std::vector<double> reference = run(*gyre.env, Advection::rk4, 5.0);
    // The reference is on its circles: the gyre's own solution.
    for (int p = 0; p < 3; ++p) {
        const double phase = kOmega * kRun_s;
        EXPECT_NEAR(reference[2 * p], kCentre_m + kRadii_m[p] * std::cos(phase), 1e-4);
        EXPECT_NEAR(reference[2 * p + 1], kCentre_m + kRadii_m[p] * std::sin(phase), 1e-4);
    }
    const std::vector<double> steps = {600.0, 300.0, 150.0};
    std::vector<double> euler, rk4;
    for (const double dt : steps) {
        euler.push_back(largest_error(run(*gyre.env, Advection::euler, dt), reference));
        rk4.push_back(largest_error(run(*gyre.env, Advection::rk4, dt), reference));
        std::cout << "dt " << dt << " s: Euler " << euler.back() << " m, RK4 " << rk4.back() << " m\n";
    }
    const double euler_order = fitted_order(steps, euler);
    const double rk4_order = fitted_order(steps, rk4);
    std::cout << "fitted order: Euler " << euler_order << ", RK4 " << rk4_order << "\n";
    ::testing::Test::RecordProperty("euler_order", std::to_string(euler_order));
    ::testing::Test::RecordProperty("rk4_order", std::to_string(rk4_order));
    EXPECT_LT(rk4[0] * 10.0, euler[0]);
    EXPECT_NEAR(euler_order, 1.0, 0.2);
    EXPECT_NEAR(rk4_order, 4.0, 0.5);
}

}  // namespace
}  // namespace coastdrift
