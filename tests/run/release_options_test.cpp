// The releases as the command line and the scenario file describe them:
// parsed, resolved and recorded in run.toml, without a run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "run/parameters.hpp"
#include "run/scenario.hpp"
#include "support/command_line_words.hpp"
#include "support/test_support.hpp"

namespace coastdrift {

// Open sides in test messages: their names.
void PrintTo(const OpenSides& open, std::ostream* out)
{
    *out << (open.south ? "south " : "") << (open.north ? "north " : "") << (open.west ? "west " : "") << (open.east ? "east " : "")
         << "open";
}

namespace {

using testing::ScratchDir;

// The scenario file's text is given as a string, and the default empty string marks a case that
// works from the command line alone. The words come by value because most callers build them on
// the spot, so they are moved onward instead of being copied a second time.
CommandLine parse(const ScratchDir& dir, std::vector<std::string> words, const std::string& file = "")
{
    // The result holds the resolved scenario. Nothing is simulated here, so a case may name sea
    // files that do not exist and still be parsed.
    return testing::parse_words(dir, std::move(words), file);
}

// The counterpart of parse for input that must be turned down: it gives back the message as text,
// so a test can compare the whole wording. In the expected messages the scenario file appears as
// FILE followed by the line of the offending key or table.
std::string refusal(const ScratchDir& dir, const std::vector<std::string>& words, const std::string& file = "")
{
    return testing::usage_refusal(dir, words, file);
}

// Comparing bit patterns is stricter than comparing doubles with ==. It tells -0 from 0, which ==
// calls equal, and it accepts a NaN against the same NaN, which == never does. It also admits no
// rounding: a value that run.toml wrote one digit short would come back as a neighbouring double
// and fail.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Compares two releases field by field with EXPECT, so one failure does not hide the others. It
// serves both for a release built by hand against a parsed one and for a release against its copy
// read back from run.toml. A field added to Release has to be added here too, or a difference in
// it passes unnoticed.
void expect_same_release(const Release& a, const Release& b, const std::string& context)
{
    // The trace is attached to each failure below, inside this function. Without it a mismatch
    // would show two numbers and not say which case or which release they came from.
    SCOPED_TRACE(context + ", release " + a.name);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.place, b.place);
    EXPECT_EQ(a.site, b.site);
    EXPECT_EQ(a.cell_i, b.cell_i);
    EXPECT_EQ(a.cell_j, b.cell_j);
    // Position fields are compared whatever the kind of place, so the ones that do not apply must
    // hold the same defaults on both sides. A release given by cell, for example, must leave x_m,
    // y_m, lon and lat as a fresh Release has them.
    EXPECT_EQ(bits(a.x_m), bits(b.x_m));
    EXPECT_EQ(bits(a.y_m), bits(b.y_m));
    EXPECT_EQ(bits(a.lon), bits(b.lon));
    EXPECT_EQ(bits(a.lat), bits(b.lat));
    EXPECT_EQ(bits(a.radius_m), bits(b.radius_m));
    EXPECT_EQ(bits(a.depth_m), bits(b.depth_m));
    EXPECT_EQ(bits(a.start_s), bits(b.start_s));
    // The text is checked beside the seconds because it carries the user's form: "6h" and "21600"
    // give the same start_s, yet run.toml would record them differently.
    EXPECT_EQ(a.start_text, b.start_text);
    EXPECT_EQ(bits(a.duration_s), bits(b.duration_s));
    EXPECT_EQ(a.duration_text, b.duration_text);
    EXPECT_EQ(a.particles, b.particles);
    EXPECT_EQ(bits(a.diameter_m), bits(b.diameter_m));
    EXPECT_EQ(a.settling_given, b.settling_given);
    EXPECT_EQ(a.conservative, b.conservative);
    EXPECT_EQ(bits(a.half_life_d), bits(b.half_life_d));
    // These are the numbers derived from the settings above, so a diameter that survives while its
    // settling velocity is computed differently is still caught.
    EXPECT_EQ(bits(a.substance.mass0), bits(b.substance.mass0));
    EXPECT_EQ(bits(a.substance.ws_m_s), bits(b.substance.ws_m_s));
    EXPECT_EQ(bits(a.substance.decay_rate_per_s), bits(b.substance.decay_rate_per_s));
    EXPECT_EQ(bits(a.substance.windage), bits(b.substance.windage));
}

// Everything a run takes from the scenario (not the words it was started with, nor --config).
void expect_same_scenario(const Scenario& a, const Scenario& b, const std::string& context)
{
    // This trace stays active during the calls to expect_same_release as well, so their failures
    // carry both this context and their own line.
    SCOPED_TRACE(context);
    // The run-wide parameters come first. They hold the total count and the first release's site
    // beside the run's own substance, so they can differ even where the individual releases agree.
    const RunParameters& p = a.parameters;
    const RunParameters& q = b.parameters;
    EXPECT_EQ(p.site, q.site);
    EXPECT_EQ(p.isrc, q.isrc);
    EXPECT_EQ(p.jsrc, q.jsrc);
    EXPECT_EQ(p.NP, q.NP);
    EXPECT_EQ(bits(p.ws_m_s), bits(q.ws_m_s));
    EXPECT_EQ(bits(p.decay_rate_per_s), bits(q.decay_rate_per_s));
    EXPECT_EQ(bits(p.mass0), bits(q.mass0));
    EXPECT_EQ(bits(a.diameter_m), bits(b.diameter_m));
    EXPECT_EQ(a.conservative, b.conservative);
    EXPECT_EQ(bits(a.half_life_d), bits(b.half_life_d));
    // The flags are compared along with the values, because equal numbers alone would not show
    // whether an option was set or left at its default.
    EXPECT_EQ(a.diameter_given, b.diameter_given);
    EXPECT_EQ(a.settling_velocity_given, b.settling_velocity_given);
    EXPECT_EQ(a.conservative_given, b.conservative_given);
    EXPECT_EQ(a.half_life_given, b.half_life_given);
    EXPECT_EQ(a.mass_given, b.mass_given);
    EXPECT_EQ(a.mass_units, b.mass_units);
    EXPECT_EQ(bits(a.days), bits(b.days));
    EXPECT_EQ(a.steps, b.steps);
    EXPECT_EQ(bits(a.output_every_s), bits(b.output_every_s));
    EXPECT_EQ(bits(a.dt_s), bits(b.dt_s));
    EXPECT_EQ(a.time_step_given, b.time_step_given);
    EXPECT_EQ(a.scheme, b.scheme);
    EXPECT_EQ(a.well_mixed, b.well_mixed);
    EXPECT_EQ(a.no_walk, b.no_walk);
    EXPECT_EQ(a.advection, b.advection);
    EXPECT_EQ(a.interpolation, b.interpolation);
    EXPECT_EQ(a.coast, b.coast);
    EXPECT_EQ(a.random.kind, b.random.kind);
    // The seed matters to the repeat as much as the kind of stream does: a lost seed would fall
    // back to the default of 1 and the rerun would draw other numbers.
    EXPECT_EQ(a.random.seed, b.random.seed);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.start_given, b.start_given);
    EXPECT_EQ(a.netcdf, b.netcdf);
    EXPECT_EQ(a.netcdf_single, b.netcdf_single);
    EXPECT_EQ(a.summary, b.summary);
    EXPECT_EQ(a.fields, b.fields);
    // The sea's files are optional paths, so this also tells a file that was not named from one
    // that was.
    EXPECT_EQ(a.ocean, b.ocean);
    EXPECT_EQ(a.bathymetry, b.bathymetry);
    EXPECT_EQ(a.wind, b.wind);
    EXPECT_EQ(a.u_name, b.u_name);
    EXPECT_EQ(a.v_name, b.v_name);
    EXPECT_EQ(a.depth_name, b.depth_name);
    EXPECT_EQ(bits(a.min_depth_m), bits(b.min_depth_m));
    EXPECT_EQ(a.min_depth_given, b.min_depth_given);
    // An optional as well: no choice of sides is a different thing from a choice with every side
    // closed, and the comparison keeps them apart.
    EXPECT_EQ(a.open_sides, b.open_sides);
    EXPECT_EQ(a.windage_given, b.windage_given);
    EXPECT_EQ(bits(a.windage), bits(b.windage));
    // The counts have to agree before the loop indexes both lists by k, or a shorter b would be
    // read past its end. ASSERT_EQ leaves this helper only; the test that called it goes on with
    // its next statement.
    ASSERT_EQ(a.releases.size(), b.releases.size());
    for (std::size_t k = 0; k < a.releases.size(); ++k) expect_same_release(a.releases[k], b.releases[k], context);
}

// It is put before the [[release]] tables because in TOML a key after a table header belongs to
// that table. It fills two lines, which the expected positions count on: a table added straight
// after it has its header on the third line of the file and its first key on the fourth.
const std::string kSubstance = "diameter = 0\nconservative = true\n";

// The model's lines of run.toml, from the scheme to the seed.
std::string model(const std::string& scheme, const std::string& walk, const std::string& advection, const std::string& interpolation,
                  const std::string& coast, const std::string& random, const std::string& seed = "")
{
    // The lines stand in the order in which run.toml writes them, since the callers look for the
    // whole block as one piece of text. An empty seed leaves the seed line out, as the classic
    // stream has none to record; "1" ends the block with seed = 1.
    return "scheme = \"" + scheme + "\"\nwalk = \"" + walk + "\"\nadvection = \"" + advection + "\"\ninterpolation = \"" +
           interpolation + "\"\ncoast = \"" + coast + "\"\nrandom = \"" + random + "\"\n" + (seed.empty() ? "" : "seed = " + seed + "\n");
}
// The seed is recorded even when nobody gave one, so a later reading of the file does not depend
// on the default staying 1.
const std::string kSound = model("sound", "well-mixed", "rk4", "bilinear", "hold", "philox", "1");
// The classic scheme changes four of the five choices against the sound one; the coast is "hold"
// in both.
const std::string kClassic = model("classic", "classic", "euler", "neighbourhood", "hold", "classic");

// A model option or key: accepted, with the lines of run.toml that record it,
// or refused with a message.
struct ModelCase {
    // An accepted case may have both words and a file, which is how the command line's precedence
    // over the file is tested.
    std::vector<std::string> words;  // after a release at site 1 unless a file is given
    std::string file;
    // May span several lines, which must then follow each other in run.toml without a gap. Ending
    // it with a blank line and [[release]] proves that nothing else was written between the last
    // key and the first table.
    std::string recorded;  // accepted: lines of its run.toml
    // A filled message is what marks the case as a refusal; recorded is then not looked at.
    std::string message;   // else refused with this
};

// Each case parsed: refused with its message, or recorded in run.toml, which
// repeats the scenario exactly; check looks further at an accepted one.
void expect_model_cases(const std::vector<ModelCase>& cases,
                        const std::function<void(const ModelCase&, const Scenario&)>& check = {})
{
    // One scratch directory serves all the cases in turn, so a case must not rely on a file that
    // an earlier one left there.
    ScratchDir dir;
    for (const ModelCase& c : cases) {
        std::vector<std::string> words = c.words;
        // The release goes in front, so the case's own options follow it. It is added only without
        // a file: next to a file it would compete with the release described there and change what
        // is being tested.
        if (c.file.empty()) words.insert(words.begin(), {"--site", "1", "--particles", "5", "--diameter", "0", "--conservative"});
        if (!c.message.empty()) {
            // The message is compared in full, so a change in wording, in the list of accepted
            // values or in the reported position shows up here.
            EXPECT_EQ(refusal(dir, words, c.file), c.message);
            continue;
        }
        const Scenario s = parse(dir, words, c.file).scenario;
        const std::string toml = scenario_toml(s);
        // The leading newline ties the match to the start of a line: "depth = " could otherwise be
        // found inside "min-depth = ". It can be relied on even for the first key, since run.toml
        // opens with a comment line.
        EXPECT_NE(toml.find("\n" + c.recorded), std::string::npos) << c.recorded << "\n" << toml;
        // An empty std::function throws when called, so the default argument has to be tested for
        // first. Refused cases never get this far, so check can count on a parsed scenario.
        if (check) check(c, s);
        // run.toml repeats the run, whatever the defaults.
        const Scenario again = parse(dir, {}, toml).scenario;
        // This holds the values equal and the next line holds the text equal. Both are needed: two
        // texts could differ in form and mean the same, and a value missing from run.toml would
        // leave both texts alike while the scenarios differ.
        expect_same_scenario(s, again, c.recorded);
        EXPECT_EQ(scenario_toml(again), toml) << c.recorded;
    }
}

