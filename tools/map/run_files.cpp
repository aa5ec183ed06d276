#include "map/run_files.hpp"

#include <CLI/CLI.hpp>
#include <netcdf.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <fstream>

#include "map/trajectory_map.hpp"

namespace coastdrift::map {
namespace {

constexpr double kFill = 9.969209968386869e36;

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
    std::vector<double> doubles(const char* var, std::size_t n) const
    {
        int v = 0;
        std::vector<double> values(n);
        check(nc_inq_varid(id, var, &v), var);
        check(nc_get_var_double(id, v, values.data()), var);
        return values;
    }
};

}  // namespace

std::optional<Scenario> read_scenario(const std::filesystem::path& run_dir)
{
    std::ifstream in(run_dir / "run.toml");
    if (!in) return std::nullopt;
    Scenario s;
    for (const CLI::ConfigItem& item : CLI::ConfigTOML().from_config(in)) {
        const std::string value = item.inputs.empty() ? "" : item.inputs.front();
        if (item.name == "site") s.site = value;
        if (item.name == "particles") s.particles = value;
        if (item.name == "diameter") s.diameter = value;
        if (item.name == "half-life") s.half_life = value;
        if (item.name == "mass") s.mass = value;
        if (item.name == "days") s.days = value;
        if (item.name == "walk") s.walk = value;
        if (item.name == "conservative") s.conservative = value == "true";
        if (item.name == "netcdf") s.netcdf = value;
        if (item.name == "fields") s.fields = value;
    }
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
    const std::vector<double> x = file.doubles("x", n * times);
    const std::vector<double> y = file.doubles("y", n * times);
    const std::vector<double> stop_x = file.doubles("stop_x", n);
    const std::vector<double> stop_y = file.doubles("stop_y", n);
    const std::vector<double> stop_status = file.doubles("stop_status", n);
    const std::vector<double> stop_time = file.doubles("stop_time", n);
    cloud.drifting.assign(times, 0);
    cloud.sea_bed.assign(times, 0);
    cloud.gone.assign(times, 0);
    for (std::size_t p = 0; p < n; ++p) {
        const bool stopped = stop_status[p] == 1.0 || stop_status[p] == 3.0;
        if (stopped) {
            cloud.x_m.push_back(stop_x[p]);
            cloud.y_m.push_back(stop_y[p]);
            cloud.fate.push_back(static_cast<std::int8_t>(stop_status[p]));
        } else {
            cloud.x_m.push_back(x[p * times + times - 1]);
            cloud.y_m.push_back(y[p * times + times - 1]);
            cloud.fate.push_back(0);
        }
        for (std::size_t t = 0; t < times; ++t) {
            if (!stopped || stop_time[p] > time_s[t]) {
                ++cloud.drifting[t];
            } else if (stop_status[p] == 1.0) {
                ++cloud.sea_bed[t];
            } else {
                ++cloud.gone[t];
            }
        }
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
    f.footprint.assign(count.end() - static_cast<std::ptrdiff_t>(cells), count.end());
    const std::vector<double> concentration = file.doubles("concentration", times * cells);
    f.integrated_concentration.assign(cells, 0.0);
    const double interval = times > 1 ? time_s[1] - time_s[0] : 0.0;
    for (std::size_t t = 0; t < times; ++t) {
        for (std::size_t c = 0; c < cells; ++c) {
            const double v = concentration[t * cells + c];
            if (v != kFill && std::isfinite(v)) f.integrated_concentration[c] += v * interval;
        }
    }
    f.mass_drifting = file.doubles("mass_drifting", times);
    f.mass_on_sea_bed = file.doubles("mass_on_sea_bed", times);
    f.mass_gone = file.doubles("mass_gone", times);
    f.mass_decayed = file.doubles("mass_decayed", times);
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
