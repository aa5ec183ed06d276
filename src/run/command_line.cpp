/*
 * Turns a command line, with the TOML scenario file it may name, into one checked Scenario, and
 * writes a Scenario back as TOML. CLI11 fills Options with raw text, apply_scenario_file adds the
 * file's values where the command line is silent, and only then is the text parsed and
 * range-checked. Releases are gathered as Described values, from options or from [[release]]
 * tables, and resolve_releases fills their gaps from the RunSubstance, which must therefore be
 * ready first. Bad input ends in a usage Failure naming the option, or the file and line. The keys
 * scenario_toml writes have to stay ones the parser reads.
 */
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <ostream>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/constants.hpp"
#include "common/failure.hpp"
#include "run/scenario.hpp"
#include "run/scenario_file.hpp"
#include "text/closest.hpp"
#include "text/free_format.hpp"
#include "text/quoted.hpp"
#include "text/toml.hpp"

#ifndef COASTDRIFT_VERSION
// The values here are a fallback for a build that defines neither macro. version_text joins them
// to a std::string with +, so a definition from the build has to be a quoted string, not a bare
// word.
#define COASTDRIFT_VERSION "0"
#endif
#ifndef COASTDRIFT_COMMIT
#define COASTDRIFT_COMMIT ""
#endif

namespace coastdrift {

std::string version_text()
{
    std::string text = std::string("coastdrift ") + COASTDRIFT_VERSION;
    // Tested at run time because the preprocessor cannot compare strings. An empty commit drops
    // the whole parenthesis, so the version never ends in "(commit )".
    if (std::string(COASTDRIFT_COMMIT).size() > 0) text += std::string(" (commit ") + COASTDRIFT_COMMIT + ")";
    return text;
}

namespace {

// Ends the parse over one option's value by throwing. Being [[noreturn]], it lets a caller use the
// parsed value right after the check without an else branch. It always names the option;
// refuse_named is the form that can point at a line of the scenario file.
[[noreturn]] void refuse(const std::string& option, const std::string& value, const std::string& accepted)
{
    throw Failure(FailureKind::usage, option + " " + coastdrift::quoted(value) + ": " + accepted);
}

std::string lower(std::string text)
{
    // std::tolower is undefined for negative values, and a plain char above 0x7f is negative on
    // many platforms; the cast to unsigned char keeps a name with accented letters within its
    // domain.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A site by its number or its name (any case).
std::optional<std::int32_t> site_of(const std::string& text)
{
    // Sites count from 1 and the table from 0, hence site - 1. Both sides are lowered, so the case
    // is ignored, but the rest of the name has to match in full, blanks included.
    for (int site = 1; site <= 3; ++site) {
        if (lower(text) == lower(kSourceSites[site - 1].name)) return site;
    }
    // Reached when the text is no site's name. A number is accepted only if site_acceptable
    // agrees, which keeps kSourceSites[site - 1] within the table for later users. The empty
    // result leaves the refusal to resolve_release, which knows the release's name and the place
    // the value came from.
    const Parsed<std::int32_t> number = parse_truncated_whole(text);
    if (number.ok() && site_acceptable(number.value)) return number.value;
    return std::nullopt;
}

const char* const kSitesAccepted = "accepted are 1, 2, 3 or a site's name: Thessaloniki Bay, Axios Delta, Nea Michaniona";

double real_of(const std::string& option, const std::string& text, const std::string& accepted)
{
    // Checks only that the text is a number. The range is the caller's to test, usually with the
    // same accepted text, so that both refusals read alike.
    const Parsed<double> number = parse_real(text);
    if (!number.ok()) refuse(option, text, accepted);
    return number.value;
}

std::string shortest(double value)
{
    // to_chars without a precision gives the fewest digits that read back as the same double, so a
    // value written to run.toml is repeated to the bit: 0.1 gives 0.1, not 0.1000000000000000055.
    // It writes no terminating zero, which is why the string is built from two pointers. The
    // longest double takes 24 characters, well within 64.
    char buffer[64];
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr};
}

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_string(const std::string& text)
{
    // Bytes of 0x80 and above are copied as they are, so the result is valid TOML only for UTF-8
    // text. File names and variable names are checked with is_utf8 before they reach a Scenario,
    // and release names and mass units are limited to ASCII.
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A date and time: "YYYY-MM-DD", or a date and a time of day separated by
// 'T' or a blank, in UTC ('Z' or "+00:00" may say so); a date that the
// proleptic Gregorian calendar does not have is refused. Gives
// "YYYY-MM-DDTHH:MM:SS", or nothing with what is wrong in reason.
std::optional<std::string> date_time_of(const std::string& text, std::string& reason)
{
    const std::string accepted =
        "accepted is a date and time in UTC, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (a blank may stand for the T; Z or +00:00 may follow)";
    std::string full = text;
    // Only a text longer than the 19 characters of a full date and time can carry a zone.
    // 2024-05-01T06:00:00Z has 20 characters and loses its last; with +00:00 it has 25 and is cut
    // back to 19. 2024-05-01Z has 11, keeps its Z and fails the shape test below.
    if (full.size() > 19 && (full.back() == 'Z' || full.back() == 'z')) {
        full.pop_back();
    } else if (full.size() > 19 && (full[19] == '+' || full[19] == '-')) {
        if (full.substr(19) != "+00:00") {
            reason = "only times in UTC are accepted (Z or +00:00): give the release time in UTC";
            return std::nullopt;
        }
        full.resize(19);
    }
    // Brings the accepted spellings to one form, 19 characters with a T at index 10, which
    // seconds_of and run.toml then rely on. A date alone means midnight.
    if (full.size() == 10) full += "T00:00:00";
    if (full.size() == 19 && (full[10] == ' ' || full[10] == 't')) full[10] = 'T';
    int field[6] = {};
    const auto digits = [&](std::size_t at, std::size_t n, int& value) {
        // from_chars stops quietly at the first character that is no digit, so the end pointer has
        // to be compared: "1x" would otherwise read as 1. It also takes a leading minus for an
        // int, so "-5" would pass as a two-character field without the sign tests.
        const auto [ptr, ec] = std::from_chars(full.data() + at, full.data() + at + n, value);
        return ec == std::errc{} && ptr == full.data() + at + n && full[at] != '+' && full[at] != '-';
    };
    // The length is tested first, and && stops there when it fails, so none of the fixed indexes
    // or digit reads can run past the end of a shorter text.
    const bool shaped = full.size() == 19 && full[4] == '-' && full[7] == '-' && full[10] == 'T' && full[13] == ':' &&
                        full[16] == ':' && digits(0, 4, field[0]) && digits(5, 2, field[1]) && digits(8, 2, field[2]) &&
                        digits(11, 2, field[3]) && digits(14, 2, field[4]) && digits(17, 2, field[5]);
    // Set before the tests so that each plain return below already carries a reason. A day the
    // month lacks replaces it with a more exact one, and success clears it.
    reason = accepted;
    if (!shaped) return std::nullopt;
    const int year = field[0], month = field[1], day = field[2];
    // 2000 and 2024 are leap years, 1900 is not. So 2024-02-30 is refused with "2024-02 has 29
    // days", and 1900-02-29 with 28.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12) return std::nullopt;
    const int days_in_month = kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > days_in_month) {
        reason = "there is no such day: " + std::to_string(year) + "-" + full.substr(5, 2) + " has " +
                 std::to_string(days_in_month) + " days";
        return std::nullopt;
    }
    // Hour 24 and second 60 are refused, so midnight has one spelling and leap seconds are not
    // counted. The fields cannot be negative, since the digit reader takes no sign.
    if (field[3] > 23 || field[4] > 59 || field[5] > 59) return std::nullopt;
    reason.clear();
    return full;
}

// The seconds from 0001-01-01T00:00:00 to an accepted date and time
// ("YYYY-MM-DDTHH:MM:SS"), in the proleptic Gregorian calendar.
std::int64_t seconds_of(const std::string& date_time)
{
    // Reads without any check, so the text must already have passed date_time_of.
    const auto field = [&](std::size_t at, std::size_t n) {
        int value = 0;
        std::from_chars(date_time.data() + at, date_time.data() + at + n, value);
        return static_cast<std::int64_t>(value);
    };
    // Days from the civil date, counting years from March so that the leap day ends one.
    const std::int64_t month = field(5, 2), day = field(8, 2);
    // January and February belong to the year before, so that a leap day is the last day of its
    // counting year. date_time_of accepts no year below 1, so the shifted year is at least 0 and
    // the plain integer divisions below round the right way.
    const std::int64_t year = field(0, 4) - (month <= 2 ? 1 : 0);
    const std::int64_t era = year / 400;
    const std::int64_t year_of_era = year - era * 400;
    // The month counts from March as 0, and (153 * m + 2) / 5 is the number of days before it. For
    // 29 February m is 11, so 1685 / 5 = 337, and 337 + 29 - 1 = 365, the last day of a leap year;
    // 1 March gives 0.
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era is 400 years of 146097 days. 2000-02-29 is era 4, day 146096, in all 730484;
    // 2000-03-01 is era 5, day 0, in all 730485, so the count runs on across the leap day.
    const std::int64_t days = era * 146097 + day_of_era;
    // Day 0 of this count is 1 March of year 0, so a single result has little meaning by itself.
    // resolve_release subtracts two of them, the release's and the run's start, and the origin
    // cancels.
    return days * 86400 + field(11, 2) * 3600 + field(14, 2) * 60 + field(17, 2);
}

// A number of seconds as the messages show it.
std::string seconds_text(double seconds) { return shortest(seconds) + " s"; }

// The time steps nearest to dt below and above it that divide both whole
// numbers of seconds a and b; empty when a or b is not whole.
std::string nearest_steps(double dt, double a, double b)
{
    // The bound of 9e15 keeps the conversions to long long below exact: whole doubles up to about
    // that size are held without rounding.
    if (a != std::floor(a) || b != std::floor(b) || a > 9e15 || b > 9e15) return "";
    // A whole step divides both numbers exactly when it divides their greatest common divisor, so
    // only that one number has to be searched.
    const auto g = std::gcd(static_cast<long long>(a), static_cast<long long>(b));
    long long below = 0, above = 0;
    // Divisors come in pairs d and g / d, so searching to the square root finds them all. For an
    // interval of 3600 s, a run of 432000 s and a step of 7 s, g is 3600 and the nearest divisors
    // are 6 and 8. Only whole seconds are offered: for a step of 0.5 nothing lies below, and 1 s
    // alone is named.
    for (long long d = 1; d * d <= g; ++d) {
        if (g % d != 0) continue;
        for (const long long divisor : {d, g / d}) {
            const auto value = static_cast<double>(divisor);
            if (value < dt && divisor > below) below = divisor;
            if (value > dt && (above == 0 || divisor < above)) above = divisor;
        }
    }
    std::string text;
    if (below > 0) text = std::to_string(below) + " s";
    if (above > 0) text += (text.empty() ? "" : " and ") + std::to_string(above) + " s";
    // The caller that refuses --days cuts this exact lead-in off by its length, so the two texts
    // have to be changed together.
    return text.empty() ? "" : "; the nearest that do: " + text;
}

// The multiples of step nearest to value below and above it, in the unit
// scale gives (seconds per unit), each with its seconds.
std::string nearest_multiples(double value, double step, double scale, const std::string& unit)
{
    // With a step of 20 s, 86.4 s lies between 80 and 100, and both are offered. A value below one
    // step would give 0 as the lower one, which no setting accepts, so 10 s is answered with 20 s
    // alone.
    const double below = std::floor(value / step) * step;
    const auto one = [&](double v) {
        return shortest(v / scale) + unit + (scale != 1.0 ? " (" + seconds_text(v) + ")" : "");
    };
    return "; the nearest that are: " + (below > 0.0 ? one(below) + " and " : "") + one(below + step);
}

// The command line's options; the scenario file's keys are their long names.
struct Options {
    // Values are held as text until they are judged, so that a refusal can quote them as typed. An
    // empty string means not given; the members with a default here have a value without any
    // option, and their origin can then be told only from CLI11's count or from where.
    std::string site, particles, diameter, half_life, mass, days = "5", output_every = "3600", start, threads;
    std::string cell, position, lonlat, radius, release_depth, release_start, release_duration, settling_velocity,
        release_name;
    // The model: the scheme, and each of its choices where given on its own
    // (empty: the scheme's).
    std::string scheme = "sound";
    std::string walk, random, advection, interpolation;
    std::string time_step = "20", mass_units = "1", seed;
    std::string coast = "hold";
    std::string netcdf_precision;  // empty: not given (double)
    std::string windage;
    std::string particle_density;
    std::string dir = ".";
    // A netCDF sea: the files' paths as given on the command line, or made
    // absolute from the scenario file's directory.
    std::string ocean, bathymetry, wind, ocean_variables, min_depth, open_sides;
    std::string config;
    bool conservative = false;
    bool quiet = false;
    // Two facts are needed: whether the output is wanted at all, and under what name. Given with
    // no word, or with an empty one, means the default name, which output_name supplies later.
    struct Output {
        std::vector<std::string> words;  // the file name, or none for the default
        bool given = false;
    } netcdf, summary, fields;
    // Holds an entry only for a value that was really taken from the file. naming and
    // described_by_options look a key up here to decide whether a message says "--radius" or
    // "FILE:LINE: radius", so a value the command line overrides must not be entered.
    std::map<std::string, std::string> where;  // "FILE:LINE" of each value taken from the scenario file
};

// The keys of a [[release]] table.
const std::vector<std::string>& release_keys()
{
    // described_by_table refuses a key outside this list and searches it for the closest name. The
    // list of keys in its message is written out by hand and has to follow a change here.
    static const std::vector<std::string> keys = {"name", "site", "cell", "position", "lonlat", "particles", "radius",
                                                  "release-depth", "release-start", "release-duration", "diameter",
                                                  "settling-velocity", "particle-density", "conservative", "half-life", "mass",
                                                  "windage"};
    return keys;
}

// The options (and top-level keys) that describe the command line's release,
// as against its substance, which is the run's.
const std::vector<std::string>& placing_keys()
{
    // Decides two things: giving one of these on the command line replaces the file's [[release]]
    // tables, and one at the top level of a file that has such tables is refused. A key missing
    // here would be passed over in silence when the tables are used.
    static const std::vector<std::string> keys = {"site", "cell", "position", "lonlat", "particles", "radius",
                                                  "release-depth", "release-start", "release-duration", "release-name"};
    return keys;
}

bool one_of(const std::string& key, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return key == name; });
}

