// The uniform random source: the minimal-standard generator (multiplier
// 48271, modulus 2^31 - 1) by Schrage's method, started at state 1.
#pragma once

#include <cstdint>

namespace coastdrift {

struct RandomSource {
    std::int32_t state = 1;  // 1 .. 2147483646
};

// Largest value returned: 1 - 2^-23.
inline constexpr float kLargestUniform = 0.99999988079071044921875f;

// The output for a new state: state * 2^-31 rounded to single precision,
// capped at 1 - 2^-23; strictly between 0 and 1.
inline float uniform_from_state(std::int32_t state)
{
    const float u = static_cast<float>(static_cast<double>(state) * 0x1p-31);
    return u < kLargestUniform ? u : kLargestUniform;
}

// Advances the state one step (Schrage's method, no overflow in 32 bits) and
// returns the output for the new state.
inline float draw_uniform(RandomSource& source)
{
    const std::int32_t hi = source.state / 44488;
    const std::int32_t lo = source.state % 44488;
    std::int32_t next = 48271 * lo - 3399 * hi;
    if (next <= 0) next += 2147483647;
    source.state = next;
    return uniform_from_state(next);
}

}  // namespace coastdrift
