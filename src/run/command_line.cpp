#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <numeric>
#include <span>
#include <ostream>
#include <sstream>
#include <vector>

#include "common/constants.hpp"
#include "common/failure.hpp"
#include "run/scenario.hpp"
#include "run/scenario_file.hpp"
#include "text/closest.hpp"
#include "text/free_format.hpp"
#include "text/quoted.hpp"

#ifndef COASTDRIFT_VERSION
#define COASTDRIFT_VERSION "0"
#endif
#ifndef COASTDRIFT_COMMIT
#define COASTDRIFT_COMMIT ""
#endif

namespace coastdrift {

std::string version_text()
{
    std::string text = std::string("coastdrift ") + COASTDRIFT_VERSION;
    if (std::string(COASTDRIFT_COMMIT).size() > 0) text += std::string(" (commit ") + COASTDRIFT_COMMIT + ")";
    return text;
}

namespace {

[[noreturn]] void refuse(const std::string& option, const std::string& value, const std::string& accepted)
{
    throw Failure(FailureKind::usage, option + " " + coastdrift::quoted(value) + ": " + accepted);
}

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::int32_t site_of(const std::string& text)
{
    for (int site = 1; site <= 3; ++site) {
        if (lower(text) == lower(kSourceSites[site - 1].name)) return site;
    }
    const Parsed<std::int32_t> number = parse_truncated_whole(text);
    if (number.ok() && site_acceptable(number.value)) return number.value;
    refuse("--site", text, "accepted are 1, 2, 3 or a site's name: Thessaloniki Bay, Axios Delta, Nea Michaniona");
}

double real_of(const std::string& option, const std::string& text, const std::string& accepted)
{
    const Parsed<double> number = parse_real(text);
    if (!number.ok()) refuse(option, text, accepted);
    return number.value;
}

std::string shortest(double value)
{
    char buffer[64];
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr};
}

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_string(const std::string& text)
{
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

// The release time: "YYYY-MM-DD", or a date and a time of day separated by
// 'T' or a blank, in UTC ('Z' or "+00:00" may say so); a date that the
// proleptic Gregorian calendar does not have is refused. Gives
// "YYYY-MM-DDTHH:MM:SS".
std::string start_of(const std::string& text)
{
    const std::string accepted =
        "accepted is a date and time in UTC, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (a blank may stand for the T; Z or +00:00 may follow)";
    std::string full = text;
    if (full.size() > 19 && (full.back() == 'Z' || full.back() == 'z')) {
        full.pop_back();
    } else if (full.size() > 19 && (full[19] == '+' || full[19] == '-')) {
        if (full.substr(19) != "+00:00") {
            refuse("--start", text, "only times in UTC are accepted (Z or +00:00): give the release time in UTC");
        }
        full.resize(19);
    }
    if (full.size() == 10) full += "T00:00:00";
    if (full.size() == 19 && (full[10] == ' ' || full[10] == 't')) full[10] = 'T';
    int field[6] = {};
    const auto digits = [&](std::size_t at, std::size_t n, int& value) {
        const auto [ptr, ec] = std::from_chars(full.data() + at, full.data() + at + n, value);
        return ec == std::errc{} && ptr == full.data() + at + n && full[at] != '+' && full[at] != '-';
    };
    const bool shaped = full.size() == 19 && full[4] == '-' && full[7] == '-' && full[10] == 'T' && full[13] == ':' &&
                        full[16] == ':' && digits(0, 4, field[0]) && digits(5, 2, field[1]) && digits(8, 2, field[2]) &&
                        digits(11, 2, field[3]) && digits(14, 2, field[4]) && digits(17, 2, field[5]);
    if (!shaped) refuse("--start", text, accepted);
    const int year = field[0], month = field[1], day = field[2];
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12) refuse("--start", text, accepted);
    const int days_in_month = kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > days_in_month) {
        refuse("--start", text,
               "there is no such day: " + std::to_string(year) + "-" + full.substr(5, 2) + " has " +
                   std::to_string(days_in_month) + " days");
    }
    if (field[3] > 23 || field[4] > 59 || field[5] > 59) refuse("--start", text, accepted);
    return full;
}