bool is_position_key(const std::string& key) { return one_of(key, {"site", "cell", "position", "lonlat"}); }
// The keys whose file value may be an array of two numbers; a site is a number or a name, so it is
// a position key but takes no pair.
bool takes_pair(const std::string& key) { return one_of(key, {"cell", "position", "lonlat"}); }

// How a pair is written in a scenario file.
std::string pair_form(const std::string& key)
{
    return key == "cell" ? "[I, J]" : key == "position" ? "[X, Y]" : "[LON, LAT]";
}

// The keys that name an input file, and those that take a list in one
// string, as on the command line.
bool takes_path(const std::string& key) { return one_of(key, {"ocean", "bathymetry", "wind"}); }
bool takes_list(const std::string& key) { return one_of(key, {"ocean-variables", "open-sides"}); }
std::string list_form(const std::string& key)
{
    return key == "open-sides" ? "a string such as \"south,east\"" : "a string such as \"u=uo,v=vo\"";
}

// Bounds the pairwise search for equal names in resolve_releases, at most about half a million
// comparisons, and is tested before a table is read in detail.
constexpr std::size_t kLargestReleaseCount = 1000;
// The longest release: the longest run.
constexpr double kLongestRelease_s = 3650.0 * kSecondsPerDay;

// Takes the scenario file's top-level values for every option the command
// line left out; a group of options that make one choice (the position, the
// settling, the substance's fate), given on the command line, overrides the
// file's whole group. A relative input path is taken from base, the file's
// directory, so that the file means the same wherever it is run from.
void apply_scenario_file(CLI::App& app, Options& o, const ScenarioFile& file, const std::filesystem::path& base)
{
    using Type = ScenarioEntry::Type;
    // True when the command line gave at least one option of a group. app.count sees only the
    // command line, never what this loop writes into o, so the order of the file's keys does not
    // matter.
    const auto given = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* name) { return app.count(std::string("--") + name) > 0; });
    };
    for (const ScenarioEntry& e : file.entries) {
        // This test comes before the override below, so a placing key beside [[release]] tables is
        // refused even when the command line gives the same option.
        const bool placing = std::find(placing_keys().begin(), placing_keys().end(), e.key) != placing_keys().end();
        if (placing && !file.releases.empty()) {
            throw Failure(FailureKind::usage, e.where + ": " + coastdrift::quoted(e.key) + " describes a release, and the file has [[release]] tables (" +
                                                  file.releases.front().where + "): give it in each [[release]] table");
        }
        const std::string option = "--" + e.key;
        if (app.count(option) > 0) continue;  // the command line overrides the file
        // The group is skipped as one because its members mean something only together. With
        // --conservative on the command line, a half-life left in from the file would contradict
        // it; with --mass, the file's top-level half-life is skipped too, and the release has to
        // find one elsewhere.
        if (one_of(e.key, {"conservative", "half-life", "mass"}) && given({"conservative", "half-life", "mass"})) continue;
        if (one_of(e.key, {"diameter", "settling-velocity", "particle-density"}) &&
            given({"diameter", "settling-velocity", "particle-density"})) {
            continue;
        }
        if (is_position_key(e.key) && given({"site", "cell", "position", "lonlat"})) continue;
        const auto wrong = [&](const std::string& takes) {
            throw Failure(FailureKind::usage, e.where + ": " + coastdrift::quoted(e.key) + " takes " + takes + ", not " + coastdrift::quoted(e.text));
        };
        // An array passes only for the pair keys and only when it holds something; how many
        // numbers it has is left to pair_of, which wants exactly one comma. The message tells an
        // empty array from one in the wrong place.
        if (e.type == Type::array || (e.type == Type::numbers && (!takes_pair(e.key) || e.text.empty()))) {
            throw Failure(FailureKind::usage, e.where + ": " + coastdrift::quoted(e.key) + " takes " +
                                                  (takes_pair(e.key) ? "two numbers, " + pair_form(e.key)
                                                   : takes_list(e.key) ? list_form(e.key)
                                                                       : "one value") +
                                                  ", not " + (e.text.empty() && e.type == Type::numbers ? "an empty array" : "an array"));
        }
        // Entered only once the overrides above are past, so where names a file line just for
        // values that are used from the file.
        o.where[e.key] = e.where;
        if (e.key == "conservative" || e.key == "quiet") {
            if (e.type != Type::boolean) wrong("true or false");
            (e.key == "conservative" ? o.conservative : o.quiet) = e.flag;
            continue;
        }
        if (e.key == "netcdf" || e.key == "summary" || e.key == "fields") {
            // Parse_command_line has already set given from the command line, and an output named
            // there never reaches this line. So assigning the whole struct here cannot undo an
            // option.
            Options::Output& out = e.key == "netcdf" ? o.netcdf : e.key == "summary" ? o.summary : o.fields;
            if (e.type == Type::boolean) {
                out = {{}, e.flag};  // true: the default name; false: none
            } else if (e.type == Type::text) {
                out = {{e.text}, true};
            } else {
                wrong("a file name, or true for the default name and false for none");
            }
            continue;
        }
        if (takes_path(e.key)) {
            if (e.type != Type::text || e.text.empty()) wrong("a file name");
            std::string& path = e.key == "ocean" ? o.ocean : e.key == "bathymetry" ? o.bathymetry : o.wind;
            // The / operator drops base when e.text is itself absolute, so absolute paths in a
            // file stand as they are. If the file's own directory could not be found, base is
            // empty and the path stays relative, to be completed by input_path.
            path = (base / e.text).string();
            continue;
        }
        if (takes_list(e.key) && e.type != Type::text) wrong(list_form(e.key));
        if (e.type == Type::boolean) {
            wrong(one_of(e.key, {"site", "scheme", "walk", "random", "advection", "interpolation", "coast", "dir", "release-name", "netcdf-precision"}) ? "a name" : takes_pair(e.key) ? "two numbers, " + pair_form(e.key) : "a number");
        }
        if (e.type == Type::date_time && e.key != "start" && e.key != "release-start") wrong("a number or a name");
        // Ties each text key to its member. A new text option needs a row here: without one the
        // loop below finds no match and the file's value is lost without a message.
        const std::pair<const char*, std::string*> texts[] = {
            {"site", &o.site},   {"particles", &o.particles},       {"diameter", &o.diameter},
            {"half-life", &o.half_life}, {"mass", &o.mass},         {"mass-units", &o.mass_units},
            {"days", &o.days},   {"output-every", &o.output_every}, {"start", &o.start},
            {"threads", &o.threads}, {"walk", &o.walk},             {"time-step", &o.time_step},
            {"dir", &o.dir},     {"cell", &o.cell},                 {"position", &o.position},
            {"lonlat", &o.lonlat}, {"radius", &o.radius},           {"release-depth", &o.release_depth},
            {"release-start", &o.release_start}, {"release-duration", &o.release_duration},
            {"settling-velocity", &o.settling_velocity}, {"release-name", &o.release_name},
            {"windage", &o.windage}, {"ocean-variables", &o.ocean_variables}, {"min-depth", &o.min_depth},
            {"open-sides", &o.open_sides}, {"random", &o.random}, {"seed", &o.seed},
            {"advection", &o.advection}, {"interpolation", &o.interpolation}, {"coast", &o.coast},
            {"particle-density", &o.particle_density}, {"scheme", &o.scheme},
            {"netcdf-precision", &o.netcdf_precision},
        };
        // An empty text is how Options says "not given", so an empty value from the file would
        // look like a missing one; it is refused here while the line is still known.
        if (e.text.empty()) wrong("a value");
        for (const auto& [name, value] : texts) {
            if (e.key == name) *value = e.text;
        }
    }
}

// A unit as UDUNITS writes it: printable ASCII, no quotes, at most 64 characters.
bool unit_acceptable(const std::string& unit)
{
    // Blanks are allowed inside, as in "kg m-2", but not at either end. Quotes and backslashes are
    // kept out below.
    if (unit.empty() || unit.size() > 64 || unit.front() == ' ' || unit.back() == ' ') return false;
    return std::all_of(unit.begin(), unit.end(), [](char c) { return c >= ' ' && c <= '~' && c != '"' && c != '\\'; });
}

// A release's name: 1 to 64 letters, digits, '-', '_' and '.' (a word of the
// netCDF files' flag meanings).
bool name_acceptable(const std::string& name)
{
    if (name.empty() || name.size() > 64) return false;
    // The ranges are compared directly rather than with std::isalnum, whose answer depends on the
    // locale. A blank is refused because flag meanings are separated by blanks, so a name with one
    // would read as two words.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    });
}

// One value of a release's key.
struct Value {
    // The text is as given and not yet parsed; flag is used for conservative alone, where the text
    // plays no part in the result.
    std::string text;
    bool flag = false;
    std::string label;  // as messages name it: --radius on the command line, radius in a file
    // Ends in ": ", so it can be put straight in front of a message, unlike Options::where, which
    // holds the bare place.
    std::string where;  // "FILE:LINE: " of a file's value, else empty
};
using Values = std::map<std::string, Value>;  // by the [[release]] key

// A release as given, before it is resolved.
struct Described {
    // A key that is absent means the release leaves it unset, which is what lets resolve_release
    // fall back on the run's substance. An empty value must therefore not be stored under a key.
    Values values;
    std::string where;  // "FILE:LINE: " of its [[release]] table, else empty
    bool in_table = false;
};

// The release's values from the command line and the scenario file's top level.
Described described_by_options(const Options& o)
{
    // Only the placing keys are listed. The substance's options reach the release by another way,
    // through run_substance, since they apply to the whole run.
    const std::pair<const char*, const std::string*> texts[] = {
        {"site", &o.site},       {"cell", &o.cell},           {"position", &o.position},
        {"lonlat", &o.lonlat},   {"particles", &o.particles}, {"radius", &o.radius},
        {"release-depth", &o.release_depth}, {"release-start", &o.release_start},
        {"release-duration", &o.release_duration}, {"release-name", &o.release_name},
    };
    Described d;
    for (const auto& [name, text] : texts) {
        if (text->empty()) continue;
        const auto from_file = o.where.find(name);
        Value v;
        v.text = *text;
        v.label = from_file == o.where.end() ? std::string("--") + name : std::string(name);
        v.where = from_file == o.where.end() ? "" : from_file->second + ": ";
        // Options call it release-name because the command line has no table to give a bare "name"
        // its meaning; from here on both sources use the table's key, and the label keeps the
        // spelling the user wrote.
        d.values[std::string(name) == "release-name" ? "name" : name] = v;
    }
    return d;
}

