#include "particles/counter_random.hpp"

#include <Random123/philox.h>

namespace coastdrift {

std::array<std::uint32_t, 4> philox4x32_10(const std::array<std::uint32_t, 4>& ctr, const std::array<std::uint32_t, 2>& key)
{
    const r123::Philox4x32_R<10>::ctr_type c = {{ctr[0], ctr[1], ctr[2], ctr[3]}};
    const r123::Philox4x32_R<10>::key_type k = {{key[0], key[1]}};
    const r123::Philox4x32_R<10>::ctr_type out = r123::Philox4x32_R<10>()(c, k);
    return {out[0], out[1], out[2], out[3]};
}

double uniform_draw(std::uint64_t seed, std::int32_t particle, std::int32_t step, std::int32_t draw)
{
    const std::array<std::uint32_t, 4> out =
        philox4x32_10({static_cast<std::uint32_t>(particle), static_cast<std::uint32_t>(step), static_cast<std::uint32_t>(draw), 0u},
                      {static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)});
    return uniform_from_word(static_cast<std::uint64_t>(out[0]) | (static_cast<std::uint64_t>(out[1]) << 32));
}

long long classic_draws_needed(const Particles& P, std::int32_t steps)
{
    // A particle due at step e (or before the first) is stepped in steps
    // max(e, 1) .. steps; one due after the last is never stepped.
    long long draws = 0;
    for (int p = 1; p <= P.count; ++p) {
        const std::int32_t entry = P.entry_step[static_cast<std::size_t>(p)];
        const long long first = entry > 1 ? entry : 1;
        if (first <= steps) draws += 2 * (static_cast<long long>(steps) - first + 1);
    }
    return draws;
}

}  // namespace coastdrift
