// A scenario file of arbitrary bytes given to --config: the only way out is a
// usage failure; a scenario that is accepted meets the options' rules, and
// the run.toml written for it reads back as the same scenario.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/failure.hpp"
#include "fuzz_support.hpp"
#include "run/scenario.hpp"

namespace {

const std::string& scratch_file()
{
    // The process id keeps fuzzers running side by side from overwriting each other's file; within
    // one process each parse reuses the same path.
    static const std::string path = "/tmp/fuzz-scenario-" + std::to_string(::getpid()) + ".toml";
    return path;
}

coastdrift::Scenario parse(const std::string& text)
{
    {
        // The inner block closes the stream, and so flushes it, before the parser opens the file;
        // truncation removes the tail of a longer earlier input.
        std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    const std::string path = scratch_file();
    // argv points into path's buffer, so path has to outlive the call below.
    const char* argv[] = {"coastdrift", "--config", path.c_str()};
    std::ostringstream out;
    return coastdrift::parse_command_line(3, argv, out).scenario;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace coastdrift;
    using fuzzing::require;
    Scenario s;
    // Only a Failure is caught: any other exception leaves the function and stops the fuzzer as a
    // finding.
    try {
        s = parse(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const Failure& failure) {
        require(failure.kind == FailureKind::usage, "a scenario file failed as something other than usage");
        return 0;
    }
    const RunParameters& p = s.parameters;
    require(p.site >= 1 && p.site <= 3, "a site out of range was accepted");
    require(p.NP >= 5 && p.NP <= kCommandLineLargestParticleCount, "a particle count out of range was accepted");
    // A NaN fails both comparisons, so it is caught here too.
    require(s.diameter_m >= 0.0 && s.diameter_m <= kLargestDiameter_m, "a diameter out of range was accepted");
    require(p.mass0 >= 0.0 && std::isfinite(p.mass0), "a negative or infinite mass was accepted");
    // The equality is exact, with no tolerance: one day at a step of 300 s needs 288 steps, as 288
    // * 300 = 86400.
    require(s.dt_s > 0.0 && s.steps >= 1 && s.steps * s.dt_s == s.days * 86400.0, "the run is not a whole number of steps");
    require(std::fmod(s.output_every_s, s.dt_s) == 0.0 && s.output_every_s <= s.days * 86400.0,
            "the output interval is not a whole number of steps within the run");
    require(s.start.size() == 19, "a start time of the wrong shape was accepted");
    // run.toml repeats the scenario.
    const std::string toml = scenario_toml(s);
    Scenario again;
    try {
        // This overwrites the input's scratch file, which is no longer needed since s is already
        // in memory.
        again = parse(toml);
    } catch (const Failure&) {
        fuzzing::finding("the run.toml of an accepted scenario is refused");
    }
    // Comparing the texts avoids a field-by-field comparison and also requires scenario_toml to
    // write equal scenarios identically.
    require(scenario_toml(again) == toml, "the run.toml of a scenario reads back as another scenario");
    return 0;
}