// The values of one [[release]] table (number counts from 1), each of a type its key takes.
Described described_by_table(const ScenarioRelease& table, std::size_t number, std::span<const std::string> top_keys)
{
    using Type = ScenarioEntry::Type;
    std::string name = "release-" + std::to_string(number);
    // The name is looked for in a pass of its own, since it may stand after the key at fault, and
    // each message below wants to name the release. Until one is found it is known as release-1,
    // release-2 and so on, as in resolve_release.
    for (const ScenarioEntry& e : table.entries) {
        if (e.key == "name" && e.type != Type::array && e.type != Type::table && !e.text.empty()) name = e.text;
    }
    Described d;
    d.where = table.where + ": ";
    d.in_table = true;
    for (const ScenarioEntry& e : table.entries) {
        const std::string at = e.where + ": release " + coastdrift::quoted(name) + ": ";
        const std::vector<std::string>& keys = release_keys();
        if (std::find(keys.begin(), keys.end(), e.key) == keys.end()) {
            std::string message = at + coastdrift::quoted(e.key) + " is not a [[release]] key";
            if (e.key == "release-name") {
                message += "; did you mean \"name\"?";
            } else if (std::find(top_keys.begin(), top_keys.end(), e.key) != top_keys.end()) {
                // A key of the run placed under a [[release]] header is an easy slip in TOML,
                // where every key after the header belongs to that table. It gets this hint before
                // any guess at a similar spelling is made.
                message += ": it is the run's, at the top level of the file, before the first [[release]] table";
            } else if (const auto closest = closest_name(e.key, keys)) {
                message += "; did you mean " + coastdrift::quoted(*closest) + "?";
            }
            throw Failure(FailureKind::usage, message + " (a release takes name, site, cell, position, lonlat, particles, radius, "
                                                        "release-depth, release-start, release-duration, diameter, settling-velocity, "
                                                        "particle-density, conservative, half-life, mass and windage)");
        }
        const auto wrong = [&](const std::string& takes) {
            throw Failure(FailureKind::usage, at + coastdrift::quoted(e.key) + " takes " + takes + ", not " + coastdrift::quoted(e.text));
        };
        const std::string pair = takes_pair(e.key) ? "two numbers, " + pair_form(e.key) : "";
        if (e.type == Type::table) {
            throw Failure(FailureKind::usage, at + coastdrift::quoted(e.key) + " takes " + (pair.empty() ? "one value" : pair) + ", not a table");
        }
        // An array of the right kind for a pair key goes on as text; its numbers are counted and
        // parsed in resolve_release, by the same code that reads the command line's pairs.
        if (e.type == Type::array || (e.type == Type::numbers && (pair.empty() || e.text.empty()))) {
            throw Failure(FailureKind::usage, at + coastdrift::quoted(e.key) + " takes " + (pair.empty() ? "one value" : pair) + ", not " +
                                                  (e.text.empty() && e.type == Type::numbers ? "an empty array" : "an array"));
        }
        if (e.key == "conservative" && e.type != Type::boolean) wrong("true or false");
        if (e.key != "conservative" && e.type == Type::boolean) {
            wrong(one_of(e.key, {"site", "name"}) ? "a name" : pair.empty() ? "a number" : pair);
        }
        if (e.type == Type::date_time && e.key != "release-start") wrong(one_of(e.key, {"site", "name"}) ? "a name" : "a number");
        if (e.text.empty()) wrong("a value");
        // The label is the bare key, and the place ends in ": ", as refuse_value expects. Ranges
        // are not looked at here.
        d.values[e.key] = {e.text, e.flag, e.key, e.where + ": "};
    }
    return d;
}

// The run-wide substance: the values given as options or top-level keys,
// each checked as the dialogue checks it.
struct RunSubstance {
    // Optional, because 0 is a real value for these: a diameter of 0 means no settling, and a mass
    // of 0 is accepted. conservative needs no third state, since false at run level counts as not
    // chosen.
    std::optional<double> diameter_m;
    std::optional<double> ws_m_s;  // a settling velocity given
    std::optional<double> density_kg_m3;  // with diameter_m: Stokes' law in seawater
    bool conservative = false;
    std::optional<double> half_life_d;
    std::optional<double> mass0;
    std::optional<double> windage;
};

// refuse_with must throw. Its type cannot say so, but the code after each call goes on to use
// number.value as a good number. The same holds for the other readers below that take one, which
// lets options and [[release]] tables share the limits while each words its own place.
double diameter_of(const std::string& text, const std::function<void(const std::string&)>& refuse_with)
{
    const Parsed<double> number = parse_real(text);
    if (!number.ok() || !diameter_acceptable(number.value)) refuse_with("accepted is a diameter in metres up to 0.0011");
    if (number.value < 0.0) refuse_with("a diameter cannot be negative: use 0 for no settling");
    return number.value + 0.0;  // -0 is 0
}

double settling_of(const std::string& text, const std::function<void(const std::string&)>& refuse_with)
{
    const Parsed<double> number = parse_real(text);
    // Written as a negated range so that a NaN, for which every comparison is false, is refused as
    // well. A negative velocity is singled out because the likely cause is an upward-positive
    // sign.
    if (!number.ok() || !(number.value >= 0.0 && number.value <= 1.0)) {
        refuse_with(number.ok() && number.value < 0.0 ? "a settling velocity cannot be negative (it is positive downward)"
                                                       : "accepted is a settling velocity in m/s from 0 to 1");
    }
    return number.value + 0.0;
}

// A particle's density for Stokes' law in seawater: one lighter than
// seawater would rise, which the model does not follow; one as dense as
// seawater is neutral and does not settle.
double density_of(const std::string& text, const std::function<void(const std::string&)>& refuse_with)
{
    const Parsed<double> number = parse_real(text);
    if (!number.ok() || !std::isfinite(number.value)) refuse_with("accepted is a particle density in kg/m3 (2650 for quartz sand)");
    if (number.value <= 0.0) refuse_with("a density must be above 0 kg/m3 (2650 for quartz sand)");
    // The tests run from the general to the particular, so each refusal gives the closest reason:
    // -5 must be above 0, 1000 would rise, 1025 passes and does not settle, 2650 passes and sinks.
    if (number.value < kSeawaterDensity_kg_m3) {
        refuse_with("a particle lighter than seawater (1025 kg/m3) would rise, and the model follows only particles that sink: "
                    "give 1025 (no settling) or more");
    }
    return number.value;
}

// Stokes' settling velocity of a diameter and a density, at most the largest
// settling velocity accepted.
double stokes_of(double diameter_m, double density_kg_m3, const std::function<void(const std::string&)>& refuse_with)
{
    const double ws = stokes_settling_velocity(diameter_m, density_kg_m3);
    // The product can pass the limit although the diameter and the density are each within their
    // own, so it can be tested only here, and the message shows all three numbers.
    if (ws > 1.0) {
        refuse_with("a diameter of " + shortest(diameter_m) + " m at " + shortest(density_kg_m3) + " kg/m3 settles at " + shortest(ws) +
                    " m/s by Stokes' law, faster than the largest settling velocity, 1 m/s: give a smaller diameter or density");
    }
    return ws;
}

double half_life_of(const std::string& text, const std::function<void(const std::string&)>& refuse_with)
{
    const Parsed<double> number = parse_real(text);
    if (!number.ok()) refuse_with("accepted is a positive number of days");
    // A positive half-life that is still not acceptable is one too short for a finite decay rate,
    // and gets that reason first. What is left for the next test is zero, negative or no number in
    // order.
    if (number.value > 0.0 && !half_life_acceptable(number.value)) refuse_with("a half-life this short gives no finite decay rate");
    if (!half_life_acceptable(number.value)) refuse_with("accepted is a positive number of days");
    return number.value;
}

double mass_of(const std::string& text, const std::function<void(const std::string&)>& refuse_with)
{
    const Parsed<double> number = parse_real(text);
    if (!number.ok()) refuse_with("accepted is a number, 0 or more");
    if (number.value < 0.0) refuse_with("a mass cannot be negative");
    return number.value + 0.0;
}

// The share of the wind a surface particle drifts with: a few percent for
// a floating substance, none for one carried below the surface.
constexpr double kLargestWindage = 0.1;

double windage_of(const std::string& text, const std::function<void(const std::string&)>& refuse_with)
{
    const Parsed<double> number = parse_real(text);
    // The limit is kLargestWindage, but the message spells out 0.1, so the two have to change
    // together. The negated range also turns a NaN away.
    if (!number.ok() || !(number.value >= 0.0 && number.value <= kLargestWindage)) {
        refuse_with("accepted is a share of the wind from 0 to 0.1 (0.03 adds 3% of the wind to a surface particle's drift)");
    }
    return number.value + 0.0;
}

// How a message names a run-wide value: by its key after the scenario
// file's FILE:LINE when the file gave it, else by its option.
struct Naming {
    std::string where;  // "FILE:LINE: " or empty
    std::string label;  // "min-depth" or "--min-depth"
};

Naming naming(const Options& o, const std::string& key)
{
    // The file's entry decides: a key found in where came from the file, and anything else is
    // named as an option, defaults included.
    const auto from_file = o.where.find(key);
    if (from_file == o.where.end()) return {"", "--" + key};
    return {from_file->second + ": ", key};
}

[[noreturn]] void refuse_named(const Naming& n, const std::string& value, const std::string& reason)
{
    throw Failure(FailureKind::usage, n.where + n.label + " " + coastdrift::quoted(value) + ": " + reason);
}

RunSubstance run_substance(const Options& o)
{
    // The inner lambda keeps a reference to text, so it has to be handed a member of o, which
    // outlives the call, and never a temporary.
    const auto by = [](const char* option, const std::string& text) {
        return [option, &text](const std::string& reason) { refuse(option, text, reason); };
    };
    RunSubstance run;
    if (!o.diameter.empty() && !o.settling_velocity.empty()) {
        throw Failure(FailureKind::usage, "--diameter and --settling-velocity both give the settling: give one or the other");
    }
    if (!o.diameter.empty()) run.diameter_m = diameter_of(o.diameter, by("--diameter", o.diameter));
    if (!o.settling_velocity.empty()) run.ws_m_s = settling_of(o.settling_velocity, by("--settling-velocity", o.settling_velocity));
    if (!o.particle_density.empty()) {
        const Naming n = naming(o, "particle-density");
        const auto refuse_density = [&](const std::string& reason) { refuse_named(n, o.particle_density, reason); };
        const std::string diameter = n.where.empty() ? "--diameter" : "diameter";
        // A density means something only with a diameter, so it is refused beside a settling
        // velocity and refused alone. The two cases have separate messages because the cure
        // differs: drop one value, or add one.
        if (run.ws_m_s) {
            throw Failure(FailureKind::usage, n.where + n.label + " goes with " + diameter + ", not " +
                                                  (n.where.empty() ? "--settling-velocity" : "settling-velocity") +
                                                  ": a settling velocity given is the settling itself; give one or the other");
        }
        if (!run.diameter_m) {
            throw Failure(FailureKind::usage, n.where + n.label + " needs " + diameter +
                                                  ": Stokes' law takes the particle's diameter with its density");
        }
        run.density_kg_m3 = density_of(o.particle_density, refuse_density);
        // Called only for its refusal; the velocity is thrown away and worked out again where it
        // is used. Since the run's own pair has been tried here, a release that takes both from
        // the run cannot fail on it later.
        stokes_of(*run.diameter_m, *run.density_kg_m3, refuse_density);
    }
    if (o.conservative && (!o.half_life.empty() || !o.mass.empty())) {
        throw Failure(FailureKind::usage, "--conservative contradicts --half-life and --mass: give one or the other");
    }
    // A file's conservative = false arrives as the same false as no value at all, so it neither
    // chooses a decaying substance nor clashes with a half-life.
    run.conservative = o.conservative;
    if (!o.half_life.empty()) run.half_life_d = half_life_of(o.half_life, by("--half-life", o.half_life));
    if (!o.mass.empty()) run.mass0 = mass_of(o.mass, by("--mass", o.mass));
    if (!o.windage.empty()) {
        run.windage = windage_of(o.windage, [&](const std::string& reason) { refuse_named(naming(o, "windage"), o.windage, reason); });
    }
    return run;
}

// What a release's start and duration are measured against.
struct RunFrame {
    // Filled by parse_command_line after the run's length and start are settled and before any
    // release is resolved, because a release's start is tested against both.
    double seconds = 0.0;  // the run's length
    std::string start;     // the run's start, "YYYY-MM-DDTHH:MM:SS"
    bool start_given = false;
    bool single = true;           // one release: its count is the run's
    bool replaces_file = false;   // the command line's release replaces the file's several [[release]] tables
    std::string ocean;            // a netCDF sea: how it was given, "--ocean" or "ocean"; empty: the text files
};

