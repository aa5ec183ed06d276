#include "particles/random_source.hpp"
#include "particles/random_jump.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace coastdrift {
namespace {

TEST(RandomSource, FirstStatesAndOutputs)
{
    RandomSource source;
    const std::int32_t states[] = {48271,      182605794, 1291394886, 1914720637, 2078669041,
                                   407355683,  1105902161, 854716505, 564586691,  1596680831};
    // Exact single-precision outputs.
    const float outputs[] = {0x1.791ep-16f, 0x1.5c4afcp-4f, 0x1.33e47ep-1f, 0x1.c88146p-1f, 0x1.ef97e4p-1f};
    for (int n = 0; n < 10; ++n) {
        const float u = draw_uniform(source);
        EXPECT_EQ(source.state, states[n]) << "draw " << n + 1;
        if (n < 5) {
            EXPECT_EQ(u, outputs[n]) << "draw " << n + 1;
        }
    }
    RandomSource first;
    EXPECT_EQ(draw_uniform(first), static_cast<float>(48271.0 * 0x1p-31));  // exact
}

TEST(RandomSource, AgreesWithTheStandardMinimalGenerator)
{
    RandomSource source;
    std::minstd_rand standard;
    for (int n = 1; n <= 100000; ++n) {
        draw_uniform(source);
        const auto expected = static_cast<std::int32_t>(standard());
        ASSERT_EQ(source.state, expected) << "draw " << n;
        if (n == 10000) {
            EXPECT_EQ(source.state, 399268537);  // the check value of the C++ standard
        }
    }
    EXPECT_EQ(source.state, 1405402365);
}

TEST(RandomSource, ScalingRoundingAndCap)
{
    EXPECT_EQ(uniform_from_state(2147483328), 0.99999988079071044921875f);  // tie to even
    EXPECT_EQ(uniform_from_state(2147483327), 0.99999982118606567f);
    for (std::int32_t s = 2147483392; s <= 2147483646; ++s) ASSERT_EQ(uniform_from_state(s), kLargestUniform) << s;
    EXPECT_EQ(uniform_from_state(2147483646), 0.99999988079071044921875f);
    EXPECT_EQ(uniform_from_state(1), 0x1p-31f);
    EXPECT_EQ(uniform_from_state((1 << 24) - 1), static_cast<float>(((1 << 24) - 1) * 0x1p-31));
    // The walk factor (u + u) - 1 in single precision is -1 exactly up to state 32.
    const auto walk = [](std::int32_t s) {
        const float u = uniform_from_state(s);
        return (u + u) - 1.0f;
    };
    EXPECT_EQ(walk(32), -1.0f);
    EXPECT_GT(walk(33), -1.0f);
    EXPECT_EQ(walk(2147483646), 1.0f - 0x1p-22f);
}

TEST(RandomJump, EqualsSequentialDrawsFromExtremeAndRandomStates)
{
    // Offsets up to beyond the largest step: two draws for each of 10 million
    // particles.
    std::mt19937 random(20261220);
    std::vector<std::int32_t> starts = {1, 2, 48271, 2147483646, 2147483645, 1073741823, 1073741824};
    for (int n = 0; n < 8; ++n) starts.push_back(static_cast<std::int32_t>(1 + random() % 2147483646u));
    for (const std::int32_t start : starts) {
        RandomSource sequential{start};
        std::uint64_t drawn = 0;
        for (const std::uint64_t offset : {0ull, 1ull, 2ull, 3ull, 7ull, 8ull, 16ull, 1000ull, 1001ull, 65536ull}) {
            while (drawn < offset) {
                draw_uniform(sequential);
                ++drawn;
            }
            ASSERT_EQ(random_state_after(start, offset), sequential.state) << start << " + " << offset;
        }
    }
    // Far offsets against the product of nearer jumps, and the period.
    for (const std::int32_t start : starts) {
        const std::uint64_t far = 20000000;
        EXPECT_EQ(random_state_after(start, far), random_state_after(random_state_after(start, far - 12345), 12345));
        EXPECT_EQ(random_state_after(start, 2147483646u), start);  // the generator's full period
    }
}

TEST(RandomJump, ModularProductAtItsExtremes)
{
    const std::uint64_t m = kRandomModulus;
    EXPECT_EQ(random_mod_mul(m - 1, m - 1), 1u);  // (-1)^2
    EXPECT_EQ(random_mod_mul(m - 1, 2), m - 2);
    EXPECT_EQ(random_mod_mul(1u << 30, 2), 1u);  // 2^31 = 1
    EXPECT_EQ(random_multiplier_power(0), 1u);
    EXPECT_EQ(random_multiplier_power(1), 48271u);
    EXPECT_EQ(random_multiplier_power(2), 48271u * 48271u % m);
}

}  // namespace
}  // namespace coastdrift
