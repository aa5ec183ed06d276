// A particle's density with its diameter: the settling by Stokes' law in
// seawater, its refusals and limits, and run.toml's record of it.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "common/failure.hpp"
#include "run/exit_status.hpp"
#include "run/parameters.hpp"
#include "run/scenario.hpp"
#include "support/program_run.hpp"
#include "support/command_line_words.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::ScratchDir;

CommandLine parse(const ScratchDir& dir, std::vector<std::string> words, const std::string& file = "")
{
    return testing::parse_words(dir, std::move(words), file);
}

// Callers compare the returned message whole, so a change of wording, of the option or key named,
// or of the quoted value fails the test. For a config file the expected text starts with FILE and
// the line of the key at fault, counted from 1.
std::string refusal(const ScratchDir& dir, const std::vector<std::string>& words, const std::string& file = "")
{
    return testing::usage_refusal(dir, words, file);
}

// Comparing representations is stricter than == on doubles: it tells 0.0 from -0.0 and lets no
// rounding difference through, so a settling velocity has to come from the same arithmetic in the
// same order.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Without a precision, std::to_chars writes the fewest digits that read back as the same double,
// so a density put on the command line this way reaches the parser unchanged. It writes no
// terminating null; the string is built from the range up to the returned end.
std::string shortest(double value)
{
    char buffer[64];
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr};
}

// Stokes' law as written out: (rho_p - rho_w) g d^2 / (18 mu), seawater at 1025 kg/m3 and 1.08e-3 Pa s.
double stokes(double d, double rho) { return ((rho - 1025.0) * 9.806500434875488 * (d * d)) / (18.0 * 1.08e-3); }

const std::vector<std::string> kSite = {"--site", "1", "--particles", "5", "--conservative"};

// The words of a case follow the site, the count and --conservative, which are enough to describe
// one release on the command line.
std::vector<std::string> site_and(std::vector<std::string> words)
{
    words.insert(words.begin(), kSite.begin(), kSite.end());
    return words;
}

// These shared message endings begin at the colon, so the same text can follow an option, a key or
// a quoted value.
const std::string kNeeds = ": Stokes' law takes the particle's diameter with its density";
const std::string kRises =
    ": a particle lighter than seawater (1025 kg/m3) would rise, and the model follows only particles that sink: give 1025 (no "
    "settling) or more";
const std::string kNotADensity = ": accepted is a particle density in kg/m3 (2650 for quartz sand)";