// A duration: a number of seconds, or a number with a unit s, min, h or d.
// Gives the seconds and the duration as run.toml writes it (the number in
// its shortest exact form, then the unit), or nothing.
std::optional<std::pair<double, std::string>> duration_of(const std::string& text)
{
    struct Unit {
        const char* name;
        double seconds;
    };
    constexpr Unit kUnits[] = {{"min", 60.0}, {"s", 1.0}, {"h", 3600.0}, {"d", kSecondsPerDay}};
    std::string number = text;
    std::string unit;
    double scale = 1.0;
    // The first unit that ends the text is cut off: 90min is 90 times 60, or 5400 s, and 6h is
    // 21600 s. A bare 3600 matches none and keeps the scale of 1. The size test asks for at least
    // one character before the unit, so "h" alone is not taken for an empty number.
    for (const Unit& u : kUnits) {
        const std::string name = u.name;
        if (text.size() > name.size() && text.compare(text.size() - name.size(), name.size(), name) == 0) {
            number = text.substr(0, text.size() - name.size());
            unit = name;
            scale = u.seconds;
            break;
        }
    }
    const Parsed<double> value = parse_real(number);
    if (!value.ok()) return std::nullopt;
    // The product may overflow although the number itself was finite, hence the test after
    // scaling. Adding 0.0 turns -0 into 0, here and in the text below, so "-0h" is written as
    // "0h".
    const double seconds = value.value * scale + 0.0;
    if (!std::isfinite(seconds)) return std::nullopt;
    return std::pair<double, std::string>{seconds, shortest(value.value + 0.0) + unit};
}

