// The command line and a scenario file through the program's own parser: the
// input is the words of the command line, one a line, then a NUL and the
// scenario file's bytes, given with --config when there are any. The only
// way out is a usage failure; a scenario that is accepted meets the options'
// rules, and the run.toml written for it reads back as the same scenario.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.hpp"
#include "fuzz_support.hpp"
#include "run/scenario.hpp"

namespace {

const std::string& scratch_file()
{
    static const std::string path = "/tmp/fuzz-command-line-" + std::to_string(::getpid()) + ".toml";
    return path;
}

void write_scratch(std::string_view text)
{
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out << text;
}

coastdrift::CommandLine parse(const std::vector<std::string>& words)
{
    std::vector<const char*> argv = {"coastdrift"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::ostringstream out;
    return coastdrift::parse_command_line(static_cast<int>(argv.size()), argv.data(), out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace coastdrift;
    using fuzzing::require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view line = input.substr(0, nul);
    std::vector<std::string> words;
    for (std::size_t at = 0; at <= line.size() && !line.empty();) {
        const std::size_t end = std::min(line.find('\n', at), line.size());
        words.emplace_back(line.substr(at, end - at));
        at = end + 1;
    }
    if (nul != std::string_view::npos && nul + 1 < input.size()) {
        write_scratch(input.substr(nul + 1));
        words.push_back("--config");
        words.push_back(scratch_file());
    }
    if (words.empty()) return 0;  // no arguments: the dialogue, not this parser
    CommandLine parsed;
    try {
        parsed = parse(words);
    } catch (const Failure& failure) {
        require(failure.kind == FailureKind::usage, "a command line failed as something other than usage");
        return 0;
    }
    if (parsed.kind == CommandLine::Kind::done) return 0;  // --help or --version
    const Scenario& s = parsed.scenario;
    const RunParameters& p = s.parameters;
    require(p.NP >= 5 && p.NP <= kCommandLineLargestParticleCount, "a particle count out of range was accepted");
    require(!s.releases.empty(), "a run without a release was accepted");
    std::int64_t total = 0;
    for (const Release& r : s.releases) {
        total += r.particles;
        require(r.particles >= 1, "a release without particles was accepted");
        require(r.place != ReleasePlace::site || (r.site >= 1 && r.site <= 3), "a site out of range was accepted");
        require(r.diameter_m >= 0.0 && r.diameter_m <= kLargestDiameter_m, "a diameter out of range was accepted");
        require(r.substance.mass0 >= 0.0 && std::isfinite(r.substance.mass0), "a negative or infinite mass was accepted");
        require(std::isfinite(r.substance.decay_rate_per_s), "a decay rate that is not finite was accepted");
        require(r.substance.ws_m_s >= 0.0 && r.substance.ws_m_s <= 1.0, "a settling velocity out of range was accepted");
        require(r.radius_m >= 0.0 && std::isfinite(r.radius_m) && r.depth_m >= 0.0 && std::isfinite(r.depth_m),
                "a negative or infinite radius or depth was accepted");
        require(r.start_s >= 0.0 && r.start_s < s.days * 86400.0, "a release starting outside the run was accepted");
        require(r.duration_s >= 0.0 && std::isfinite(r.duration_s), "a negative or infinite duration was accepted");
    }
    require(total == p.NP, "the releases' counts do not sum to the run's");
    require(s.dt_s > 0.0 && s.steps >= 1 && s.steps * s.dt_s == s.days * 86400.0, "the run is not a whole number of steps");
    require(std::fmod(s.output_every_s, s.dt_s) == 0.0 && s.output_every_s <= s.days * 86400.0,
            "the output interval is not a whole number of steps within the run");
    require(s.start.size() == 19, "a start time of the wrong shape was accepted");
    require(!s.dir.empty(), "an empty run directory was accepted");
    // run.toml repeats the scenario.
    const std::string toml = scenario_toml(s);
    write_scratch(toml);
    CommandLine again;
    try {
        again = parse({"--config", scratch_file()});
    } catch (const Failure&) {
        fuzzing::finding("the run.toml of an accepted scenario is refused");
    }
    require(scenario_toml(again.scenario) == toml, "the run.toml of a scenario reads back as another scenario");
    return 0;
}
