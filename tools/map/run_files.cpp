#include "map/run_files.hpp"

#include <netcdf.h>
#include <sys/stat.h>

#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "map/trajectory_map.hpp"

namespace coastdrift::map {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct NetcdfFile {
    int id = -1;
    std::string name;
    explicit NetcdfFile(const std::filesystem::path& path) : name(path.string())
    {
        const int status = nc_open(path.c_str(), NC_NOWRITE, &id);
        if (status != NC_NOERR) throw MapError("cannot open " + name + ": " + nc_strerror(status));
    }
    ~NetcdfFile() { nc_close(id); }
    NetcdfFile(const NetcdfFile&) = delete;
    NetcdfFile& operator=(const NetcdfFile&) = delete;

    void check(int status, const std::string& what) const
    {
        if (status != NC_NOERR) throw MapError(name + ": cannot read " + what + ": " + nc_strerror(status));
    }
    std::size_t dimension(const char* dim) const
    {
        int d = 0;
        std::size_t n = 0;
        check(nc_inq_dimid(id, dim, &d), dim);
        check(nc_inq_dimlen(id, d, &n), dim);
        return n;
    }
    int variable(const char* var) const
    {
        int v = 0;
        check(nc_inq_varid(id, var, &v), var);
        return v;
    }
    bool has_variable(const char* var) const
    {
        int v = 0;
        return nc_inq_varid(id, var, &v) == NC_NOERR;
    }
    // The values' count must be what the caller expects of the variable's shape.
    std::vector<double> doubles(const char* var, std::size_t n) const
    {
        const int v = variable(var);
        int dims = 0;
        check(nc_inq_varndims(id, v, &dims), var);
        std::vector<int> ids(static_cast<std::size_t>(dims));
        check(nc_inq_vardimid(id, v, ids.data()), var);
        std::size_t size = 1;
        for (const int d : ids) {
            std::size_t length = 0;
            check(nc_inq_dimlen(id, d, &length), var);
            size *= length;
        }
        if (size != n) {
            throw MapError(name + ": " + var + " holds " + std::to_string(size) + " values, not " + std::to_string(n));
        }
        std::vector<double> values(n);
        if (n > 0) check(nc_get_var_double(id, v, values.data()), var);
        return values;
    }
    // count values from start (a hyperslab of a variable of as many dimensions).
    void slab(int var, const char* what, const std::size_t* start, const std::size_t* count, double* out) const
    {
        check(nc_get_vara_double(id, var, start, count, out), what);
    }
    std::string text_attribute(int var, const char* attribute) const
    {
        std::size_t length = 0;
        if (nc_inq_attlen(id, var, attribute, &length) != NC_NOERR) return "";
        nc_type type = NC_NAT;
        if (nc_inq_atttype(id, var, attribute, &type) != NC_NOERR || type != NC_CHAR) return "";
        std::string text(length, '\0');
        check(nc_get_att_text(id, var, attribute, text.data()), attribute);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    // The variable's fill value, its own or netCDF's default for its type.
    double fill_value(int var) const
    {
        double fill = 0.0;
        if (nc_get_att_double(id, var, "_FillValue", &fill) == NC_NOERR) return fill;
        nc_type type = NC_NAT;
        check(nc_inq_vartype(id, var, &type), "a type");
        switch (type) {
        case NC_BYTE: return NC_FILL_BYTE;
        case NC_SHORT: return NC_FILL_SHORT;
        case NC_INT: return NC_FILL_INT;
        case NC_FLOAT: return static_cast<double>(NC_FILL_FLOAT);
        default: return NC_FILL_DOUBLE;
        }
    }
};

// A value a reader may use: not the fill value, not netCDF's default fills.
bool present(double v, double fill) { return v != fill && std::isfinite(v) && std::fabs(v) < 9e36; }

std::string text_of(const toml::node& node, const std::string& where, const std::string& key)
{
    if (const auto* s = node.as_string()) return s->get();
    if (const auto* i = node.as_integer()) return std::to_string(i->get());
    if (const auto* b = node.as_boolean()) return b->get() ? "true" : "false";
    if (const auto* f = node.as_floating_point()) {
        char buffer[64];
        return {buffer, std::to_chars(buffer, buffer + sizeof buffer, f->get(), std::chars_format::general).ptr};
    }
    throw MapError(where + ", line " + std::to_string(node.source().begin.line) + ": " + key +
                   " is not a string, a number or true or false");
}

}  // namespace

std::optional<Scenario> read_scenario(const std::filesystem::path& run_dir)
{
    const std::filesystem::path path = run_dir / "run.toml";
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    toml::table table;
    try {
        table = toml::parse_file(path.string());
    } catch (const toml::parse_error& failure) {
        throw MapError(path.string() + ", line " + std::to_string(failure.source().begin.line) + ": " +
                       std::string(failure.description()));
    }
    Scenario s;
    const auto text = [&](const char* key, std::string& into) {
        if (const toml::node* node = table.get(key)) into = text_of(*node, path.string(), key);
    };
    text("site", s.site);
    text("particles", s.particles);
    text("diameter", s.diameter);
    text("half-life", s.half_life);
    text("mass", s.mass);
    text("days", s.days);
    text("walk", s.walk);
    text("mass-units", s.mass_units);
    std::string conservative;
    text("conservative", conservative);
    s.conservative = conservative == "true";
    // An output: its name, true for the default name, false for none.
    const auto output = [&](const char* key, const char* default_name, std::optional<std::string>& into) {
        const toml::node* node = table.get(key);
        if (node == nullptr) return;
        if (const auto* b = node->as_boolean()) {
            if (b->get()) into = default_name;
            return;
        }
        into = text_of(*node, path.string(), key);
        if (into->empty()) into = default_name;
    };
    output("netcdf", "cloud.nc", s.netcdf);
    output("fields", "fields.nc", s.fields);
    return s;
}

Cloud read_cloud(const std::filesystem::path& path)
{
    const NetcdfFile file(path);
    const std::size_t n = file.dimension("trajectory");
    const std::size_t times = file.dimension("time");
    Cloud cloud;
    const std::vector<double> time_s = file.doubles("time", times);
    for (const double t : time_s) cloud.time_d.push_back(t / 86400.0);
    const int x = file.variable("x"), y = file.variable("y");
    const int stop_x = file.variable("stop_x"), stop_y = file.variable("stop_y");
    const int stop_status = file.variable("stop_status"), stop_time = file.variable("stop_time");
    const double fills[4] = {file.fill_value(x), file.fill_value(y), file.fill_value(stop_x), file.fill_value(stop_y)};
    const double status_fill = file.fill_value(stop_status), time_fill = file.fill_value(stop_time);

    // Stops counted at the first output time at or after them, then summed.
    std::vector<std::int64_t> settled_at(times + 1, 0), gone_at(times + 1, 0);
    cloud.x_m.reserve(n);
    cloud.y_m.reserve(n);
    cloud.fate.reserve(n);
    // A million particles at a time: the last positions, never all of them.
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<double> status(kChunk), when(kChunk), sx(kChunk), sy(kChunk), lx(kChunk), ly(kChunk);
    for (std::size_t first = 0; first < n; first += kChunk) {
        const std::size_t m = std::min(kChunk, n - first);
        const std::size_t start[2] = {first, times > 0 ? times - 1 : 0}, count[2] = {m, 1};
        file.slab(stop_status, "stop_status", start, count, status.data());
        file.slab(stop_time, "stop_time", start, count, when.data());
        file.slab(stop_x, "stop_x", start, count, sx.data());
        file.slab(stop_y, "stop_y", start, count, sy.data());
        if (times > 0) {
            file.slab(x, "x", start, count, lx.data());
            file.slab(y, "y", start, count, ly.data());
        }
        for (std::size_t k = 0; k < m; ++k) {
            const double s = status[k];
            const std::size_t particle = first + k;
            if (s == kOnSeaBed || s == kGone) {
                if (!present(when[k], time_fill)) {
                    throw MapError(file.name + ": particle " + std::to_string(particle + 1) + " stopped but has no stop_time");
                }
                const bool on_bed = s == kOnSeaBed;
                const auto at = static_cast<std::size_t>(std::lower_bound(time_s.begin(), time_s.end(), when[k]) - time_s.begin());
                ++(on_bed ? settled_at : gone_at)[at];
                cloud.fate.push_back(on_bed ? kOnSeaBed : kGone);
                const bool known = present(sx[k], fills[2]) && present(sy[k], fills[3]);
                cloud.x_m.push_back(known ? sx[k] : kNaN);
                cloud.y_m.push_back(known ? sy[k] : kNaN);
            } else if (s == kDrifting || s == status_fill) {
                // Still drifting at the end: stop_status 0, or the fill value in older files.
                cloud.fate.push_back(kDrifting);
                const bool known = times > 0 && present(lx[k], fills[0]) && present(ly[k], fills[1]);
                cloud.x_m.push_back(known ? lx[k] : kNaN);
                cloud.y_m.push_back(known ? ly[k] : kNaN);
            } else {
                char value[32];
                std::snprintf(value, sizeof value, "%g", s);
                throw MapError(file.name + ": particle " + std::to_string(particle + 1) + " has stop_status " + value +
                               ", not 0, 1 or 3");
            }
        }
    }
    cloud.drifting.assign(times, 0);
    cloud.sea_bed.assign(times, 0);
    cloud.gone.assign(times, 0);
    std::int64_t settled = 0, gone = 0;
    for (std::size_t t = 0; t < times; ++t) {
        settled += settled_at[t];
        gone += gone_at[t];
        cloud.sea_bed[t] = settled;
        cloud.gone[t] = gone;
        cloud.drifting[t] = static_cast<std::int64_t>(n) - settled - gone;
    }
    return cloud;
}

Fields read_fields(const std::filesystem::path& path)
{
    const NetcdfFile file(path);
    const std::size_t times = file.dimension("time");
    const std::size_t cells = file.dimension("y") * file.dimension("x");
    Fields f;
    const std::vector<double> time_s = file.doubles("time", times);
    for (const double t : time_s) f.time_d.push_back(t / 86400.0);
    const std::vector<double> count = file.doubles("sea_bed_count", times * cells);
    const double count_fill = file.fill_value(file.variable("sea_bed_count"));
    f.footprint.assign(cells, 0.0);
    if (times > 0) {
        for (std::size_t c = 0; c < cells; ++c) {
            const double v = count[(times - 1) * cells + c];
            if (present(v, count_fill)) f.footprint[c] = v;
        }
    }

    // How long each output time's concentration stands for: the intervals of
    // time_bnds for means over them, else a trapezoid's share of the
    // intervals on either side.
    const int concentration_var = file.variable("concentration");
    const std::vector<double> concentration = file.doubles("concentration", times * cells);
    const double fill = file.fill_value(concentration_var);
    std::vector<double> weight(times, 0.0);
    const bool means = file.text_attribute(concentration_var, "cell_methods").find("time: mean") != std::string::npos &&
                       file.has_variable("time_bnds");
    if (means) {
        const std::vector<double> bounds = file.doubles("time_bnds", 2 * times);
        for (std::size_t t = 0; t < times; ++t) weight[t] = bounds[2 * t + 1] - bounds[2 * t];
    } else {
        for (std::size_t t = 0; t + 1 < times; ++t) {
            const double half = (time_s[t + 1] - time_s[t]) / 2;
            weight[t] += half;
            weight[t + 1] += half;
        }
    }
    f.integrated_concentration.assign(cells, 0.0);
    for (std::size_t t = 0; t < times; ++t) {
        for (std::size_t c = 0; c < cells; ++c) {
            const double v = concentration[t * cells + c];
            if (present(v, fill)) f.integrated_concentration[c] += v * weight[t];
        }
    }
    f.mass_drifting = file.doubles("mass_drifting", times);
    f.mass_on_sea_bed = file.doubles("mass_on_sea_bed", times);
    f.mass_gone = file.doubles("mass_gone", times);
    f.mass_decayed = file.doubles("mass_decayed", times);
    const std::string units = file.text_attribute(file.variable("mass_drifting"), "units");
    if (!units.empty()) f.mass_units = units;
    return f;
}

std::string written_at(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "unknown";
    std::tm utc{};
    gmtime_r(&info.st_mtime, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

}  // namespace coastdrift::map