// The text looks like a date: four digits and a '-'.
bool looks_like_date(const std::string& text)
{
    // Only chooses which reader, and so which message, the text gets. 2024-13-01 passes here and
    // is then refused as a date, which helps more than being told it is no duration. The length
    // test also keeps text[4] in range.
    return text.size() >= 10 && text[4] == '-' &&
           std::all_of(text.begin(), text.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

// The refusal for a release's value: its place in the file if it has one, the release's name, the
// key or option, the text as given and the reason. v.where and who already end in ": ".
[[noreturn]] void refuse_value(const std::string& who, const Value& v, const std::string& reason)
{
    throw Failure(FailureKind::usage, v.where + who + v.label + " " + coastdrift::quoted(v.text) + ": " + reason);
}

// Two numbers "A,B" (blanks around each allowed), each read by read; false when the text is not two of them.
template <class T, class Read>
bool pair_of(const std::string& text, T& a, T& b, Read read)
{
    const std::size_t comma = text.find(',');
    // Exactly one comma is wanted, so "1,2,3" fails as "1" does.
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) return false;
    const auto trimmed = [](std::string part) {
        const std::size_t first = part.find_first_not_of(" \t");
        if (first == std::string::npos) return std::string();
        return part.substr(first, part.find_last_not_of(" \t") - first + 1);
    };
    // Both halves are read before either is stored, so a and b keep their old values when the
    // second is bad. With "3, 4" the blank is trimmed first, and the reader sees "3" and "4".
    const auto first = read(trimmed(text.substr(0, comma)));
    const auto second = read(trimmed(text.substr(comma + 1)));
    if (!first.ok() || !second.ok()) return false;
    a = first.value;
    b = second.value;
    return true;
}

// One release with every value resolved: the run's substance fills what the
// release leaves unset. number counts from 1.
Release resolve_release(const Described& d, std::size_t number, const RunSubstance& run, const RunFrame& frame)
{
    const Values& values = d.values;
    // A null pointer is how the rest of this function sees a key the release leaves unset; the
    // fallbacks below all turn on it.
    const auto find = [&](const char* key) -> const Value* {
        const auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    };
    Release r;
    // The name first: every other message names the release by it.
    r.name = "release-" + std::to_string(number);
    // A default name goes by position, release-2 for the second. It is set first, so a bad name
    // can still be reported under a usable one.
    if (const Value* v = find("name")) {
        if (!name_acceptable(v->text)) {
            refuse_value("release " + std::to_string(number) + ": ", *v,
                         "a release's name is 1 to 64 letters, digits, '-', '_' and '.'");
        }
        r.name = v->text;
    }
    const std::string who = "release " + coastdrift::quoted(r.name) + ": ";
    const auto fail = [&](const Value& v, const std::string& reason) { refuse_value(who, v, reason); };
    // A substance's key missing from a table may be given at the top level too; a placing key may not.
    const auto missing = [&](const std::string& option, const std::string& key, const std::string& what, bool placing = false) {
        // This lambda throws whatever it is given, which is why code after a call to it can take
        // the value as present. The advice depends on where the release came from: a table may
        // leave a substance to the top level, while a position or a count has to stand in the
        // table itself.
        const bool substance = !placing;
        std::string message = d.where + who + (d.in_table ? key : option) + " is missing: give " + what;
        if (d.in_table) {
            message += substance ? " in the [[release]] table or at the top level of the file" : " in the [[release]] table";
        } else if (frame.replaces_file && placing) {
            message += " on the command line (its release replaces the --config file's [[release]] tables)";
        } else {
            message += " as an option or in the --config file";
        }
        throw Failure(FailureKind::usage, message);
    };
    // Names a key that the release may not have given, so there is no Value whose label could be
    // used.
    const auto label = [&](const char* key) { return d.in_table ? std::string(key) : "--" + std::string(key); };

    // Where. The sites are cells of the text files' gulf, which no other sea has.
    std::vector<const Value*> places;
    std::string place_key;
    // Every position is collected rather than the first one found, so that two can be refused
    // together by name. place_key ends as the last one, which is right because the code goes on
    // only when there is exactly one.
    for (const char* key : {"site", "cell", "position", "lonlat"}) {
        if (const Value* v = find(key)) {
            places.push_back(v);
            place_key = key;
        }
    }
    // Named as the site was given: a key in a file, else an option.
    const bool as_keys = d.in_table || (!places.empty() && !places.front()->where.empty());
    // Made up even when it is not needed; frame.ocean is empty for the text files' sea, and the
    // text is used only under a test that it is not.
    const std::string off_the_gulf = " names a cell of the text files' gulf; with " + frame.ocean + " place a release by " +
                                     (as_keys ? "cell, position or lonlat" : "--cell, --position or --lonlat");
    if (places.empty() && !frame.ocean.empty()) {
        throw Failure(FailureKind::usage, d.where + who + "the position is missing: " + label("site") + off_the_gulf);
    }
    if (places.empty()) {
        if (d.in_table) {
            throw Failure(FailureKind::usage, d.where + who + "the position is missing: give site, cell, position or lonlat");
        }
        missing("the position", "", "--site, --cell, --position or --lonlat", true);
    }
    if (places.size() > 1) {
        // The second position's place is shown and both are named, since either of them may be the
        // one to remove.
        throw Failure(FailureKind::usage, places[1]->where + who + places[0]->label + " and " + places[1]->label +
                                              ": a release has one position: give one of " +
                                              (d.in_table ? "site, cell, position and lonlat" : "--site, --cell, --position and --lonlat"));
    }
    const Value& place = *places.front();
    if (place_key == "site" && !frame.ocean.empty()) {
        throw Failure(FailureKind::usage, place.where + who + place.label + off_the_gulf);
    }
    if (place_key == "site") {
        r.place = ReleasePlace::site;
        const std::optional<std::int32_t> site = site_of(place.text);
        if (!site) fail(place, kSitesAccepted);
        r.site = *site;
    } else if (place_key == "cell") {
        r.place = ReleasePlace::cell;
        // Only the shape is judged here, two whole numbers; nothing in this function compares them
        // with the grid's size.
        if (!pair_of(place.text, r.cell_i, r.cell_j, [](const std::string& t) { return parse_whole(t); })) {
            fail(place, "accepted are two whole numbers, the cell's I,J");
        }
    } else if (place_key == "position") {
        r.place = ReleasePlace::position;
        if (!pair_of(place.text, r.x_m, r.y_m, [](const std::string& t) { return parse_real(t); })) {
            fail(place, "accepted are two numbers, X,Y in metres");
        }
        // Adding 0.0 changes no number but -0, which becomes 0, so that run.toml does not show
        // "-0".
        r.x_m += 0.0;
        r.y_m += 0.0;
    } else {
        r.place = ReleasePlace::lonlat;
        // The range takes both common ways of writing a longitude, -180 to 180 and 0 to 360. It
        // stands inside a negation, so a NaN is refused too.
        if (!pair_of(place.text, r.lon, r.lat, [](const std::string& t) { return parse_real(t); }) ||
            !(r.lon >= -180.0 && r.lon <= 360.0 && r.lat >= -90.0 && r.lat <= 90.0)) {
            fail(place, "accepted are two numbers, LON,LAT in degrees: a longitude from -180 to 360 and a latitude from -90 to 90");
        }
        r.lon += 0.0;
        r.lat += 0.0;
    }
    // An unset length is 0: the release is then a point, or lies at the surface. The lambda has no
    // upper limit of its own.
    const auto length = [&](const char* key, const std::string& what) {
        const Value* v = find(key);
        if (v == nullptr) return 0.0;
        const Parsed<double> value = parse_real(v->text);
        if (!value.ok()) fail(*v, "accepted is " + what + " in metres, 0 or more");
        if (value.value < 0.0) fail(*v, what + " cannot be negative");
        return value.value + 0.0;
    };
    r.radius_m = length("radius", "a radius");
    r.depth_m = length("release-depth", "a depth below the surface");

    // How many.
    const Value* count = find("particles");
    if (count == nullptr) missing("--particles", "particles", "it", true);
    const Parsed<std::int32_t> n = parse_truncated_whole(count->text);
    // A run's only release has to meet the run's minimum by itself, and the message can then point
    // at its count. With several, one particle is enough for each, and resolve_releases tests
    // their sum.
    const std::int32_t fewest = frame.single ? kSmallestParticleCount : 1;
    if (!n.ok() || n.value < fewest || n.value > kCommandLineLargestParticleCount) {
        fail(*count, "accepted are whole numbers from " + std::to_string(fewest) + " to " +
                         std::to_string(kCommandLineLargestParticleCount));
    }
    r.particles = n.value;

    // When.
    const std::string run_end = "the run's end (" + seconds_text(frame.seconds) + " after its start)";
    const std::string durations = "a number of seconds or a number with a unit s, min, h or d (3600, 90min, 6h, 2d)";
    if (const Value* v = find("release-start")) {
        if (looks_like_date(v->text)) {
            std::string reason;
            const std::optional<std::string> date = date_time_of(v->text, reason);
            if (!date) fail(*v, reason);
            // Without a start the run has only a nominal date, and a distance measured from it
            // would be a number the user never chose.
            if (!frame.start_given) fail(*v, "a date needs the run's --start; or give the release's start as " + durations + " after the run's start");
            // Whole seconds, so the difference is exact: with a run from 2024-02-28T00:00:00 a
            // release on 2024-03-01 starts 172800 s in, because 2024 has a 29 February. A date
            // equal to the run's start gives 0 and is accepted.
            const std::int64_t after = seconds_of(*date) - seconds_of(frame.start);
            if (after < 0) fail(*v, "the release cannot start before the run's start (" + frame.start + ")");
            r.start_s = static_cast<double>(after);
            r.start_text = *date;
        } else {
            const auto duration = duration_of(v->text);
            if (!duration) fail(*v, "accepted is " + durations + " after the run's start, or a date and time in UTC at or after it");
            if (duration->first < 0.0) fail(*v, "a release cannot start before the run");
            r.start_s = duration->first;
            // A start of 0 leaves the text empty, and scenario_toml writes an empty text as 0. A
            // date is kept as a date, even when it falls on the run's start.
            if (r.start_s != 0.0) r.start_text = duration->second;
        }
        // Applies to both spellings of the start. The duration has no such test below, so a
        // release may go on past the run's end; it is held only to the longest run.
        if (r.start_s >= frame.seconds) fail(*v, "the release would start at or after " + run_end + " and release nothing");
    }
    if (const Value* v = find("release-duration")) {
        const auto duration = duration_of(v->text);
        if (!duration) fail(*v, "accepted is " + durations);
        if (duration->first < 0.0) fail(*v, "a duration cannot be negative");
        if (duration->first > kLongestRelease_s) fail(*v, "accepted is a duration of at most 3650 days");
        r.duration_s = duration->first;
        if (r.duration_s != 0.0) r.duration_text = duration->second;
    }

    // What: the settling and the fate, each the release's own or the run's.
    const Value* diameter = find("diameter");
    // Each conflict is looked for within the release's own values. A release that gives a settling
    // velocity is free to differ from a run that gives a diameter, because its own choice simply
    // wins below.
    const Value* velocity = find("settling-velocity");
    const Value* density = find("particle-density");
    if (diameter != nullptr && velocity != nullptr) {
        throw Failure(FailureKind::usage, velocity->where + who + diameter->label + " and " + velocity->label +
                                              " both give the settling: give one or the other");
    }
    if (density != nullptr && velocity != nullptr) {
        throw Failure(FailureKind::usage, density->where + who + density->label + " goes with " + label("diameter") + ", not " +
                                              velocity->label + ": a settling velocity given is the settling itself; give one or the other");
    }
    // v is copied into the returned lambda because the parameter is gone once by returns; the
    // names caught by reference belong to this function and live on.
    const auto by = [&](const Value* v) { return [&, v](const std::string& reason) { fail(*v, reason); }; };
    // The order is the rule: the release's diameter, its velocity, the run's diameter, the run's
    // velocity. Exactly one branch sets the settling, and settling_given records that it was a
    // velocity, which decides below whether a density can apply and later which key run.toml gets.
    if (diameter != nullptr) {
        r.diameter_m = diameter_of(diameter->text, by(diameter));
        r.substance.ws_m_s = settling_velocity(r.diameter_m);
    } else if (velocity != nullptr) {
        r.settling_given = true;
        r.substance.ws_m_s = settling_of(velocity->text, by(velocity));
    } else if (run.diameter_m) {
        r.diameter_m = *run.diameter_m;
        r.substance.ws_m_s = settling_velocity(r.diameter_m);
    } else if (run.ws_m_s) {
        r.settling_given = true;
        r.substance.ws_m_s = *run.ws_m_s;
    } else if (density == nullptr) {
        // Not reached when a density was given alone: that case falls through to the next test,
        // which says the density lacks a diameter and so points at the value the user did write.
        missing("--diameter or --settling-velocity", "diameter or settling-velocity", "one");
    }
    // A density goes with the diameter, the release's own or the run's.
    if (density != nullptr && (r.settling_given || (diameter == nullptr && !run.diameter_m))) {
        // settling_given can be true here only through the run, since a velocity of the release's
        // own beside a density was refused above; hence the remark in brackets.
        throw Failure(FailureKind::usage, density->where + who + density->label + " needs " + label("diameter") +
                                              (r.settling_given ? " (the run's settling is a settling velocity)" : "") +
                                              ": Stokes' law takes the particle's diameter with its density");
    }
    if (density != nullptr) {
        r.particle_density_kg_m3 = density_of(density->text, by(density));
    } else if (run.density_kg_m3 && !r.settling_given) {
        // The run's density also applies to a release with a diameter of its own, so a table that
        // gives only diameter = 0.0002 still sinks by Stokes' law if the run has a density.
        r.particle_density_kg_m3 = *run.density_kg_m3;
    }
    if (r.particle_density_kg_m3 > 0.0) {
        // The value that makes it too fast: the release's density, else its diameter, else the run's density.
        const Value* named = density != nullptr ? density : diameter;
        // Replaces the velocity set from the diameter alone. When neither value is the release's
        // own, run_substance has already accepted the same pair, so the last throw is there for
        // completeness.
        r.substance.ws_m_s = stokes_of(r.diameter_m, r.particle_density_kg_m3, [&](const std::string& reason) {
            if (named != nullptr) fail(*named, reason);
            throw Failure(FailureKind::usage, who + reason);
        });
    }
    const Value* conservative = find("conservative");
    const Value* half_life = find("half-life");
    const Value* mass = find("mass");
    // conservative = false beside a half-life is no contradiction, so the flag is tested and not
    // just the key.
    if (conservative != nullptr && conservative->flag && (half_life != nullptr || mass != nullptr)) {
        throw Failure(FailureKind::usage, conservative->where + who + conservative->label + " contradicts " + label("half-life") +
                                              " and " + label("mass") + ": give one or the other");
    }
    // Here too the release's own choice comes before the run's. A half-life in a table makes that
    // release decay in a run that is otherwise conservative; it then needs its own mass as well,
    // since a conservative run has none to lend.
    if (conservative != nullptr) {
        r.conservative = conservative->flag;
    } else if (half_life != nullptr || mass != nullptr) {
        r.conservative = false;
    } else if (run.conservative) {
        r.conservative = true;
    } else if (run.half_life_d || run.mass0) {
        r.conservative = false;
    } else {
        missing("--conservative, or --half-life and --mass,", "conservative, or half-life and mass,", "it");
    }
    if (r.conservative) {
        // A mass of 1 that never decays makes the summed mass of such particles equal to their
        // count.
        r.substance.mass0 = 1.0;
        r.substance.decay_rate_per_s = 0.0;
    } else {
        // The half-life and the mass are filled separately, so a table may give its own mass and
        // take the run's half-life. Choosing to decay while either is still unset ends in one of
        // the two refusals.
        if (half_life != nullptr) {
            r.half_life_d = half_life_of(half_life->text, by(half_life));
        } else if (run.half_life_d) {
            r.half_life_d = *run.half_life_d;
        } else {
            missing("--half-life (with --mass)", "half-life (with mass)", "it");
        }
        if (mass != nullptr) {
            r.substance.mass0 = mass_of(mass->text, by(mass));
        } else if (run.mass0) {
            r.substance.mass0 = *run.mass0;
        } else {
            missing("--mass (with --half-life)", "mass (with half-life)", "it");
        }
        r.substance.decay_rate_per_s = decay_rate(r.half_life_d);
    }
    // The wind's share: the release's own, else the run's, else none.
    if (const Value* windage = find("windage")) {
        r.substance.windage = windage_of(windage->text, by(windage));
    } else if (run.windage) {
        r.substance.windage = *run.windage;
    }
    return r;
}

// Every release of the run, resolved, and the checks across them: the
// total count and the names.
std::vector<Release> resolve_releases(const std::vector<Described>& described, const RunSubstance& run, const RunFrame& frame)
{
    std::vector<Release> releases;
    std::int64_t total = 0;
    for (std::size_t k = 0; k < described.size(); ++k) {
        const Described& d = described[k];
        // A release is resolved in full before it is compared with the others, so a fault within
        // it is reported first. It also guarantees that "particles" is present when it is looked
        // up below.
        releases.push_back(resolve_release(d, k + 1, run, frame));
        const Release& r = releases.back();
        total += r.particles;
        const std::string who = "release " + coastdrift::quoted(r.name) + ": ";
        // Tested after each addition, so the message points at the release whose count passes the
        // limit rather than at the last one.
        if (total > kCommandLineLargestParticleCount) {
            const Value& count = d.values.at("particles");
            refuse_value(who, count, "the releases' particles would total " + std::to_string(total) + ", more than " +
                                         std::to_string(kCommandLineLargestParticleCount));
        }
        // Compares the resolved names, so a default name can clash too: if the first table is
        // named release-2 and the second has no name, the second becomes release-2 and is refused.
        // It has then no name value to quote, which is why there are two ways to throw.
        for (std::size_t j = 0; j < k; ++j) {
            if (releases[j].name != r.name) continue;
            const auto name = d.values.find("name");
            // Drops the ": " that the place ends in, so that it can stand in brackets.
            const std::string other = described[j].in_table ? described[j].where.substr(0, described[j].where.size() - 2)
                                                            : "release " + std::to_string(j + 1);
            const std::string message = "another release (" + other + ") has this name: every release's name is its own";
            if (name != d.values.end()) refuse_value(who, name->second, message);
            throw Failure(FailureKind::usage, d.where + who + message);
        }
    }
    // Matters for several releases, where each may be as small as one particle: three of one
    // particle total 3 and are refused. A single release has met the minimum already.
    if (total < kSmallestParticleCount) {
        throw Failure(FailureKind::usage, "the releases' particles total " + std::to_string(total) + ", fewer than " +
                                              std::to_string(kSmallestParticleCount) + ": a run releases at least 5");
    }
    return releases;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The words of a comma-separated list, each without the blanks around it.
std::vector<std::string> list_words(const std::string& text)
{
    std::vector<std::string> words;
    // An empty piece is kept as an empty word, so that the callers can report it: "south,,east"
    // gives three words, and "south," ends in an empty one. An empty text gives one empty word.
    // The loop ends when no further comma is found and the end of the text takes its place.
    for (std::size_t at = 0;;) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        words.push_back(trimmed(text.substr(at, comma - at)));
        if (comma == text.size()) return words;
        at = comma + 1;
    }
}

const std::vector<std::string>& side_names()
{
    // The order is shared with the two arrays of sides in open_sides_of and open_sides_words,
    // which use the index of a name found here. Reordering one of them alone would open the wrong
    // side.
    static const std::vector<std::string> names = {"south", "north", "west", "east"};
    return names;
}

// The open sides, "south,east", or "none" for a closed sea.
OpenSides open_sides_of(const std::string& text, const Naming& n)
{
    const std::string accepted = "accepted are south, north, west and east, separated by commas, each at most once, or none";
    OpenSides open{false, false, false, false};
    bool* const sides[] = {&open.south, &open.north, &open.west, &open.east};
    const std::vector<std::string> words = list_words(text);
    // Only a lone "none" is a closed sea; among other words it is refused in the loop, since it
    // would contradict them.
    if (words.size() == 1 && words.front() == "none") return open;
    for (const std::string& word : words) {
        if (word == "none") refuse_named(n, text, "none stands alone, for a sea closed on every side; " + accepted);
        if (word.empty()) refuse_named(n, text, "a side is missing between the commas; " + accepted);
        const auto side = std::find(side_names().begin(), side_names().end(), word);
        if (side == side_names().end()) {
            std::string reason = coastdrift::quoted(word) + " is not a side";
            if (const auto closest = closest_name(word, side_names())) reason += "; did you mean " + coastdrift::quoted(*closest) + "?";
            refuse_named(n, text, reason + " (" + accepted + ")");
        }
        // The flag itself shows a repeat: it starts false, so finding it true means the word has
        // come before.
        bool& taken = *sides[side - side_names().begin()];
        if (taken) refuse_named(n, text, coastdrift::quoted(word) + " is given twice; " + accepted);
        taken = true;
    }
    return open;
}

// Its words as --open-sides takes them: "south,east" or "none".
std::string open_sides_words(const OpenSides& open)
{
    std::string text;
    // The words come out in the fixed order of side_names, whatever order they were typed in:
    // "east,south" is written back as "south,east".
    const bool sides[] = {open.south, open.north, open.west, open.east};
    for (std::size_t k = 0; k < 4; ++k) {
        if (sides[k]) text += (text.empty() ? "" : ",") + side_names()[k];
    }
    return text.empty() ? "none" : text;
}

// The ocean file's variables named as u=NAME,v=NAME,depth=NAME, any of them.
void ocean_variables_of(const std::string& text, const Naming& n, Scenario& s)
{
    const std::string accepted = "accepted is u=NAME,v=NAME,depth=NAME, any of them, each at most once";
    static const std::vector<std::string> keys = {"u", "v", "depth"};
    std::string* const names[] = {&s.u_name, &s.v_name, &s.depth_name};
    for (const std::string& word : list_words(text)) {
        if (word.empty()) refuse_named(n, text, "a variable is missing between the commas; " + accepted);
        // The first '=' splits the word, so a variable's name may hold further ones. A name with a
        // comma cannot be given, because the list has been cut at the commas already.
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) refuse_named(n, text, coastdrift::quoted(word) + " is not KEY=NAME; " + accepted);
        const std::string key = trimmed(word.substr(0, equals));
        const std::string name = trimmed(word.substr(equals + 1));
        const auto known = std::find(keys.begin(), keys.end(), key);
        if (known == keys.end()) {
            std::string reason = coastdrift::quoted(key) + " is none of u, v and depth";
            if (const auto closest = closest_name(key, keys)) reason += "; did you mean " + coastdrift::quoted(*closest) + "?";
            refuse_named(n, text, reason + " (" + accepted + ")");
        }
        std::string& held = *names[known - keys.begin()];
        // A repeat is seen by the name held already, so the three names of s have to be empty on
        // entry. An empty name would escape this test and also mean "find it by its standard name"
        // later, so it is refused as well.
        if (!held.empty()) refuse_named(n, text, coastdrift::quoted(key) + " is given twice; " + accepted);
        if (name.empty()) refuse_named(n, text, coastdrift::quoted(key) + " names no variable: give its name after the '='");
        // run.toml records it, and TOML holds only UTF-8 (as netCDF names are).
        if (!is_utf8(name)) refuse_named(n, text, "a variable's name must be UTF-8 text, which run.toml can record");
        held = name;
    }
}

std::string ocean_variables_words(const Scenario& s)
{
    // Lists only the names that were given, in the form ocean_variables_of reads; an empty result
    // tells scenario_toml to leave the key out.
    std::string text;
    const std::pair<const char*, const std::string*> names[] = {{"u", &s.u_name}, {"v", &s.v_name}, {"depth", &s.depth_name}};
    for (const auto& [key, name] : names) {
        if (!name->empty()) text += (text.empty() ? "" : ",") + std::string(key) + "=" + *name;
    }
    return text;
}