// A number of seconds as the messages show it.
std::string seconds_text(double seconds) { return shortest(seconds) + " s"; }

// The time steps nearest to dt below and above it that divide both whole
// numbers of seconds a and b; empty when a or b is not whole.
std::string nearest_steps(double dt, double a, double b)
{
    if (a != std::floor(a) || b != std::floor(b) || a > 9e15 || b > 9e15) return "";
    const auto g = std::gcd(static_cast<long long>(a), static_cast<long long>(b));
    long long below = 0, above = 0;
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
    return text.empty() ? "" : "; the nearest that do: " + text;
}

// The multiples of step nearest to value below and above it, in the unit
// scale gives (seconds per unit), each with its seconds.
std::string nearest_multiples(double value, double step, double scale, const std::string& unit)
{
    const double below = std::floor(value / step) * step;
    const auto one = [&](double v) {
        return shortest(v / scale) + unit + (scale != 1.0 ? " (" + seconds_text(v) + ")" : "");
    };
    return "; the nearest that are: " + (below > 0.0 ? one(below) + " and " : "") + one(below + step);
}

// The command line's options; the scenario file's keys are their long names.
struct Options {
    std::string site, particles, diameter, half_life, mass, days = "5", output_every = "3600", start, threads;
    std::string walk = "classic", time_step = "20", mass_units = "1";
    std::string dir = ".";
    std::string config;
    bool conservative = false;
    bool quiet = false;
    struct Output {
        std::vector<std::string> words;  // the file name, or none for the default
        bool given = false;
    } netcdf, summary, fields;
};