TEST(ParticleDensity, UnusableDensitiesAreRefusedNamingTheOptionOrTheKey)
{
    ScratchDir dir;
    struct Case {
        std::vector<std::string> words;  // after the site, the count and --conservative unless a file is given
        std::string file;
        std::string message;
    };
    const std::string release = "[[release]]\nsite = 1\nparticles = 5\nconservative = true\n";
    // The values separate three refusals. Text that is no finite number, such as nan, -inf or
    // 2650kg, is not a density at all; 0 and -2650 are numbers but not above 0; 1000 and 999.5 are
    // possible densities, but lighter than seawater. That -inf falls in the first group shows that
    // finiteness is judged before sign.
    const std::vector<Case> cases = {
        {{"--particle-density", "2650"}, "", "--particle-density needs --diameter" + kNeeds},
        {{"--settling-velocity", "0.001", "--particle-density", "2650"}, "",
         "--particle-density goes with --diameter, not --settling-velocity: a settling velocity given is the settling itself; give one "
         "or the other"},
        {{"--diameter", "1e-4", "--particle-density", "nan"}, "", "--particle-density \"nan\"" + kNotADensity},
        {{"--diameter", "1e-4", "--particle-density", "inf"}, "", "--particle-density \"inf\"" + kNotADensity},
        {{"--diameter", "1e-4", "--particle-density", "2650kg"}, "", "--particle-density \"2650kg\"" + kNotADensity},
        {{"--diameter", "1e-4", "--particle-density", "0"}, "", "--particle-density \"0\": a density must be above 0 kg/m3 (2650 for quartz sand)"},
        {{"--diameter", "1e-4", "--particle-density", "-2650"}, "",
         "--particle-density \"-2650\": a density must be above 0 kg/m3 (2650 for quartz sand)"},
        {{"--diameter", "1e-4", "--particle-density", "1000"}, "", "--particle-density \"1000\"" + kRises},
        // The file's top level, named by its line.
        {{}, "conservative = true\nparticle-density = 2650\n" + release, "FILE:2: particle-density needs diameter" + kNeeds},
        {{}, "conservative = true\nsettling-velocity = 0\nparticle-density = 2650\n" + release,
         "FILE:3: particle-density goes with diameter, not settling-velocity: a settling velocity given is the settling itself; give one "
         "or the other"},
        // A [[release]] table's own.
        {{}, release + "settling-velocity = 0.001\nparticle-density = 2650\n",
         "FILE:6: release \"release-1\": particle-density goes with diameter, not settling-velocity: a settling velocity given is the "
         "settling itself; give one or the other"},
        {{}, release + "particle-density = 2650\n", "FILE:5: release \"release-1\": particle-density needs diameter" + kNeeds},
        {{}, "settling-velocity = 0.001\n" + release + "particle-density = 2650\n",
         "FILE:6: release \"release-1\": particle-density needs diameter (the run's settling is a settling velocity)" + kNeeds},
        {{}, release + "diameter = 1e-4\nparticle-density = 999.5\n", "FILE:6: release \"release-1\": particle-density \"999.5\"" + kRises},
        {{}, release + "diameter = 1e-4\nparticle-density = -inf\n", "FILE:6: release \"release-1\": particle-density \"-inf\"" + kNotADensity},
        // A run-wide density that no release takes.
        {{"--diameter", "1e-4", "--particle-density", "2650"}, release + "particle-density = 1400\n",
         "--particle-density changes nothing: every [[release]] of the --config file gives its own particle-density or a "
         "settling-velocity; set it in the tables, or describe one release on the command line"},
    };
    for (const Case& c : cases) {
        // With a file the words stand alone, because the releases come from its tables. The last
        // case has both: its options give run-wide values that the table overrides.
        EXPECT_EQ(refusal(dir, c.file.empty() ? site_and(c.words) : c.words, c.file), c.message);
    }
}

TEST(ParticleDensity, SeawatersDensityAndTheFastestSettlingAreAcceptedAndOneStepPastRefused)
{
    ScratchDir dir;
    // Seawater's own density: a neutral particle, which does not settle.
    const Scenario neutral = parse(dir, site_and({"--diameter", "1e-4", "--particle-density", "1025"})).scenario;
    // The difference of densities is exactly zero here, so the velocity must be positive zero and
    // not merely small.
    EXPECT_EQ(bits(neutral.releases.front().substance.ws_m_s), bits(0.0));
    EXPECT_EQ(bits(neutral.parameters.ws_m_s), bits(0.0));
    // Between 1024 and 2048 doubles are 2^-42 apart, about 2.3e-13, so this is the largest density
    // that must still be refused. The literal checks that the text given to the parser has not
    // been rounded up to 1025.
    const std::string below = shortest(std::nextafter(1025.0, 0.0));
    EXPECT_EQ(below, "1024.9999999999998");
    EXPECT_EQ(refusal(dir, site_and({"--diameter", "1e-4", "--particle-density", below})), "--particle-density \"" + below + "\"" + kRises);

    // The densest particle of 1 mm that settles at 1 m/s or slower, and the next.
    double fastest = 1025.0 + (18.0 * 1.08e-3) / (9.806500434875488 * (1e-3 * 1e-3));  // within a few steps of it
    while (stokes(1e-3, fastest) > 1.0) fastest = std::nextafter(fastest, 0.0);
    while (stokes(1e-3, std::nextafter(fastest, 1e4)) <= 1.0) fastest = std::nextafter(fastest, 1e4);
    // Inverting the formula gives about 3007.36 kg/m3 but may be off by a few roundings. The first
    // loop steps down while the velocity is above 1, the second up while the next double still
    // passes, so fastest is accepted and its neighbour is the first to be refused.
    const double past = std::nextafter(fastest, 1e4);
    const Scenario at_limit = parse(dir, site_and({"--diameter", "1e-3", "--particle-density", shortest(fastest)})).scenario;
    EXPECT_LE(at_limit.releases.front().substance.ws_m_s, 1.0);
    // The lower bound shows that the accepted velocity really lies at the limit, so the refusal
    // that follows is one step away from it.
    EXPECT_GT(at_limit.releases.front().substance.ws_m_s, 0.9999999999);
    // The message quotes the computed velocity in shortest digits, so even a last-bit difference
    // between stokes() here and the program's own formula would show.
    const std::string too_fast = "a diameter of 0.001 m at " + shortest(past) + " kg/m3 settles at " + shortest(stokes(1e-3, past)) +
                                 " m/s by Stokes' law, faster than the largest settling velocity, 1 m/s: give a smaller diameter or density";
    EXPECT_EQ(refusal(dir, site_and({"--diameter", "1e-3", "--particle-density", shortest(past)})),
              "--particle-density \"" + shortest(past) + "\": " + too_fast);
    // The same past a table's own density, and past the run's density on a table's own diameter.
    EXPECT_EQ(refusal(dir, {}, "conservative = true\n[[release]]\nsite = 1\nparticles = 5\ndiameter = 1e-3\nparticle-density = " + shortest(past) + "\n"),
              "FILE:6: release \"release-1\": particle-density \"" + shortest(past) + "\": " + too_fast);
    EXPECT_EQ(refusal(dir, {}, "conservative = true\ndiameter = 1e-4\nparticle-density = " + shortest(past) +
                                   "\n[[release]]\nsite = 1\nparticles = 5\ndiameter = 1e-3\n"),
              "FILE:7: release \"release-1\": diameter \"0.001\": " + too_fast);
}