// An input file's path, absolute and lexically normal: what run.toml
// records, so that the run repeats from anywhere. Whether it exists is the
// run's to find.
std::filesystem::path input_path(const std::string& text, const Naming& n)
{
    std::error_code error;
    // lexically_normal works on the text alone: it removes "." and ".." without asking the disk,
    // so a missing file passes here. error comes from absolute, and is looked at before the path
    // is used.
    const std::filesystem::path path = std::filesystem::absolute(text, error).lexically_normal();
    if (error) refuse_named(n, text, "cannot make the path absolute: " + error.message());
    if (!is_utf8(path.string())) {
        refuse_named(n, path.string(), "a file name must be UTF-8 text, which run.toml can record");
    }
    return path;
}

}  // namespace

// Works in a fixed order: CLI11 reads the words, the scenario file fills the gaps, the run-wide
// values are judged, then the releases. Each stage uses what the earlier ones settled. Help and
// version are printed to out and return Kind::done with an empty scenario; a refusal leaves as a
// Failure, so a returned scenario has passed every check here.
CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out)
{
    CLI::App app{"coastdrift: where a substance released into a coastal sea drifts, settles or leaves.\n"
                 "Without arguments the program asks its questions on the console; with any, it takes\n"
                 "every run parameter from the options and the scenario file, and asks nothing.",
                 "coastdrift"};
    app.set_version_flag("--version", version_text());
    // Without this CLI11 would refuse an unknown word itself, and the closest option could not be
    // suggested.
    app.allow_extras();  // reported below, with the option most likely meant

    Options o;
    app.add_option("--config", o.config, "A scenario file (TOML) with the options' long names as keys and a [[release]] table for each release; options on the command line override it");
    app.add_option("--site", o.site, "Release site: 1, 2, 3 or its name (Thessaloniki Bay, Axios Delta, Nea Michaniona)");
    app.add_option("--cell", o.cell, "Release at the centre of grid cell I,J (instead of --site)");
    app.add_option("--position", o.position, "Release at X,Y in metres on the grid (instead of --site)");
    app.add_option("--lonlat", o.lonlat, "Release at LON,LAT in degrees (instead of --site)");
    app.add_option("--radius", o.radius, "Spread the release over a disc of this radius in metres (default 0)");
    app.add_option("--release-depth", o.release_depth, "Release depth in metres below the surface (default 0)");
    app.add_option("--release-start", o.release_start, "When the release begins: a time after --start, in seconds (3600) or with a unit s, min, h, d (90min, 6h), or a date and time in UTC (default: at the start)");
    app.add_option("--release-duration", o.release_duration, "How long the release lasts, as --release-start takes a duration (default 0: all at once)");
    app.add_option("--release-name", o.release_name, "The release's name: letters, digits, '-', '_', '.' (default release-1)");
    app.add_option("--particles", o.particles, "Number of particles, 5 to 10,000,000");
    app.add_option("--diameter", o.diameter, "Particle diameter in metres, 0 to 0.0011; below 0.000001 no settling");
    app.add_option("--settling-velocity", o.settling_velocity, "Settling velocity in m/s, 0 to 1 (instead of --diameter)");
    app.add_option("--particle-density", o.particle_density, "With --diameter, the particle's density in kg/m3, 1025 (seawater's) or more: the settling by Stokes' law in seawater instead of the dialogue's near-neutral floc (quartz sand 2650)");
    app.add_flag("--conservative", o.conservative, "A conservative substance (mass 1.0)");
    app.add_option("--half-life", o.half_life, "Half-life in days of a decaying substance (with --mass)");
    app.add_option("--mass", o.mass, "Initial particle mass of a decaying substance, 0 or more (with --half-life)");
    app.add_option("--windage", o.windage, "The share of the wind added to a surface particle's drift, 0 to 0.1 (default 0; needs a wind, with --ocean); a [[release]] may give its own");
    app.add_option("--mass-units", o.mass_units, "The unit of the particle mass in the netCDF files, as UDUNITS writes it (kg, g, ...); 1: dimensionless")->capture_default_str();
    app.add_option("--days", o.days, "The run's length in days, a whole number of time steps")->capture_default_str();
    app.add_option("--output-every", o.output_every, "The netCDF output interval in seconds, a whole number of time steps")->capture_default_str();
    app.add_option("--scheme", o.scheme, "The model: sound (the well-mixed walk, philox, rk4, bilinear currents) or classic (the dialogue's: the classic walk and stream, euler, the neighbourhood's current); each choice below may still be set on its own")->capture_default_str();
    app.add_option("--walk", o.walk, "The random walk: well-mixed (the sound scheme's), classic (the classic scheme's), or none (the current alone)");
    app.add_option("--advection", o.advection, "The current's scheme in time: rk4 (fourth-order Runge-Kutta; the sound scheme's) or euler (the classic scheme's)");
    app.add_option("--interpolation", o.interpolation, "The current between cells: bilinear (between the four surrounding cell centres; the sound scheme's) or neighbourhood (inverse-distance over the 3 x 3 block; the classic scheme's)");
    app.add_option("--coast", o.coast, "A move that would end on land: hold (the default; the move onto land is taken back in x, y or both and the particle drifts on) or strand (it stops where it was, stranded)")->capture_default_str();
    app.add_option("--random", o.random, "The walk's random draws: philox (counter-based, by particle and step, seeded by --seed; the sound scheme's) or classic (one stream of period 2^31 - 2; the classic scheme's)");
    app.add_option("--seed", o.seed, "With philox, its seed: a whole number from 0 to 9223372036854775807 (default 1)");
    app.add_option("--time-step", o.time_step, "The time step in seconds; it divides the output interval and the run's length")->capture_default_str();
    app.add_option("--start", o.start, "The date and time of the run's start in UTC, YYYY-MM-DDTHH:MM:SS, when a release without --release-start begins (default: a nominal 2000-01-01)");
    app.add_option("--threads", o.threads, "Threads for the time loop (results never depend on it)");
    app.add_option("--dir", o.dir, "The run directory: every output is written there, and the sea's text files read from there unless --ocean is given")->capture_default_str();
    app.add_option("--ocean", o.ocean, "The sea from an ocean model's CF netCDF file (current, depth, wind) instead of the text files in --dir");
    app.add_option("--bathymetry", o.bathymetry, "With --ocean, a CF netCDF file of the sea's depth, when the ocean file has none");
    app.add_option("--wind", o.wind, "With --ocean, a CF netCDF file of the wind, when the ocean file has none");
    app.add_option("--ocean-variables", o.ocean_variables, "With --ocean, its variables by name: u=NAME,v=NAME,depth=NAME, any of them (default: found by their standard names)");
    app.add_option("--min-depth", o.min_depth, "With --ocean, the shallowest sea in metres, above 0 and up to 100: a cell deeper than 2 m is sea, at least this deep (default 15)");
    app.add_option("--open-sides", o.open_sides, "With --ocean, the grid's sides open to the sea beyond: south, north, west, east, comma-separated, or none (default: every side where sea meets the edge)");
    // The name may be left out, hence 0 to 1 words. The minimum of 0 is also what exempts the
    // three outputs from the refusal of empty values further down.
    app.add_option("--netcdf", o.netcdf.words, "Write every particle to a CF netCDF trajectory file (default cloud.nc)")->expected(0, 1);
    app.add_option("--netcdf-precision", o.netcdf_precision, "With --netcdf, the file's positions, depths and masses: double (the default) or single (floats, each value rounded to the nearest; a smaller file)");
    app.add_option("--fields", o.fields.words, "Write gridded results (concentration, deposition, mass balance) as CF netCDF (default fields.nc)")->expected(0, 1);
    app.add_option("--summary", o.summary.words, "Write the fate summary as JSON (default summary.json)")->expected(0, 1);
    app.add_flag("--quiet", o.quiet, "Print only errors");

    // Every long name but --help and --version: the options a scenario file may set, without --config.
    std::vector<std::string> names;
    // Read back from CLI11, so a new option becomes a key of the scenario file, and a candidate
    // for suggestions, without a second list. get_lnames gives the names without their dashes.
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            if (name != "help" && name != "version") names.push_back(name);
        }
    }

    try {
        // CLI11 reports help and version by exceptions derived from ParseError, so their handlers
        // have to stand before the general one, which would turn a request for help into a usage
        // failure.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return {CommandLine::Kind::done, {}};
    } catch (const CLI::CallForAllHelp&) {
        out << app.help();
        return {CommandLine::Kind::done, {}};
    } catch (const CLI::CallForVersion&) {
        out << version_text() << '\n';
        return {CommandLine::Kind::done, {}};
    } catch (const CLI::ParseError& error) {
        throw Failure(FailureKind::usage, shown_path(error.what()));
    }
    if (const std::vector<std::string> extras = app.remaining(); !extras.empty()) {
        const std::string& word = extras.front();
        // A word without a leading dash is a stray value rather than a misspelt option, so no
        // option is suggested for it.
        if (word.rfind("-", 0) != 0) {
            throw Failure(FailureKind::usage, "unexpected argument " + coastdrift::quoted(word) + ": every value follows its option (coastdrift --help lists them)");
        }
        // Takes the dashes off and cuts at '=', so "--partcles=100" is compared as "partcles". A
        // word of dashes only gives an empty name rather than an invalid position.
        const std::string bare = word.substr(word.find_first_not_of('-') == std::string::npos ? word.size() : word.find_first_not_of('-'));
        const std::string name = bare.substr(0, bare.find('='));
        std::string message = coastdrift::quoted(word) + " is not an option";
        if (const auto closest = closest_name(name, names)) message += "; did you mean --" + *closest + "?";
        throw Failure(FailureKind::usage, message + " (coastdrift --help lists them)");
    }

    // An option given an empty value (--threads '') is refused; an output's
    // empty name is its default name.
    for (const CLI::Option* option : app.get_options()) {
        // The refusal has to happen here because an empty value would later pass for an option not
        // given, and its default would be used without a word.
        if (option->count() == 0 || option->get_expected_min() == 0) continue;
        const std::vector<std::string>& results = option->results();
        if (!results.empty() && results.front().empty()) {
            throw Failure(FailureKind::usage, option->get_name() + " was given an empty value");
        }
    }

    CommandLine line;
    Scenario& s = line.scenario;
    // Joined with single blanks and no quoting, so it is a record to read: an argument that holds
    // a blank cannot be told from two.
    for (int a = 0; a < argc; ++a) s.command_line += (a > 0 ? " " : "") + std::string(argv[a]);
    // Set before the scenario file is applied. The other way round, these lines would reset to
    // false an output that only the file asks for.
    o.netcdf.given = app.count("--netcdf") > 0;
    o.summary.given = app.count("--summary") > 0;
    o.fields.given = app.count("--fields") > 0;
    std::optional<ScenarioFile> file;
    std::vector<std::string> keys;  // a scenario file's top-level keys
    for (const std::string& name : names) {
        if (name != "config") keys.push_back(name);
    }
    if (app.count("--config") > 0) {
        s.config = o.config;
        // From here on o holds the merged values, and they are judged only afterwards, so a value
        // from the file meets the same limits as one typed as an option. "config" is left out of
        // the keys handed over.
        file = read_scenario_file(o.config, keys);
        std::error_code error;
        const std::filesystem::path config = std::filesystem::absolute(o.config, error);
        apply_scenario_file(app, o, *file, error ? std::filesystem::path() : config.parent_path());
    }

    // The run parameters, by the dialogue's rules; only the largest count
    // depends on where it comes from, and a negative diameter or mass, which
    // the dialogue lets through, is refused here. The run's substance first:
    // it fills what a release leaves unset.
    const RunSubstance run = run_substance(o);
    if (!unit_acceptable(o.mass_units)) {
        refuse("--mass-units", o.mass_units, "accepted is a unit as UDUNITS writes it (kg, g, mol, ...), or 1 for a dimensionless mass");
    }
    s.mass_units = o.mass_units;

    // The model: the scheme gives every choice that is not set on its own.
    if (o.scheme != "sound" && o.scheme != "classic") refuse_named(naming(o, "scheme"), o.scheme, "accepted are sound and classic");
    s.scheme = o.scheme == "sound" ? Scheme::sound : Scheme::classic;
    const bool sound = s.scheme == Scheme::sound;
    // A choice of its own beats the scheme's, one by one: --scheme classic --advection rk4 keeps
    // the classic walk, interpolation and draws and changes only the scheme in time.
    const auto chosen = [](const std::string& given, const char* by_scheme) { return given.empty() ? std::string(by_scheme) : given; };
    const std::string walk = chosen(o.walk, sound ? "well-mixed" : "classic");
    const std::string advection = chosen(o.advection, sound ? "rk4" : "euler");
    const std::string interpolation = chosen(o.interpolation, sound ? "bilinear" : "neighbourhood");
    const std::string random = chosen(o.random, sound ? "philox" : "classic");

    // The walk, the run's length, the output interval and the time step that
    // must divide both.
    if (walk != "classic" && walk != "well-mixed" && walk != "none") refuse("--walk", walk, "accepted are classic, well-mixed and none");
    // Three walks in two flags: both false means the classic one. At most one can be true, and
    // scenario_toml tells them apart in the same way.
    s.well_mixed = walk == "well-mixed";
    s.no_walk = walk == "none";
    // How the current moves a particle: the scheme in time, the interpolation in space.
    if (advection != "euler" && advection != "rk4") refuse_named(naming(o, "advection"), advection, "accepted are euler and rk4");
    s.advection = advection == "rk4" ? Advection::rk4 : Advection::euler;
    if (interpolation != "neighbourhood" && interpolation != "bilinear") {
        refuse_named(naming(o, "interpolation"), interpolation, "accepted are neighbourhood and bilinear");
    }
    s.interpolation = interpolation == "bilinear" ? Interpolation::bilinear : Interpolation::neighbourhood;
    // At the coast: a move onto land taken back, or the particle stranded.
    if (o.coast != "hold" && o.coast != "strand") refuse_named(naming(o, "coast"), o.coast, "accepted are hold and strand");
    s.coast = o.coast == "strand" ? Coast::strand : Coast::hold;
    // The walk's draws: the classic stream has no seed; Philox takes one
    // (default 1), any TOML integer from 0 up.
    if (random != "classic" && random != "philox") refuse_named(naming(o, "random"), random, "accepted are classic and philox");
    s.random.kind = random == "philox" ? RandomKind::philox : RandomKind::classic;
    // An empty seed keeps the default that the Scenario came with. The check on the kind comes
    // first, because a seed for the classic stream would have no effect; when that stream came
    // with the scheme and was not asked for, the message says so.
    if (!o.seed.empty()) {
        const Naming n = naming(o, "seed");
        if (s.random.kind != RandomKind::philox) {
            throw Failure(FailureKind::usage, n.where + n.label + " needs " + (n.where.empty() ? "--random philox" : "random = \"philox\"") +
                                                  (o.random.empty() ? " (the classic scheme takes the classic stream)" : "") +
                                                  ": the classic stream has no seed");
        }
        std::uint64_t seed = 0;
        const char* const end = o.seed.data() + o.seed.size();
        const auto [at, error] = std::from_chars(o.seed.data(), end, seed);
        // The first character must be a digit, and the whole text must be used, so "7x" is
        // refused. kLargestSeed is below what the unsigned 64-bit type holds, which keeps the seed
        // a number that a TOML integer can repeat.
        if (o.seed.front() < '0' || o.seed.front() > '9' || error != std::errc() || at != end || seed > kLargestSeed) {
            refuse_named(n, o.seed, "accepted is a whole number from 0 to 9223372036854775807");
        }
        s.random.seed = seed;
    }
    s.days = real_of("--days", o.days, "accepted is a positive number of days up to 3650");
    // The range is negated so that a NaN cannot pass; the tests of the time step and the output
    // interval do the same.
    if (!(s.days > 0.0 && s.days <= 3650.0)) refuse("--days", o.days, "accepted is a positive number of days up to 3650");
    const double seconds = s.days * kSecondsPerDay;
    s.dt_s = real_of("--time-step", o.time_step, "accepted is a positive number of seconds up to 86400");
    const double dt = s.dt_s;
    if (!(dt > 0.0 && dt <= 86400.0)) refuse("--time-step", o.time_step, "accepted is a positive number of seconds up to 86400");
    s.output_every_s = real_of("--output-every", o.output_every, "accepted is a positive number of seconds");
    // A run shorter than the default interval writes its release and its end.
    if (o.output_every == "3600" && seconds < s.output_every_s) s.output_every_s = seconds;
    // An interval of the default text 3600 has just been cut to the run's length when the run is
    // shorter: with --days 0.025 the run is 2160 s, and the output is written at its start and its
    // end. Any other interval longer than the run is refused here.
    if (!(s.output_every_s > 0.0 && s.output_every_s <= seconds)) {
        refuse("--output-every", o.output_every,
               "accepted is a positive number of seconds, at most the run's length (" + seconds_text(seconds) + ")");
    }
    // Told by the text, so 20 typed out counts as the default. It decides which setting the
    // refusals below blame.
    const bool step_given = o.time_step != "20";
    s.time_step_given = step_given;
    // fmod is exact, so the step has to divide both as binary numbers, without any tolerance: 0.25
    // does, 0.1 does not, as no double equals one tenth, and is refused with 1 s as the nearest
    // that fits.
    const bool run_fits = std::fmod(seconds, dt) == 0.0;
    const bool output_fits = std::fmod(s.output_every_s, dt) == 0.0;
    if (!run_fits || !output_fits) {
        // Blames the value the user chose. A step that was given is at fault for either misfit;
        // with the default step it is the run's length first, then the output interval, each with
        // the nearest values that would fit.
        if (step_given) {
            refuse("--time-step", o.time_step,
                   "the time step must divide the output interval (" + seconds_text(s.output_every_s) +
                       ") and the run's length (" + shortest(s.days) + " days, " + seconds_text(seconds) +
                       ") into whole numbers of steps" + nearest_steps(dt, s.output_every_s, seconds));
        }
        if (!run_fits) {
            // Empty when the length or the interval is not a whole number of seconds; the hint
            // about --time-step is then left out, and only the nearest lengths are named.
            const std::string steps = nearest_steps(dt, s.output_every_s, seconds);
            refuse("--days", o.days,
                   "the run's length (" + seconds_text(seconds) + ") must be a whole number of " + seconds_text(dt) +
                       " time steps" + nearest_multiples(seconds, dt, kSecondsPerDay, " days") +
                       (steps.empty() ? "" : "; or give a --time-step that divides it and the output interval (" +
                                                 steps.substr(std::string("; the nearest that do: ").size()) + ")"));
        }
        refuse("--output-every", o.output_every,
               "the output interval must be a whole number of " + seconds_text(dt) + " time steps" +
                   nearest_multiples(s.output_every_s, dt, 1.0, " s"));
    }
    // Keeps the count within the 32-bit integer it is stored in, whose largest value is
    // 2147483647. A run of 3650 days is 315360000 s, so a step of 0.125 s would take 2522880000
    // steps and is refused.
    if (seconds / dt > 2e9) {
        refuse(step_given ? "--time-step" : "--days", step_given ? o.time_step : o.days,
               "the run would take " + shortest(seconds / dt) + " steps, more than 2000000000");
    }
    s.steps = static_cast<std::int32_t>(seconds / dt);
    if (!o.start.empty()) {
        std::string reason;
        const std::optional<std::string> start = date_time_of(o.start, reason);
        if (!start) refuse("--start", o.start, reason);
        s.start = *start;
        s.start_given = true;
    }

    // The sea: an ocean model's netCDF file, or the text files in --dir,
    // which the options of a netCDF sea do not fit.
    if (!o.ocean.empty()) {
        s.ocean = input_path(o.ocean, naming(o, "ocean"));
        if (!o.bathymetry.empty()) s.bathymetry = input_path(o.bathymetry, naming(o, "bathymetry"));
        if (!o.wind.empty()) s.wind = input_path(o.wind, naming(o, "wind"));
        if (!o.ocean_variables.empty()) ocean_variables_of(o.ocean_variables, naming(o, "ocean-variables"), s);
        if (!o.min_depth.empty()) {
            const Naming n = naming(o, "min-depth");
            const Parsed<double> depth = parse_real(o.min_depth);
            if (!depth.ok() || !(depth.value > 0.0 && depth.value <= 100.0)) {
                refuse_named(n, o.min_depth, "accepted is a depth in metres above 0 and up to 100");
            }
            s.min_depth_m = depth.value;
            // Means that the depth differs from the default, not that the option was typed:
            // --min-depth 15 leaves it false.
            s.min_depth_given = s.min_depth_m != 15.0;
        }
        if (!o.open_sides.empty()) s.open_sides = open_sides_of(o.open_sides, naming(o, "open-sides"));
    } else {
        // Without an ocean file these options would have no effect, so each is refused with its
        // reason instead of being ignored. The table holds pointers into o, so a value from the
        // scenario file is caught as well.
        struct NeedsOcean {
            const char* key;
            const std::string* text;
            const char* why;
        };
        const NeedsOcean options[] = {
            {"bathymetry", &o.bathymetry, "it gives the depth beside an ocean file's current; the text files in --dir hold their own"},
            {"wind", &o.wind, "it gives the wind beside an ocean file's current"},
            {"ocean-variables", &o.ocean_variables, "it names the variables of the ocean file"},
            {"min-depth", &o.min_depth, "the text files' sea always deepens to 15 m"},
            {"open-sides", &o.open_sides, "the text files' gulf is open to the south only"},
        };
        for (const NeedsOcean& option : options) {
            if (option.text->empty()) continue;
            const Naming n = naming(o, option.key);
            throw Failure(FailureKind::usage, n.where + n.label + " needs " + (n.where.empty() ? "--ocean" : "ocean") + ": " + option.why);
        }
    }
    // The releases: the file's [[release]] tables, unless an option
    // describes a release, which replaces them; what it leaves out comes
    // from the file's top level.
    RunFrame frame;
    frame.seconds = seconds;
    frame.start = s.start;
    frame.start_given = s.start_given;
    if (s.ocean) frame.ocean = naming(o, "ocean").label;
    // Looks at the command line only. A placing key at the file's top level does not count: beside
    // tables it has been refused already, and without them the options' branch is taken anyway.
    const bool placing = std::any_of(placing_keys().begin(), placing_keys().end(),
                                     [&](const std::string& key) { return app.count("--" + key) > 0; });
    std::vector<Described> described;
    if (file && !file->releases.empty() && !placing) {
        if (file->releases.size() > kLargestReleaseCount) {
            throw Failure(FailureKind::usage, file->releases[kLargestReleaseCount].where + ": a run takes at most " +
                                                  std::to_string(kLargestReleaseCount) + " releases, and the file has " +
                                                  std::to_string(file->releases.size()) + " [[release]] tables");
        }
        for (std::size_t k = 0; k < file->releases.size(); ++k) {
            described.push_back(described_by_table(file->releases[k], k + 1, keys));
        }
        // A substance option fills only what a release leaves unset: one that
        // no release leaves unset would change nothing, which is refused
        // rather than passed over.
        const auto unheeded = [&](std::initializer_list<const char*> options, const char* what) {
            // One release that gives none of the group is enough for the option to count. With one
            // table that has a diameter and one without any settling, --diameter passes and fills
            // the second; if both have their own, it is refused.
            for (const char* name : options) {
                if (app.count(std::string("--") + name) == 0) continue;
                const bool heeded = std::any_of(described.begin(), described.end(), [&](const Described& d) {
                    return std::none_of(options.begin(), options.end(), [&](const char* key) { return d.values.count(key) > 0; });
                });
                if (!heeded) {
                    throw Failure(FailureKind::usage, std::string("--") + name + " changes nothing: every [[release]] of the --config file gives its own " +
                                                          what + "; set it in the tables, or describe one release on the command line");
                }
            }
        };
        unheeded({"diameter", "settling-velocity"}, "settling (diameter or settling-velocity)");
        // A density fills only a release that gives neither its own nor a settling velocity.
        if (app.count("--particle-density") > 0 && std::none_of(described.begin(), described.end(), [](const Described& d) {
                return d.values.count("particle-density") == 0 && d.values.count("settling-velocity") == 0;
            })) {
            throw Failure(FailureKind::usage, "--particle-density changes nothing: every [[release]] of the --config file gives its own "
                                              "particle-density or a settling-velocity; set it in the tables, or describe one release "
                                              "on the command line");
        }
        unheeded({"conservative", "half-life", "mass"}, "substance (conservative, or half-life and mass)");
        unheeded({"windage"}, "windage");
    } else {
        // The single release made of options and top-level keys. It is used when the file has no
        // tables, when there is no file, or when a placing option replaces the tables.
        Described d = described_by_options(o);
        // A file of one release lends it what the command line leaves out:
        // its position unless the command line gives one, its settling and
        // its fate unless the command line chooses them.
        if (file && file->releases.size() == 1) {
            const auto given = [&](std::initializer_list<const char*> options) {
                return std::any_of(options.begin(), options.end(), [&](const char* name) { return app.count(std::string("--") + name) > 0; });
            };
            // Worked out before the loop, because the loop adds keys to d. Otherwise the first
            // position taken from the table would hide a second one, and a table with two
            // positions would pass without the refusal it gets in resolve_release.
            const bool placed = std::any_of(d.values.begin(), d.values.end(), [](const auto& v) { return is_position_key(v.first); });
            // The loop refers to a member of the returned temporary, which keeps the whole object
            // alive until the loop ends; reaching values through a function call would not. With
            // --particles 500 and a table that has a position and 1000 particles, the position is
            // lent and the 500 stay.
            for (const auto& [key, value] : described_by_table(file->releases.front(), 1, keys).values) {
                if (d.values.count(key) > 0 || (is_position_key(key) && placed)) continue;
                if (one_of(key, {"diameter", "settling-velocity", "particle-density"}) &&
                    given({"diameter", "settling-velocity", "particle-density"})) {
                    continue;
                }
                if (one_of(key, {"conservative", "half-life", "mass"}) && given({"conservative", "half-life", "mass"})) continue;
                if (key == "windage" && given({"windage"})) continue;
                d.values[key] = value;
            }
        }
        // Several tables lend nothing, as there would be no telling which one is meant. The flag
        // lets a message about a missing value explain that.
        frame.replaces_file = file && file->releases.size() > 1;
        described.push_back(d);
    }
    // Has to be set before the releases are resolved, since it chooses the smallest count each of
    // them may have.
    frame.single = described.size() == 1;
    s.releases = resolve_releases(described, run, frame);

    // The run-wide values: the run's substance where given, else the first release's.
    RunParameters& p = s.parameters;
    const Release& first = s.releases.front();
    for (const Release& r : s.releases) p.NP += r.particles;
    // The source cell is filled only for a site, the one kind of place whose cell is known from a
    // table here; site counts from 1.
    if (first.place == ReleasePlace::site) {
        p.site = first.site;
        p.isrc = kSourceSites[p.site - 1].i;
        p.jsrc = kSourceSites[p.site - 1].j;
    }
    // The first release's values are copied first and then overwritten by the run's own where they
    // were given. So with a run diameter of 0.0002 and 0.0001 in the first table, the run-wide
    // value is 0.0002, while each release keeps what it was resolved to.
    s.diameter_m = first.diameter_m;
    s.settling_velocity_given = false;
    s.particle_density_kg_m3 = first.particle_density_kg_m3;
    p.ws_m_s = first.substance.ws_m_s;
    s.conservative = first.conservative;
    s.half_life_d = first.half_life_d;
    p.mass0 = first.substance.mass0;
    p.decay_rate_per_s = first.substance.decay_rate_per_s;
    // The density taken over from the first release is cleared, since it belonged to that
    // release's diameter; it comes back only if the run gives its own. The given flags set in
    // these blocks decide which substance keys scenario_toml writes at the top level.
    if (run.diameter_m) {
        s.diameter_given = true;
        s.diameter_m = *run.diameter_m;
        p.ws_m_s = settling_velocity(s.diameter_m);
        s.particle_density_kg_m3 = 0.0;
        if (run.density_kg_m3) {
            s.particle_density_given = true;
            s.particle_density_kg_m3 = *run.density_kg_m3;
            p.ws_m_s = stokes_settling_velocity(s.diameter_m, s.particle_density_kg_m3);
        }
    } else if (run.ws_m_s) {
        s.settling_velocity_given = true;
        s.diameter_m = 0.0;
        s.particle_density_kg_m3 = 0.0;
        p.ws_m_s = *run.ws_m_s;
    }
    if (run.conservative) {
        s.conservative_given = true;
        s.conservative = true;
        s.half_life_d = 0.0;
        p.mass0 = 1.0;
        p.decay_rate_per_s = 0.0;
    }
    // The half-life and the mass are taken separately, because a run may give one of them and
    // leave the other to its tables.
    if (run.half_life_d) {
        s.half_life_given = true;
        s.conservative = false;
        s.half_life_d = *run.half_life_d;
        p.decay_rate_per_s = decay_rate(s.half_life_d);
    }
    if (run.mass0) {
        s.mass_given = true;
        s.conservative = false;
        p.mass0 = *run.mass0;
    }
    s.windage = first.substance.windage;
    if (run.windage) {
        s.windage_given = true;
        s.windage = *run.windage;
    }

    if (!o.threads.empty()) {
        const Parsed<std::int32_t> n = parse_whole(o.threads);
        if (!n.ok() || n.value < 1 || n.value > 1024) refuse("--threads", o.threads, "accepted are whole numbers from 1 to 1024");
        s.threads = n.value;
    }
    s.dir = o.dir;
    const auto output_name = [&](const Options::Output& given, const char* option,
                                 const char* default_name) -> std::optional<std::string> {
        if (!given.given) return std::nullopt;
        // The default name covers the bare option, an empty name, and true in the scenario file.
        // An output not asked for has no value at all, which is how the Scenario says that it is
        // not written.
        const std::string name = given.words.empty() || given.words[0].empty() ? std::string(default_name) : given.words[0];
        // run.toml records it, and TOML holds only UTF-8.
        if (!is_utf8(name)) refuse(option, name, "a file name must be UTF-8 text, which run.toml can record");
        return name;
    };
    s.netcdf = output_name(o.netcdf, "--netcdf", "cloud.nc");
    s.summary = output_name(o.summary, "--summary", "summary.json");
    s.fields = output_name(o.fields, "--fields", "fields.nc");
    // The cloud file's positions, depths and masses: doubles, or floats. A
    // particle's mass never grows, so a float holds every mass of a run
    // whose releases' masses it holds.
    if (!o.netcdf_precision.empty()) {
        const Naming n = naming(o, "netcdf-precision");
        if (o.netcdf_precision != "single" && o.netcdf_precision != "double") {
            refuse_named(n, o.netcdf_precision, "accepted are single and double");
        }
        // Needs s.netcdf, so it has to follow the lines that settle the outputs' names.
        if (!s.netcdf) {
            throw Failure(FailureKind::usage, n.where + n.label + " needs " + (n.where.empty() ? "--netcdf" : "netcdf") +
                                                  ": it is the precision of the netCDF file's positions, depths and masses");
        }
        s.netcdf_single = o.netcdf_precision == "single";
        constexpr double kLargestFloat = std::numeric_limits<float>::max();
        // Each release is looked at, since each may have its own mass: 1e39 fits a double but is
        // beyond the largest float, about 3.4e38, and could not be stored in single precision.
        for (const Release& r : s.releases) {
            if (s.netcdf_single && r.substance.mass0 > kLargestFloat) {
                refuse_named(n, o.netcdf_precision, "release " + coastdrift::quoted(r.name) + " has particles of mass " +
                                                        shortest(r.substance.mass0) + ", more than a float holds (" +
                                                        shortest(kLargestFloat) + "): give double");
            }
        }
    }
    s.quiet = o.quiet;
    return line;
}

