#include "run/dialogue.hpp"

#include <istream>
#include <ostream>
#include <string>

#include "environment/free_format.hpp"
#include "run/console.hpp"
#include "run/constants.hpp"
#include "run/run_error.hpp"

namespace coastdrift {
namespace {

// Settling divisor and ln 2 as the model holds them (single-precision values).
constexpr double kSettlingDivisor = 0.018000001087784767;
constexpr double kLn2 = 0.6931471824645996;

constexpr const char* kSeparator = "**************************************************";

// The next answer, once the prompt lines are out; the end of the input ends
// the run.
Answer next_answer(std::istream& in, std::ostream& out, const char* question)
{
    out.flush();
    Answer answer = read_answer(in);
    if (answer.kind == Answer::Kind::end_of_input) {
        throw RunError(kExitConsoleInput,
                       std::string("end-of-file during read of the console input, waiting for the ") + question);
    }
    return answer;
}

// Reads a number. Returns false when the answer is empty or its value is out
// of range: the question is asked again. A syntax error ends the run.
template <class T>
bool read_number(std::istream& in, std::ostream& out, const char* question, T& value)
{
    const Answer answer = next_answer(in, out, question);
    if (answer.kind == Answer::Kind::empty) return false;
    Parsed<T> parsed;
    if constexpr (std::is_same_v<T, std::int32_t>) {
        parsed = parse_truncated_whole(answer.value);
    } else {
        parsed = parse_real(answer.value);
    }
    if (parsed.status == ParseStatus::syntax_error) {
        throw RunError(kExitConsoleInput, "syntax error in the console input: \"" + answer.value +
                                              "\" is not a number (the " + question + ")");
    }
    if (!parsed.ok()) return false;
    value = parsed.value;
    return true;
}

// The first character of the answer, '\0' when it is empty.
char read_character(std::istream& in, std::ostream& out, const char* question)
{
    const Answer answer = next_answer(in, out, question);
    return answer.kind == Answer::Kind::empty ? '\0' : answer.value[0];
}

}  // namespace

double settling_velocity(double diameter_m)
{
    if (diameter_m < kNoSettlingDiameter_m) return 0.0;
    const double ws = ((0.953125 * kGravity) * (diameter_m * diameter_m)) / kSettlingDivisor;
    return ws < kLargestSettling_m_s ? ws : kLargestSettling_m_s;
}

double decay_rate(double half_life_d)
{
    const double half_life_s = half_life_d * kSecondsPerDay;
    return kLn2 / half_life_s;
}

RunParameters ask_run_parameters(std::istream& in, std::ostream& out)
{
    RunParameters run;

    write_console_text(out, kSeparator);
    for (;;) {
        write_console_text(out, "Select the location of the particle source");
        write_console_text(out, "by choosing the corresponding number from the list:");
        write_console_text(out, "Thessaloniki Bay --> 1");
        write_console_text(out, "Axios Delta      --> 2");
        write_console_text(out, "Nea Michaniona   --> 3");
        std::int32_t site = 0;
        if (read_number(in, out, "release site", site) && site >= 1 && site <= 3) {
            run.site = site;
            run.isrc = kSourceSites[site - 1].i;
            run.jsrc = kSourceSites[site - 1].j;
            break;
        }
        write_console_text(out, "Invalid source number. Please try again.");
    }

    write_console_text(out, kSeparator);
    for (;;) {
        write_console_text(out, "How many particles enter at the source?");
        write_console_text(out, "suggested values between 5 and 500");
        std::int32_t np = 0;
        if (read_number(in, out, "particle count", np) && np >= 5 && np <= 500) {
            run.NP = np;
            break;
        }
        write_console_text(out, "Invalid number of particles. Please try again.");
    }

    write_console_text(out, kSeparator);
    for (;;) {
        write_console_text(out, "Give the value of the particle diameter in meters");
        write_console_text(out, "suggested values between 0.000001 and 0.001");
        write_console_text(out, "If you wish not to account for settling, select a valueless than 0.000001");
        double diameter = 0.0;
        if (read_number(in, out, "particle diameter", diameter) && !(diameter > kLargestDiameter_m)) {
            run.ws_m_s = settling_velocity(diameter);
            break;
        }
        write_console_text(out, "Invalid particle diameter. Please try again.");
    }
    write_console_line(out, format_fixed_line(FixedLayout::settling, {"Stokes settling velocity, ws=", run.ws_m_s, "m/s"}));

    write_console_text(out, kSeparator);
    char answer = '\0';
    for (;;) {
        write_console_text(out, "Is the substance conservative?");
        write_console_text(out, "If yes write Y or y");
        write_console_text(out, "If no write N or n");
        answer = read_character(in, out, "answer to \"Is the substance conservative?\"");
        if (answer == 'Y' || answer == 'y' || answer == 'N' || answer == 'n') break;
        write_console_text(out, "Invalid answer. Please try again.");
    }

    if (answer == 'Y' || answer == 'y') {
        run.decay_rate_per_s = 0.0;
        run.mass0 = 1.0;
        write_console_text(out, kSeparator);
        write_console_text(out, "Default value for mass is taken into account");
        write_console_line(out, format_free_line({run.mass0}));
        write_console_text(out, "press enter to proceed");
        write_console_text(out, "(Press Enter to continue.)");
        out.flush();
        wait_for_line(in);  // when the input has ended, all answers are in: go on
        return run;
    }

    write_console_text(out, "You have selected a non-conservative substance");
    for (;;) {
        write_console_text(out, "Give the half-life value in days");
        double half_life_d = 0.0;
        if (read_number(in, out, "half-life", half_life_d) && half_life_d > 0.0) {
            run.decay_rate_per_s = decay_rate(half_life_d);
            break;
        }
        write_console_text(out, "Invalid half-life. Please provide a positive, non-zero value.");
    }
    write_console_text(out, kSeparator);
    for (;;) {
        write_console_text(out, "Give the particle mass");
        double mass0 = 0.0;
        if (read_number(in, out, "particle mass", mass0)) {
            run.mass0 = mass0;
            break;
        }
    }
    return run;
}

}  // namespace coastdrift
