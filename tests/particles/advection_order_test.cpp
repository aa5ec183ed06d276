// The advection alone (no walk) in two steady gyres: the position error
// against a very small step, and the order of each scheme fitted from three
// steps. In a solid-body gyre, after ten revolutions, the current is linear,
// which bilinear interpolation reproduces exactly: the field is smooth and
// the error is the scheme's own. In a gyre whose rotation slows outwards,
// after two revolutions of its middle radius, the interpolated field is
// smooth within each square of four cell centres only, its gradient jumping
// across the lines through the centres, which the paths cross all the time:
// Runge-Kutta falls to second order there (and Euler's error, over ten
// revolutions, grows past the asymptotic range). And in a
// linear shear a particle moves at exactly the shear's current. With
// COASTDRIFT_CHARTS_DIR set, the errors are written there as
// validation-advection.csv for tools/validation-charts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "particles/particle_step.hpp"
#include "support/particle_state.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::bits;

constexpr double kPi = 3.14159265358979323846;
constexpr double kCell_m = 1000.0;
constexpr int kCells = 80;
constexpr double kCentre_m = 40000.0;                     // the gyre's centre, a cell corner
constexpr double kOmega = 2.0 * kPi / (4.0 * 86400.0);    // one revolution in four days
constexpr double kRevolution_s = 4.0 * 86400.0;
const double kRadii_m[] = {6000.0, 12000.0, 18000.0};

// The angular velocity at distance r from the centre: kOmega throughout, or
// 2 kOmega / (1 + (r / 12 km)^2) (kOmega at the middle radius).
enum class Rotation { solid_body, slowing };

double angular_velocity(Rotation rotation, double r_m)
{
    if (rotation == Rotation::solid_body) return kOmega;
    const double q = r_m / 12000.0;
    return 2.0 * kOmega / (1.0 + q * q);
}

struct Gyre {
    std::unique_ptr<Environment> env = std::make_unique<Environment>();
    explicit Gyre(Rotation rotation)
    {
        Grid grid = testing::closed_sea_grid(GridShape{kCells, kCells, kCell_m, kCell_m}, 5.0);
        for (int j = 1; j <= kCells; ++j) {
            for (int i = 1; i <= kCells; ++i) {
                const double x = kCell_m * (i - 0.5) - kCentre_m;
                const double y = kCell_m * (j - 0.5) - kCentre_m;
                const double omega = angular_velocity(rotation, std::hypot(x, y));
                grid.U(i, j) = -omega * y;
                grid.V(i, j) = omega * x;
            }
        }
        build_environment(grid, *env);
    }
};