// Writes the scenario so that parse_command_line reads it back to the same run. Every run-wide key
// comes before the first [[release]] header, because TOML counts all keys after a header as that
// table's. Numbers are written in the shortest form that reads back exactly. The thread count, the
// run directory and quiet are not recorded.
std::string scenario_toml(const Scenario& s)
{
    std::ostringstream toml;
    // A start or a duration: a plain number of seconds as a number, anything else as a string.
    const auto time = [](const std::string& text) {
        // Empty stands for a start or a duration of 0, as resolve_release leaves it. 3600 is
        // written as a number; 90min and dates do not parse as numbers and are quoted.
        if (text.empty()) return std::string("0");
        const Parsed<double> seconds = parse_real(text);
        return seconds.ok() ? text : toml_string(text);
    };
    toml << "# coastdrift scenario: coastdrift --config run.toml repeats this run.\n";
    // The run's substance, where given: it fills what a release leaves unset.
    if (s.diameter_given) toml << "diameter = " << shortest(s.diameter_m) << "\n";
    // The given flag is what counts, not the value: without it s holds the first release's
    // density, and writing that here would lend it to the other releases.
    if (s.particle_density_given) toml << "particle-density = " << shortest(s.particle_density_kg_m3) << "\n";
    if (s.settling_velocity_given) toml << "settling-velocity = " << shortest(s.parameters.ws_m_s) << "\n";
    if (s.conservative_given) toml << "conservative = true\n";
    if (s.half_life_given) toml << "half-life = " << shortest(s.half_life_d) << "\n";
    if (s.mass_given) toml << "mass = " << shortest(s.parameters.mass0) << "\n";
    if (s.windage_given) toml << "windage = " << shortest(s.windage) << "\n";
    if (s.mass_units != "1") toml << "mass-units = " << toml_string(s.mass_units) << "\n";
    toml << "days = " << shortest(s.days) << "\n";
    toml << "output-every = " << shortest(s.output_every_s) << "\n";
    toml << "time-step = " << shortest(s.dt_s) << "\n";
    // The model: the scheme and every one of its choices, so that the file
    // means the same whatever the defaults become.
    toml << "scheme = " << (s.scheme == Scheme::sound ? "\"sound\"" : "\"classic\"") << "\n";
    toml << "walk = " << (s.well_mixed ? "\"well-mixed\"" : s.no_walk ? "\"none\"" : "\"classic\"") << "\n";
    toml << "advection = " << (s.advection == Advection::rk4 ? "\"rk4\"" : "\"euler\"") << "\n";
    toml << "interpolation = " << (s.interpolation == Interpolation::bilinear ? "\"bilinear\"" : "\"neighbourhood\"") << "\n";
    toml << "coast = " << (s.coast == Coast::strand ? "\"strand\"" : "\"hold\"") << "\n";
    toml << "random = " << (s.random.kind == RandomKind::philox ? "\"philox\"" : "\"classic\"") << "\n";
    if (s.random.kind == RandomKind::philox) toml << "seed = " << s.random.seed << "\n";
    if (s.start_given) toml << "start = " << toml_string(s.start) << "\n";
    // A netCDF sea: its files, absolute, and its minimum depth, which differs from the text files' only here.
    if (s.ocean) {
        toml << "ocean = " << toml_string(s.ocean->string()) << "\n";
        if (s.bathymetry) toml << "bathymetry = " << toml_string(s.bathymetry->string()) << "\n";
        if (s.wind) toml << "wind = " << toml_string(s.wind->string()) << "\n";
        if (const std::string names = ocean_variables_words(s); !names.empty()) toml << "ocean-variables = " << toml_string(names) << "\n";
        // Written for every netCDF sea, default or not, so that the file does not lean on a
        // default.
        toml << "min-depth = " << shortest(s.min_depth_m) << "\n";
        if (s.open_sides) toml << "open-sides = " << toml_string(open_sides_words(*s.open_sides)) << "\n";
    }
    if (s.netcdf) toml << "netcdf = " << toml_string(*s.netcdf) << "\n";
    if (s.netcdf_single) toml << "netcdf-precision = \"single\"\n";
    if (s.fields) toml << "fields = " << toml_string(*s.fields) << "\n";
    if (s.summary) toml << "summary = " << toml_string(*s.summary) << "\n";
    // Every release in full.
    for (const Release& r : s.releases) {
        // Each table carries its position, count, times, settling and fate in full, so nothing at
        // the top level can change what the release was resolved to.
        toml << "\n[[release]]\n";
        toml << "name = " << toml_string(r.name) << "\n";
        switch (r.place) {
        case ReleasePlace::site:
            // The site's name follows as a TOML comment, for the reader only; the number is what
            // is read back.
            toml << "site = " << r.site << "  # " << kSourceSites[r.site - 1].name << "\n";
            break;
        case ReleasePlace::cell:
            toml << "cell = [" << r.cell_i << ", " << r.cell_j << "]\n";
            break;
        case ReleasePlace::position:
            toml << "position = [" << shortest(r.x_m) << ", " << shortest(r.y_m) << "]\n";
            break;
        case ReleasePlace::lonlat:
            toml << "lonlat = [" << shortest(r.lon) << ", " << shortest(r.lat) << "]\n";
            break;
        }
        toml << "particles = " << r.particles << "\n";
        toml << "radius = " << shortest(r.radius_m) << "\n";
        toml << "release-depth = " << shortest(r.depth_m) << "\n";
        toml << "release-start = " << time(r.start_text) << "\n";
        toml << "release-duration = " << time(r.duration_text) << "\n";
        // One settling key or the other, since both in one table would be refused on reading. A
        // density of 0 means that none was given, and the settling is then worked out from the
        // diameter alone.
        if (r.settling_given) {
            toml << "settling-velocity = " << shortest(r.substance.ws_m_s) << "\n";
        } else {
            toml << "diameter = " << shortest(r.diameter_m) << "\n";
            if (r.particle_density_kg_m3 > 0.0) toml << "particle-density = " << shortest(r.particle_density_kg_m3) << "\n";
        }
        // A conservative release gets its flag alone: its mass of 1 is implied, and a mass key
        // beside the flag would be refused as a contradiction.
        if (r.conservative) {
            toml << "conservative = true\n";
        } else {
            toml << "half-life = " << shortest(r.half_life_d) << "\n";
            toml << "mass = " << shortest(r.substance.mass0) << "\n";
        }
        // Every release's own when the run gives one: the run's would fill a table without it.
        if (s.windage_given || r.substance.windage != 0.0) toml << "windage = " << shortest(r.substance.windage) << "\n";
    }
    return toml.str();
}

}  // namespace coastdrift
