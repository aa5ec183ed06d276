#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>
#include <sstream>
#include <vector>

#include "common/constants.hpp"
#include "common/failure.hpp"
#include "run/scenario.hpp"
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

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS", checked field by field.
std::string start_of(const std::string& text)
{
    const std::string full = text.size() == 10 ? text + "T00:00:00" : text;
    const auto digits = [&](std::size_t at, std::size_t n, int low, int high) {
        int value = 0;
        const auto [ptr, ec] = std::from_chars(full.data() + at, full.data() + at + n, value);
        return ec == std::errc{} && ptr == full.data() + at + n && value >= low && value <= high;
    };
    const bool ok = full.size() == 19 && full[4] == '-' && full[7] == '-' && full[10] == 'T' && full[13] == ':' &&
                    full[16] == ':' && digits(0, 4, 1, 9999) && digits(5, 2, 1, 12) && digits(8, 2, 1, 31) &&
                    digits(11, 2, 0, 23) && digits(14, 2, 0, 59) && digits(17, 2, 0, 59);
    if (!ok) refuse("--start", text, "accepted is a date and time, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS");
    return full;
}

std::string shortest(double value)
{
    char buffer[64];
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr};
}

std::string toml_string(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out)
{
    CLI::App app{"coastdrift: where a substance released into a coastal sea drifts, settles or leaves.\n"
                 "Without arguments the program asks its questions on the console; with any, it takes\n"
                 "every run parameter from the options and the scenario file, and asks nothing.",
                 "coastdrift"};
    app.set_version_flag("--version", version_text());
    app.set_config("--config", "", "A scenario file (TOML) with the options' long names as keys; options on the command line override it");
    app.allow_config_extras(CLI::config_extras_mode::error);

    std::string site, particles, diameter, half_life, mass, days = "5", output_every = "3600", start, threads;
    std::string walk = "classic", time_step = "20";
    std::string dir = ".";
    std::vector<std::string> netcdf, summary, fields;
    bool conservative = false;
    bool quiet = false;
    app.add_option("--site", site, "Release site: 1, 2, 3 or its name (Thessaloniki Bay, Axios Delta, Nea Michaniona)");
    app.add_option("--particles", particles, "Number of particles, 5 to 10,000,000");
    app.add_option("--diameter", diameter, "Particle diameter in metres, up to 0.0011; below 0.000001 no settling");
    app.add_flag("--conservative", conservative, "A conservative substance (mass 1.0)");
    app.add_option("--half-life", half_life, "Half-life in days of a decaying substance (with --mass)");
    app.add_option("--mass", mass, "Initial particle mass of a decaying substance (with --half-life)");
    app.add_option("--days", days, "The run's length in days, a whole number of 20 s steps")->capture_default_str();
    app.add_option("--output-every", output_every, "The netCDF output interval in seconds, a multiple of 20")->capture_default_str();
    app.add_option("--walk", walk, "The random walk: classic (the default) or well-mixed")->capture_default_str();
    app.add_option("--time-step", time_step, "The time step in seconds, a divisor of the output interval")->capture_default_str();
    app.add_option("--start", start, "The date and time of the release, YYYY-MM-DDTHH:MM:SS (default: a nominal 2000-01-01)");
    app.add_option("--threads", threads, "Threads for the time loop (results never depend on it)");
    app.add_option("--dir", dir, "The run directory: inputs are read and every output written there")->capture_default_str();
    app.add_option("--netcdf", netcdf, "Write every particle to a CF netCDF trajectory file (default cloud.nc)")->expected(0, 1);
    app.add_option("--fields", fields, "Write gridded results (concentration, deposition, mass balance) as CF netCDF (default fields.nc)")->expected(0, 1);
    app.add_option("--summary", summary, "Write the fate summary as JSON (default summary.json)")->expected(0, 1);
    app.add_flag("--quiet", quiet, "Print only errors");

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
    } catch (const CLI::ConfigError& error) {
        throw Failure(FailureKind::usage, std::string("the --config file has a key that is not an option: ") + error.what());
    } catch (const CLI::ParseError& error) {
        throw Failure(FailureKind::usage, error.what());
    }

    CommandLine line;
    Scenario& s = line.scenario;
    for (int a = 0; a < argc; ++a) s.command_line += (a > 0 ? " " : "") + std::string(argv[a]);
    if (app.count("--config") > 0) s.config = app.get_config_ptr()->as<std::string>();

    // The run parameters, by the dialogue's rules; only the largest count
    // depends on where it comes from.
    const auto missing = [&](const std::string& what) {
        throw Failure(FailureKind::usage, what + " is missing: give it as an option or in the --config file");
    };
    if (site.empty()) missing("--site");
    if (particles.empty()) missing("--particles");
    if (diameter.empty()) missing("--diameter");
    RunParameters& p = s.parameters;
    p.site = site_of(site);
    p.isrc = kSourceSites[p.site - 1].i;
    p.jsrc = kSourceSites[p.site - 1].j;
    const Parsed<std::int32_t> count = parse_truncated_whole(particles);
    if (!count.ok() || !particle_count_acceptable(count.value, kCommandLineLargestParticleCount)) {
        refuse("--particles", particles, "accepted are whole numbers from 5 to 10000000");
    }
    p.NP = count.value;
    s.diameter_m = real_of("--diameter", diameter, "accepted is a diameter in metres up to 0.0011");
    if (!diameter_acceptable(s.diameter_m)) refuse("--diameter", diameter, "accepted is a diameter in metres up to 0.0011");
    p.ws_m_s = settling_velocity(s.diameter_m);

    const bool decaying = !half_life.empty() || !mass.empty();
    if (conservative && decaying) {
        throw Failure(FailureKind::usage, "--conservative contradicts --half-life and --mass: give one or the other");
    }
    if (!conservative && !decaying) missing("--conservative, or --half-life and --mass,");
    s.conservative = conservative;
    if (decaying) {
        if (half_life.empty()) missing("--half-life (with --mass)");
        if (mass.empty()) missing("--mass (with --half-life)");
        s.half_life_d = real_of("--half-life", half_life, "accepted is a positive number of days");
        if (!half_life_acceptable(s.half_life_d)) refuse("--half-life", half_life, "accepted is a positive number of days");
        p.decay_rate_per_s = decay_rate(s.half_life_d);
        p.mass0 = real_of("--mass", mass, "accepted is a number");
    }

    // The walk, the time step, the run's length and its outputs.
    if (walk != "classic" && walk != "well-mixed") refuse("--walk", walk, "accepted are classic and well-mixed");
    s.well_mixed = walk == "well-mixed";
    s.dt_s = real_of("--time-step", time_step, "accepted is a positive number of seconds, a divisor of the output interval");
    const double dt = s.dt_s;
    if (!(dt > 0.0 && dt <= 86400.0)) {
        refuse("--time-step", time_step, "accepted is a positive number of seconds, a divisor of the output interval");
    }
    s.days = real_of("--days", days, "accepted is a positive number of days, a whole number of time steps");
    const double seconds = s.days * kSecondsPerDay;
    if (!(s.days > 0.0 && s.days <= 3650.0) || std::fmod(seconds, dt) != 0.0 || seconds / dt > 2e9) {
        refuse("--days", days, "accepted is a positive number of days up to 3650, a whole number of time steps");
    }
    s.steps = static_cast<std::int32_t>(seconds / dt);
    s.output_every_s = real_of("--output-every", output_every, "accepted is a positive multiple of the time step");
    if (!(s.output_every_s > 0.0 && s.output_every_s <= seconds) || std::fmod(s.output_every_s, dt) != 0.0) {
        refuse("--output-every", output_every, "accepted is a positive multiple of the time step, at most the run's length");
    }
    if (!start.empty()) {
        s.start = start_of(start);
        s.start_given = true;
    }
    if (!threads.empty()) {
        const Parsed<std::int32_t> n = parse_whole(threads);
        if (!n.ok() || n.value < 1 || n.value > 1024) refuse("--threads", threads, "accepted are whole numbers from 1 to 1024");
        s.threads = n.value;
    }
    s.dir = dir;
    if (app.count("--netcdf") > 0) s.netcdf = netcdf.empty() || netcdf[0].empty() ? "cloud.nc" : netcdf[0];
    if (app.count("--summary") > 0) s.summary = summary.empty() || summary[0].empty() ? "summary.json" : summary[0];
    if (app.count("--fields") > 0) s.fields = fields.empty() || fields[0].empty() ? "fields.nc" : fields[0];
    s.quiet = quiet;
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