// The particles' positions after the run, x then y for each radius.
std::vector<double> run(const Environment& env, Advection advection, double dt_s, double run_s)
{
    Particles particles;
    release_particles(particles, 1, 1, 3);
    for (int p = 1; p <= 3; ++p) {
        particles.XO[p] = kCentre_m + kRadii_m[p - 1];
        particles.YO[p] = kCentre_m;
    }
    RandomSource random;
    const int steps = static_cast<int>(run_s / dt_s);
    for (int n = 1; n <= steps; ++n) {
        StepClock clock = step_clock(n, n * dt_s, dt_s);
        clock.walk = Walk::none;
        clock.random = {RandomKind::philox, 1};
        clock.advection = advection;
        clock.interpolation = Interpolation::bilinear;
        clock.coast = Coast::hold;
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

TEST(AdvectionOrder, RungeKuttaIsOfHigherOrderThanEulerInTwoGyres)
{
    const std::vector<double> steps = {600.0, 300.0, 150.0};
    std::ofstream csv;
    if (const char* dir = std::getenv("COASTDRIFT_CHARTS_DIR")) {
        csv.open(std::string(dir) + "/validation-advection.csv");
        csv << "gyre,scheme,dt_s,error_m,order\n";
    }
    struct Case {
        Rotation rotation;
        const char* name;
        double run_s;
        double rk4_order_low, rk4_order_high;
    };
    // Where the paths cross the centres' lines the Runge-Kutta error is of
    // second order: the interpolated current's gradient jumps there.
    for (const Case c : {Case{Rotation::solid_body, "solid-body", 10.0 * kRevolution_s, 3.5, 4.5},
                         Case{Rotation::slowing, "slowing", 2.0 * kRevolution_s, 1.5, 2.5}}) {
        SCOPED_TRACE(c.name);
        const Gyre gyre(c.rotation);
        const std::vector<double> reference = run(*gyre.env, Advection::rk4, 5.0, c.run_s);
        if (c.rotation == Rotation::solid_body) {
            // The reference is on its circles: the gyre's own solution.
            for (int p = 0; p < 3; ++p) {
                const double phase = kOmega * c.run_s;
                EXPECT_NEAR(reference[2 * p], kCentre_m + kRadii_m[p] * std::cos(phase), 1e-4);
                EXPECT_NEAR(reference[2 * p + 1], kCentre_m + kRadii_m[p] * std::sin(phase), 1e-4);
            }
        }
        std::vector<double> euler, rk4;
        for (const double dt : steps) {
            euler.push_back(largest_error(run(*gyre.env, Advection::euler, dt, c.run_s), reference));
            rk4.push_back(largest_error(run(*gyre.env, Advection::rk4, dt, c.run_s), reference));
            std::cout << c.name << " gyre, dt " << dt << " s: Euler " << euler.back() << " m, RK4 " << rk4.back() << " m\n";
        }
        const double euler_order = fitted_order(steps, euler);
        const double rk4_order = fitted_order(steps, rk4);
        std::cout << c.name << " gyre, fitted order: Euler " << euler_order << ", RK4 " << rk4_order << "\n";
        ::testing::Test::RecordProperty(std::string(c.name) + "_euler_order", std::to_string(euler_order));
        ::testing::Test::RecordProperty(std::string(c.name) + "_rk4_order", std::to_string(rk4_order));
        EXPECT_LT(rk4[0] * 10.0, euler[0]);
        EXPECT_NEAR(euler_order, 1.0, 0.15);
        EXPECT_GE(rk4_order, c.rk4_order_low);
        EXPECT_LE(rk4_order, c.rk4_order_high);
        if (csv.is_open()) {
            for (std::size_t k = 0; k < steps.size(); ++k) {
                csv << c.name << ",euler," << steps[k] << "," << euler[k] << "," << euler_order << "\n";
                csv << c.name << ",rk4," << steps[k] << "," << rk4[k] << "," << rk4_order << "\n";
            }
        }
    }
}

TEST(AdvectionOrder, ALinearShearMovesAParticleAtExactlyItsCurrent)
{
    // u = g (y - y0), v = 0, on cells of 1024 m: the cell centres, the
    // fractions of a cell and the centres' currents are exact, so the
    // bilinear current at a row is g (y - y0) to the bit, and so is every
    // Runge-Kutta stage, since the stages stay on the row. Both schemes
    // move the particle by exactly u dt a step.
    constexpr double cell = 1024.0;
    constexpr double g = 1.0 / 16384.0;  // 1/s: 0.47 m/s at the outermost rows
    constexpr int cells = 16;
    const double y0 = cell * 7.5;                 // the centre of row 8
    Grid grid = testing::closed_sea_grid(GridShape{cells, cells, cell, cell}, 5.0);
    for (int j = 1; j <= cells; ++j) {
        for (int i = 1; i <= cells; ++i) grid.U(i, j) = g * (cell * (j - 0.5) - y0);
    }
    auto env = std::make_unique<Environment>();
    build_environment(grid, *env);
    // Rows at a centre, a quarter and half a cell from one (a cell's edge),
    // below and above y0, and in the outermost rows of centres.
    const double rows[] = {y0, y0 + 256.0, y0 + 512.0, y0 - 384.0, y0 + 1000.5, y0 - 6.5 * cell, y0 + 7.5 * cell, y0 + 3.0 * cell + 1.25};
    for (const Advection advection : {Advection::euler, Advection::rk4}) {
        for (const double y : rows) {
            Particles particles;
            release_particles(particles, 1, 1, 1);
            const double x0 = 8.0 * cell + 100.0;
            particles.XO[1] = x0;
            particles.YO[1] = y;
            RandomSource random;
            const double dt = 60.0;
            const double u = g * (y - y0);
            for (int n = 1; n <= 100; ++n) {
                StepClock clock = step_clock(n, n * dt, dt);
                clock.walk = Walk::none;
                clock.random = {RandomKind::philox, 1};
                clock.advection = advection;
                clock.interpolation = Interpolation::bilinear;
                clock.coast = Coast::hold;
                step_particle(particles, 1, *env, clock, random);
                ASSERT_EQ(bits(particles.XO[1]), bits(x0 + n * (u * dt))) << "row " << y << ", step " << n;
                ASSERT_EQ(bits(particles.YO[1]), bits(y)) << "row " << y << ", step " << n;
            }
            // Along the outer rows the particle crossed columns, whose
            // current is the same.
            if (std::fabs(y - y0) > 5.0 * cell) {
                EXPECT_GE(std::abs(cell_index(particles.XO[1], cell, cells) - 9), 2) << y;
            }
        }
    }
}

}  // namespace
}  // namespace coastdrift
