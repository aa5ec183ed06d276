/*
 * Feeds scripted answers to ask_run_parameters through string streams and checks the prompts it
 * prints, the parameters it returns and the failures it ends with. run_dialogue takes a script
 * that reaches the end, failure_of one that must stop on the way, and the constants below are the
 * pieces from which expected transcripts are put together. Answers are used up in order: site,
 * count, diameter, conservative or not, then either a pause or the half-life and the mass. One
 * answer too many or too few in a script therefore shifts all later ones to the wrong question.
 */
#include "run/dialogue.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/test_support.hpp"

namespace coastdrift {
namespace {

// Stands before a question the first time it is asked, not before a retry. Both paths print it
// five times: for site, count, diameter, conservative or not, and then the default or the entered
// mass. The half-life prompt follows its notice without one.
const std::string kSep = " **************************************************\n";
const std::string kSite =
    " Select the location of the particle source\n"
    " by choosing the corresponding number from the list:\n"
    " Thessaloniki Bay --> 1\n"
    " Axios Delta      --> 2\n"
    " Nea Michaniona   --> 3\n";
const std::string kCount =
    " How many particles enter at the source?\n"
    " suggested values between 5 and 500\n";
const std::string kDiameter =
    " Give the value of the particle diameter in meters\n"
    " suggested values between 0.000001 and 0.001\n"
    " If you wish not to account for settling, select a valueless than 0.000001\n";
const std::string kConservative =
    " Is the substance conservative?\n"
    " If yes write Y or y\n"
    " If no write N or n\n";
// Closes the conservative path: no mass is asked for, and one line of input is taken as a pause.
const std::string kDefaultMass =
    " Default value for mass is taken into account\n"
    "   1.00000000000000     \n"
    " press enter to proceed\n"
    " (Press Enter to continue.)\n";
const std::string kHalfLife = " Give the half-life value in days\n";
const std::string kMass = " Give the particle mass\n";

// The caller passes the number with its padding, ten characters in the tests below, so that a
// change of field width shows up as a difference.
std::string settling_line(const char* value) { return " Stokes settling velocity, ws= " + std::string(value) + "   m/s\n"; }

struct Dialogue {
    RunParameters parameters;
    std::string console;
};

// A failure thrown by ask_run_parameters passes straight through, so the script has to answer the
// whole dialogue. Answers left over at the end go unnoticed.
Dialogue run_dialogue(const std::string& answers)
{
    std::istringstream in(answers);
    std::ostringstream out;
    Dialogue result;
    result.parameters = ask_run_parameters(in, out);
    result.console = out.str();
    return result;
}

// Counts the lines of console equal to line.
int count_lines(const std::string& console, const std::string& line)
{
    int count = 0;
    // The text searched for must bring its own newline: together with the check of the character
    // before the match, that makes a hit a whole line and not a part of a longer one.
    for (std::size_t at = console.find(line); at != std::string::npos; at = console.find(line, at + 1)) {
        // The test for position 0 has to come first, since there is no character before it to look
        // at.
        if (at == 0 || console[at - 1] == '\n') ++count;
    }
    return count;
}

TEST(Dialogue, ConservativeRunTranscript)
{
    // The empty line at the end answers the pause. A diameter of 0.0001 m settles at about 5.2e-6
    // m/s, which three decimals show as 0.000.
    const Dialogue d = run_dialogue("1\n100\n0.0001\ny\n\n");
    EXPECT_EQ(d.console, kSep + kSite + kSep + kCount + kSep + kDiameter + settling_line("     0.000") + kSep +
                             kConservative + kSep + kDefaultMass);
    EXPECT_EQ(d.parameters.isrc, 24);
    EXPECT_EQ(d.parameters.jsrc, 40);
    EXPECT_EQ(d.parameters.NP, 100);
    EXPECT_EQ(d.parameters.decay_rate_per_s, 0.0);
    EXPECT_EQ(d.parameters.mass0, 1.0);
}

TEST(Dialogue, EveryRetryMessageAndNoSeparatorOnRetry)
{
    // Refused and accepted answers alternate: 7 then 3 for the site, 4 then 50 for the count, 0.5
    // then 0.001 for the diameter, maybe then N, and 0 then 2 for the half-life. The mass of -2 is
    // taken at once.
    const Dialogue d = run_dialogue("7\n3\n4\n50\n0.5\n0.001\nmaybe\nN\n0\n2\n-2\n");
    EXPECT_EQ(d.console, kSep + kSite + " Invalid source number. Please try again.\n" + kSite +  //
                             kSep + kCount + " Invalid number of particles. Please try again.\n" + kCount +  //
                             kSep + kDiameter + " Invalid particle diameter. Please try again.\n" + kDiameter +
                             settling_line("     0.001") +  //
                             kSep + kConservative + " Invalid answer. Please try again.\n" + kConservative +
                             " You have selected a non-conservative substance\n" + kHalfLife +
                             " Invalid half-life. Please provide a positive, non-zero value.\n" + kHalfLife + kSep +
                             kMass);
    EXPECT_EQ(d.parameters.isrc, 20);
    EXPECT_EQ(d.parameters.jsrc, 31);
    EXPECT_EQ(d.parameters.NP, 50);
    EXPECT_EQ(d.parameters.mass0, -2.0);
}

TEST(Dialogue, SiteAnswers)
{
    struct Case {
        const char* answers;
        int retries;
        int isrc;
    };
    // The first value of the line counts and its fraction is dropped: 2.9 selects site 2, and "3
    // 1" and "3,1" both select site 3. A slash ends the values, so "2/" is 2 while "/" alone is
    // empty. 1e20 is a readable number that is not in the list, hence a retry and not a failure.
    const Case cases[] = {
        {"0\n4\n-1\n1\n", 3, 24}, {"2.9\n", 0, 13},  {"3 1\n", 0, 20},  {"3,1\n", 0, 20},   {"\t 2/\n", 0, 13},
        {",2\n2\n", 1, 13},       {"/\n1\n", 1, 24}, {"1e20\n2\n", 1, 13}, {"+3\n", 0, 20}, {"0.3e1\n", 0, 20},
    };
    for (const Case& c : cases) {
        // The row's own answers must end with an accepted site; the tail then gives 100 particles,
        // no settling, a conservative substance and the pause.
        const Dialogue d = run_dialogue(std::string(c.answers) + "100\n0\ny\n\n");
        EXPECT_EQ(count_lines(d.console, " Invalid source number. Please try again.\n"), c.retries) << c.answers;
        EXPECT_EQ(d.parameters.isrc, c.isrc) << c.answers;
        EXPECT_EQ(count_lines(d.console, kSep), 5) << c.answers;
    }
}

TEST(Dialogue, ParticleCounts)
{
    struct Case {
        const char* answer;
        bool accepted;
        int np;
    };
    // The limits apply to the number without its fraction: 4.99 counts as 4 and is refused, 500.9
    // counts as 500 and is accepted. 2147483648 is one more than a signed 32-bit integer holds; it
    // and 1e20 must be refused, not wrapped into the range.
    const Case cases[] = {
        {"4", false, 0},    {"501", false, 0},  {"5", true, 5},       {"500", true, 500},   {"4.99", false, 0},
        {"500.9", true, 500}, {"1e20", false, 0}, {"-5", false, 0},    {"2147483648", false, 0}, {"5.5e1", true, 55},
    };
    for (const Case& c : cases) {
        // The 77 replaces a refused count. After an accepted one it falls to the diameter
        // question, which refuses it as too large and then takes the 0, so both kinds of row
        // finish with the same script.
        const Dialogue d = run_dialogue(std::string("1\n") + c.answer + "\n77\n0\ny\n\n");
        EXPECT_EQ(count_lines(d.console, " Invalid number of particles. Please try again.\n"), c.accepted ? 0 : 1)
            << c.answer;
        EXPECT_EQ(d.parameters.NP, c.accepted ? c.np : 77) << c.answer;
    }
}

TEST(Dialogue, DiameterLimitsAndSettlingVelocity)
{
    struct Case {
        const char* answer;
        bool accepted;
        // Compared exactly, without a tolerance; a negative value means that the row does not
        // check the velocity.
        double ws;
        const char* shown;
    };
    // The velocity grows with the square of the diameter: a thousand times the diameter, from 1e-6
    // to 0.001 m, gives a million times the velocity, from 5.19e-10 to 5.19e-4 m/s. The latter is
    // printed rounded up as 0.001, so the console alone could not tell these values apart.
    const Case cases[] = {
        {"0.0011", false, 0.0, ""},
        {"1.1e-3", false, 0.0, ""},
        {"0.0010999999", true, -1.0, "     0.001"},
        {"0", true, 0.0, "     0.000"},
        {"-0.5", true, 0.0, "     0.000"},
        {"9.99e-7", true, 0.0, "     0.000"},
        {"9.999999974752427e-07", true, 5.192677841634559e-10, "     0.000"},  // the limit itself settles
        {"9.999999974752425e-07", true, 0.0, "     0.000"},                    // one step below does not
        {"0.000001", true, 5.192677867855062e-10, "     0.000"},
        {"1e-6", true, 5.192677867855062e-10, "     0.000"},
        {"0.001", true, 0.0005192677867855061, "     0.001"},
        {"1.0D-03", true, 0.0005192677867855061, "     0.001"},
        {"0.0010999999940395355", true, 0.0006283140152012926, "     0.001"},
    };
    for (const Case& c : cases) {
        // After a refused diameter the 0 is the second try. After an accepted one it goes to the
        // conservative question, where it is neither yes nor no, and the y settles that.
        const Dialogue d = run_dialogue(std::string("1\n100\n") + c.answer + "\n0\ny\n\n");
        EXPECT_EQ(count_lines(d.console, " Invalid particle diameter. Please try again.\n"), c.accepted ? 0 : 1)
            << c.answer;
        if (!c.accepted) continue;
        if (c.ws >= 0.0) {
            EXPECT_EQ(d.parameters.ws_m_s, c.ws) << c.answer;
        }
        EXPECT_EQ(count_lines(d.console, settling_line(c.shown)), 1) << c.answer;
    }
    // Both limits are the single-precision values nearest to 0.0011 and 0.000001, widened to
    // double, and both lie just below the decimal number. A typed 0.0011 is therefore over the
    // limit and refused, while a typed 0.000001 is over the other one and settles.
    EXPECT_EQ(kLargestDiameter_m, 0.0010999999940395355);
    EXPECT_EQ(kNoSettlingDiameter_m, 9.999999974752427e-07);
    // The square law alone would give about 5.2 m/s here.
    EXPECT_EQ(settling_velocity(0.1), 0.001);  // the cap, for a diameter the dialogue refuses
}

TEST(Dialogue, ConservativeAnswers)
{
    // The number is 1 for conservative, 0 for not and -1 for refused. Upper and lower case are
    // equal and "yes" and "no" pass like their first letters, but a value after a comma is not
    // looked at.
    const std::pair<const char*, int> cases[] = {
        {"y", 1}, {"Y", 1}, {"yes", 1}, {"Yes", 1}, {"n", 0}, {"N", 0}, {"no", 0}, {"x", -1}, {"1", -1}, {",y", -1},
    };
    for (const auto& [answer, conservative] : cases) {
        // The rest of the script depends on the path: a y and the pause after a refusal, the pause
        // alone for a conservative substance, a half-life and a mass of 1 for the other.
        const char* rest = conservative < 0 ? "\ny\n\n" : conservative == 1 ? "\n\n" : "\n1\n1\n";
        const Dialogue d = run_dialogue(std::string("1\n100\n0\n") + answer + rest);
        if (conservative < 0) {
            EXPECT_EQ(count_lines(d.console, " Invalid answer. Please try again.\n"), 1) << answer;
            EXPECT_EQ(d.parameters.mass0, 1.0) << answer;
            continue;
        }
        // The flag doubles as the expected number of lines: 1 pause and 0 notices for a
        // conservative substance, the reverse for a decaying one.
        EXPECT_EQ(count_lines(d.console, " press enter to proceed\n"), conservative) << answer;
        EXPECT_EQ(count_lines(d.console, " You have selected a non-conservative substance\n"), 1 - conservative)
            << answer;
    }
}

TEST(Dialogue, HalfLifeGivesTheDecayRate)
{
    struct Case {
        const char* answers;
        int retries;
        double rate;
    };
    // The rate is ln 2 divided by the half-life in seconds: 0.693147 / 86400 = 8.02e-6 per second
    // for one day, and twice that for half a day. For 1e-320 days the quotient would be near
    // 8e314, beyond the range of a double, while 1e-300 days still gives a finite 8.02e294.
    const Case cases[] = {
        {"1\n", 0, 8.022536834081014e-06},
        {"0.5\n", 0, 1.6045073668162028e-05},
        {"0\n-3\n1\n", 2, 8.022536834081014e-06},
        {",\n1\n", 1, 8.022536834081014e-06},
        // A half-life so short that the rate is not finite is asked again.
        {"1e-320\n1e-300\n", 1, 8.022536834081014e+294},
    };
    for (const Case& c : cases) {
        // The 2.5 is the mass. It would be taken for a half-life if a row were accepted one answer
        // too late, so the mass check also guards the number of retries.
        const Dialogue d = run_dialogue(std::string("1\n100\n0\nn\n") + c.answers + "2.5\n");
        EXPECT_EQ(count_lines(d.console, " Invalid half-life. Please provide a positive, non-zero value.\n"), c.retries)
            << c.answers;
        EXPECT_EQ(d.parameters.decay_rate_per_s, c.rate) << c.answers;
        EXPECT_EQ(d.parameters.mass0, 2.5) << c.answers;
        EXPECT_EQ(count_lines(d.console, " press enter to proceed\n"), 0);
    }
}

TEST(Dialogue, MassIsTakenAsEnteredAndAnEmptyOneIsAskedAgain)
{
    // Zero and negative masses are accepted, unlike such half-lives.
    EXPECT_EQ(run_dialogue("1\n100\n0\nn\n1\n0\n").parameters.mass0, 0.0);
    EXPECT_EQ(run_dialogue("1\n100\n0\nn\n1\n-2\n").parameters.mass0, -2.0);
    const Dialogue d = run_dialogue("1\n100\n0\nn\n1\n,\n1e-3\n");
    EXPECT_EQ(d.parameters.mass0, 0.001);
    EXPECT_EQ(count_lines(d.console, kMass), 2);
}

// An empty answer (a line whose first value is empty: it starts with a comma
// or a slash) is refused like any other: the question's message, if it has
// one, then its prompt again, and no separator; the dialogue then goes on as
// before.
TEST(Dialogue, WholeTranscriptAfterAnEmptyAnswerToEachQuestion)
{
    const std::string conservative_end = kSep + kConservative + kSep + kDefaultMass;
    const std::string site_to_diameter = kSep + kSite + kSep + kCount + kSep + kDiameter + settling_line("     0.000");
    const std::string decaying_to_half_life =
        site_to_diameter + kSep + kConservative + " You have selected a non-conservative substance\n" + kHalfLife;
    struct Case {
        const char* question;
        const char* answers;
        std::string console;
        double mass0;
    };
    // One row for each question, with the empty answer put just before the accepted one. What
    // follows the comma or slash is dropped: in "  , 0.5" the 0.5 is not taken as the diameter,
    // and in ",2" the 2 is not the half-life.
    const Case cases[] = {
        {"release site", ",\n1\n10\n0\ny\n\n",
         kSep + kSite + " Invalid source number. Please try again.\n" + kSite + kSep + kCount + kSep + kDiameter +
             settling_line("     0.000") + conservative_end,
         1.0},
        {"particle count", "1\n/\n10\n0\ny\n\n",
         kSep + kSite + kSep + kCount + " Invalid number of particles. Please try again.\n" + kCount + kSep + kDiameter +
             settling_line("     0.000") + conservative_end,
         1.0},
        {"particle diameter", "1\n10\n  , 0.5\n0\ny\n\n",
         kSep + kSite + kSep + kCount + kSep + kDiameter + " Invalid particle diameter. Please try again.\n" + kDiameter +
             settling_line("     0.000") + conservative_end,
         1.0},
        {"conservative substance", "1\n10\n0\n\t/y\ny\n\n",
         site_to_diameter + kSep + kConservative + " Invalid answer. Please try again.\n" + kConservative + kSep +
             kDefaultMass,
         1.0},
        {"half-life", "1\n10\n0\nn\n,2\n2\n3\n",
         decaying_to_half_life + " Invalid half-life. Please provide a positive, non-zero value.\n" + kHalfLife + kSep +
             kMass,
         3.0},
        // The mass has no message: its prompt alone, once more.
        {"particle mass", "1\n10\n0\nn\n2\n,\n\n  \n3\n", decaying_to_half_life + kSep + kMass + kMass, 3.0},
    };
    for (const Case& c : cases) {
        const Dialogue d = run_dialogue(c.answers);
        EXPECT_EQ(d.console, c.console) << c.question;
        // Site 1, ten particles and diameter 0 are the accepted answers in all rows, so a retry
        // that used up an answer too many would show here.
        EXPECT_EQ(d.parameters.isrc, 24) << c.question;
        EXPECT_EQ(d.parameters.NP, 10) << c.question;
        EXPECT_EQ(d.parameters.ws_m_s, 0.0) << c.question;
        EXPECT_EQ(d.parameters.mass0, c.mass0) << c.question;
    }
}

TEST(Dialogue, BlankLinesAreSkippedWithoutAskingAgain)
{
    // Lines of blanks, a tab or a lone carriage return count as blank too. The script stops after
    // the y, so the pause meets the end of the input.
    const Dialogue d = run_dialogue("\n   \n\t\n2\n\r\n\n10\n0\ny\n");
    EXPECT_EQ(count_lines(d.console, kSep), 5);
    EXPECT_EQ(count_lines(d.console, " How many particles enter at the source?\n"), 1);
    EXPECT_EQ(d.parameters.NP, 10);
}

TEST(Dialogue, WindowsLineEndsAreAccepted)
{
    const Dialogue d = run_dialogue("2\r\n10\r\n1e-4\r\nY\r\n\r\n");
    EXPECT_EQ(d.parameters.isrc, 13);
    EXPECT_EQ(d.parameters.NP, 10);
}

// Runs a dialogue that must end with a usage failure and returns the text that the support helper
// hands back. The helper has the same name, so the call needs its namespace; without it this
// function would be chosen.
std::string failure_of(const std::string& answers)
{
    std::istringstream in(answers);
    std::ostringstream out;
    return testing::failure_of(FailureKind::usage, [&] { ask_run_parameters(in, out); });
}

TEST(Dialogue, UnreadableAnswersEndTheRun)
{
    // Text that is no number ends the run, unlike a number out of range, which is asked again. The
    // message names the question that was waiting.
    EXPECT_EQ(failure_of("1\nmany\n"), "syntax error in the console input: \"many\" is not a number (the particle count)");
    // A long or binary answer is shown short and escaped.
    EXPECT_EQ(failure_of("1\n" + std::string(100000, '9') + "x\n"),
              "syntax error in the console input: \"" + std::string(40, '9') +
                  "\"... (100001 characters) is not a number (the particle count)");
    // The explicit length keeps the zero byte inside the answer; built from the plain literal, the
    // string would stop there.
    EXPECT_EQ(failure_of(std::string("1\n1\x1b[2J\0\n", 10)),
              "syntax error in the console input: \"1\\x1b[2J\\0\" is not a number (the particle count)");
    // An exponent letter needs digits after it.
    EXPECT_EQ(failure_of("1e\n"), "syntax error in the console input: \"1e\" is not a number (the release site)");
    EXPECT_EQ(failure_of("1\n5d\n"), "syntax error in the console input: \"5d\" is not a number (the particle count)");
    EXPECT_EQ(failure_of("1\n100\n1e+\n"),
              "syntax error in the console input: \"1e+\" is not a number (the particle diameter)");
    EXPECT_EQ(failure_of("1\n100\nnan\n"),
              "syntax error in the console input: \"nan\" is not a number (the particle diameter)");
    EXPECT_EQ(failure_of("1\n100\n0\nn\ninf\n"),
              "syntax error in the console input: \"inf\" is not a number (the half-life)");
    EXPECT_EQ(failure_of(""), "end-of-file during read of the console input, waiting for the release site");
    EXPECT_EQ(failure_of("1\n100\n0\n"),
              "end-of-file during read of the console input, waiting for the answer to \"Is the substance conservative?\"");
    EXPECT_EQ(failure_of("1\n100\n0\nn\n1\n"), "end-of-file during read of the console input, waiting for the particle mass");
}

TEST(Dialogue, ThePauseTakesOneLineAndLeavesTheRest)
{
    // The pause does not look at what its line holds: X is dropped like an empty line would be,
    // and the stream is left at the start of the next one.
    std::istringstream in("1\n100\n0\ny\nX\nREST\n");
    std::ostringstream out;
    ask_run_parameters(in, out);
    std::string rest;
    ASSERT_TRUE(std::getline(in, rest));
    EXPECT_EQ(rest, "REST");
}

TEST(Dialogue, EndOfInputDuringThePauseGoesOn)
{
    // The y has no newline after it, so the last answer ends with the input and nothing is left
    // for the pause. That is no failure, unlike an end of input at a question.
    const Dialogue d = run_dialogue("1\n100\n0\ny");
    EXPECT_EQ(d.parameters.mass0, 1.0);
}

}  // namespace
}  // namespace coastdrift
