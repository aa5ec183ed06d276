// The dialogue on arbitrary standard input: it ends in parameters inside
// their limits or in a usage failure, and nothing else.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/failure.hpp"
#include "fuzz_support.hpp"
#include "run/dialogue.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace coastdrift;
    using fuzzing::require;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    RunParameters p;
    try {
        p = ask_run_parameters(in, out);
    } catch (const Failure& failure) {
        require(failure.kind == FailureKind::usage, "a dialogue failure that is not a usage error");
        return 0;
    }
    require(p.site >= 1 && p.site <= 3, "site out of range");
    require(p.NP >= 5 && p.NP <= 500, "particle count out of range");
    require(p.ws_m_s >= 0.0 && p.ws_m_s <= 0.001, "settling velocity out of range");
    require(std::isfinite(p.decay_rate_per_s) && p.decay_rate_per_s >= 0.0, "decay rate not finite or negative");
    require(std::isfinite(p.mass0), "mass not finite");
    return 0;
}
