// Philox's walk, statistically: the displacement increments of neighbouring
// particles, of one particle in consecutive steps (where the classic stream
// puts two draws per active particle between them) and of its x and y are
// uncorrelated, and each is uniform's.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "environment/environment.hpp"
#include "particles/particle_step.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

// The correlation of pairs (a, b), with the count of pairs.
struct Correlation {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    double n = 0;
    void add(double a, double b)
    {
        sa += a;
        sb += b;
        saa += a * a;
        sbb += b * b;
        sab += a * b;
        n += 1;
    }
    double r() const
    {
        const double cab = sab / n - (sa / n) * (sb / n);
        return cab / std::sqrt((saa / n - (sa / n) * (sa / n)) * (sbb / n - (sb / n) * (sb / n)));
    }
    // The standard error of r about 0.
    double standard_error() const { return 1.0 / std::sqrt(n); }
};

TEST(CounterRandomStatistics, IncrementsOfNeighboursOfConsecutiveStepsAndOfXAndYAreUncorrelated)
{
    // The open sea, no current, K = 5 m^2/s: the classic walk's increment is
    // K w dt = 100 w m. Every particle starts every step at its release
    // point, so that nothing but the draws moves it.
    const Grid grid = testing::open_sea_grid();
    auto env = std::make_unique<Environment>();
    build_environment(grid, *env);
    struct Case {
        int active;  // the particles stepped each step
        int steps;
        std::uint64_t seed;
    };
    const Case cases[] = {{1000, 2000, 1}, {613, 3000, 9223372036854775807ULL}};
    for (const Case& c : cases) {
        Particles P;
        release_particles(P, 20, 31, c.active);
        const double x0 = P.XO[1], y0 = P.YO[1];
        const int i0 = P.cell_i[1], j0 = P.cell_j[1];
        RandomSource unused;
        std::vector<double> dx(static_cast<std::size_t>(c.active) + 1), dy(dx.size()), last_dx(dx.size());
        Correlation neighbours_x, neighbours_y, consecutive, x_y;
        double sum = 0, sum_squares = 0, count = 0;
        for (int n = 1; n <= c.steps; ++n) {
            StepClock clock = step_clock(n, 20.0 * n);
            clock.random = {RandomKind::philox, c.seed};
            for (int p = 1; p <= c.active; ++p) {
                const auto k = static_cast<std::size_t>(p);
                P.XO[k] = x0;
                P.YO[k] = y0;
                P.ZO[k] = 0.0;
                P.cell_i[k] = i0;
                P.cell_j[k] = j0;
                step_particle(P, p, *env, clock, unused);
                ASSERT_EQ(P.IP[k], Fate::drifting);
                dx[k] = P.X[k] - x0;
                dy[k] = P.Y[k] - y0;
                x_y.add(dx[k], dy[k]);
                if (p > 1) {
                    neighbours_x.add(dx[k - 1], dx[k]);
                    neighbours_y.add(dy[k - 1], dy[k]);
                }
                if (n > 1) consecutive.add(last_dx[k], dx[k]);
                const double w = dx[k] / 100.0;
                sum += w;
                sum_squares += w * w;
                count += 1;
            }
            last_dx = dx;
        }
        SCOPED_TRACE(std::to_string(c.active) + " active particles");
        for (const Correlation* k : {&neighbours_x, &neighbours_y, &consecutive, &x_y}) {
            EXPECT_LT(std::fabs(k->r()), 4.0 * k->standard_error()) << k->r() << " of " << k->n << " pairs";
        }
        // w uniform in (-1, 1): mean 0 (standard error sqrt(1/3 / n)),
        // mean square 1/3 (standard error sqrt(4/45 / n)).
        EXPECT_LT(std::fabs(sum / count), 4.0 * std::sqrt(1.0 / 3.0 / count));
        EXPECT_LT(std::fabs(sum_squares / count - 1.0 / 3.0), 4.0 * std::sqrt(4.0 / 45.0 / count));
    }
}

}  // namespace
}  // namespace coastdrift