// Takes the scenario file's values for every option the command line left out.
void apply_scenario_file(CLI::App& app, Options& o, const std::filesystem::path& path, std::span<const std::string> keys)
{
    using Type = ScenarioEntry::Type;
    for (const ScenarioEntry& e : read_scenario_file(path, keys)) {
        const std::string option = "--" + e.key;
        if (app.count(option) > 0) continue;  // the command line overrides the file
        // The substance is one choice: given on the command line, it overrides the file's.
        const bool substance = e.key == "conservative" || e.key == "half-life" || e.key == "mass";
        if (substance && app.count("--conservative") + app.count("--half-life") + app.count("--mass") > 0) continue;
        const auto wrong = [&](const std::string& takes) {
            throw Failure(FailureKind::usage, e.where + ": " + coastdrift::quoted(e.key) + " takes " + takes + ", not " + coastdrift::quoted(e.text));
        };
        if (e.key == "conservative" || e.key == "quiet") {
            if (e.type != Type::boolean) wrong("true or false");
            (e.key == "conservative" ? o.conservative : o.quiet) = e.flag;
            continue;
        }
        if (e.key == "netcdf" || e.key == "summary" || e.key == "fields") {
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
        if (e.type == Type::boolean) wrong(e.key == "site" || e.key == "walk" || e.key == "dir" ? "a name" : "a number");
        if (e.type == Type::date_time && e.key != "start") wrong("a number or a name");
        const std::pair<const char*, std::string*> texts[] = {
            {"site", &o.site},   {"particles", &o.particles},       {"diameter", &o.diameter},
            {"half-life", &o.half_life}, {"mass", &o.mass},         {"mass-units", &o.mass_units},
            {"days", &o.days},   {"output-every", &o.output_every}, {"start", &o.start},
            {"threads", &o.threads}, {"walk", &o.walk},             {"time-step", &o.time_step},
            {"dir", &o.dir},
        };
        if (e.text.empty()) wrong("a value");
        for (const auto& [name, value] : texts) {
            if (e.key == name) *value = e.text;
        }
    }
}

// A unit as UDUNITS writes it: printable ASCII, no quotes, at most 64 characters.
bool unit_acceptable(const std::string& unit)
{
    if (unit.empty() || unit.size() > 64 || unit.front() == ' ' || unit.back() == ' ') return false;
    return std::all_of(unit.begin(), unit.end(), [](char c) { return c >= ' ' && c <= '~' && c != '"' && c != '\\'; });
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out)
{
    CLI::App app{"coastdrift: where a substance released into a coastal sea drifts, settles or leaves.\n"
                 "Without arguments the program asks its questions on the console; with any, it takes\n"
                 "every run parameter from the options and the scenario file, and asks nothing.",
                 "coastdrift"};
    app.set_version_flag("--version", version_text());
    app.allow_extras();  // reported below, with the option most likely meant

    Options o;
    app.add_option("--config", o.config, "A scenario file (TOML) with the options' long names as keys; options on the command line override it");
    app.add_option("--site", o.site, "Release site: 1, 2, 3 or its name (Thessaloniki Bay, Axios Delta, Nea Michaniona)");
    app.add_option("--particles", o.particles, "Number of particles, 5 to 10,000,000");
    app.add_option("--diameter", o.diameter, "Particle diameter in metres, 0 to 0.0011; below 0.000001 no settling");
    app.add_flag("--conservative", o.conservative, "A conservative substance (mass 1.0)");
    app.add_option("--half-life", o.half_life, "Half-life in days of a decaying substance (with --mass)");
    app.add_option("--mass", o.mass, "Initial particle mass of a decaying substance, 0 or more (with --half-life)");
    app.add_option("--mass-units", o.mass_units, "The unit of the particle mass in the netCDF files, as UDUNITS writes it (kg, g, ...); 1: dimensionless")->capture_default_str();
    app.add_option("--days", o.days, "The run's length in days, a whole number of time steps")->capture_default_str();
    app.add_option("--output-every", o.output_every, "The netCDF output interval in seconds, a whole number of time steps")->capture_default_str();
    app.add_option("--walk", o.walk, "The random walk: classic (the default) or well-mixed")->capture_default_str();
    app.add_option("--time-step", o.time_step, "The time step in seconds; it divides the output interval and the run's length")->capture_default_str();
    app.add_option("--start", o.start, "The date and time of the release in UTC, YYYY-MM-DDTHH:MM:SS (default: a nominal 2000-01-01)");
    app.add_option("--threads", o.threads, "Threads for the time loop (results never depend on it)");
    app.add_option("--dir", o.dir, "The run directory: inputs are read and every output written there")->capture_default_str();
    app.add_option("--netcdf", o.netcdf.words, "Write every particle to a CF netCDF trajectory file (default cloud.nc)")->expected(0, 1);
    app.add_option("--fields", o.fields.words, "Write gridded results (concentration, deposition, mass balance) as CF netCDF (default fields.nc)")->expected(0, 1);
    app.add_option("--summary", o.summary.words, "Write the fate summary as JSON (default summary.json)")->expected(0, 1);
    app.add_flag("--quiet", o.quiet, "Print only errors");

    // Every long name but --help and --version: the options a scenario file may set, without --config.
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            if (name != "help" && name != "version") names.push_back(name);
        }
    }

    try {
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
        if (word.rfind("-", 0) != 0) {
            throw Failure(FailureKind::usage, "unexpected argument " + coastdrift::quoted(word) + ": every value follows its option (coastdrift --help lists them)");
        }
        const std::string bare = word.substr(word.find_first_not_of('-') == std::string::npos ? word.size() : word.find_first_not_of('-'));
        const std::string name = bare.substr(0, bare.find('='));
        std::string message = coastdrift::quoted(word) + " is not an option";
        if (const auto closest = closest_name(name, names)) message += "; did you mean --" + *closest + "?";
        throw Failure(FailureKind::usage, message + " (coastdrift --help lists them)");
    }

    // An option given an empty value (--threads '') is refused; an output's
    // empty name is its default name.
    for (const CLI::Option* option : app.get_options()) {
        if (option->count() == 0 || option->get_expected_min() == 0) continue;
        const std::vector<std::string>& results = option->results();
        if (!results.empty() && results.front().empty()) {
            throw Failure(FailureKind::usage, option->get_name() + " was given an empty value");
        }
    }

    CommandLine line;
    Scenario& s = line.scenario;
    for (int a = 0; a < argc; ++a) s.command_line += (a > 0 ? " " : "") + std::string(argv[a]);
    o.netcdf.given = app.count("--netcdf") > 0;
    o.summary.given = app.count("--summary") > 0;
    o.fields.given = app.count("--fields") > 0;
    if (app.count("--config") > 0) {
        s.config = o.config;
        std::vector<std::string> keys;
        for (const std::string& name : names) {
            if (name != "config") keys.push_back(name);
        }
        apply_scenario_file(app, o, o.config, keys);
    }

    // The run parameters, by the dialogue's rules; only the largest count
    // depends on where it comes from, and a negative diameter or mass, which
    // the dialogue lets through, is refused here.
    const auto missing = [&](const std::string& what) {
        throw Failure(FailureKind::usage, what + " is missing: give it as an option or in the --config file");
    };
    if (o.site.empty()) missing("--site");
    if (o.particles.empty()) missing("--particles");
    if (o.diameter.empty()) missing("--diameter");
    RunParameters& p = s.parameters;
    p.site = site_of(o.site);
    p.isrc = kSourceSites[p.site - 1].i;
    p.jsrc = kSourceSites[p.site - 1].j;
    const Parsed<std::int32_t> count = parse_truncated_whole(o.particles);
    if (!count.ok() || !particle_count_acceptable(count.value, kCommandLineLargestParticleCount)) {
        refuse("--particles", o.particles, "accepted are whole numbers from 5 to 10000000");
    }
    p.NP = count.value;
    s.diameter_m = real_of("--diameter", o.diameter, "accepted is a diameter in metres up to 0.0011");
    if (!diameter_acceptable(s.diameter_m)) refuse("--diameter", o.diameter, "accepted is a diameter in metres up to 0.0011");
    if (s.diameter_m < 0.0) refuse("--diameter", o.diameter, "a diameter cannot be negative: use 0 for no settling");
    p.ws_m_s = settling_velocity(s.diameter_m);

    const bool decaying = !o.half_life.empty() || !o.mass.empty();
    if (o.conservative && decaying) {
        throw Failure(FailureKind::usage, "--conservative contradicts --half-life and --mass: give one or the other");
    }
    if (!o.conservative && !decaying) missing("--conservative, or --half-life and --mass,");
    s.conservative = o.conservative;
    if (decaying) {
        if (o.half_life.empty()) missing("--half-life (with --mass)");
        if (o.mass.empty()) missing("--mass (with --half-life)");
        s.half_life_d = real_of("--half-life", o.half_life, "accepted is a positive number of days");
        if (s.half_life_d > 0.0 && !half_life_acceptable(s.half_life_d)) {
            refuse("--half-life", o.half_life, "a half-life this short gives no finite decay rate");
        }
        if (!half_life_acceptable(s.half_life_d)) refuse("--half-life", o.half_life, "accepted is a positive number of days");
        p.decay_rate_per_s = decay_rate(s.half_life_d);
        p.mass0 = real_of("--mass", o.mass, "accepted is a number, 0 or more");
        if (p.mass0 < 0.0) refuse("--mass", o.mass, "a mass cannot be negative");
    }
    if (!unit_acceptable(o.mass_units)) {
        refuse("--mass-units", o.mass_units, "accepted is a unit as UDUNITS writes it (kg, g, mol, ...), or 1 for a dimensionless mass");
    }
    s.mass_units = o.mass_units;

    // The walk, the run's length, the output interval and the time step that
    // must divide both.
    if (o.walk != "classic" && o.walk != "well-mixed") refuse("--walk", o.walk, "accepted are classic and well-mixed");
    s.well_mixed = o.walk == "well-mixed";
    s.days = real_of("--days", o.days, "accepted is a positive number of days up to 3650");
    if (!(s.days > 0.0 && s.days <= 3650.0)) refuse("--days", o.days, "accepted is a positive number of days up to 3650");
    const double seconds = s.days * kSecondsPerDay;
    s.dt_s = real_of("--time-step", o.time_step, "accepted is a positive number of seconds up to 86400");
    const double dt = s.dt_s;
    if (!(dt > 0.0 && dt <= 86400.0)) refuse("--time-step", o.time_step, "accepted is a positive number of seconds up to 86400");
    s.output_every_s = real_of("--output-every", o.output_every, "accepted is a positive number of seconds");
    // A run shorter than the default interval writes its release and its end.
    if (o.output_every == "3600" && seconds < s.output_every_s) s.output_every_s = seconds;
    if (!(s.output_every_s > 0.0 && s.output_every_s <= seconds)) {
        refuse("--output-every", o.output_every,
               "accepted is a positive number of seconds, at most the run's length (" + seconds_text(seconds) + ")");
    }
    const bool step_given = o.time_step != "20";
    s.time_step_given = step_given;
    const bool run_fits = std::fmod(seconds, dt) == 0.0;
    const bool output_fits = std::fmod(s.output_every_s, dt) == 0.0;
    if (!run_fits || !output_fits) {
        if (step_given) {
            refuse("--time-step", o.time_step,
                   "the time step must divide the output interval (" + seconds_text(s.output_every_s) +
                       ") and the run's length (" + shortest(s.days) + " days, " + seconds_text(seconds) +
                       ") into whole numbers of steps" + nearest_steps(dt, s.output_every_s, seconds));
        }
        if (!run_fits) {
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
    if (seconds / dt > 2e9) {
        refuse(step_given ? "--time-step" : "--days", step_given ? o.time_step : o.days,
               "the run would take " + shortest(seconds / dt) + " steps, more than 2000000000");
    }
    s.steps = static_cast<std::int32_t>(seconds / dt);
    if (!o.start.empty()) {
        s.start = start_of(o.start);
        s.start_given = true;
    }
    if (!o.threads.empty()) {
        const Parsed<std::int32_t> n = parse_whole(o.threads);
        if (!n.ok() || n.value < 1 || n.value > 1024) refuse("--threads", o.threads, "accepted are whole numbers from 1 to 1024");
        s.threads = n.value;
    }
    s.dir = o.dir;
    const auto output_name = [](const Options::Output& given, const char* default_name) -> std::optional<std::string> {
        if (!given.given) return std::nullopt;
        return given.words.empty() || given.words[0].empty() ? std::string(default_name) : given.words[0];
    };
    s.netcdf = output_name(o.netcdf, "cloud.nc");
    s.summary = output_name(o.summary, "summary.json");
    s.fields = output_name(o.fields, "fields.nc");
    s.quiet = o.quiet;
    Release release;
    release.name = "release-1";
    release.site = p.site;
    release.particles = p.NP;
    release.diameter_m = s.diameter_m;
    release.conservative = s.conservative;
    release.half_life_d = s.half_life_d;
    release.substance = {p.mass0, p.ws_m_s, p.decay_rate_per_s};
    s.releases = {release};
    return line;
}

std::string scenario_toml(const Scenario& s)
{
    std::ostringstream toml;
    toml << "# coastdrift scenario: coastdrift --config run.toml repeats this run.\n";
    toml << "site = " << s.parameters.site << "  # " << kSourceSites[s.parameters.site - 1].name << "\n";
    toml << "particles = " << s.parameters.NP << "\n";
    toml << "diameter = " << shortest(s.diameter_m) << "\n";
    if (s.conservative) {
        toml << "conservative = true\n";
    } else {
        toml << "half-life = " << shortest(s.half_life_d) << "\n";
        toml << "mass = " << shortest(s.parameters.mass0) << "\n";
    }
    if (s.mass_units != "1") toml << "mass-units = " << toml_string(s.mass_units) << "\n";
    toml << "days = " << shortest(s.days) << "\n";
    toml << "output-every = " << shortest(s.output_every_s) << "\n";
    toml << "time-step = " << shortest(s.dt_s) << "\n";
    toml << "walk = " << (s.well_mixed ? "\"well-mixed\"" : "\"classic\"") << "\n";
    if (s.start_given) toml << "start = " << toml_string(s.start) << "\n";
    if (s.netcdf) toml << "netcdf = " << toml_string(*s.netcdf) << "\n";
    if (s.fields) toml << "fields = " << toml_string(*s.fields) << "\n";
    if (s.summary) toml << "summary = " << toml_string(*s.summary) << "\n";
    return toml.str();
}

}  // namespace coastdrift
