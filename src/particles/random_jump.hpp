// Jumping the uniform random source ahead exactly: the state after n draws
// from state s is a^n * s mod (2^31 - 1), a = 48271, exact in 64-bit integer
// arithmetic (every product is below 2^62).
#pragma once

#include <cstdint>

namespace coastdrift {

inline constexpr std::uint64_t kRandomModulus = 2147483647;  // 2^31 - 1
inline constexpr std::uint64_t kRandomMultiplier = 48271;

// a * b mod (2^31 - 1) for a, b below the modulus: 2^31 = 1 (mod m), so the
// high and low 31 bits add, and one subtraction brings the sum below m.
constexpr std::uint64_t random_mod_mul(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t x = a * b;
    const std::uint64_t r = (x & kRandomModulus) + (x >> 31);
    return r >= kRandomModulus ? r - kRandomModulus : r;
}

// a^n mod (2^31 - 1), by repeated squaring.
constexpr std::uint64_t random_multiplier_power(std::uint64_t n)
{
    std::uint64_t result = 1;
    std::uint64_t base = kRandomMultiplier;
    for (; n > 0; n >>= 1) {
        if (n & 1) result = random_mod_mul(result, base);
        base = random_mod_mul(base, base);
    }
    return result;
}

// The state n draws after state.
constexpr std::int32_t random_state_after(std::int32_t state, std::uint64_t n)
{
    return static_cast<std::int32_t>(random_mod_mul(static_cast<std::uint64_t>(state), random_multiplier_power(n)));
}

}  // namespace coastdrift
