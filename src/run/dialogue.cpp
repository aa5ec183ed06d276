#include "run/dialogue.hpp"

#include <initializer_list>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/constants.hpp"
#include "common/failure.hpp"
#include "output/text_layout.hpp"
#include "run/console.hpp"
#include "text/free_format.hpp"
#include "text/quoted.hpp"

namespace coastdrift {
namespace {

constexpr std::string_view kSeparator = "**************************************************";

struct Question {
    std::initializer_list<std::string_view> prompt;  // the lines before each answer
    std::string_view refusal;                        // after a refused answer; empty: none
    const char* what;                                // names the question in an error report
};

// The value of an answer: a number, or the first character. Empty when the
// answer is empty or its number is out of range; a syntax error ends the run.
template <class T>
std::optional<T> value_of(const Answer& answer, const char* what)
{
    if (answer.kind == Answer::Kind::empty) return std::nullopt;
    if constexpr (std::is_same_v<T, char>) {
        return answer.value[0];
    } else {
        Parsed<T> parsed;
        if constexpr (std::is_same_v<T, std::int32_t>) {
            parsed = parse_truncated_whole(answer.value);
        } else {
            parsed = parse_real(answer.value);
        }
        if (parsed.status == ParseStatus::syntax_error) {
            throw Failure(FailureKind::usage, "syntax error in the console input: " + quoted(answer.value) +
                                                  " is not a number (the " + what + ")");
        }
        if (!parsed.ok()) return std::nullopt;
        return parsed.value;
    }
}

// Asks until an answer meets the rule: the prompt lines, the answer, and the
// refusal after each answer refused.
template <class T, class Rule>
T ask(std::istream& in, std::ostream& out, const Question& question, Rule accepted)
{
    for (;;) {
        for (const std::string_view line : question.prompt) write_console_text(out, line);
        out.flush();
        const Answer answer = read_answer(in);
        if (answer.kind == Answer::Kind::end_of_input) {
            throw Failure(FailureKind::usage,
                          std::string("end-of-file during read of the console input, waiting for the ") + question.what);
        }
        const std::optional<T> value = value_of<T>(answer, question.what);
        if (value && accepted(*value)) return *value;
        if (!question.refusal.empty()) write_console_text(out, question.refusal);
    }
}

constexpr bool yes(char c) { return c == 'Y' || c == 'y'; }
constexpr bool no(char c) { return c == 'N' || c == 'n'; }
constexpr bool any_mass(double) { return true; }

}  // namespace

RunParameters ask_run_parameters(std::istream& in, std::ostream& out)
{
    RunParameters run;

    write_console_text(out, kSeparator);
    run.site = ask<std::int32_t>(in, out,
                                 {{"Select the location of the particle source",
                                   "by choosing the corresponding number from the list:", "Thessaloniki Bay --> 1",
                                   "Axios Delta      --> 2", "Nea Michaniona   --> 3"},
                                  "Invalid source number. Please try again.",
                                  "release site"},
                                 site_acceptable);
    run.isrc = kSourceSites[run.site - 1].i;
    run.jsrc = kSourceSites[run.site - 1].j;

    write_console_text(out, kSeparator);
    run.NP = ask<std::int32_t>(in, out,
                               {{"How many particles enter at the source?", "suggested values between 5 and 500"},
                                "Invalid number of particles. Please try again.",
                                "particle count"},
                               [](std::int32_t np) { return particle_count_acceptable(np, kDialogueLargestParticleCount); });

    write_console_text(out, kSeparator);
    const double diameter_m =
        ask<double>(in, out,
                    {{"Give the value of the particle diameter in meters", "suggested values between 0.000001 and 0.001",
                      "If you wish not to account for settling, select a valueless than 0.000001"},
                     "Invalid particle diameter. Please try again.",
                     "particle diameter"},
                    diameter_acceptable);
    run.ws_m_s = settling_velocity(diameter_m);
    write_console_line(out, settling_line(run.ws_m_s));

    write_console_text(out, kSeparator);
    const char conservative = ask<char>(
        in, out,
        {{"Is the substance conservative?", "If yes write Y or y", "If no write N or n"},
         "Invalid answer. Please try again.",
         "answer to \"Is the substance conservative?\""},
        [](char c) { return yes(c) || no(c); });

    if (yes(conservative)) {
        run.decay_rate_per_s = 0.0;
        run.mass0 = 1.0;
        write_console_text(out, kSeparator);
        write_console_text(out, "Default value for mass is taken into account");
        write_console_line(out, number_line(run.mass0));
        write_console_text(out, "press enter to proceed");
        write_console_text(out, "(Press Enter to continue.)");
        out.flush();
        wait_for_line(in);  // when the input has ended, all answers are in: go on
        return run;
    }

    write_console_text(out, "You have selected a non-conservative substance");
    const double half_life_d = ask<double>(in, out,
                                           {{"Give the half-life value in days"},
                                            "Invalid half-life. Please provide a positive, non-zero value.",
                                            "half-life"},
                                           half_life_acceptable);
    run.decay_rate_per_s = decay_rate(half_life_d);
    write_console_text(out, kSeparator);
    run.mass0 = ask<double>(in, out, {{"Give the particle mass"}, "", "particle mass"}, any_mass);
    return run;
}

}  // namespace coastdrift
