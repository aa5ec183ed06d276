// Shear dispersion with the well-mixed walk on Philox, Runge-Kutta and the
// bilinear current: in a linear shear u = g (y - y0) with a uniform
// diffusivity K, a cloud released at one point has
//   var x = 2 K t + (2/3) K g^2 t^3,  var y = 2 K t,  cov(x, y) = g K t^2.
// The diffusivity is the program's own: a uniform shear has a uniform
// velocity gradient, so the Smagorinsky diffusivity is C dx dy g / sqrt(2)
// everywhere (above its floor). With COASTDRIFT_CHARTS_DIR set, the moments
// are written there every half hour as validation-shear.csv for
// tools/validation-charts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "environment/diffusivity.hpp"
#include "environment/environment.hpp"
#include "particles/particle_step.hpp"
#include "particles/step_team.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

// 140 x 40 cells of 1 km, all sea, closed on every side; the release at
// (70 km, 20 km), y0 = 20 km. After 12 hours the cloud's standard deviation
// is about 10 km along x and 1.4 km along y: the sides lie 7 and 14 of them
// away.
constexpr int kColumns = 140;
constexpr int kRows = 40;
constexpr double kCell_m = 1000.0;
constexpr double kX0_m = 70000.0;
constexpr double kY0_m = 20000.0;
constexpr double kShear = 3.0e-4;  // 1/s
constexpr int kParticles = 60000;
constexpr double kDt_s = 60.0;

struct Moments {
    double var_x, var_y, cov;
};

Moments moments_of(const Particles& cloud)
{
    double mx = 0.0, my = 0.0;
    for (int p = 1; p <= cloud.count; ++p) {
        mx += cloud.XO[static_cast<std::size_t>(p)];
        my += cloud.YO[static_cast<std::size_t>(p)];
    }
    mx /= cloud.count;
    my /= cloud.count;
    Moments m{0.0, 0.0, 0.0};
    for (int p = 1; p <= cloud.count; ++p) {
        const double dx = cloud.XO[static_cast<std::size_t>(p)] - mx;
        const double dy = cloud.YO[static_cast<std::size_t>(p)] - my;
        m.var_x += dx * dx;
        m.var_y += dy * dy;
        m.cov += dx * dy;
    }
    const double n = cloud.count - 1.0;
    return {m.var_x / n, m.var_y / n, m.cov / n};
}

TEST(ShearDispersion, TheSoundChoicesSpreadACloudAsTheShearAndTheDiffusivityPredict)
{
    // The diffusivity is the program's, from the shear.
    Grid grid = testing::closed_sea_grid(GridShape{kColumns, kRows, kCell_m, kCell_m}, 0.0);
    for (int j = 1; j <= kRows; ++j) {
        for (int i = 1; i <= kColumns; ++i) grid.U(i, j) = kShear * (kCell_m * (j - 0.5) - kY0_m);
    }
    compute_diffusivity(grid);
    // Uniform, to rounding, and the formula's value.
    const double K = grid.KH(kColumns / 2, kRows / 2);
    for (const double k : grid.KH.values) ASSERT_NEAR(k, K, 1e-12 * K);
    EXPECT_NEAR(K, static_cast<double>(0.1f) * kCell_m * kCell_m * kShear / std::sqrt(2.0), 1e-9);
    ASSERT_GT(K, kDiffusivityFloor_m2_s);
    std::cout << "K = " << K << " m^2/s\n";

    auto env = std::make_unique<Environment>();
    build_environment(grid, *env);
    Particles cloud;
    size_particles(cloud, kParticles);
    cloud.substances.assign(1, Substance{});
    for (int p = 1; p <= kParticles; ++p) place_particle(cloud, p, kX0_m, kY0_m, 0.0, 0, 1);

    std::ofstream csv;
    if (const char* dir = std::getenv("COASTDRIFT_CHARTS_DIR")) {
        csv.open(std::string(dir) + "/validation-shear.csv");
        csv << "t_s,var_x_m2,var_y_m2,cov_m2,k_m2_s,shear_1_s\n";
    }
    RandomSource unused;
    StepTeam team(cloud, *env, StepPath::scalar, 4);
    const int steps = static_cast<int>(12 * 3600 / kDt_s);
    for (int n = 1; n <= steps; ++n) {
        StepClock clock = step_clock(n, n * kDt_s, kDt_s);
        clock.walk = Walk::well_mixed;
        clock.random = {RandomKind::philox, 2026};
        clock.advection = Advection::rk4;
        clock.interpolation = Interpolation::bilinear;
        clock.coast = Coast::hold;
        team.step(clock, unused);
        const double t = n * kDt_s;
        const bool checked = n * kDt_s == 3 * 3600.0 || n * kDt_s == 6 * 3600.0 || n * kDt_s == 12 * 3600.0;
        if (!checked && !(csv.is_open() && n % 30 == 0)) continue;
        team.sync();
        const Moments m = moments_of(cloud);
        if (csv.is_open()) csv << t << "," << m.var_x << "," << m.var_y << "," << m.cov << "," << K << "," << kShear << "\n";
        if (!checked) continue;
        const double var_x = 2.0 * K * t + (2.0 / 3.0) * K * kShear * kShear * t * t * t;
        const double var_y = 2.0 * K * t;
        const double cov = kShear * K * t * t;
        // The standard errors of the three, for a normal cloud:
        // var sqrt(2 / n), cov sqrt((var_x var_y / cov^2 + 1) / n).
        const double se_var = std::sqrt(2.0 / kParticles);
        const double se_cov = std::sqrt((var_x * var_y / (cov * cov) + 1.0) / kParticles);
        std::cout << t / 3600 << " h: var x " << m.var_x / var_x << ", var y " << m.var_y / var_y << ", cov " << m.cov / cov
                  << " of the predicted; standard errors " << se_var << ", " << se_cov << "\n";
        ASSERT_LE(4.0 * se_cov, 0.03);
        EXPECT_NEAR(m.var_x / var_x, 1.0, 0.03) << t / 3600 << " h";
        EXPECT_NEAR(m.var_y / var_y, 1.0, 0.03) << t / 3600 << " h";
        EXPECT_NEAR(m.cov / cov, 1.0, 0.03) << t / 3600 << " h";
    }
    team.sync();
    for (int p = 1; p <= kParticles; ++p) ASSERT_EQ(cloud.IP[static_cast<std::size_t>(p)], Fate::drifting) << p;
}

}  // namespace
}  // namespace coastdrift
