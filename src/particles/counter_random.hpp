// The counter-based random source of --random philox: Philox4x32-10
// (Salmon et al., 2011, as Random123 implements it), keyed by the run's seed
// and counted by particle, step and draw. A draw is a function of those four
// numbers alone, so a particle's draws never depend on the other particles,
// on which of them are active, on the thread count or on the step path, and
// there is no period to run through.
#pragma once

#include <array>
#include <cstdint>

#include "particles/population.hpp"

namespace coastdrift {

// Which stream the random walk draws from: the classic minimal-standard
// sequence (random_source.hpp), or Philox keyed by a seed.
enum class RandomKind { classic, philox };

// The choice a run makes, and the seed Philox takes.
struct RandomChoice {
    RandomKind kind = RandomKind::classic;
    std::uint64_t seed = 1;  // 0 .. 2^63 - 1
};

// The largest seed: the largest TOML integer.
inline constexpr std::uint64_t kLargestSeed = 9223372036854775807ULL;

// The classic stream's period, 2^31 - 2: a run that draws more than this
// repeats its draws.
inline constexpr long long kClassicPeriod = 2147483646;

// Philox4x32-10 of counter ctr under key key: the four 32-bit output words.
std::array<std::uint32_t, 4> philox4x32_10(const std::array<std::uint32_t, 4>& ctr, const std::array<std::uint32_t, 2>& key);

// A 64-bit output word as a double strictly between 0 and 1: its top 52
// bits k, as (k + 0.5) * 2^-52. k + 0.5 takes at most 53 bits, so every
// value is exact in double: the word 0 gives 2^-53, all ones 1 - 2^-53, and
// each value is the centre of one of 2^52 equal parts. (With 53 bits, k + 0.5
// would need 54 and round: to 1 itself at the top.)
inline double uniform_from_word(std::uint64_t word)
{
    const std::uint64_t k = word >> 12;
    return (static_cast<double>(k) + 0.5) * 0x1p-52;
}

// Draw number draw (0: x, 1: y) of particle particle in step step under
// seed: the counter {particle, step, draw, 0}, the key the seed's low and
// high 32 bits, and the first two output words as one 64-bit word (the
// second the high half), made a double by uniform_from_word.
double uniform_draw(std::uint64_t seed, std::int32_t particle, std::int32_t step, std::int32_t draw);

// An upper bound of the classic draws a run takes: two for each particle in
// each of steps 1..steps from its entry step on (particles stopping early
// take fewer).
long long classic_draws_needed(const Particles& particles, std::int32_t steps);

}  // namespace coastdrift
