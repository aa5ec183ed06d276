// The map's netCDF readers on files written from fuzzed bytes: the input
// decides the file's format, which dimensions it has and how long they are
// (the releases' among them),
// which variables it holds with which dimensions and types, their fill
// values and attributes, and some of their values. The file is written with
// netCDF-C to a scratch directory, then read as a run's cloud file and as
// its fields file, whose grid (any size, the cells' centres and bounds, the
// open sides, the depth) is read and built into the grid the map draws.
// Each reader either succeeds with values inside what it checks (output
// times finite and increasing, counts that add up, no NaN or negative value
// in a drawn layer, layers and grids of the cells the file names) or throws
// the map's MapError; anything else (a crash, a sanitizer report, another
// exception) is a finding.
#include <netcdf.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "map/run_files.hpp"

namespace {

using namespace coastdrift;
using fuzzing::require;

// The input, a byte at a time; zeros once it is used up.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : byte() % n; }
    std::string text(std::size_t most)
    {
        std::string t;
        for (std::size_t n = below(most + 1); n > 0; --n) t += static_cast<char>(byte());
        return t;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A scratch directory for the file, removed when the fuzzer ends.
struct Scratch {
    std::filesystem::path dir;
    Scratch()
    {
        char name[] = "/tmp/fuzz-map-netcdf-XXXXXX";
        if (::mkdtemp(name) == nullptr) fuzzing::finding("cannot make a scratch directory");
        dir = name;
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

const std::filesystem::path& scratch_file()
{
    static const Scratch scratch;
    static const std::filesystem::path path = scratch.dir / "run.nc";
    return path;
}

// The input's choices are laid out so that zero bytes make the file a run
// writes: every dimension and variable there, at their usual lengths and
// shapes, of type double.
struct Dimension {
    const char* name;
    std::size_t lengths[4];  // the first the usual one; the input may choose a small one of its own
};
// The dimensions the readers look for, at lengths near what they read, and
// one they do not know.
constexpr Dimension kDimensions[] = {
    {"trajectory", {40, 3, 1, 0}}, {"time", {5, 2, 1, 0}}, {"y", {46, 47, 45, 1}},
    {"x", {62, 61, 63, 1}},        {"nv", {2, 1, 3, 0}},   {"other", {7, 1, 2, 64}},
    {"release", {2, 1, 7, 0}},
};
constexpr std::size_t kDimensionCount = std::size(kDimensions);

struct Variable {
    const char* name;
    int dims[3];  // the usual dimensions (indices into kDimensions), -1 for none
    int centres = -1;  // x and y: the dimension they are the cells' centres along, in a fields file
};
constexpr Variable kVariables[] = {
    {"time", {1, -1, -1}},            {"trajectory", {0, -1, -1}},    {"x", {0, 1, -1}, 3},
    {"y", {0, 1, -1}, 2},             {"stop_x", {0, -1, -1}},         {"stop_y", {0, -1, -1}},
    {"stop_status", {0, -1, -1}},     {"stop_time", {0, -1, -1}},      {"sea_bed_count", {1, 2, 3}},
    {"concentration", {1, 2, 3}},     {"time_bnds", {1, 4, -1}},       {"mass_drifting", {1, -1, -1}},
    {"mass_on_sea_bed", {1, -1, -1}}, {"mass_gone", {1, -1, -1}},      {"mass_decayed", {1, -1, -1}},
    {"status", {0, 1, -1}},           {"origin", {0, -1, -1}},         {"release_time", {0, -1, -1}},
    {"release_name", {6, -1, -1}},    {"release_x", {6, -1, -1}},      {"release_y", {6, -1, -1}},
    {"release_radius", {6, -1, -1}},  {"release_start", {6, -1, -1}},  {"release_duration", {6, -1, -1}},
    {"release_particles", {6, -1, -1}},
    // A fields file's grid.
    {"x_bnds", {3, 4, -1}},           {"y_bnds", {2, 4, -1}},          {"lon", {2, 3, -1}},
    {"lat", {2, 3, -1}},              {"water_depth", {2, 3, -1}},
};

constexpr nc_type kClassicTypes[] = {NC_DOUBLE, NC_FLOAT, NC_INT, NC_SHORT, NC_BYTE, NC_CHAR};
constexpr nc_type kNetcdf4Types[] = {NC_DOUBLE, NC_FLOAT, NC_INT,   NC_SHORT,  NC_BYTE,   NC_CHAR,
                                     NC_UBYTE,  NC_USHORT, NC_UINT, NC_INT64, NC_UINT64, NC_STRING};

// Values worth trying: the fates, fills, edges of the grid, NaN, huge ones;
// and the steps of a ramp.
const double kValues[] = {0.0, 1.0, 3.0, 2.0, -1.0, 0.5, 3600.0, 1800.0, 84196.0, 81834.0, -0.0, 1e300, 9.969209968386869e36,
                          -127.0, 1e37, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 4e9, -3e9, 1e15, 2e15, 679.0, 889.5};
const double kSteps[] = {3600.0, 1.0, 1800.0, 0.5, 0.0, -1.0, 1e300, 86400.0, 1358.0, 1779.0};

// The open sides a fields file may record.
const char* const kOpenSides[] = {"south", "north,east", "none", "west, east", "south,north,west,east", "sea"};

// Writes the file the input describes; false when netCDF-C will not make
// it so (the input is then of no interest).
bool write_file(Input& in, const std::filesystem::path& path)
{
    // Mostly the classic formats, which are quick to write and read; CDF5
    // has the unsigned and 64-bit types too; netCDF-4 (HDF5) chunks and
    // compresses, has strings, and is slow.
    const std::size_t format = in.below(8);
    const int modes[] = {NC_CLOBBER,
                         NC_CLOBBER,
                         NC_CLOBBER,
                         NC_CLOBBER | NC_64BIT_OFFSET,
                         NC_CLOBBER | NC_64BIT_DATA,
                         NC_CLOBBER | NC_64BIT_DATA,
                         NC_CLOBBER | NC_NETCDF4,
                         NC_CLOBBER | NC_NETCDF4 | NC_CLASSIC_MODEL};
    const bool netcdf4 = format == 6;
    const bool more_types = format == 4 || format == 5 || netcdf4;  // the classic model takes the classic types only
    int id = -1;
    if (nc_create(path.c_str(), modes[format], &id) != NC_NOERR) return false;
    struct Closer {
        int id;
        ~Closer() { nc_close(id); }
    } closer{id};

    std::array<int, kDimensionCount> dim_ids{};
    std::array<std::size_t, kDimensionCount> lengths{};
    for (std::size_t d = 0; d < kDimensionCount; ++d) {
        dim_ids[d] = -1;
        if (in.byte() >= 232) continue;  // left out
        const std::uint8_t choice = in.byte();
        lengths[d] = choice < 200 ? kDimensions[d].lengths[choice % 4] : choice % 9;
        // The time dimension may be unlimited (one per file in the classic formats).
        const bool unlimited = d == 1 && in.byte() >= 192;
        if (nc_def_dim(id, kDimensions[d].name, unlimited ? NC_UNLIMITED : lengths[d], &dim_ids[d]) != NC_NOERR) return false;
    }

    struct Defined {
        int var;
        nc_type type;
        std::vector<std::size_t> shape;
    };
    std::vector<Defined> defined;
    for (const Variable& v : kVariables) {
        if (in.byte() >= 236) continue;  // left out
        // CDF5 has every type but strings.
        const nc_type type = more_types ? kNetcdf4Types[in.below(std::size(kNetcdf4Types) - (netcdf4 ? 0 : 1))]
                                        : kClassicTypes[in.below(std::size(kClassicTypes))];
        // Mostly its usual dimensions; else any, in any order, of any number.
        // x and y are a cloud file's, or a fields file's cells' centres.
        std::vector<int> dims;
        std::vector<std::size_t> shape;
        const bool usual = in.byte() < 200;
        const bool centres = usual && v.centres >= 0 && in.byte() >= 128;
        const int centre_dims[3] = {v.centres, -1, -1};
        const std::size_t ndims = usual ? 3 : in.below(4);
        for (std::size_t k = 0; k < ndims; ++k) {
            const int d = centres ? centre_dims[k] : usual ? v.dims[k] : static_cast<int>(in.below(kDimensionCount));
            if (d < 0) break;
            if (dim_ids[static_cast<std::size_t>(d)] < 0) continue;
            dims.push_back(dim_ids[static_cast<std::size_t>(d)]);
            shape.push_back(lengths[static_cast<std::size_t>(d)]);
        }
        int var = -1;
        if (nc_def_var(id, v.name, type, static_cast<int>(dims.size()), dims.data(), &var) != NC_NOERR) continue;
        if (netcdf4 && !dims.empty() && in.byte() >= 192) {
            // Chunks of the whole or of one along each dimension; maybe compressed.
            std::vector<std::size_t> chunks;
            for (const std::size_t n : shape) chunks.push_back(std::max<std::size_t>(1, in.byte() >= 128 ? n : 1));
            nc_def_var_chunking(id, var, NC_CHUNKED, chunks.data());
            if (in.byte() >= 128) nc_def_var_deflate(id, var, 0, 1, 1);
        }
        if (type != NC_CHAR && type != NC_STRING && in.byte() >= 176) {
            // A fill value: mostly one of the variable's type, else of another type or of two numbers.
            const double fills[2] = {kValues[in.below(std::size(kValues))], kValues[in.below(std::size(kValues))]};
            const nc_type fill_type = in.byte() < 200 ? type : kClassicTypes[in.below(5)];
            nc_put_att_double(id, var, "_FillValue", fill_type, in.byte() < 220 ? 1 : 2, fills);
        }
        if (in.byte() >= 196) {
            const std::string text = in.byte() < 128 ? std::string("time: mean") : in.text(12);
            nc_put_att_text(id, var, in.byte() < 128 ? "cell_methods" : "units", text.size(), text.data());
        }
        if (std::strcmp(v.name, "origin") == 0 && in.byte() >= 64) {
            // The releases' names: mostly two words, else the input's text.
            const std::string text = in.byte() < 160 ? std::string("north plume") : in.text(12);
            nc_put_att_text(id, var, "flag_meanings", text.size(), text.data());
        }
        defined.push_back({var, type, shape});
    }
    if (in.byte() >= 200) {
        const std::string sides = in.byte() < 200 ? std::string(kOpenSides[in.below(std::size(kOpenSides))]) : in.text(12);
        nc_put_att_text(id, NC_GLOBAL, "coastdrift_open_sides", sides.size(), sides.data());
    }
    if (nc_enddef(id) != NC_NOERR) return false;

    // Values for every element (the variables are small), the unlimited
    // dimension's records included: a ramp, or values from the table.
    for (const Defined& d : defined) {
        if (d.type == NC_STRING && d.shape.size() == 1 && d.shape[0] > 0 && d.shape[0] <= 64) {
            // Names: empty, short, or up to a few hundred bytes of the input.
            std::vector<std::string> texts(d.shape[0]);
            for (std::string& t : texts) t = in.byte() < 128 ? in.text(8) : std::string(in.below(300), 'n');
            std::vector<const char*> pointers;
            for (const std::string& t : texts) pointers.push_back(t.c_str());
            nc_put_var_string(id, d.var, pointers.data());
            continue;
        }
        if (d.type == NC_CHAR || d.type == NC_STRING) continue;
        std::size_t count = 1;
        for (const std::size_t n : d.shape) count *= n;
        if (count == 0 || count > 1u << 16) continue;
        std::vector<double> values(count);
        // A ramp from 0, or from half a step (cells' centres); else values from the table.
        const std::uint8_t kind = in.byte();
        const bool ramp = kind < 128;
        const double from = kind < 64 ? 0.0 : 0.5;
        const double step = kSteps[in.below(std::size(kSteps))];
        for (std::size_t k = 0; k < count; ++k) {
            values[k] = ramp ? (static_cast<double>(k) + from) * step : kValues[in.below(std::size(kValues))];
        }
        std::vector<std::size_t> start(d.shape.size(), 0);
        // Values out of the type's range are the library's to refuse.
        nc_put_vara_double(id, d.var, start.data(), d.shape.data(), values.data());
    }
    return true;
}

void check_cloud(const map::Cloud& cloud)
{
    const std::size_t times = cloud.time_d.size();
    require(times > 0, "a cloud without output times");
    require(cloud.drifting.size() == times && cloud.sea_bed.size() == times && cloud.gone.size() == times,
            "counts not at every output time");
    require(cloud.not_released.size() == times && cloud.stranded.size() == times,
            "not released or stranded counts not at every output time");
    const std::int64_t ends = cloud.ends.count();
    require(cloud.ends.count(map::kDrifting) + cloud.ends.count(map::kOnSeaBed) + cloud.ends.count(map::kGone) +
                    cloud.ends.count(map::kStranded) ==
                ends,
            "ends of other fates");
    require(cloud.strands || cloud.ends.count(map::kStranded) == 0, "stranded ends in a run that does not strand");
    // Every particle: an end, or never released.
    const std::int64_t n = ends + cloud.ends.count(map::kNotReleased);
    if (cloud.ends.releases() > 0) {
        std::int64_t of_releases = 0;
        for (int origin = 1; origin <= static_cast<int>(cloud.ends.releases()); ++origin) {
            for (const int fate : {map::kDrifting, map::kOnSeaBed, map::kNotReleased, map::kGone, map::kStranded}) {
                of_releases += cloud.ends.count(origin, fate);
            }
        }
        require(of_releases == n, "particles of no release");
    }
    for (const map::ReleaseMark& mark : cloud.releases) {
        require(!mark.name.empty() && mark.name.size() <= 256, "a release without a name, or with a name too long");
        require(!std::isinf(mark.x_m) && !std::isinf(mark.y_m) && std::isfinite(mark.radius_m) && mark.radius_m >= 0,
                "a release at infinity");
    }
    for (std::size_t t = 0; t < times; ++t) {
        fuzzing::require_finite(cloud.time_d[t], "an output time not finite");
        require(t == 0 || cloud.time_d[t] > cloud.time_d[t - 1], "output times not increasing");
        require(cloud.drifting[t] >= 0 && cloud.sea_bed[t] >= 0 && cloud.gone[t] >= 0 && cloud.not_released[t] >= 0 &&
                    cloud.stranded[t] >= 0,
                "a negative count");
        require(cloud.not_released[t] >= cloud.ends.count(map::kNotReleased), "a particle never released counted released");
        require(cloud.drifting[t] + cloud.sea_bed[t] + cloud.gone[t] + cloud.stranded[t] + cloud.not_released[t] == n,
                "counts that do not add up");
        require(t == 0 || (cloud.sea_bed[t] >= cloud.sea_bed[t - 1] && cloud.gone[t] >= cloud.gone[t - 1] &&
                           cloud.stranded[t] >= cloud.stranded[t - 1]),
                "stops undone");
    }
    require(cloud.sea_bed.back() <= cloud.ends.count(map::kOnSeaBed) && cloud.gone.back() <= cloud.ends.count(map::kGone) &&
                cloud.stranded.back() <= cloud.ends.count(map::kStranded),
            "more stops than stopped particles");
    if (cloud.ends.as_density()) return;
    for (const map::CloudEnds::End& end : cloud.ends.points()) {
        // A position, or none (NaN for both).
        require(std::isnan(end.x_m) == std::isnan(end.y_m), "half a position");
        require(!std::isinf(end.x_m) && !std::isinf(end.y_m), "an end at infinity");
    }
}

// The fields file's grid, and the map's grid built from it (the scratch
// directory has no Bathymetry.dat): the cells it names, with a depth, a
// mask of 0 or 1 and coordinates that are numbers.
void check_grid(const map::FieldsGrid& g, const std::filesystem::path& dir)
{
    const std::size_t cells = g.shape.cells();
    require(g.shape.nx >= 1 && g.shape.ny >= 1 && cells <= map::kMostGridCells, "a grid of no cells or too many");
    require(std::isfinite(g.shape.dx_m) && g.shape.dx_m > 0 && std::isfinite(g.shape.dy_m) && g.shape.dy_m > 0,
            "cells of no size");
    for (const std::vector<double>* v : {&g.lon, &g.lat, &g.water_depth}) {
        require(v->empty() || v->size() == cells, "a per-cell variable not of the grid's cells");
    }
    try {
        const std::unique_ptr<Grid> grid = map::run_grid(dir, &g);
        require(grid->shape == g.shape && grid->open == g.open, "a grid of another shape than the file's");
        for (std::size_t c = 0; c < cells; ++c) {
            require(grid->FSM.values[c] == 0.0 || grid->FSM.values[c] == 1.0, "a mask neither 0 nor 1");
            require(grid->FSM.values[c] == 0.0 || grid->H.values[c] > 2.0, "sea of 2 m or less");
            fuzzing::require_finite(grid->H.values[c], "a depth not finite");
            fuzzing::require_finite(grid->ALON.values[c], "a longitude not finite");
            fuzzing::require_finite(grid->ALAT.values[c], "a latitude not finite");
        }
    } catch (const map::MapError&) {
        require(g.water_depth.empty(), "a grid with a depth refused");
    }
}

void check_fields(const map::Fields& f)
{
    const std::size_t times = f.time_d.size();
    require(times > 0, "fields without output times");
    for (std::size_t t = 0; t < times; ++t) {
        fuzzing::require_finite(f.time_d[t], "an output time not finite");
        require(t == 0 || f.time_d[t] > f.time_d[t - 1], "output times not increasing");
    }
    require(f.shape.nx >= 1 && f.shape.ny >= 1 && f.shape.cells() <= map::kMostGridCells, "a grid of no cells or too many");
    require(std::isfinite(f.shape.dx_m) && f.shape.dx_m > 0 && std::isfinite(f.shape.dy_m) && f.shape.dy_m > 0,
            "cells of no size");
    require(f.footprint.size() == f.shape.cells() && f.integrated_concentration.size() == f.shape.cells(),
            "layers not of the grid's cells");
    for (const std::vector<double>* layer : {&f.footprint, &f.integrated_concentration}) {
        for (const double v : *layer) require(std::isfinite(v) && v >= 0, "a layer's cell negative or not finite");
    }
    for (const std::vector<double>* series : {&f.mass_drifting, &f.mass_on_sea_bed, &f.mass_gone, &f.mass_decayed}) {
        require(series->size() == times, "a mass not at every output time");
        for (const double v : *series) fuzzing::require_finite(v, "a mass not finite");
    }
}

}  // namespace

// Small chunk caches: the files are small, and netCDF-C's default cache for
// every variable of every file opened makes most of the time of a run.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    nc_set_chunk_cache(1 << 16, 7, 0.75f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    const std::filesystem::path& path = scratch_file();
    if (!write_file(in, path)) return 0;
    try {
        check_cloud(map::read_cloud(path));
    } catch (const map::MapError&) {
    }
    try {
        check_fields(map::read_fields(path));
    } catch (const map::MapError&) {
    }
    try {
        check_grid(map::read_fields_grid(path), path.parent_path());
    } catch (const map::MapError&) {
    }
    return 0;
}
