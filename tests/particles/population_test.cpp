#include "particles/population.hpp"

#include <gtest/gtest.h>

#include "environment/grid.hpp"

namespace coastdrift {
namespace {

TEST(Population, ReleaseAtTheCentreOfEachSourceCell)
{
    struct Case {
        int i, j;
        double x0, y0;
    };
    const Case cases[] = {{24, 40, 31913.0, 70270.5}, {13, 34, 16975.0, 59596.5}, {20, 31, 26481.0, 54259.5}};
    for (const Case& c : cases) {
        Particles particles;
        particles.IP.fill(-7);
        release_particles(particles, c.i, c.j, 12, 2.5, kCellSizeX_m, kCellSizeY_m);
        for (int p = 1; p <= 12; ++p) {
            EXPECT_EQ(particles.XO[p], c.x0);
            EXPECT_EQ(particles.YO[p], c.y0);
            EXPECT_EQ(particles.ZO[p], 0.0);
            EXPECT_EQ(particles.MASS[p], 2.5);
            EXPECT_EQ(particles.IP[p], kActive);
        }
        EXPECT_EQ(particles.IP[13], -7);  // slots above NP untouched
    }
}

TEST(Population, SampleParticlesByCount)
{
    struct Case {
        int np;
        std::array<std::int32_t, 5> samples;
    };
    const Case cases[] = {
        {5, {1, 2, 3, 4, 5}},        {7, {1, 2, 3, 4, 5}},          {9, {1, 2, 3, 4, 5}},
        {10, {2, 4, 6, 8, 10}},      {12, {2, 4, 6, 8, 10}},        {499, {99, 198, 297, 396, 495}},
        {500, {100, 200, 300, 400, 500}},
    };
    for (const Case& c : cases) {
        Particles particles;
        select_sample_particles(particles, c.np);
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(particles.POUT[static_cast<std::size_t>(k)], c.samples[k - 1]) << c.np;
        EXPECT_EQ(particles.POUT[6], 0);
    }
}

}  // namespace
}  // namespace coastdrift