// Each case has one fault and the exact message it must produce. The messages speak the language
// of the source: options with their dashes for the command line, bare keys with a file position
// for a table. The release is named by its own name or, without one, as release-1, release-2 and
// so on; where the name itself is malformed it is called release 1.
TEST(ReleaseOptions, ReleasesThatCannotBeUsedAreUsageErrorsNamingTheReleaseAndTheKey)
{
    ScratchDir dir;
    struct Case {
        // The substance is added for the cases without a file because a missing one would be
        // refused too and could hide the fault under test.
        std::vector<std::string> words;  // after --diameter 0 --conservative unless a file is given
        std::string file;
        std::string message;
    };
    // A bad value is reported at its own key, a missing one at the table's header. Counts show the
    // rule for totals: 9999999 particles and then 2 make 10000001, one past the limit, and the
    // second release is blamed because it crosses it. Two releases of 2 make 4, below the minimum
    // of 5, which is no single release's doing, so that message names neither a release nor a
    // place. The run's end of 432000 s is the default 5 days of 86400 s.
    const std::vector<Case> cases = {
        // Where.
        {{"--site", "2", "--cell", "3,4", "--particles", "50"}, "",
         "release \"release-1\": --site and --cell: a release has one position: give one of --site, --cell, --position and --lonlat"},
        {{"--particles", "50"}, "",
         "release \"release-1\": the position is missing: give --site, --cell, --position or --lonlat as an option or in the --config file"},
        {{"--cell", "3.5,4", "--particles", "50"}, "", "release \"release-1\": --cell \"3.5,4\": accepted are two whole numbers, the cell's I,J"},
        {{"--cell", "3", "--particles", "50"}, "", "release \"release-1\": --cell \"3\": accepted are two whole numbers, the cell's I,J"},
        {{"--position", "1e400,0", "--particles", "50"}, "",
         "release \"release-1\": --position \"1e400,0\": accepted are two numbers, X,Y in metres"},
        {{"--position", "1,2,3", "--particles", "50"}, "", "release \"release-1\": --position \"1,2,3\": accepted are two numbers, X,Y in metres"},
        {{"--lonlat", "22.9,91", "--particles", "50"}, "",
         "release \"release-1\": --lonlat \"22.9,91\": accepted are two numbers, LON,LAT in degrees: a longitude from -180 to 360 and a "
         "latitude from -90 to 90"},
        {{"--site", "4", "--particles", "50"}, "",
         "release \"release-1\": --site \"4\": accepted are 1, 2, 3 or a site's name: Thessaloniki Bay, Axios Delta, Nea Michaniona"},
        {{"--site", "1", "--particles", "50", "--radius", "-1"}, "", "release \"release-1\": --radius \"-1\": a radius cannot be negative"},
        {{"--site", "1", "--particles", "50", "--radius", "inf"}, "", "release \"release-1\": --radius \"inf\": accepted is a radius in metres, 0 or more"},
        {{"--site", "1", "--particles", "50", "--release-depth", "-0.5"}, "",
         "release \"release-1\": --release-depth \"-0.5\": a depth below the surface cannot be negative"},
        {{"--site", "1", "--particles", "-5"}, "", "release \"release-1\": --particles \"-5\": accepted are whole numbers from 5 to 10000000"},
        // When.
        {{"--site", "1", "--particles", "50", "--release-start", "-1h"}, "",
         "release \"release-1\": --release-start \"-1h\": a release cannot start before the run"},
        {{"--site", "1", "--particles", "50", "--release-start", "6 h"}, "",
         "release \"release-1\": --release-start \"6 h\": accepted is a number of seconds or a number with a unit s, min, h or d "
         "(3600, 90min, 6h, 2d) after the run's start, or a date and time in UTC at or after it"},
        {{"--site", "1", "--particles", "50", "--release-start", "5d"}, "",
         "release \"release-1\": --release-start \"5d\": the release would start at or after the run's end (432000 s after its start) "
         "and release nothing"},
        {{"--site", "1", "--particles", "50", "--release-start", "2024-01-01T00:00:00"}, "",
         "release \"release-1\": --release-start \"2024-01-01T00:00:00\": a date needs the run's --start; or give the release's start as "
         "a number of seconds or a number with a unit s, min, h or d (3600, 90min, 6h, 2d) after the run's start"},
        {{"--site", "1", "--particles", "50", "--start", "2024-01-01", "--release-start", "2023-12-31T23:59:59Z"}, "",
         "release \"release-1\": --release-start \"2023-12-31T23:59:59Z\": the release cannot start before the run's start (2024-01-01T00:00:00)"},
        {{"--site", "1", "--particles", "50", "--start", "2024-01-01", "--release-start", "2024-02-30"}, "",
         "release \"release-1\": --release-start \"2024-02-30\": there is no such day: 2024-02 has 29 days"},
        {{"--site", "1", "--particles", "50", "--start", "2024-01-01", "--release-start", "2024-01-01T06:00:00+02:00"}, "",
         "release \"release-1\": --release-start \"2024-01-01T06:00:00+02:00\": only times in UTC are accepted (Z or +00:00): give the release time in UTC"},
        {{"--site", "1", "--particles", "50", "--release-duration", "-3"}, "",
         "release \"release-1\": --release-duration \"-3\": a duration cannot be negative"},
        {{"--site", "1", "--particles", "50", "--release-duration", "2024-01-02"}, "",
         "release \"release-1\": --release-duration \"2024-01-02\": accepted is a number of seconds or a number with a unit s, min, h or d "
         "(3600, 90min, 6h, 2d)"},
        // Names.
        {{"--site", "1", "--particles", "50", "--release-name", "spill one"}, "",
         "release 1: --release-name \"spill one\": a release's name is 1 to 64 letters, digits, '-', '_' and '.'"},
        // What.
        {{"--site", "1", "--particles", "50", "--settling-velocity", "0.1"}, "",
         "--diameter and --settling-velocity both give the settling: give one or the other"},
        {{"--site", "1", "--particles", "50", "--settling-velocity", "-0.001"}, "",
         "--settling-velocity \"-0.001\": a settling velocity cannot be negative (it is positive downward)"},
        // The same in [[release]] tables, which name their file and line.
        {{}, kSubstance + "[[release]]\nsite = 1\ncell = [1, 2]\nparticles = 5\n",
         "FILE:5: release \"release-1\": site and cell: a release has one position: give one of site, cell, position and lonlat"},
        {{}, kSubstance + "[[release]]\nparticles = 5\n", "FILE:3: release \"release-1\": the position is missing: give site, cell, position or lonlat"},
        {{}, kSubstance + "[[release]]\nsite = 1\n", "FILE:3: release \"release-1\": particles is missing: give it in the [[release]] table"},
        {{}, kSubstance + "[[release]]\nname = \"a\"\nsite = 1\nparticles = 5\ndiameter = 0\nsettling-velocity = 0.1\n",
         "FILE:8: release \"a\": diameter and settling-velocity both give the settling: give one or the other"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\nradius = -2\n", "FILE:6: release \"release-1\": radius \"-2\": a radius cannot be negative"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\nradius = nan\n",
         "FILE:6: release \"release-1\": radius \"nan\": accepted is a radius in metres, 0 or more"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\nrelease-depth = -1e-300\n",
         "FILE:6: release \"release-1\": release-depth \"-1e-300\": a depth below the surface cannot be negative"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\nrelease-start = -60\n",
         "FILE:6: release \"release-1\": release-start \"-60\": a release cannot start before the run"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\nrelease-duration = \"-1d\"\n",
         "FILE:6: release \"release-1\": release-duration \"-1d\": a duration cannot be negative"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\nrelease-duration = inf\n",
         "FILE:6: release \"release-1\": release-duration \"inf\": accepted is a number of seconds or a number with a unit s, min, h or d "
         "(3600, 90min, 6h, 2d)"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\nsettling-velocity = -0.5\n",
         "FILE:6: release \"release-1\": settling-velocity \"-0.5\": a settling velocity cannot be negative (it is positive downward)"},
        {{}, "diameter = 0\n[[release]]\nsite = 1\nparticles = 5\nhalf-life = 2\nmass = -1\n",
         "FILE:6: release \"release-1\": mass \"-1\": a mass cannot be negative"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5.5e0\n[[release]]\nsite = 2\nparticles = -1\n",
         "FILE:8: release \"release-2\": particles \"-1\": accepted are whole numbers from 1 to 10000000"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\n[[release]]\nsite = 2\npartcles = 5\n",
         "FILE:8: release \"release-2\": \"partcles\" is not a [[release]] key; did you mean \"particles\"? (a release takes name, site, "
         "cell, position, lonlat, particles, radius, release-depth, release-start, release-duration, diameter, settling-velocity, "
         "particle-density, conservative, half-life, mass and windage)"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\ndays = 2\n",
         "FILE:6: release \"release-1\": \"days\" is not a [[release]] key: it is the run's, at the top level of the file, before the "
         "first [[release]] table (a release takes name, site, cell, position, lonlat, particles, radius, release-depth, release-start, "
         "release-duration, diameter, settling-velocity, particle-density, conservative, half-life, mass and windage)"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\nrelease-name = \"a\"\n",
         "FILE:6: release \"release-1\": \"release-name\" is not a [[release]] key; did you mean \"name\"? (a release takes name, site, "
         "cell, position, lonlat, particles, radius, release-depth, release-start, release-duration, diameter, settling-velocity, "
         "particle-density, conservative, half-life, mass and windage)"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\nrelease-start = \"5d\"\n",
         "FILE:6: release \"release-1\": release-start \"5d\": the release would start at or after the run's end (432000 s after its "
         "start) and release nothing"},
        {{}, "start = 2024-06-01T12:00:00Z\n" + kSubstance + "[[release]]\nsite = 1\nparticles = 5\nrelease-start = 2024-06-01T11:59:59Z\n",
         "FILE:7: release \"release-1\": release-start \"2024-06-01T11:59:59Z\": the release cannot start before the run's start "
         "(2024-06-01T12:00:00)"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 9999999\n[[release]]\nsite = 2\nparticles = 2\n",
         "FILE:8: release \"release-2\": particles \"2\": the releases' particles would total 10000001, more than 10000000"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 2\n[[release]]\nsite = 2\nparticles = 2\n",
         "the releases' particles total 4, fewer than 5: a run releases at least 5"},
        {{}, kSubstance + "[[release]]\nname = \"spill\"\nsite = 1\nparticles = 5\n[[release]]\nname = \"spill\"\nsite = 2\nparticles = 5\n",
         "FILE:8: release \"spill\": name \"spill\": another release (FILE:3) has this name: every release's name is its own"},
        {{}, kSubstance + "[[release]]\nname = \"release-2\"\nsite = 1\nparticles = 5\n[[release]]\nsite = 2\nparticles = 5\n",
         "FILE:7: release \"release-2\": another release (FILE:3) has this name: every release's name is its own"},
        {{}, kSubstance + "[[release]]\nname = \"\xce\xb1\"\nsite = 1\nparticles = 5\n",
         "FILE:4: release 1: name \"\xce\xb1\": a release's name is 1 to 64 letters, digits, '-', '_' and '.'"},
        {{}, kSubstance + "[[release]]\nname = \"\"\nsite = 1\nparticles = 5\n", "FILE:4: release \"release-1\": \"name\" takes a value, not \"\""},
        {{}, "diameter = 0\n[[release]]\nsite = 1\nparticles = 5\nconservative = true\nhalf-life = 2\n",
         "FILE:5: release \"release-1\": conservative contradicts half-life and mass: give one or the other"},
        {{}, "conservative = true\n[[release]]\nsite = 1\nparticles = 5\n",
         "FILE:2: release \"release-1\": diameter or settling-velocity is missing: give one in the [[release]] table or at the top level of the file"},
        {{}, "diameter = 0\n[[release]]\nsite = 1\nparticles = 5\n",
         "FILE:2: release \"release-1\": conservative, or half-life and mass, is missing: give it in the [[release]] table or at the top "
         "level of the file"},
        {{}, "diameter = 0\nhalf-life = 2\n[[release]]\nsite = 1\nparticles = 5\n",
         "FILE:3: release \"release-1\": mass (with half-life) is missing: give it in the [[release]] table or at the top level of the file"},
        {{}, "diameter = 0\nconservative = true\n[[release]]\nsite = 1\nparticles = 5\nmass = 3\n",
         "FILE:3: release \"release-1\": half-life (with mass) is missing: give it in the [[release]] table or at the top level of the file"},
        {{}, kSubstance + "[[release]]\ncell = [1.5, 2]\nparticles = 5\n", "FILE:4: release \"release-1\": cell \"1.5,2\": accepted are two whole numbers, the cell's I,J"},
        {{}, kSubstance + "[[release]]\ncell = [\"a\", 2]\nparticles = 5\n", "FILE:4: release \"release-1\": \"cell\" takes two numbers, [I, J], not an array"},
        {{}, kSubstance + "[[release]]\nlonlat = []\nparticles = 5\n", "FILE:4: release \"release-1\": \"lonlat\" takes two numbers, [LON, LAT], not an empty array"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = [5]\n", "FILE:5: release \"release-1\": \"particles\" takes one value, not an array"},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\nconservative = \"yes\"\n",
         "FILE:6: release \"release-1\": \"conservative\" takes true or false, not \"yes\""},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\nradius = 2024-01-01\n",
         "FILE:6: release \"release-1\": \"radius\" takes a number, not \"2024-01-01\""},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\n[release.more]\nradius = 1\n",
         "FILE:6: release \"release-1\": \"more\" is not a [[release]] key (a release takes name, site, cell, position, lonlat, particles, "
         "radius, release-depth, release-start, release-duration, diameter, settling-velocity, particle-density, conservative, half-life, mass and windage)"},
        // The file's top level: one release, or run-wide values beside [[release]] tables.
        {{}, kSubstance + "site = 2\n[[release]]\nsite = 1\nparticles = 5\n",
         "FILE:3: \"site\" describes a release, and the file has [[release]] tables (FILE:4): give it in each [[release]] table"},
        {{}, kSubstance + "[release]\nsite = 1\nparticles = 5\n", "FILE:3: \"release\" takes [[release]] tables (two brackets), one for each release"},
        {{}, kSubstance + "release = []\n", "FILE:3: \"release\" takes [[release]] tables (two brackets), one for each release"},
        {{}, kSubstance + "site = 1\nparticles = 5\nrelease-start = \"1x\"\n",
         "FILE:5: release \"release-1\": release-start \"1x\": accepted is a number of seconds or a number with a unit s, min, h or d "
         "(3600, 90min, 6h, 2d) after the run's start, or a date and time in UTC at or after it"},
        {{}, kSubstance + "cell = [1, 2, 3]\nparticles = 5\n", "FILE:3: release \"release-1\": cell \"1,2,3\": accepted are two whole numbers, the cell's I,J"},
        {{}, kSubstance + "position = [\"a\"]\nparticles = 5\n", "FILE:3: \"position\" takes two numbers, [X, Y], not an array"},
        {{}, kSubstance + "site = 1\nparticles = 5\nradius = [1]\n", "FILE:5: \"radius\" takes one value, not an array"},
        // A substance option that no release takes.
        {{"--diameter", "0.0002"}, "[[release]]\nsite = 1\nparticles = 5\ndiameter = 0\nconservative = true\n",
         "--diameter changes nothing: every [[release]] of the --config file gives its own settling (diameter or "
         "settling-velocity); set it in the tables, or describe one release on the command line"},
        {{"--half-life", "2", "--mass", "1"},
         "diameter = 0\n[[release]]\nsite = 1\nparticles = 5\nconservative = true\n[[release]]\nsite = 2\nparticles = 5\n"
         "half-life = 1\nmass = 3\n",
         "--half-life changes nothing: every [[release]] of the --config file gives its own substance (conservative, or half-life "
         "and mass); set it in the tables, or describe one release on the command line"},
    };
    for (const Case& c : cases) {
        // A copy, because the cases are const and the words are about to be changed.
        std::vector<std::string> words = c.words;
        // Appended at the end, which the erasure below depends on: the last three words are now
        // --diameter, 0 and --conservative.
        if (c.file.empty()) words.insert(words.end(), {"--diameter", "0", "--conservative"});
        // A case about the settling velocity's own value cannot keep the added diameter, or it
        // would be refused for giving the settling twice. The range from end - 3 up to, not
        // including, end - 1 removes "--diameter" and "0" and leaves "--conservative". This works
        // only for a case without a file, where those three words have just been added.
        if (c.message.rfind("--settling-velocity", 0) == 0) words.erase(words.end() - 3, words.end() - 1);
        EXPECT_EQ(refusal(dir, words, c.file), c.message);
    }
}