TEST(ParticleDensity, AQuartzGrainSettlesByStokesLawInSeawaterAndADiameterAloneByTheDialoguesFormula)
{
    ScratchDir dir;
    const Scenario quartz = parse(dir, site_and({"--diameter", "1e-4", "--particle-density", "2650"})).scenario;
    const double ws = stokes(1e-4, 2650.0);
    // The release, the run's parameters and the library function must agree to the last bit with
    // the formula written out in this test.
    EXPECT_EQ(bits(quartz.releases.front().substance.ws_m_s), bits(ws));
    EXPECT_EQ(bits(quartz.parameters.ws_m_s), bits(ws));
    EXPECT_EQ(bits(stokes_settling_velocity(1e-4, 2650.0)), bits(ws));
    // A worked value keeps the check from resting on the formula alone: 1625 x 9.8065 x 1e-8 /
    // 0.01944 is about 8.197e-3 m/s.
    EXPECT_NEAR(ws, 8.197e-3, 1e-6);
    // The README's comparison: about 1600 times the dialogue's near-neutral floc of the same diameter.
    const Scenario floc = parse(dir, site_and({"--diameter", "1e-4"})).scenario;
    EXPECT_EQ(bits(floc.releases.front().substance.ws_m_s), bits(settling_velocity(1e-4)));
    // Zero marks a release without a density, which is how a diameter alone is told from a
    // diameter with a density.
    EXPECT_EQ(floc.releases.front().particle_density_kg_m3, 0.0);
    EXPECT_NEAR(ws / floc.releases.front().substance.ws_m_s, 1578.6, 0.1);
}

