#include "particles/counter_random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace coastdrift {
namespace {

TEST(CounterRandom, PhiloxGivesRandom123sKnownAnswers)
{
    // Random123's published answers for Philox4x32-10 (its kat_vectors: the
    // zero, all-ones and pi-digit counters and keys), which a separate
    // implementation from the paper (Salmon et al., 2011) gives too.
    struct Case {
        std::array<std::uint32_t, 4> ctr;
        std::array<std::uint32_t, 2> key;
        std::array<std::uint32_t, 4> out;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0}, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
        {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}, {0xffffffff, 0xffffffff}, {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
        {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344}, {0xa4093822, 0x299f31d0}, {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(philox4x32_10(c.ctr, c.key), c.out) << std::hex << c.ctr[0] << " under " << c.key[0];
    }
}

TEST(CounterRandom, AWordBecomesTheCentreOfOneOf2To52Parts)
{
    // Each expected value is exact in double: 0.5 + 2^-53 and 1 - 2^-53 lie
    // on the grid of [0.5, 1), whose step is 2^-53.
    struct Case {
        std::uint64_t word;
        double u;
    };
    const Case cases[] = {
        {0, 0x1p-53},                                   // never 0
        {0xfff, 0x1p-53},                               // the low 12 bits do not count
        {0x1000, 0x3p-53},                              // the next part
        {0x7fffffffffffffff, 0.5 - 0x1p-53},
        {0x8000000000000000, 0.5 + 0x1p-53},            // never exactly 1/2
        {0xfffffffffffff000, 1.0 - 0x1p-53},
        {0xffffffffffffffff, 1.0 - 0x1p-53},            // never 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uniform_from_word(c.word), c.u) << std::hex << c.word;
        EXPECT_LT(uniform_from_word(c.word), 1.0) << std::hex << c.word;
    }
    // No two parts share a value, at the top of the range as at the bottom:
    // u * 2^52 - 0.5 gives back the part exactly.
    std::uint64_t word = 0x9e3779b97f4a7c15ULL;
    for (int n = 0; n < 100000; ++n) {
        word = word * 6364136223846793005ULL + 1442695040888963407ULL;
        for (const std::uint64_t w : {std::uint64_t{word}, std::uint64_t{word | 0xfff0000000000000ULL}, std::uint64_t{word >> 1 | 0x8000000000000000ULL}}) {
            EXPECT_EQ(uniform_from_word(w) * 0x1p52 - 0.5, static_cast<double>(w >> 12)) << std::hex << w;
        }
    }
}

TEST(CounterRandom, ADrawIsTheFirstTwoWordsOfItsCounterUnderTheSeed)
{
    // Counter {particle, step, draw, 0}, key the seed's low and high halves;
    // the values from the separate implementation named above.
    struct Case {
        std::uint64_t seed;
        std::int32_t particle, step, draw;
        double u;
    };
    const Case cases[] = {
        {7, 1, 2, 0, 0x1.e1521256591d0p-5},                       // words b2c8ed10 0f0a9092
        {0x123456789abcdef0, 5, 4320, 1, 0x1.a629b3ee44ee2p-2},   // words 913b876e 698a6cfb
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uniform_draw(c.seed, c.particle, c.step, c.draw), c.u) << c.seed;
        const std::array<std::uint32_t, 4> out =
            philox4x32_10({static_cast<std::uint32_t>(c.particle), static_cast<std::uint32_t>(c.step), static_cast<std::uint32_t>(c.draw), 0},
                          {static_cast<std::uint32_t>(c.seed), static_cast<std::uint32_t>(c.seed >> 32)});
        EXPECT_EQ(uniform_draw(c.seed, c.particle, c.step, c.draw), uniform_from_word(out[0] | std::uint64_t{out[1]} << 32));
    }
}

TEST(CounterRandom, EveryPartOfTheCounterAndTheSeedChangesTheDraw)
{
    // Neighbouring counters and seeds, the largest seed among them, give
    // draws all different.
    std::set<double> draws;
    int count = 0;
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 32, kLargestSeed - 1, kLargestSeed}) {
        for (const std::int32_t particle : {1, 2, 10'000'000}) {
            for (const std::int32_t step : {1, 2, 2'000'000'000}) {
                for (const std::int32_t draw : {0, 1}) {
                    const double u = uniform_draw(seed, particle, step, draw);
                    EXPECT_GT(u, 0.0);
                    EXPECT_LT(u, 1.0);
                    draws.insert(u);
                    ++count;
                }
            }
        }
    }
    EXPECT_EQ(draws.size(), static_cast<std::size_t>(count));
}

TEST(CounterRandom, TheClassicDrawsAreCountedFromEachParticlesEntryStep)
{
    // 2^31 - 2 = 2 (2^30 - 1), and 2^30 - 1 = 21483 x 49981: so many
    // particles for so many steps draw exactly the period.
    struct Case {
        const char* what;
        std::int32_t steps;
        std::vector<std::int32_t> entries;  // entry step: count particles
        std::vector<int> counts;
        long long draws;
    };
    const Case cases[] = {
        {"the period exactly", 49981, {1}, {21483}, kClassicPeriod},
        {"one particle step past", 49981, {1, 49981}, {21483, 1}, kClassicPeriod + 2},
        {"one entering after the last step", 49981, {1, 49982}, {21483, 1}, kClassicPeriod},
        {"one step fewer", 49980, {1}, {21483}, kClassicPeriod - 2 * 21483},
        {"late entries", 100, {1, 50, 100, 101, 5000}, {3, 4, 5, 6, 7}, 2 * (3 * 100 + 4 * 51 + 5 * 1)},
        {"none", 100, {}, {}, 0},
    };
    for (const Case& c : cases) {
        Particles particles;
        int total = 0;
        for (const int n : c.counts) total += n;
        release_particles(particles, 20, 31, total);
        int p = 1;
        for (std::size_t g = 0; g < c.entries.size(); ++g) {
            for (int k = 0; k < c.counts[g]; ++k) particles.entry_step[static_cast<std::size_t>(p++)] = c.entries[g];
        }
        EXPECT_EQ(classic_draws_needed(particles, c.steps), c.draws) << c.what;
        EXPECT_EQ(classic_draws_needed(particles, c.steps) > kClassicPeriod, c.draws > kClassicPeriod) << c.what;
    }
}

}  // namespace
}  // namespace coastdrift