// Each limit is tried from both sides, where possible with the very next double.
// 1.0000000000000002 is the first double above 1, 315360000.00000006 the first above 3650 days in
// seconds, and 360.00000000000006 the first above 360. A comparison with the wrong strictness, or
// a value rounded before it is checked, would fail here.
TEST(ReleaseOptions, ValuesAtEachLimitAreAcceptedAndOneStepPastRefused)
{
    ScratchDir dir;
    // Many [[release]] tables of one particle at site 1, the last of count particles.
    const auto tables = [](int n, int count) {
        // The substance stands once at the top, so each table needs only a site and a count.
        std::string text = kSubstance;
        for (int k = 1; k <= n; ++k) text += "[[release]]\nsite = 1\nparticles = " + std::to_string(k == n ? count : 1) + "\n";
        return text;
    };
    // Unlike the list of refusals before it, this one mixes accepted and refused cases; a message
    // again marks the refused ones.
    struct Case {
        std::vector<std::string> words;  // after --diameter 0 --conservative unless a file is given
        std::string file;
        std::string recorded;  // accepted: a line of its run.toml
        std::string message;   // else refused with this
    };
    const std::string site = "--site";
    // The totals are taken at their limits too: 5000000 twice is exactly 10000000 and passes, one
    // more particle does not. A table may hold a single particle when the run still has 5, as 1
    // and 4 do. The dated starts cross a leap day: a run of one day from noon on 28 February 2024
    // ends at noon on the 29th, so 11:59:59 is second 86399 and accepted, while noon itself is
    // 86400 and refused.
    const std::vector<Case> cases = {
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5000000\n[[release]]\nsite = 2\nparticles = 5000000\n", "particles = 5000000\n", ""},
        {{}, kSubstance + "[[release]]\nsite = 1\nparticles = 5000000\n[[release]]\nsite = 2\nparticles = 5000001\n", "",
         "FILE:8: release \"release-2\": particles \"5000001\": the releases' particles would total 10000001, more than 10000000"},
        {{site, "1", "--particles", "10000000"}, "", "particles = 10000000\n", ""},
        {{site, "1", "--particles", "10000001"}, "", "", "release \"release-1\": --particles \"10000001\": accepted are whole numbers from 5 to 10000000"},
        {{}, tables(2, 4), "particles = 1\n", ""},  // a release of one particle among others
        {{}, tables(2, 0), "", "FILE:8: release \"release-2\": particles \"0\": accepted are whole numbers from 1 to 10000000"},
        {{}, tables(1000, 1), "particles = 1\n", ""},
        {{}, tables(1001, 1), "", "FILE:3003: a run takes at most 1000 releases, and the file has 1001 [[release]] tables"},
        // The start one second before the run's end, and at it.
        {{site, "1", "--particles", "5", "--days", "1", "--release-start", "86399"}, "", "release-start = 86399\n", ""},
        {{site, "1", "--particles", "5", "--days", "1", "--release-start", "86400"}, "", "",
         "release \"release-1\": --release-start \"86400\": the release would start at or after the run's end (86400 s after its start) "
         "and release nothing"},
        {{site, "1", "--particles", "5", "--days", "1", "--start", "2024-02-28T12:00:00", "--release-start", "2024-02-29T11:59:59"}, "",
         "release-start = \"2024-02-29T11:59:59\"\n", ""},
        {{site, "1", "--particles", "5", "--days", "1", "--start", "2024-02-28T12:00:00", "--release-start", "2024-02-29 12:00:00"}, "", "",
         "release \"release-1\": --release-start \"2024-02-29 12:00:00\": the release would start at or after the run's end (86400 s after "
         "its start) and release nothing"},
        {{site, "1", "--particles", "5", "--start", "2024-02-28T12:00:00", "--release-start", "2024-02-28T12:00:00Z"}, "",
         "release-start = \"2024-02-28T12:00:00\"\n", ""},  // at the run's start
        // The fastest settling, the longest release, the widest longitudes and latitudes, the longest name.
        {{site, "1", "--particles", "5", "--settling-velocity", "1", "--conservative"}, "", "settling-velocity = 1\n", ""},
        {{site, "1", "--particles", "5", "--settling-velocity", "1.0000000000000002", "--conservative"}, "", "",
         "--settling-velocity \"1.0000000000000002\": accepted is a settling velocity in m/s from 0 to 1"},
        {{}, "conservative = true\n[[release]]\nsite = 1\nparticles = 5\nsettling-velocity = 1.0000000000000002\n", "",
         "FILE:5: release \"release-1\": settling-velocity \"1.0000000000000002\": accepted is a settling velocity in m/s from 0 to 1"},
        {{site, "1", "--particles", "5", "--release-duration", "3650d"}, "", "release-duration = \"3650d\"\n", ""},
        {{site, "1", "--particles", "5", "--release-duration", "315360000.00000006"}, "", "",
         "release \"release-1\": --release-duration \"315360000.00000006\": accepted is a duration of at most 3650 days"},
        {{"--lonlat", "360,-90", "--particles", "5"}, "", "lonlat = [360, -90]\n", ""},
        {{"--lonlat", "-180,90", "--particles", "5"}, "", "lonlat = [-180, 90]\n", ""},
        {{"--lonlat", "360.00000000000006,0", "--particles", "5"}, "", "",
         "release \"release-1\": --lonlat \"360.00000000000006,0\": accepted are two numbers, LON,LAT in degrees: a longitude from -180 "
         "to 360 and a latitude from -90 to 90"},
        {{"--lonlat", "0,-90.00000000000001", "--particles", "5"}, "", "",
         "release \"release-1\": --lonlat \"0,-90.00000000000001\": accepted are two numbers, LON,LAT in degrees: a longitude from -180 "
         "to 360 and a latitude from -90 to 90"},
        {{site, "1", "--particles", "5", "--radius", "0", "--release-depth", "0"}, "", "radius = 0\n", ""},
        {{site, "1", "--particles", "5", "--radius", "-4.9e-324"}, "", "", "release \"release-1\": --radius \"-4.9e-324\": a radius cannot be negative"},
        {{site, "1", "--particles", "5", "--release-name", std::string(64, 'n')}, "", "name = \"" + std::string(64, 'n') + "\"\n", ""},
        {{site, "1", "--particles", "5", "--release-name", std::string(65, 'n')}, "", "",
         "release 1: --release-name \"" + std::string(40, 'n') + "\"... (65 characters): a release's name is 1 to 64 letters, digits, "
         "'-', '_' and '.'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        // The cases on the settling velocity bring their own substance. A diameter added to them
        // would give the settling twice and be refused for that, whatever the limit under test.
        if (c.file.empty() && std::find(words.begin(), words.end(), "--settling-velocity") == words.end()) {
            words.insert(words.end(), {"--diameter", "0", "--conservative"});
        }
        if (!c.message.empty()) {
            EXPECT_EQ(refusal(dir, words, c.file), c.message);
            continue;
        }
        // Looking in run.toml rather than in a field checks in one go that the value was accepted
        // and that it is recorded in the expected form.
        const std::string toml = scenario_toml(parse(dir, words, c.file).scenario);
        // A failure prints just the first 1000 characters, because the case with 1000 tables makes
        // a text far too long to read.
        EXPECT_NE(toml.find("\n" + c.recorded), std::string::npos) << c.recorded << "\n" << toml.substr(0, 1000);
    }
}

// One file holds a release by site, by cell, by position and by longitude and latitude, each with
// a different mix of own and inherited values. The expected releases are written out by hand, and
// a field not set there is expected to keep its default, so the test covers what must stay
// untouched as well.
TEST(ReleaseOptions, ReleasesAreResolvedInFull)
{
    ScratchDir dir;
    // The start, the length of the run and the substance are the run's. The releases vary the form
    // of their times on purpose: a text with a unit, a TOML date and time, and plain numbers
    // written as 3600.0 and 1.5e3.
    const std::string file =
        "diameter = 2e-4\nhalf-life = 2\nmass = 10\nstart = 2024-03-01T00:00:00Z\ndays = 2\n"
        "[[release]]\nname = \"axios\"\nsite = \"axios delta\"\nparticles = 300\nrelease-start = \"6h\"\nrelease-duration = \"90min\"\n"
        "[[release]]\ncell = [20, 31]\nparticles = 200\nradius = 150.5\nrelease-depth = 2\nsettling-velocity = 5e-4\nconservative = true\n"
        "[[release]]\nposition = [15000.25, -0.0]\nparticles = 100\nrelease-start = 2024-03-01T12:30:00Z\nmass = 3\nhalf-life = 0.5\n"
        "[[release]]\nlonlat = [22.85, 40.55]\nparticles = 50\nrelease-start = 3600.0\nrelease-duration = 1.5e3\nconservative = false\n";
    const Scenario s = parse(dir, {}, file).scenario;
    ASSERT_EQ(s.releases.size(), 4u);
    // The expected settling and decay come from the program's own functions, so this test checks
    // which inputs reach them, not whether their formulas are right.
    const double ws = settling_velocity(2e-4);
    const double decay = decay_rate(2.0);
    // Takes its settling, half-life and mass from the top of the file. Its times show the
    // conversion with the text kept: "6h" becomes 21600 s and "90min" 5400 s, and both texts stay
    // as they were given.
    Release axios;
    axios.name = "axios";
    axios.site = 2;
    axios.particles = 300;
    axios.start_s = 21600.0;
    axios.start_text = "6h";
    axios.duration_s = 5400.0;
    axios.duration_text = "90min";
    axios.diameter_m = 2e-4;
    axios.conservative = false;
    axios.half_life_d = 2.0;
    // The order is mass, settling velocity, decay rate. The windage is left out and so expected to
    // be zero, as neither the run nor this release gives one.
    axios.substance = {10.0, ws, decay};
    Release cell;
    cell.name = "release-2";
    cell.place = ReleasePlace::cell;
    cell.cell_i = 20;
    cell.cell_j = 31;
    cell.particles = 200;
    cell.radius_m = 150.5;
    cell.depth_m = 2.0;
    // A settling velocity of its own puts the run's diameter out of play, so diameter_m is left at
    // its default here instead of 2e-4.
    cell.settling_given = true;
    // A conservative release carries mass 1 and no decay, although the run gives mass 10 and a
    // half-life: its own choice drops both.
    cell.substance = {1.0, 5e-4, 0.0};
    Release position;
    position.name = "release-3";
    position.place = ReleasePlace::position;
    position.x_m = 15000.25;
    position.y_m = 0.0;  // -0 taken as 0
    position.particles = 100;
    // 12:30 on the day the run starts at midnight: 12.5 hours of 3600 s are 45000 s.
    position.start_s = 45000.0;
    // A date is held in one form, without the Z it was given with.
    position.start_text = "2024-03-01T12:30:00";
    position.diameter_m = 2e-4;
    position.conservative = false;
    position.half_life_d = 0.5;
    // Mass and half-life are both its own, yet the settling still comes from the run: the two
    // halves of a substance are inherited separately.
    position.substance = {3.0, ws, decay_rate(0.5)};
    Release lonlat;
    lonlat.name = "release-4";
    lonlat.place = ReleasePlace::lonlat;
    lonlat.lon = 22.85;
    lonlat.lat = 40.55;
    lonlat.particles = 50;
    lonlat.start_s = 3600.0;
    // A bare number is recorded in its shortest form, so 3600.0 turns into "3600" and, below,
    // 1.5e3 into "1500".
    lonlat.start_text = "3600";
    lonlat.duration_s = 1500.0;
    lonlat.duration_text = "1500";
    lonlat.diameter_m = 2e-4;
    // Saying conservative = false gives no half-life or mass, so the release takes the run's 2
    // days and mass 10.
    lonlat.conservative = false;
    lonlat.half_life_d = 2.0;
    lonlat.substance = {10.0, ws, decay};
    const Release expected[] = {axios, cell, position, lonlat};
    // The parsed order has to be the file's order, since the releases are matched by index and the
    // default names count the tables, named ones included: the second table is release-2 although
    // the first is called axios.
    for (std::size_t k = 0; k < 4; ++k) expect_same_release(s.releases[k], expected[k], "resolved");
    // The run's values: the count in all, the first release's site, the run-wide substance.
    EXPECT_EQ(s.parameters.NP, 650);
    // The site and its source cell come from the first release only, here the one at site 2, whose
    // cell is 13, 34.
    EXPECT_EQ(s.parameters.site, 2);
    EXPECT_EQ(s.parameters.isrc, 13);
    EXPECT_EQ(s.parameters.jsrc, 34);
    // The run's own substance stays what the top of the file says, whatever the releases chose for
    // themselves.
    EXPECT_EQ(bits(s.parameters.ws_m_s), bits(ws));
    EXPECT_EQ(bits(s.parameters.decay_rate_per_s), bits(decay));
    EXPECT_EQ(s.parameters.mass0, 10.0);
    EXPECT_EQ(s.diameter_m, 2e-4);
    EXPECT_FALSE(s.conservative);
    EXPECT_EQ(s.half_life_d, 2.0);

    // A first release away from the sites leaves the run's site 0.
    const Scenario off_site = parse(dir, {"--cell", "5,6", "--particles", "5", "--diameter", "0", "--conservative"}).scenario;
    // 0 stands for no site, and the source cell stays 0, 0 too: the cell that was given is found
    // in the release, not in the run's parameters.
    EXPECT_EQ(off_site.parameters.site, 0);
    EXPECT_EQ(off_site.parameters.isrc, 0);
    EXPECT_EQ(off_site.parameters.jsrc, 0);
    EXPECT_EQ(off_site.releases.at(0).cell_i, 5);
    EXPECT_EQ(off_site.releases.at(0).cell_j, 6);
}

// The same release is described in three ways: by options, by a table and by keys at the top of a
// file. The spellings differ as well, the site by number or by name and the diameter as 0.0001 or
// 1e-4, so the comparison by bits shows that the form of the input leaves no trace.
TEST(ReleaseOptions, ASiteOnTheCommandLineAndAFileOfOneReleaseThereGiveTheSameRelease)
{
    ScratchDir dir;
    const Scenario options = parse(dir, {"--site", "2", "--particles", "500", "--diameter", "0.0001", "--conservative"}).scenario;
    const Scenario table = parse(dir, {}, "[[release]]\nsite = 2\nparticles = 500\ndiameter = 0.0001\nconservative = true\n").scenario;
    const Scenario top = parse(dir, {}, "site = \"Axios Delta\"\nparticles = 500\ndiameter = 1e-4\nconservative = true\n").scenario;
    // The sizes are asserted first, because the comparisons below take element 0.
    ASSERT_EQ(options.releases.size(), 1u);
    ASSERT_EQ(table.releases.size(), 1u);
    expect_same_release(options.releases[0], table.releases[0], "a [[release]] table");
    expect_same_release(options.releases[0], top.releases[0], "the file's top level");
    EXPECT_EQ(options.releases[0].name, "release-1");
    EXPECT_EQ(options.releases[0].place, ReleasePlace::site);
    EXPECT_EQ(options.releases[0].site, 2);
    // With no start given the text is empty, not "0"; run.toml is where it becomes a 0.
    EXPECT_EQ(options.releases[0].start_text, "");
    for (const Scenario* s : {&options, &table, &top}) {
        EXPECT_EQ(s->parameters.NP, 500);
        EXPECT_EQ(s->parameters.site, 2);
        EXPECT_EQ(s->parameters.isrc, 13);
        EXPECT_EQ(s->parameters.jsrc, 34);
        EXPECT_EQ(bits(s->parameters.ws_m_s), bits(settling_velocity(1e-4)));
    }
}

// Describing a release on the command line means one of two things. Against a file with several
// tables it replaces them all and has to be complete, apart from the substance at the top of the
// file. Against a file with one table it changes that release and keeps the rest. Options for the
// substance alone do not describe a release, so the tables stay.
TEST(ReleaseOptions, AReleaseOnTheCommandLineReplacesTheFilesReleases)
{
    ScratchDir dir;
    // The first table has its own diameter of 0 and the second takes the run's, so a case can tell
    // which of them a run-wide option reaches.
    const std::string two = "diameter = 1e-4\nconservative = true\n"
                            "[[release]]\nname = \"a\"\nsite = 1\nparticles = 50\ndiameter = 0\n"
                            "[[release]]\nsite = 2\nparticles = 70\n";
    // A file of one release lends the command line's what it leaves out.
    const std::string one = "diameter = 1e-4\nconservative = true\n"
                            "[[release]]\nname = \"a\"\nsite = 1\nparticles = 50\ndiameter = 0\nradius = 5\n";
    struct Case {
        std::string file;
        std::vector<std::string> words;
        std::string releases;  // name, place, particles, diameter, radius: one release a line; empty: refused
        std::string message;
    };
    // Two cases differ by a single option. On the file with one table, --diameter alone is
    // refused, because the table's own diameter of 0 would win and the option would do nothing.
    // With --particles beside it the command line describes the release, and its 0.0003 replaces
    // the table's 0.
    const std::vector<Case> cases = {
        {two, {}, "a site 1 50 0 0\nrelease-2 site 2 70 0.0001 0\n", ""},
        {two, {"--site", "3", "--particles", "100"}, "release-1 site 3 100 0.0001 0\n", ""},
        {two, {"--cell", "7,8", "--particles", "100", "--release-name", "b"}, "b cell 7 100 0.0001 0\n", ""},
        // Run-wide options fill only what a table leaves unset: the tables stay.
        {two, {"--diameter", "0.0002"}, "a site 1 50 0 0\nrelease-2 site 2 70 0.0002 0\n", ""},
        {two, {"--particles", "100"}, "",
         "release \"release-1\": the position is missing: give --site, --cell, --position or --lonlat on the command line (its release "
         "replaces the --config file's [[release]] tables)"},
        {two, {"--release-start", "1h"}, "",
         "release \"release-1\": the position is missing: give --site, --cell, --position or --lonlat on the command line (its release "
         "replaces the --config file's [[release]] tables)"},
        {two, {"--site", "3"}, "",
         "release \"release-1\": --particles is missing: give it on the command line (its release replaces the --config file's "
         "[[release]] tables)"},
        {one, {"--particles", "100"}, "a site 1 100 0 5\n", ""},
        {one, {"--cell", "7,8", "--radius", "0"}, "a cell 7 50 0 0\n", ""},
        {one, {"--particles", "100", "--diameter", "0.0003"}, "a site 1 100 0.0003 5\n", ""},  // the command line's settling
        // The table's own settling would stay: an option that changes nothing is refused.
        {one, {"--diameter", "0.0003"}, "",
         "--diameter changes nothing: every [[release]] of the --config file gives its own settling (diameter or "
         "settling-velocity); set it in the tables, or describe one release on the command line"},
    };
    for (const Case& c : cases) {
        // The expected releases decide the branch here, so an accepted case must list at least one
        // line.
        if (c.releases.empty()) {
            EXPECT_EQ(refusal(dir, c.words, c.file), c.message);
            continue;
        }
        std::ostringstream got;
        for (const Release& r : parse(dir, c.words, c.file).scenario.releases) {
            // The stream writes six significant digits and keeps 0.0001 in plain notation; a
            // diameter below that would appear with an exponent and need its expected text written
            // likewise.
            got << r.name << (r.place == ReleasePlace::site ? " site " + std::to_string(r.site) : " cell " + std::to_string(r.cell_i)) << " "
                << r.particles << " " << r.diameter_m << " " << r.radius_m << "\n";
        }
        EXPECT_EQ(got.str(), c.releases);
    }

    // On a file of one release at its top level, the command line's position replaces the file's, which gives the rest.
    const Release moved = parse(dir, {"--lonlat", "22.9,40.6"}, "site = 1\nparticles = 9\nradius = 20\n" + kSubstance).scenario.releases.at(0);
    // Only the position was given as an option: the kind of place changes from site to lonlat,
    // while the count and the radius below still come from the file.
    EXPECT_EQ(moved.place, ReleasePlace::lonlat);
    EXPECT_EQ(moved.lon, 22.9);
    EXPECT_EQ(moved.lat, 40.6);
    EXPECT_EQ(moved.particles, 9);
    EXPECT_EQ(moved.radius_m, 20.0);
}

// A substance has two parts, how it settles and whether it decays, and a release may set either
// and inherit the other. Within the decaying choice the half-life and the mass are inherited one
// by one.
TEST(ReleaseOptions, TheRunsSubstanceFillsOnlyWhatAReleaseLeavesUnset)
{
    ScratchDir dir;
    // The five tables go through the combinations in turn. All are at site 1 with 5 particles, so
    // nothing but the substance can account for a difference between them.
    const std::string file = "diameter = 2e-4\nhalf-life = 2\nmass = 10\n"
                             "[[release]]\nsite = 1\nparticles = 5\nsettling-velocity = 0.01\n"  // its settling, the run's fate
                             "[[release]]\nsite = 1\nparticles = 5\nmass = 3\n"                   // the run's half-life
                             "[[release]]\nsite = 1\nparticles = 5\nconservative = false\n"      // decaying, as the run
                             "[[release]]\nsite = 1\nparticles = 5\nconservative = true\n"       // its own choice
                             "[[release]]\nsite = 1\nparticles = 5\ndiameter = 0\nhalf-life = 4\nmass = 1\n";
    // Writes just the deciding values, so the expected text reads as a table of what each release
    // ended up with.
    const auto substances = [](const Scenario& s) {
        std::ostringstream text;
        for (const Release& r : s.releases) {
            // std::to_string gives six decimals, so the diameter is scaled by 10000 to keep its
            // digits: 2e-4 reads as 2.000000. Settling by velocity is marked ws and settling by
            // diameter d, which shows the choice as well as the number.
            text << (r.settling_given ? "ws " + std::to_string(r.substance.ws_m_s) : "d " + std::to_string(r.diameter_m * 1e4)) << ", "
                 << (r.conservative ? "conservative" : "half-life " + std::to_string(r.half_life_d) + " mass " + std::to_string(r.substance.mass0))
                 << "\n";
        }
        return text.str();
    };
    const Scenario s = parse(dir, {}, file).scenario;
    EXPECT_EQ(substances(s), "ws 0.010000, half-life 2.000000 mass 10.000000\n"
                             "d 2.000000, half-life 2.000000 mass 3.000000\n"
                             "d 2.000000, half-life 2.000000 mass 10.000000\n"
                             "d 2.000000, conservative\n"
                             "d 0.000000, half-life 4.000000 mass 1.000000\n");
    // The model's numbers follow from each release's own values.
    EXPECT_EQ(bits(s.releases[0].substance.ws_m_s), bits(0.01));
    // The text above shows six decimals only. The bits show that the numbers really come from the
    // inherited diameter and half-life and not from something close to them.
    EXPECT_EQ(bits(s.releases[1].substance.ws_m_s), bits(settling_velocity(2e-4)));
    EXPECT_EQ(bits(s.releases[1].substance.decay_rate_per_s), bits(decay_rate(2.0)));
    // The run's mass of 10 is not taken by a conservative release, whose mass is 1.
    EXPECT_EQ(s.releases[3].substance.mass0, 1.0);
    EXPECT_EQ(s.releases[3].substance.decay_rate_per_s, 0.0);
    EXPECT_EQ(bits(s.releases[4].substance.decay_rate_per_s), bits(decay_rate(4.0)));
    // A diameter of 0 is a choice of its own, no settling, and not a sign that the run's diameter
    // should be used.
    EXPECT_EQ(s.releases[4].substance.ws_m_s, 0.0);

    // The command line's substance replaces the file's top level choice by choice, and still fills only what is unset.
    const Scenario options = parse(dir, {"--half-life", "5", "--mass", "6", "--settling-velocity", "0.5"}, file).scenario;
    // The velocity given as an option replaces the file's top-level diameter, not the first
    // release's own 0.01. The second release shows the halves meeting: half-life 5 from the
    // command line with its own mass of 3. The last two keep their own fate, and the last its own
    // settling too.
    EXPECT_EQ(substances(options), "ws 0.010000, half-life 5.000000 mass 6.000000\n"
                                   "ws 0.500000, half-life 5.000000 mass 3.000000\n"
                                   "ws 0.500000, half-life 5.000000 mass 6.000000\n"
                                   "ws 0.500000, conservative\n"
                                   "d 0.000000, half-life 4.000000 mass 1.000000\n");
}

// When a part is missing without any file, the message must offer the options and the --config
// file as remedies and speak of options, not of keys in a table. The second case gives a mass
// alone, which is half of a decaying substance, so its partner is what gets named.
TEST(ReleaseOptions, WhatTheCommandLinesReleaseLacksOfItsSubstanceIsNamed)
{
    ScratchDir dir;
    EXPECT_EQ(refusal(dir, {"--site", "1", "--particles", "5", "--conservative"}),
              "release \"release-1\": --diameter or --settling-velocity is missing: give one as an option or in the --config file");
    EXPECT_EQ(refusal(dir, {"--site", "1", "--particles", "5", "--diameter", "0", "--mass", "2"}),
              "release \"release-1\": --half-life (with --mass) is missing: give it as an option or in the --config file");
}

// run.toml has to rebuild the same scenario when it is the only input. The cases pick values that
// are easily lost on the way: many digits, a negative zero, times in several units, a mass of 0,
// mixed substances and the largest seed.
TEST(ReleaseOptions, RunTomlRecordsEveryReleaseAndRepeatsTheScenarioExactly)
{
    ScratchDir dir;
    struct Case {
        std::vector<std::string> words;
        std::string file;
    };
    // Some later checks refer to these cases by index, so a new case belongs at the end, or those
    // indices have to move with it.
    const std::vector<Case> cases = {
        {{"--site", "nea michaniona", "--particles", "50", "--diameter", "0.0002", "--half-life", "2", "--mass", "10"}, ""},
        {{"--lonlat", "22.8512345678901,40.5", "--particles", "123", "--radius", "0.1", "--release-depth", "1e-3", "--start",
          "2024-01-31 22:00:00Z", "--release-start", "2024-02-01T01:02:03", "--release-duration", "1.5h", "--settling-velocity",
          "0.3", "--conservative", "--days", "3", "--release-name", "Delta_spill.2"},
         ""},
        {{"--position", "-0.0,1e5", "--particles", "5", "--release-start", "90.50min", "--diameter", "0.001", "--conservative",
          "--walk", "well-mixed", "--time-step", "30", "--netcdf", "--summary", "s.json"},
         ""},
        {{}, "start = 2000-01-01\ndays = 1\nhalf-life = 0.25\n"
             "[[release]]\ncell = [1, 99]\nparticles = 1\nrelease-start = \"0.5d\"\nrelease-duration = \"0d\"\nmass = 0\ndiameter = 3e-5\n"
             "[[release]]\nlonlat = [-8.5, 40]\nparticles = 4\nrelease-start = 2000-01-01T23:59:59\nmass = 7\nsettling-velocity = 1e-7\n"
             "[[release]]\nname = \"three\"\nsite = 3\nparticles = 1e1\nconservative = true\ndiameter = 0\n"},
        {{"--conservative", "--days", "2"}, "diameter = 0\n[[release]]\nsite = 1\nparticles = 6\nrelease-duration = 86400.5\n"},
        {{"--site", "2", "--particles", "5", "--diameter", "0", "--conservative", "--random", "philox", "--seed", "9223372036854775807"}, ""},
    };
    for (const Case& c : cases) {
        // A case without a file needs at least two words, as the second one labels it; a case with
        // a file is labelled by the start of its text.
        const std::string context = c.file.empty() ? c.words.at(1) : c.file.substr(0, 40);
        const Scenario first = parse(dir, c.words, c.file).scenario;
        const std::string toml = scenario_toml(first);
        const Scenario again = parse(dir, {}, toml).scenario;
        expect_same_scenario(first, again, context);
        // Writing the reread scenario must give the same text again, so a run repeated from a
        // repeated run does not drift in form.
        EXPECT_EQ(scenario_toml(again), toml) << context;
    }
    // The run.toml of a dated lon/lat release, as it is written.
    const Scenario dated = parse(dir, cases[1].words).scenario;
    // The whole file is spelled out once, which fixes the order of the keys and the defaults that
    // are recorded though nobody gave them, such as output-every and time-step. The run's keys
    // come before the table, as TOML requires. The start was given as "2024-01-31 22:00:00Z" and
    // 1e-3 as the depth; both appear in the one form the program writes.
    EXPECT_EQ(scenario_toml(dated),
              "# coastdrift scenario: coastdrift --config run.toml repeats this run.\n"
              "settling-velocity = 0.3\nconservative = true\ndays = 3\noutput-every = 3600\ntime-step = 20\n" + kSound +
              "start = \"2024-01-31T22:00:00\"\n"
              "\n[[release]]\nname = \"Delta_spill.2\"\nlonlat = [22.8512345678901, 40.5]\nparticles = 123\nradius = 0.1\n"
              "release-depth = 0.001\nrelease-start = \"2024-02-01T01:02:03\"\nrelease-duration = \"1.5h\"\nsettling-velocity = 0.3\n"
              "conservative = true\n");
    // From 22:00 on 31 January to 01:02:03 on 1 February is 3 hours, 2 minutes and 3 seconds,
    // 10923 s, across the change of month.
    EXPECT_EQ(dated.releases.at(0).start_s, 3.0 * 3600.0 + 2.0 * 60.0 + 3.0);
    EXPECT_EQ(dated.releases.at(0).duration_s, 5400.0);
    // Starts and durations in their shortest form, a start of nothing as 0.
    const Scenario file_case = parse(dir, {}, cases[3].file).scenario;
    EXPECT_EQ(file_case.releases.at(0).start_text, "0.5d");
    EXPECT_EQ(file_case.releases.at(0).start_s, 43200.0);
    // "0d" lasts no time, so its text is dropped and it equals a duration that was never given.
    EXPECT_EQ(file_case.releases.at(0).duration_text, "");
    // A second before midnight on the day of the start, which is the last whole second of a run of
    // one day.
    EXPECT_EQ(file_case.releases.at(1).start_s, 86399.0);
    // Given as 90.50min: the number is shortened and the unit kept.
    EXPECT_EQ(parse(dir, cases[2].words).scenario.releases.at(0).start_text, "90.5min");
}

// A scheme is a set of defaults, not a lock: a choice named on its own wins over it, from either
// source, and the rest still follow the scheme. The full block of lines is compared, so an
// override that disturbs another choice is seen.
TEST(SchemeOptions, TheSchemeGivesEveryChoiceNotSetOnItsOwnAndRunTomlRecordsThemAll)
{
    // Four lines, so a key appended to it stands on the fifth line and a second one on the sixth,
    // as the refusals expect.
    const std::string release = "site = 1\nparticles = 5\n" + kSubstance;
    // The seed shows how the choices depend on each other. Under the classic scheme a seed alone
    // is refused, because that scheme brings the classic stream, and the message says where the
    // stream came from. Together with --random philox the same scheme takes a seed. Names are
    // matched exactly, so "Sound" is refused.
    const std::vector<ModelCase> cases = {
        {{}, "", kSound, ""},  // the command line's default
        {{"--scheme", "sound"}, "", kSound, ""},
        {{"--scheme", "classic"}, "", kClassic, ""},
        {{"--walk", "classic"}, "", model("sound", "classic", "rk4", "bilinear", "hold", "philox", "1"), ""},
        {{"--advection", "euler", "--interpolation", "neighbourhood"}, "", model("sound", "well-mixed", "euler", "neighbourhood", "hold", "philox", "1"), ""},
        {{"--scheme", "classic", "--random", "philox", "--seed", "4"}, "", model("classic", "classic", "euler", "neighbourhood", "hold", "philox", "4"), ""},
        {{"--scheme", "classic", "--walk", "well-mixed", "--advection", "rk4", "--interpolation", "bilinear", "--coast", "strand"}, "",
         model("classic", "well-mixed", "rk4", "bilinear", "strand", "classic"), ""},
        {{"--scheme", "classic", "--seed", "1"}, "", "",
         "--seed needs --random philox (the classic scheme takes the classic stream): the classic stream has no seed"},
        {{"--scheme", "Sound"}, "", "", "--scheme \"Sound\": accepted are sound and classic"},
        {{"--scheme", "dialogue"}, "", "", "--scheme \"dialogue\": accepted are sound and classic"},
        {{"--scheme", ""}, "", "", "--scheme was given an empty value"},
        {{}, release + "scheme = \"classic\"\n", kClassic, ""},
        {{}, release + "scheme = \"classic\"\nwalk = \"well-mixed\"\n", model("classic", "well-mixed", "euler", "neighbourhood", "hold", "classic"), ""},
        {{"--scheme", "sound"}, release + "scheme = \"classic\"\n", kSound, ""},
        {{}, release + "scheme = \"fast\"\n", "", "FILE:5: scheme \"fast\": accepted are sound and classic"},
        {{}, release + "scheme = true\n", "", "FILE:5: \"scheme\" takes a name, not \"true\""},
        {{}, release + "scheme = \"classic\"\nseed = 2\n", "", "FILE:6: seed needs random = \"philox\" (the classic scheme takes the classic stream): the classic stream has no seed"},
    };
    expect_model_cases(cases, [](const ModelCase& c, const Scenario& s) {
        // The expected scheme is read from the start of the recorded lines: rfind with position 0
        // can match only at the beginning. This checks the field itself and not just the text
        // written from it.
        EXPECT_EQ(s.scheme, c.recorded.rfind("scheme = \"sound\"", 0) == 0 ? Scheme::sound : Scheme::classic) << c.recorded;
    });
}

// The seed runs from 0 to 9223372036854775807, which is 2 to the 63rd less 1. The cases go one
// past it, and also to 18446744073709551616, 2 to the 64th, which would wrap round to 0 in 64 bits
// if overflow were not noticed.
TEST(RandomOptions, TheStreamAndTheSeedAtEachLimitAreAcceptedAndOneStepPastRefused)
{
    const std::string release = "site = 1\nparticles = 5\n" + kSubstance;
    // A seed is digits and nothing else: a plus sign, a fraction and a trailing blank are each
    // refused. In the last case the file is valid alone, but --random classic from the command
    // line leaves its seed without a use, so the message points at the file's seed key.
    const std::vector<ModelCase> cases = {
        {{}, "", "random = \"philox\"\nseed = 1\n\n[[release]]", ""},  // the sound scheme's
        {{"--random", "classic"}, "", "random = \"classic\"\n\n[[release]]", ""},
        {{"--random", "philox"}, "", "random = \"philox\"\nseed = 1\n", ""},
        {{"--random", "philox", "--seed", "0"}, "", "random = \"philox\"\nseed = 0\n", ""},
        {{"--seed", "9223372036854775807"}, "", "random = \"philox\"\nseed = 9223372036854775807\n", ""},
        {{"--random", "philox", "--seed", "9223372036854775808"}, "", "",
         "--seed \"9223372036854775808\": accepted is a whole number from 0 to 9223372036854775807"},
        {{"--random", "philox", "--seed", "18446744073709551616"}, "", "",
         "--seed \"18446744073709551616\": accepted is a whole number from 0 to 9223372036854775807"},
        {{"--random", "philox", "--seed", "-1"}, "", "", "--seed \"-1\": accepted is a whole number from 0 to 9223372036854775807"},
        {{"--random", "philox", "--seed", "+1"}, "", "", "--seed \"+1\": accepted is a whole number from 0 to 9223372036854775807"},
        {{"--random", "philox", "--seed", "1.5"}, "", "", "--seed \"1.5\": accepted is a whole number from 0 to 9223372036854775807"},
        {{"--random", "philox", "--seed", "7 "}, "", "", "--seed \"7 \": accepted is a whole number from 0 to 9223372036854775807"},
        {{"--random", "Philox"}, "", "", "--random \"Philox\": accepted are classic and philox"},
        {{"--random", "classic", "--seed", "1"}, "", "", "--seed needs --random philox: the classic stream has no seed"},
        // In a scenario file: the largest TOML integer, and the command line over the file.
        {{}, release + "random = \"philox\"\nseed = 9223372036854775807\n", "random = \"philox\"\nseed = 9223372036854775807\n", ""},
        {{}, release + "random = \"philox\"\nseed = -1\n", "", "FILE:6: seed \"-1\": accepted is a whole number from 0 to 9223372036854775807"},
        {{}, release + "random = \"classic\"\nseed = 3\n", "", "FILE:6: seed needs random = \"philox\": the classic stream has no seed"},
        {{}, release + "random = \"mersenne\"\n", "", "FILE:5: random \"mersenne\": accepted are classic and philox"},
        {{}, release + "random = true\n", "", "FILE:5: \"random\" takes a name, not \"true\""},
        {{"--seed", "8"}, release + "random = \"philox\"\nseed = 3\n", "random = \"philox\"\nseed = 8\n", ""},
        {{"--random", "classic"}, release + "random = \"philox\"\nseed = 3\n", "", "FILE:6: seed needs random = \"philox\": the classic stream has no seed"},
    };
    expect_model_cases(cases);
}

// Time stepping, interpolation and walk are chosen separately, so the cases change them one at a
// time and check the neighbouring lines for the scheme's values.
TEST(AdvectionOptions, TheSchemeTheInterpolationAndWalkNoneAreRecordedAndOthersRefused)
{
    const std::string release = "site = 1\nparticles = 5\n" + kSubstance;
    // A wrong type and a wrong value read differently in a file: 2 for the interpolation is taken
    // as text and refused with the accepted names, while true is refused because the key takes a
    // name. Near misses such as "RK4" and "neighborhood" are not accepted either.
    const std::vector<ModelCase> cases = {
        {{}, "", "walk = \"well-mixed\"\nadvection = \"rk4\"\ninterpolation = \"bilinear\"\n", ""},  // the sound scheme's
        {{"--advection", "euler", "--interpolation", "neighbourhood"}, "", "walk = \"well-mixed\"\nadvection = \"euler\"\ninterpolation = \"neighbourhood\"\n", ""},
        {{"--scheme", "classic", "--advection", "rk4"}, "", "walk = \"classic\"\nadvection = \"rk4\"\ninterpolation = \"neighbourhood\"\n", ""},
        {{"--scheme", "classic", "--interpolation", "bilinear"}, "", "walk = \"classic\"\nadvection = \"euler\"\ninterpolation = \"bilinear\"\n", ""},
        {{"--walk", "none", "--advection", "rk4", "--interpolation", "bilinear"}, "",
         "walk = \"none\"\nadvection = \"rk4\"\ninterpolation = \"bilinear\"\n", ""},
        {{"--advection", "RK4"}, "", "", "--advection \"RK4\": accepted are euler and rk4"},
        {{"--advection", "rk2"}, "", "", "--advection \"rk2\": accepted are euler and rk4"},
        {{"--interpolation", "neighborhood"}, "", "", "--interpolation \"neighborhood\": accepted are neighbourhood and bilinear"},
        {{"--walk", "None"}, "", "", "--walk \"None\": accepted are classic, well-mixed and none"},
        {{}, release + "advection = \"rk4\"\ninterpolation = \"bilinear\"\nwalk = \"none\"\n",
         "walk = \"none\"\nadvection = \"rk4\"\ninterpolation = \"bilinear\"\n", ""},
        {{}, release + "advection = \"midpoint\"\n", "", "FILE:5: advection \"midpoint\": accepted are euler and rk4"},
        {{}, release + "interpolation = 2\n", "", "FILE:5: interpolation \"2\": accepted are neighbourhood and bilinear"},
        {{}, release + "advection = true\n", "", "FILE:5: \"advection\" takes a name, not \"true\""},
        {{"--advection", "euler"}, release + "advection = \"rk4\"\n", "walk = \"well-mixed\"\nadvection = \"euler\"\n", ""},
    };
    expect_model_cases(cases);
}

TEST(CoastOptions, StrandAndHoldAreRecordedAndOthersAreRefused)
{
    const std::string release = "site = 1\nparticles = 5\n" + kSubstance;
    // One accepted case covers each scheme with "strand" as well as with "hold", and the last has
    // the command line turn the file's choice back to the default.
    const std::vector<ModelCase> cases = {
        {{}, "", "coast = \"hold\"\n", ""},  // the default in both schemes
        {{"--scheme", "classic"}, "", "coast = \"hold\"\n", ""},
        {{"--coast", "strand"}, "", "coast = \"strand\"\n", ""},
        {{"--coast", "strand", "--scheme", "classic"}, "", "interpolation = \"neighbourhood\"\ncoast = \"strand\"\n", ""},
        {{"--coast", "Strand"}, "", "", "--coast \"Strand\": accepted are hold and strand"},
        {{"--coast", "stranded"}, "", "", "--coast \"stranded\": accepted are hold and strand"},
        {{"--coast", ""}, "", "", "--coast was given an empty value"},
        {{}, release + "coast = \"strand\"\n", "coast = \"strand\"\n", ""},
        {{}, release + "coast = \"beach\"\n", "", "FILE:5: coast \"beach\": accepted are hold and strand"},
        {{}, release + "coast = true\n", "", "FILE:5: \"coast\" takes a name, not \"true\""},
        {{"--coast", "hold"}, release + "coast = \"strand\"\n", "coast = \"hold\"\n", ""},
    };
    expect_model_cases(cases, [](const ModelCase& c, const Scenario& s) {
        // An accepted case that expects strand has the word in its recorded lines, so the text can
        // tell which value the field must hold.
        EXPECT_EQ(s.coast, c.recorded.find("strand") != std::string::npos ? Coast::strand : Coast::hold) << c.recorded;
    });
}

// Double leaves no line in run.toml, so those cases have to prove an absence. They do it by
// running from the netcdf line through the blank line to [[release]], where a precision line would
// break the match. Either precision is refused without --netcdf, even the default when it is
// spelled out.
TEST(NetcdfPrecisionOptions, SingleIsRecordedDoubleIsTheDefaultAndOthersAreRefused)
{
    const std::string release = "site = 1\nparticles = 5\n" + kSubstance;
    // A decaying release of mass M, in a file that asks for single precision.
    const auto heavy = [](const std::string& mass) {
        // Seven lines with the precision on the last, where the refusal of a mass too large for
        // single precision must point.
        return "site = 1\nparticles = 5\ndiameter = 0\nhalf-life = 1\nmass = " + mass + "\nnetcdf = true\nnetcdf-precision = \"single\"\n";
    };
    const std::string precision = "it is the precision of the netCDF file's positions, depths and masses";
    // The largest float is 3.4028234663852886e38, so a particle of that mass still fits in single
    // precision and the next double does not. The case with mass 1e300 cuts the text before its
    // precision line and asks for double instead, which holds that mass.
    const std::vector<ModelCase> cases = {
        {{"--netcdf"}, "", "netcdf = \"cloud.nc\"\n\n[[release]]", ""},  // double: nothing recorded
        {{"--netcdf", "--netcdf-precision", "double"}, "", "netcdf = \"cloud.nc\"\n\n[[release]]", ""},
        {{"--netcdf", "a.nc", "--netcdf-precision", "single"}, "", "netcdf = \"a.nc\"\nnetcdf-precision = \"single\"\n\n[[release]]", ""},
        {{"--netcdf-precision", "single", "--netcdf", "--fields"}, "",
         "netcdf = \"cloud.nc\"\nnetcdf-precision = \"single\"\nfields = \"fields.nc\"\n", ""},
        {{"--netcdf", "--netcdf-precision", "Single"}, "", "", "--netcdf-precision \"Single\": accepted are single and double"},
        {{"--netcdf", "--netcdf-precision", "float"}, "", "", "--netcdf-precision \"float\": accepted are single and double"},
        {{"--netcdf", "--netcdf-precision", "32"}, "", "", "--netcdf-precision \"32\": accepted are single and double"},
        {{"--netcdf", "--netcdf-precision", ""}, "", "", "--netcdf-precision was given an empty value"},
        {{"--netcdf-precision", "single"}, "", "", "--netcdf-precision needs --netcdf: " + precision},
        {{"--netcdf-precision", "double", "--fields"}, "", "", "--netcdf-precision needs --netcdf: " + precision},
        // In a scenario file, and the command line over the file.
        {{}, release + "netcdf = true\nnetcdf-precision = \"single\"\n", "netcdf = \"cloud.nc\"\nnetcdf-precision = \"single\"\n", ""},
        {{}, release + "netcdf = true\nnetcdf-precision = \"double\"\n", "netcdf = \"cloud.nc\"\n\n[[release]]", ""},
        {{"--netcdf-precision", "double"}, release + "netcdf = true\nnetcdf-precision = \"single\"\n", "netcdf = \"cloud.nc\"\n\n[[release]]", ""},
        {{}, release + "netcdf = true\nnetcdf-precision = \"half\"\n", "", "FILE:6: netcdf-precision \"half\": accepted are single and double"},
        {{}, release + "netcdf = true\nnetcdf-precision = 32\n", "", "FILE:6: netcdf-precision \"32\": accepted are single and double"},
        {{}, release + "netcdf = true\nnetcdf-precision = true\n", "", "FILE:6: \"netcdf-precision\" takes a name, not \"true\""},
        {{}, release + "netcdf = false\nnetcdf-precision = \"single\"\n", "", "FILE:6: netcdf-precision needs netcdf: " + precision},
        // A particle's mass: the largest float, and the next double past it.
        {{}, heavy("3.4028234663852886e38"), "mass = 3.4028234663852886e+38\n", ""},
        {{}, heavy("3.402823466385289e38"), "",
         "FILE:7: netcdf-precision \"single\": release \"release-1\" has particles of mass 3.402823466385289e+38, more than a float "
         "holds (3.4028234663852886e+38): give double"},
        {{}, heavy("1e300").substr(0, heavy("1e300").find("netcdf-precision")) + "netcdf-precision = \"double\"\n", "mass = 1e+300\n", ""},
    };
    expect_model_cases(cases, [](const ModelCase& c, const Scenario& s) {
        // The case with the largest float records only its mass line, so it is recognised by that
        // mass instead of by the precision line.
        EXPECT_EQ(s.netcdf_single, c.recorded.find("netcdf-precision = \"single\"") != std::string::npos ||
                                       c.recorded.find("mass = 3.4") != std::string::npos)
            << c.recorded;
    });
}

// The words of a run on a netCDF sea: a release by cell, its substance.
std::vector<std::string> on_ocean(std::vector<std::string> words)
{
    // The base words go in front and the case's options after them. The release is placed by cell
    // because a site cannot be used with --ocean, and o.nc need not exist, since parsing does not
    // open it.
    words.insert(words.begin(), {"--ocean", "o.nc", "--cell", "3,4", "--particles", "5", "--diameter", "0", "--conservative"});
    return words;
}

// Five lines, so a key appended by a case is on the sixth. It is built from kSubstance, which has
// to be defined earlier in this file: strings at namespace scope are set up in the order they are
// written.
const std::string kOceanRelease = "ocean = \"o.nc\"\ncell = [3, 4]\nparticles = 5\n" + kSubstance;

// Three groups of faults are covered: a sea option used without --ocean, a site named where there
// is an ocean file, and values that cannot be read. When the ocean file is an option and the
// release is in a table, the message mixes the two forms, "with --ocean" beside the bare keys
// cell, position and lonlat, so each thing is named as it was given.
TEST(SeaOptions, OptionsOfANetcdfSeaThatCannotBeUsedAreUsageErrorsNamingTheOptionOrTheKey)
{
    ScratchDir dir;
    const std::vector<std::string> text_sea = {"--site", "1", "--particles", "5", "--diameter", "0", "--conservative"};
    // Takes the base words by value, so text_sea stays as it is for the next case.
    const auto with = [](std::vector<std::string> words, const std::vector<std::string>& more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    // Held with its brackets, which suit the messages on an unknown side. The others continue the
    // sentence after a semicolon, and for them substr(1, size - 2) takes off the first and the
    // last character.
    const std::string sides = "(accepted are south, north, west and east, separated by commas, each at most once, or none)";
    const std::string variables = "accepted is u=NAME,v=NAME,depth=NAME, any of them, each at most once";
    const std::string windage = "accepted is a share of the wind from 0 to 0.1 (0.03 adds 3% of the wind to a surface particle's drift)";
    struct Case {
        std::vector<std::string> words;
        std::string file;
        std::string message;
    };
    // A suggestion is made only for a near miss: "eats" leads to "east" and "dpth" to "depth",
    // while "up" and "speed" get just the accepted list. Lists are strict, so a repeated entry, an
    // empty place between commas and "none" beside a side are each refused. The variable name with
    // a lone 0xff byte is not UTF-8 and could not be written to run.toml.
    const std::vector<Case> cases = {
        // The text files' sea takes none of a netCDF sea's options.
        {with(text_sea, {"--bathymetry", "b.nc"}), "",
         "--bathymetry needs --ocean: it gives the depth beside an ocean file's current; the text files in --dir hold their own"},
        {with(text_sea, {"--wind", "w.nc"}), "", "--wind needs --ocean: it gives the wind beside an ocean file's current"},
        {with(text_sea, {"--ocean-variables", "u=uo"}), "", "--ocean-variables needs --ocean: it names the variables of the ocean file"},
        {with(text_sea, {"--min-depth", "15"}), "", "--min-depth needs --ocean: the text files' sea always deepens to 15 m"},
        {with(text_sea, {"--open-sides", "south"}), "", "--open-sides needs --ocean: the text files' gulf is open to the south only"},
        {{}, "site = 1\nparticles = 5\n" + kSubstance + "min-depth = 20\n",
         "FILE:5: min-depth needs ocean: the text files' sea always deepens to 15 m"},
        {{}, "site = 1\nparticles = 5\n" + kSubstance + "wind = \"w.nc\"\n", "FILE:5: wind needs ocean: it gives the wind beside an ocean file's current"},
        // The sites are the gulf's: on a netCDF sea a release is placed otherwise, and has no default place.
        {{"--ocean", "o.nc", "--site", "1", "--particles", "5", "--diameter", "0", "--conservative"}, "",
         "release \"release-1\": --site names a cell of the text files' gulf; with --ocean place a release by --cell, --position or --lonlat"},
        {{"--ocean", "o.nc", "--particles", "5", "--diameter", "0", "--conservative"}, "",
         "release \"release-1\": the position is missing: --site names a cell of the text files' gulf; with --ocean place a release by "
         "--cell, --position or --lonlat"},
        {{}, "ocean = \"o.nc\"\nsite = 2\nparticles = 5\n" + kSubstance,
         "FILE:2: release \"release-1\": site names a cell of the text files' gulf; with ocean place a release by cell, position or lonlat"},
        {{"--ocean", "o.nc"}, kSubstance + "[[release]]\ncell = [1, 1]\nparticles = 5\n[[release]]\nname = \"b\"\nsite = 3\nparticles = 5\n",
         "FILE:8: release \"b\": site names a cell of the text files' gulf; with --ocean place a release by cell, position or lonlat"},
        {{}, "ocean = \"o.nc\"\n" + kSubstance + "[[release]]\nparticles = 5\n",
         "FILE:4: release \"release-1\": the position is missing: site names a cell of the text files' gulf; with ocean place a release "
         "by cell, position or lonlat"},
        // The variables' names.
        {on_ocean({"--ocean-variables", "u=uo,w=vo"}), "",
         "--ocean-variables \"u=uo,w=vo\": \"w\" is none of u, v and depth; did you mean \"u\"? (" + variables + ")"},
        {on_ocean({"--ocean-variables", "dpth=h"}), "",
         "--ocean-variables \"dpth=h\": \"dpth\" is none of u, v and depth; did you mean \"depth\"? (" + variables + ")"},
        {on_ocean({"--ocean-variables", "speed=s"}), "", "--ocean-variables \"speed=s\": \"speed\" is none of u, v and depth (" + variables + ")"},
        {on_ocean({"--ocean-variables", "u=uo,v= "}), "", "--ocean-variables \"u=uo,v= \": \"v\" names no variable: give its name after the '='"},
        {on_ocean({"--ocean-variables", "u=uo,u=u2"}), "", "--ocean-variables \"u=uo,u=u2\": \"u\" is given twice; " + variables},
        {on_ocean({"--ocean-variables", "uo"}), "", "--ocean-variables \"uo\": \"uo\" is not KEY=NAME; " + variables},
        {on_ocean({"--ocean-variables", "u=uo,"}), "", "--ocean-variables \"u=uo,\": a variable is missing between the commas; " + variables},
        {on_ocean({"--ocean-variables", "u=\xff"}), "",
         "--ocean-variables \"u=\xff\": a variable's name must be UTF-8 text, which run.toml can record"},
        {on_ocean({"--ocean-variables", ""}), "", "--ocean-variables was given an empty value"},
        {{}, kOceanRelease + "ocean-variables = \"v=vo,v=vo\"\n", "FILE:6: ocean-variables \"v=vo,v=vo\": \"v\" is given twice; " + variables},
        {{}, kOceanRelease + "ocean-variables = [\"u=uo\"]\n", "FILE:6: \"ocean-variables\" takes a string such as \"u=uo,v=vo\", not an array"},
        {{}, kOceanRelease + "ocean-variables = true\n", "FILE:6: \"ocean-variables\" takes a string such as \"u=uo,v=vo\", not \"true\""},
        // The open sides.
        {on_ocean({"--open-sides", "south,eats"}), "", "--open-sides \"south,eats\": \"eats\" is not a side; did you mean \"east\"? " + sides},
        {on_ocean({"--open-sides", "up"}), "", "--open-sides \"up\": \"up\" is not a side " + sides},
        {on_ocean({"--open-sides", "west,north,west"}), "",
         "--open-sides \"west,north,west\": \"west\" is given twice; " + sides.substr(1, sides.size() - 2)},
        {on_ocean({"--open-sides", "none,south"}), "",
         "--open-sides \"none,south\": none stands alone, for a sea closed on every side; " + sides.substr(1, sides.size() - 2)},
        {on_ocean({"--open-sides", "south,,east"}), "",
         "--open-sides \"south,,east\": a side is missing between the commas; " + sides.substr(1, sides.size() - 2)},
        {{}, kOceanRelease + "open-sides = \"North\"\n", "FILE:6: open-sides \"North\": \"North\" is not a side; did you mean \"north\"? " + sides},
        {{}, kOceanRelease + "open-sides = [\"south\", \"east\"]\n", "FILE:6: \"open-sides\" takes a string such as \"south,east\", not an array"},
        // The minimum depth and the windage.
        {on_ocean({"--min-depth", "-1"}), "", "--min-depth \"-1\": accepted is a depth in metres above 0 and up to 100"},
        {on_ocean({"--min-depth", "nan"}), "", "--min-depth \"nan\": accepted is a depth in metres above 0 and up to 100"},
        {on_ocean({"--min-depth", "15m"}), "", "--min-depth \"15m\": accepted is a depth in metres above 0 and up to 100"},
        {{}, kOceanRelease + "min-depth = 1e3\n", "FILE:6: min-depth \"1000\": accepted is a depth in metres above 0 and up to 100"},
        {{}, kOceanRelease + "min-depth = true\n", "FILE:6: \"min-depth\" takes a number, not \"true\""},
        {on_ocean({"--windage", "-0.01"}), "", "--windage \"-0.01\": " + windage},
        {on_ocean({"--windage", "3%"}), "", "--windage \"3%\": " + windage},
        {{}, kOceanRelease + "windage = 0.5\n", "FILE:6: windage \"0.5\": " + windage},
        {{}, "ocean = \"o.nc\"\n" + kSubstance + "[[release]]\ncell = [1, 1]\nparticles = 5\nwindage = inf\n",
         "FILE:7: release \"release-1\": windage \"inf\": " + windage},
        {{}, "ocean = \"o.nc\"\n" + kSubstance + "[[release]]\ncell = [1, 1]\nparticles = 5\nwindage = \"none\"\n",
         "FILE:7: release \"release-1\": windage \"none\": " + windage},
        {{"--windage", "0.02"}, kSubstance + "[[release]]\nsite = 1\nparticles = 5\nwindage = 0\n",
         "--windage changes nothing: every [[release]] of the --config file gives its own windage; set it in the tables, or describe "
         "one release on the command line"},
        // The files' names.
        {on_ocean({"--bathymetry", ""}), "", "--bathymetry was given an empty value"},
        {{}, "ocean = 3\ncell = [3, 4]\nparticles = 5\n" + kSubstance, "FILE:1: \"ocean\" takes a file name, not \"3\""},
        {{}, "ocean = \"\"\ncell = [3, 4]\nparticles = 5\n" + kSubstance, "FILE:1: \"ocean\" takes a file name, not \"\""},
        {{}, kOceanRelease + "bathymetry = false\n", "FILE:6: \"bathymetry\" takes a file name, not \"false\""},
        {{}, kOceanRelease + "wind = [\"w.nc\"]\n", "FILE:6: \"wind\" takes one value, not an array"},
        {{}, kSubstance + "[[release]]\ncell = [1, 1]\nparticles = 5\nocean = \"o.nc\"\n",
         "FILE:6: release \"release-1\": \"ocean\" is not a [[release]] key: it is the run's, at the top level of the file, before the "
         "first [[release]] table (a release takes name, site, cell, position, lonlat, particles, radius, release-depth, release-start, "
         "release-duration, diameter, settling-velocity, particle-density, conservative, half-life, mass and windage)"},
        {{"--oceann", "o.nc"}, "", "\"--oceann\" is not an option; did you mean --ocean? (coastdrift --help lists them)"},
        {{}, kOceanRelease + "open-side = \"none\"\n",
         "FILE:6: \"open-side\" is not a scenario key; did you mean \"open-sides\"? (coastdrift --help lists the options, whose long "
         "names are the keys)"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(dir, c.words, c.file), c.message);
}

// The minimum depth excludes 0 and includes 100; the windage includes both 0 and 0.1. That
// difference is why -0 is refused for the one and accepted for the other.
TEST(SeaOptions, TheMinimumDepthAndTheWindageAtEachLimitAreAcceptedAndOneStepPastRefused)
{
    ScratchDir dir;
    struct Case {
        std::vector<std::string> words;  // after a release by cell on a netCDF sea
        std::string recorded;            // accepted: a line of its run.toml
        std::string message;             // else refused with this
    };
    const std::string depths = "accepted is a depth in metres above 0 and up to 100";
    const std::string shares = "accepted is a share of the wind from 0 to 0.1 (0.03 adds 3% of the wind to a surface particle's drift)";
    // 100.00000000000001 and 0.10000000000000002 are the next doubles after the upper limits, and
    // 4.9e-324 is the smallest double above 0. As a depth it is accepted and recorded as 5e-324,
    // the shortest text that reads back as the same number; with a minus sign it is refused as a
    // windage.
    const std::vector<Case> cases = {
        {{"--min-depth", "100"}, "min-depth = 100\n", ""},
        {{"--min-depth", "100.0000001"}, "", "--min-depth \"100.0000001\": " + depths},
        {{"--min-depth", "100.00000000000001"}, "", "--min-depth \"100.00000000000001\": " + depths},  // the next double
        {{"--min-depth", "4.9e-324"}, "min-depth = 5e-324\n", ""},
        {{"--min-depth", "0"}, "", "--min-depth \"0\": " + depths},
        {{"--min-depth", "-0"}, "", "--min-depth \"-0\": " + depths},
        {{}, "min-depth = 15\n", ""},  // the default, recorded for every netCDF sea
        {{"--windage", "0.1"}, "windage = 0.1\n", ""},
        {{"--windage", "0.10000000000000002"}, "", "--windage \"0.10000000000000002\": " + shares},
        {{"--windage", "0"}, "windage = 0\n", ""},
        {{"--windage", "-0"}, "windage = 0\n", ""},
        {{"--windage", "-4.9e-324"}, "", "--windage \"-4.9e-324\": " + shares},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> words = on_ocean(c.words);
        if (!c.message.empty()) {
            EXPECT_EQ(refusal(dir, words), c.message);
            continue;
        }
        const std::string toml = scenario_toml(parse(dir, words).scenario);
        // The case without options expects min-depth = 15, so the default is written out and the
        // repeat does not depend on it.
        EXPECT_NE(toml.find("\n" + c.recorded), std::string::npos) << c.recorded << "\n" << toml;
    }
    // A windage of -0 is held as 0.
    EXPECT_EQ(bits(parse(dir, on_ocean({"--windage", "-0"})).scenario.releases.at(0).substance.windage), bits(0.0));
    // The windage may be given without --ocean: the run refuses it without a wind.
    EXPECT_EQ(parse(dir, {"--site", "1", "--particles", "5", "--diameter", "0", "--conservative", "--windage", "0.1"})
                  .scenario.releases.at(0).substance.windage, 0.1);
}

// The current directory for a test's time, then back.
class InDirectory {
public:
    // The old directory is read in the initialiser, before the body changes it; the other way
    // round there would be nothing to go back to. The current directory belongs to the whole
    // process, so it must not be changed while another thread resolves relative paths.
    explicit InDirectory(const std::filesystem::path& path) : before_(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    // Runs also when an ASSERT leaves the test early, so the tests that follow start from the
    // directory they expect.
    ~InDirectory() { std::filesystem::current_path(before_); }
    // A copy would switch the directory back a second time at the end of its own life, perhaps
    // while the original is still in use.
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    std::filesystem::path before_;
};

// A relative path means something different on the command line and in a scenario file: the first
// counts from the current directory, the second from the file's own. Both are made absolute while
// parsing, which is what lets run.toml be used from elsewhere.
TEST(SeaOptions, TheFilesPathsAreHeldAbsoluteFromTheCurrentDirectoryOrTheScenarioFilesDirectory)
{
    ScratchDir dir;
    std::filesystem::create_directories(dir / "runs/a");
    const std::filesystem::path top = dir.path();
    // Two levels up from runs/a and into seas gives seas/o.nc under the scratch directory, and the
    // needless "./" must vanish. The bathymetry is absolute already and has to stay as it is.
    testing::write_file(dir / "runs/a/s.toml", "ocean = \"../../seas/./o.nc\"\nbathymetry = \"/data/b.nc\"\nwind = \"w.nc\"\n" +
                                                   std::string("cell = [3, 4]\nparticles = 5\n") + kSubstance);
    // The object needs a name: an unnamed one would end with the statement and restore the
    // directory at once. Being declared after dir, it is destroyed first, so the process has left
    // the scratch directory by the time dir's destructor runs.
    InDirectory here(top / "runs");
    struct Case {
        std::vector<std::string> words;
        std::filesystem::path ocean, bathymetry, wind;  // empty: none
    };
    // The scenario file is reached as a/s.toml, by its full path and as a/../a/s.toml, and its own
    // entries must resolve alike each time. Where an option replaces one of them, only that path
    // counts from runs: --wind w.nc gives runs/w.nc, while the ocean file stays in seas.
    const std::vector<Case> cases = {
        // The command line's, from the current directory.
        {on_ocean({"--bathymetry", "../b.nc", "--wind", "./x//w.nc"}), top / "runs/o.nc", top / "b.nc", top / "runs/x/w.nc"},
        {{"--ocean", "/srv/../data/o.nc", "--cell", "1,1", "--particles", "5", "--diameter", "0", "--conservative"}, "/data/o.nc", "", ""},
        // The file's, from its directory (reached here by a relative path); the command line's still from the current directory.
        {{"--config", "a/s.toml"}, top / "seas/o.nc", "/data/b.nc", top / "runs/a/w.nc"},
        {{"--config", (top / "runs/a/s.toml").string(), "--wind", "w.nc"}, top / "seas/o.nc", "/data/b.nc", top / "runs/w.nc"},
        {{"--config", "a/../a/s.toml", "--ocean", "o.nc"}, top / "runs/o.nc", "/data/b.nc", top / "runs/a/w.nc"},
    };
    // An absent path becomes an empty one, so a single comparison covers both the files that are
    // named and those that are not.
    const auto path_or_none = [](const std::optional<std::filesystem::path>& path) { return path.value_or(""); };
    for (const Case& c : cases) {
        const Scenario s = parse(dir, c.words).scenario;
        SCOPED_TRACE(c.words.at(1));
        EXPECT_EQ(path_or_none(s.ocean), c.ocean);
        EXPECT_EQ(path_or_none(s.bathymetry), c.bathymetry);
        EXPECT_EQ(path_or_none(s.wind), c.wind);
        // run.toml records them so, and means the same from anywhere.
        const std::string toml = scenario_toml(s);
        EXPECT_NE(toml.find("\nocean = \"" + c.ocean.string() + "\"\n"), std::string::npos) << toml;
        // Read with no options and from the text alone, so a path left relative in run.toml would
        // be resolved against another directory and differ.
        const Scenario again = parse(dir, {}, toml).scenario;
        EXPECT_EQ(again.ocean, s.ocean);
        EXPECT_EQ(again.bathymetry, s.bathymetry);
        EXPECT_EQ(again.wind, s.wind);
    }
    // A file that does not exist is the run's to report.
    EXPECT_FALSE(std::filesystem::exists(top / "runs/o.nc"));
}

// Names and sides are given in free order and with blanks, and recorded in one fixed order: u, v,
// depth for the variables and south, north, west, east for the sides. Two ways of writing the same
// choice therefore leave the same run.toml.
TEST(SeaOptions, TheVariablesNamesAndTheOpenSidesAreTakenAsGiven)
{
    ScratchDir dir;
    struct Variables {
        std::string given;
        std::string u, v, depth;
        std::string recorded;  // in run.toml; empty: no line
    };
    // Blanks around a key or a name are dropped, but those inside a name are kept, as in "water
    // u". Only the first '=' separates, so v=V=1 names the variable "V=1". A variable that is not
    // listed keeps an empty name, and names outside ASCII pass through byte for byte.
    const std::vector<Variables> variables = {
        {"u=uo,v=vo,depth=deptho", "uo", "vo", "deptho", "u=uo,v=vo,depth=deptho"},
        {" depth = h , u=water u ", "water u", "", "h", "u=water u,depth=h"},
        {"v=V=1", "", "V=1", "", "v=V=1"},
        {"depth=\xce\xb2\xce\xac\xce\xb8\xce\xbf\xcf\x82", "", "", "\xce\xb2\xce\xac\xce\xb8\xce\xbf\xcf\x82",
         "depth=\xce\xb2\xce\xac\xce\xb8\xce\xbf\xcf\x82"},
    };
    for (const Variables& c : variables) {
        const Scenario s = parse(dir, on_ocean({"--ocean-variables", c.given})).scenario;
        EXPECT_EQ(s.u_name, c.u) << c.given;
        EXPECT_EQ(s.v_name, c.v) << c.given;
        EXPECT_EQ(s.depth_name, c.depth) << c.given;
        EXPECT_NE(scenario_toml(s).find("\nocean-variables = \"" + c.recorded + "\"\n"), std::string::npos) << c.given;
    }
    const Scenario unnamed = parse(dir, on_ocean({})).scenario;
    // The three names joined are empty only if each of them is, so one check does for all.
    EXPECT_EQ(unnamed.u_name + unnamed.v_name + unnamed.depth_name, "");
    EXPECT_EQ(scenario_toml(unnamed).find("ocean-variables"), std::string::npos);

    struct Sides {
        std::string given;
        // The values stand in the order south, north, west, east, so {false, true, false, true}
        // opens the north and the east.
        OpenSides open;
        std::string recorded;
    };
    const std::vector<Sides> sides = {
        {"south", {true, false, false, false}, "south"},
        {"east, north", {false, true, false, true}, "north,east"},
        {"west,east,north,south", {true, true, true, true}, "south,north,west,east"},
        {"west", {false, false, true, false}, "west"},
        {" none ", {false, false, false, false}, "none"},
    };
    for (const Sides& c : sides) {
        const Scenario s = parse(dir, on_ocean({"--open-sides", c.given})).scenario;
        // The optional must hold a value before it is dereferenced. For " none " it does hold one,
        // with every side closed, which is not the same as having no choice at all.
        ASSERT_TRUE(s.open_sides.has_value()) << c.given;
        EXPECT_EQ(*s.open_sides, c.open) << c.given;
        EXPECT_NE(scenario_toml(s).find("\nopen-sides = \"" + c.recorded + "\"\n"), std::string::npos) << c.given;
    }
    // Not given: the run opens every side where sea meets the edge.
    EXPECT_FALSE(unnamed.open_sides.has_value());
    EXPECT_EQ(scenario_toml(unnamed).find("open-sides"), std::string::npos);
    // The minimum depth: 15 m unless given, and given only when it is another (run.toml records 15 too).
    EXPECT_EQ(unnamed.min_depth_m, 15.0);
    EXPECT_FALSE(unnamed.min_depth_given);
    const Scenario default_depth = parse(dir, on_ocean({"--min-depth", "15.0"})).scenario;
    EXPECT_EQ(default_depth.min_depth_m, 15.0);
    // Asking for 15 counts as not given. run.toml writes 15 in either case, so if the flag told
    // them apart, a default scenario would come back from its own record with the flag changed.
    EXPECT_FALSE(default_depth.min_depth_given);
    const Scenario shallow = parse(dir, {}, kOceanRelease + "min-depth = 2.5\n").scenario;
    EXPECT_EQ(shallow.min_depth_m, 2.5);
    EXPECT_TRUE(shallow.min_depth_given);
}

// The windage follows the same rule as the rest of the substance: a release's own value stands,
// and the run's fills the gaps. A release's 0 is a value of its own and must not be mistaken for
// an unset one.
TEST(SeaOptions, TheRunsWindageFillsOnlyWhatAReleaseLeavesUnset)
{
    ScratchDir dir;
    // The three tables hold a windage of 0.03, none, and 0, so a run-wide value may change the
    // second and no other.
    const std::string file = "ocean = \"o.nc\"\n" + kSubstance +
                             "[[release]]\ncell = [1, 1]\nparticles = 5\nwindage = 0.03\n"
                             "[[release]]\ncell = [1, 1]\nparticles = 5\n"
                             "[[release]]\ncell = [1, 1]\nparticles = 5\nwindage = 0\n";
    const std::string one = "ocean = \"o.nc\"\n" + kSubstance + "[[release]]\ncell = [1, 1]\nparticles = 5\nwindage = 0.03\n";
    struct Case {
        std::vector<std::string> words;
        std::string file;
        std::vector<double> windages;  // each release's
        // Empty when neither the options nor the top of the file give a windage; that is also what
        // windage_given must say.
        std::optional<double> run;     // the run-wide value given
    };
    // With 0.02 in the file and 0.07 on the command line the middle release gets 0.07, as the
    // command line wins over the top of the file. On the file with one table, --particles makes
    // the command line describe the release: the table's 0.03 is kept until --windage is given as
    // well.
    const std::vector<Case> cases = {
        {{}, file, {0.03, 0.0, 0.0}, std::nullopt},
        {{}, "windage = 0.02\n" + file, {0.03, 0.02, 0.0}, 0.02},
        {{"--windage", "0.07"}, "windage = 0.02\n" + file, {0.03, 0.07, 0.0}, 0.07},
        // The command line's release on a file of one takes the table's windage, unless the command line gives one.
        {{"--particles", "9"}, one, {0.03}, std::nullopt},
        {{"--particles", "9", "--windage", "0.01"}, one, {0.01}, 0.01},
        {on_ocean({"--windage", "0.05"}), "", {0.05}, 0.05},
    };
    for (const Case& c : cases) {
        const Scenario s = parse(dir, c.words, c.file).scenario;
        SCOPED_TRACE(c.words.empty() ? c.file.substr(0, 16) : c.words.back());
        // The loop below reads the expected windages by index, so the numbers of releases must
        // agree first.
        ASSERT_EQ(s.releases.size(), c.windages.size());
        for (std::size_t k = 0; k < s.releases.size(); ++k) EXPECT_EQ(bits(s.releases[k].substance.windage), bits(c.windages[k])) << k;
        EXPECT_EQ(s.windage_given, c.run.has_value());
        // The run's where given, else the first release's.
        EXPECT_EQ(bits(s.windage), bits(c.run.value_or(c.windages.front())));
    }
}

// The repeat is tested with every sea option at once, with none beyond the ocean file, and with
// the two forms a round trip could easily confuse: sides set to none against sides not given, and
// a windage of 0 in a release against none.
TEST(SeaOptions, RunTomlRecordsEveryOptionOfTheSeaAndRepeatsTheScenarioExactly)
{
    ScratchDir dir;
    // The wind file's name has quotation marks in it, which must be escaped in run.toml for the
    // text to be read back at all. The sides are given as east,south to show that they are
    // recorded in the fixed order.
    const std::vector<std::string> every = {
        "--ocean", "/seas/gulf.nc", "--bathymetry", "/seas/depth.nc", "--wind", "/seas/wind \"10m\".nc", "--ocean-variables",
        "u=uo,v=vo,depth=deptho", "--min-depth", "2.75", "--open-sides", "east,south", "--windage", "0.035", "--lonlat",
        "22.9,40.5", "--particles", "50", "--diameter", "0", "--conservative"};
    struct Case {
        std::vector<std::string> words;
        std::string file;
    };
    const std::vector<Case> cases = {
        {every, ""},
        {{"--ocean", "o.nc", "--position", "100,200", "--particles", "5", "--settling-velocity", "0.001", "--half-life", "1", "--mass", "2"}, ""},
        {on_ocean({"--open-sides", "none", "--min-depth", "15"}), ""},
        // A release's own windage of 0 beside the run's stays 0.
        {{"--windage", "0.1"}, "ocean = \"gulf.nc\"\n" + kSubstance + "[[release]]\ncell = [1, 1]\nparticles = 5\nwindage = 0\n"
                                "[[release]]\ncell = [2, 2]\nparticles = 5\n[[release]]\ncell = [3, 3]\nparticles = 5\nwindage = 0.001\n"},
        // A windage on the text files' sea.
        {{"--site", "1", "--particles", "5", "--diameter", "0", "--conservative", "--windage", "0.01"}, ""},
    };
    for (const Case& c : cases) {
        // With a file present the label is its first characters, otherwise the second word, so a
        // case without a file must have at least two words.
        const std::string context = c.file.empty() ? c.words.at(1) : c.file.substr(0, 20);
        const Scenario first = parse(dir, c.words, c.file).scenario;
        const std::string toml = scenario_toml(first);
        const Scenario again = parse(dir, {}, toml).scenario;
        expect_same_scenario(first, again, context);
        EXPECT_EQ(scenario_toml(again), toml) << context;
    }
    // The windage appears twice, once for the run and once in the table, as the substance does:
    // the release is recorded in full and does not lean on the values above it. A start and a
    // duration that were not given are written as 0.
    EXPECT_EQ(scenario_toml(parse(dir, every).scenario),
              "# coastdrift scenario: coastdrift --config run.toml repeats this run.\n"
              "diameter = 0\nconservative = true\nwindage = 0.035\ndays = 5\noutput-every = 3600\ntime-step = 20\n" + kSound +
              "ocean = \"/seas/gulf.nc\"\nbathymetry = \"/seas/depth.nc\"\nwind = \"/seas/wind \\\"10m\\\".nc\"\n"
              "ocean-variables = \"u=uo,v=vo,depth=deptho\"\nmin-depth = 2.75\nopen-sides = \"south,east\"\n"
              "\n[[release]]\nname = \"release-1\"\nlonlat = [22.9, 40.5]\nparticles = 50\nradius = 0\nrelease-depth = 0\n"
              "release-start = 0\nrelease-duration = 0\ndiameter = 0\nconservative = true\nwindage = 0.035\n");
    // The text files' sea records none of it.
    const std::string text_sea = scenario_toml(parse(dir, {"--site", "1", "--particles", "5", "--diameter", "0", "--conservative"}).scenario);
    // The key is looked for at the start of a line and with its " = ", so a word in the opening
    // comment or a part of a longer key does not count. The windage is among them because it was
    // not given; the case above that sets it on this sea is a different matter.
    for (const char* key : {"ocean", "bathymetry", "wind", "min-depth", "open-sides", "windage"}) {
        EXPECT_EQ(text_sea.find(std::string("\n") + key + " = "), std::string::npos) << key;
    }
}

// The lines are compared whole, from the two leading blanks to the newline, so a limit changed in
// the program without its help text, or the reverse, is likely to be noticed here beside the tests
// of the limits.
TEST(SeaOptions, TheHelpListsTheOptionsOfANetcdfSeaWithTheirLimits)
{
    // The count passed below is 2, the program's name and the one option; it has to follow any
    // change to this list.
    const char* const argv[] = {"coastdrift", "--help"};
    std::ostringstream out;
    // Help goes to the stream that is passed in and ends as done, which is not a usage error and
    // leaves no scenario to run.
    ASSERT_EQ(parse_command_line(2, argv, out).kind, CommandLine::Kind::done);
    const std::string help = out.str();
    for (const char* line : {
             "  --ocean TEXT                The sea from an ocean model's CF netCDF file (current, depth, wind) instead of the text files in --dir\n",
             "  --bathymetry TEXT           With --ocean, a CF netCDF file of the sea's depth, when the ocean file has none\n",
             "  --wind TEXT                 With --ocean, a CF netCDF file of the wind, when the ocean file has none\n",
             "  --ocean-variables TEXT      With --ocean, its variables by name: u=NAME,v=NAME,depth=NAME, any of them (default: found by their "
             "standard names)\n",
             "  --min-depth TEXT            With --ocean, the shallowest sea in metres, above 0 and up to 100: a cell deeper than 2 m is sea, "
             "at least this deep (default 15)\n",
             "  --open-sides TEXT           With --ocean, the grid's sides open to the sea beyond: south, north, west, east, comma-separated, "
             "or none (default: every side where sea meets the edge)\n",
             "  --windage TEXT              The share of the wind added to a surface particle's drift, 0 to 0.1 (default 0; needs a wind, "
             "with --ocean); a [[release]] may give its own\n",
         }) {
        EXPECT_NE(help.find(line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace coastdrift