TEST(ParticleDensity, RunTomlRecordsTheDensityAndRepeatsTheSettlingExactly)
{
    ScratchDir dir;
    struct Case {
        std::vector<std::string> words;
        std::string file;
        std::vector<std::string> recorded;  // lines of run.toml, in order
        std::vector<double> densities;      // each release's, 0 for none
    };
    const std::vector<Case> cases = {
        {site_and({"--diameter", "1e-4", "--particle-density", "2650"}), "",
         {"diameter = 1e-04\nparticle-density = 2650\n", "diameter = 1e-04\nparticle-density = 2650\nconservative = true\n"}, {2650.0}},
        // A table's own density, a settling velocity, and a diameter alone: the dialogue's formula.
        {{}, "conservative = true\n[[release]]\nsite = 1\nparticles = 5\ndiameter = 2e-4\nparticle-density = 1400.25\n"
             "[[release]]\nsite = 2\nparticles = 5\nsettling-velocity = 0.002\n[[release]]\nsite = 3\nparticles = 5\ndiameter = 2e-4\n",
         {"diameter = 2e-04\nparticle-density = 1400.25\nconservative", "settling-velocity = 0.002\nconservative",
          "diameter = 2e-04\nconservative"},
         {1400.25, 0.0, 0.0}},
        // The run's density fills a table's diameter and the run's diameter a table's density.
        {{}, "conservative = true\ndiameter = 5e-5\nparticle-density = 2650\n[[release]]\nsite = 1\nparticles = 5\ndiameter = 2e-4\n"
             "[[release]]\nsite = 2\nparticles = 5\nparticle-density = 1025\n",
         {"diameter = 5e-05\nparticle-density = 2650\n", "diameter = 2e-04\nparticle-density = 2650\nconservative",
          "diameter = 5e-05\nparticle-density = 1025\nconservative"},
         {2650.0, 1025.0}},
    };
    for (const Case& c : cases) {
        const Scenario first = parse(dir, c.words, c.file).scenario;
        const std::string toml = scenario_toml(first);
        // Each search starts at the previous match, so the fragments must appear in the order
        // listed, and the newline put before each ties it to the start of a line. A fragment
        // ending in "conservative" also shows that no other key, such as a density, stands in
        // between.
        std::size_t at = 0;
        for (const std::string& line : c.recorded) {
            at = toml.find("\n" + line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << toml;
        }
        // The loop below indexes densities by release, so a mismatch in length has to end the test
        // here.
        ASSERT_EQ(first.releases.size(), c.densities.size());
        testing::write_file(dir / "run.toml", toml);
        // The recorded file is the only input, so whatever the run needs must be in it. Writing
        // the scenario out again must give the same text.
        const Scenario again = parse(dir, {"--config", (dir / "run.toml").string()}).scenario;
        EXPECT_EQ(scenario_toml(again), toml);
        ASSERT_EQ(again.releases.size(), first.releases.size());
        for (std::size_t k = 0; k < first.releases.size(); ++k) {
            const Release& r = again.releases[k];
            EXPECT_EQ(bits(r.particle_density_kg_m3), bits(c.densities[k])) << toml;
            EXPECT_EQ(bits(r.substance.ws_m_s), bits(first.releases[k].substance.ws_m_s)) << toml;
            // The velocity is also worked out afresh from the reread release, as agreement with
            // the first parse would not reveal an error common to both. In the second case the
            // three releases take the three branches in turn: Stokes' law at 1400.25 kg/m3, about
            // 0.00757 m/s; the given 0.002; and the dialogue's formula.
            const double expected = r.settling_given           ? 0.002
                                    : c.densities[k] > 0.0 ? stokes(r.diameter_m, c.densities[k])
                                                           : settling_velocity(r.diameter_m);
            EXPECT_EQ(bits(r.substance.ws_m_s), bits(expected)) << toml;
        }
    }
}

TEST(ParticleDensity, TheSettingsLineGivesTheDensity)
{
    testing::GulfDir dir;
    // A quarter of a day is enough, since only the first line of the output is examined.
    const testing::ProgramResult run =
        testing::run_with(site_and({"--diameter", "1e-4", "--particle-density", "2650", "--days", "0.25", "--dir", dir.str()}));
    ASSERT_EQ(run.status, kExitComplete) << run.err;
    // rfind with position 0 can match only at the start, which makes this a prefix test: the
    // settings after "conservative" may change freely. The velocity is the quartz grain's 8.197e-3
    // m/s, printed to six significant digits.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')).rfind(
                  "coastdrift: Thessaloniki Bay, 5 particles of 0.0001 m at 2650 kg/m3 (settling 0.00819731 m/s), conservative", 0),
              0u)
        << run.out;
}

}  // namespace
}  // namespace coastdrift
