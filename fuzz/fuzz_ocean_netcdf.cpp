// The ocean file's reader (the netCDF module's, built in) on the input's
// bytes as a file: opened as the ocean file, by standard names and by names
// as --ocean-variables gives them; as the bathymetry of two reference oceans
// (one on an x/y grid with two-dimensional longitude and latitude, one on a
// longitude/latitude grid north first); and as a wind file over those
// oceans' grids and over its own grid when it opened as an ocean. Whatever
// opens has its frames read (the first few) with a sea everywhere, a sea of
// alternate cells and the sea its first frame gives. Each open either gives
// what ocean_file.hpp says (sizes of the grid's cells, finite coordinates
// and cell sizes, increasing finite times, frames of finite values) or
// throws a Failure (input) with a message free of control characters;
// anything else (a crash, a sanitizer report, a leak, another exception) is
// a finding.
//
// The inputs are classic netCDF files (CDF-1, CDF-2 and CDF-5, whose types
// are netCDF-4's but strings): the library's own parsing of HDF5 is not the
// reader's, and HDF5 keeps freed memory on free lists of its own, which the
// leak check would take for leaks (see map_netcdf in tools/fuzz). Without
// it the leak check stays on.
#include <netcdf.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "fuzz_support.hpp"
#include "netcdf/ocean_file.hpp"

// The module's entry points (netcdf_module.cpp), which the program finds by
// name in the loaded module; here they are linked in.
extern "C" coastdrift::OceanFile* coastdrift_open_ocean_file(const coastdrift::OceanRequest& request,
                                                             const coastdrift::GridSizeCheck& check_size);
extern "C" coastdrift::WindFile* coastdrift_open_wind_file(const std::filesystem::path& path,
                                                           const coastdrift::OceanGrid& grid);

namespace {

using namespace coastdrift;
using fuzzing::require;
using fuzzing::require_finite;

// Larger grids are skipped (refused by the size check, as a run refuses a
// grid beyond its memory), and only the first frames are read: every input
// stays quick.
constexpr long long kMostCells = 100000;
constexpr std::size_t kMostFrames = 6;

// A scratch directory for the input's file and the reference oceans,
// removed when the fuzzer ends.
struct Scratch {
    std::filesystem::path dir;
    Scratch()
    {
        char name[] = "/tmp/fuzz-ocean-netcdf-XXXXXX";
        if (::mkdtemp(name) == nullptr) fuzzing::finding("cannot make a scratch directory");
        dir = name;
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

const std::filesystem::path& scratch_dir()
{
    static const Scratch scratch;
    return scratch.dir;
}

void check_failure(const Failure& failure)
{
    require(failure.kind == FailureKind::input, "a Failure of another kind than input");
    const std::string message = failure.what();
    require(!message.empty(), "a Failure without a message");
    for (const char c : message) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            std::fprintf(stderr, "message: %s\n", message.c_str());
            fuzzing::finding("a control character in a Failure's message");
        }
    }
}

// Runs what, which may throw a Failure (checked, then the normal end of
// an input that cannot be read); any other exception is a finding.
template <class What>
bool attempt(What what)
{
    try {
        what();
        return true;
    } catch (const Failure& failure) {
        check_failure(failure);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exception: %s\n", e.what());
        fuzzing::finding("an exception other than a Failure");
    }
    return false;
}

void check_size(int nx, int ny)
{
    if (static_cast<long long>(nx) * ny > kMostCells) throw Failure(FailureKind::input, "a grid larger than the fuzzer reads");
}

void check_increasing(const std::vector<double>& values, const char* what)
{
    for (std::size_t k = 0; k < values.size(); ++k) {
        require_finite(values[k], what);
        require(k == 0 || values[k] > values[k - 1], what);
    }
}

void check_times(const std::vector<double>& times_s, bool steady)
{
    require(!times_s.empty(), "no times");
    if (steady) require(times_s.size() == 1 && times_s[0] == 0.0, "a steady field with times");
    check_increasing(times_s, "times not finite or not increasing");
}

void check_grid(const OceanGrid& g)
{
    require(g.nx >= 2 && g.ny >= 2 && static_cast<long long>(g.nx) * g.ny <= kMostCells, "a grid of too few or too many cells");
    const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny), cells = nx * ny;
    require(std::isfinite(g.dx_m) && g.dx_m > 0.0 && std::isfinite(g.dy_m) && g.dy_m > 0.0,
            "cell sizes not finite or not positive");
    if (g.lon_lat) {
        require(g.x_m.empty() && g.y_m.empty(), "x and y on a longitude/latitude grid");
        require(g.lon.size() == cells && g.lat.size() == cells, "a longitude/latitude grid without every cell's position");
        for (const double lat : g.lat) require(lat >= -90.0 && lat <= 90.0, "a latitude beyond the poles");
    } else {
        require(g.x_m.size() == nx && g.y_m.size() == ny, "x and y not of the grid's columns and rows");
        check_increasing(g.x_m, "x not finite or not increasing");
        check_increasing(g.y_m, "y not finite or not increasing");
        require(g.lon.size() == g.lat.size() && (g.lon.empty() || g.lon.size() == cells),
                "longitude and latitude not of the grid's cells");
    }
    for (const double lon : g.lon) require_finite(lon, "a longitude not finite");
    for (const double lat : g.lat) require_finite(lat, "a latitude not finite");
    require(g.depth_m.size() == cells, "a depth not of the grid's cells");
    for (const double d : g.depth_m) require(!std::isinf(d), "a depth infinite");  // NaN: a fill
    require(g.current_missing.size() == cells, "land not of the grid's cells");
    for (const unsigned char m : g.current_missing) require(m == 0 || m == 1, "land neither 0 nor 1");
    check_times(g.times_s, g.steady);
    // (A classic file may name a variable "": the names are not checked.)
    require(!g.ocean_label.empty() && !g.depth_label.empty(), "a file without a label");
}

void check_values(const std::vector<double>& values, std::size_t cells, const char* what)
{
    require(values.size() == cells, what);
    for (const double v : values) require_finite(v, what);
}

// The seas a run may read a frame with: everywhere, alternate cells, and
// where the first frame has a current.
std::vector<std::vector<unsigned char>> seas(const OceanGrid& g)
{
    const std::size_t cells = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny);
    std::vector<std::vector<unsigned char>> s(3, std::vector<unsigned char>(cells, 1));
    for (std::size_t c = 0; c < cells; c += 2) s[1][c] = 0;
    for (std::size_t c = 0; c < cells && c < g.current_missing.size(); ++c) s[2][c] = g.current_missing[c] == 0 ? 1 : 0;
    return s;
}

void read_ocean_frames(OceanFile& file)
{
    const OceanGrid& g = file.grid();
    const std::size_t cells = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny);
    const std::size_t frames = std::min(g.times_s.size(), kMostFrames);
    const std::vector<std::vector<unsigned char>> sea = seas(g);
    for (std::size_t s = 0; s < sea.size(); ++s) {
        for (std::size_t k = 0; k < frames; ++k) {
            OceanFrame frame;
            const bool read = attempt([&] { file.read_frame(k, sea[s], frame); });
            // The first frame always reads where it has a current, unless
            // its wind is missing there.
            require(read || k != 0 || s != 2 || g.has_wind, "the first frame refused where it has a current");
            if (!read) continue;
            check_values(frame.u, cells, "a current not of the grid's cells, or not finite");
            check_values(frame.v, cells, "a current not of the grid's cells, or not finite");
            if (g.has_wind) {
                check_values(frame.wind_u, cells, "a wind not of the grid's cells, or not finite");
                check_values(frame.wind_v, cells, "a wind not of the grid's cells, or not finite");
            } else {
                require(frame.wind_u.empty() && frame.wind_v.empty(), "a wind the file does not have");
            }
        }
    }
}

void try_wind(const std::filesystem::path& path, const OceanGrid& ocean)
{
    attempt([&] {
        const std::unique_ptr<WindFile> wind(coastdrift_open_wind_file(path, ocean));
        require(wind != nullptr, "no wind file and no Failure");
        const WindInfo& info = wind->info();
        check_times(info.times_s, info.steady);
        require(!info.wind_label.empty(), "a wind file without a label");
        const std::size_t cells = static_cast<std::size_t>(ocean.nx) * static_cast<std::size_t>(ocean.ny);
        const std::size_t frames = std::min(info.times_s.size(), kMostFrames);
        for (const std::vector<unsigned char>& sea : seas(ocean)) {
            for (std::size_t k = 0; k < frames; ++k) {
                std::vector<double> u, v;
                if (!attempt([&] { wind->read_frame(k, sea, u, v); })) continue;
                check_values(u, cells, "a wind not of the ocean's cells, or not finite");
                check_values(v, cells, "a wind not of the ocean's cells, or not finite");
            }
        }
    });
}

// Opens the request; when it opens, checks its grid, reads its frames and,
// with_wind, reads the input as a wind over its grid too.
void try_ocean(const OceanRequest& request, const std::filesystem::path* with_wind)
{
    attempt([&] {
        const std::unique_ptr<OceanFile> file(coastdrift_open_ocean_file(request, check_size));
        require(file != nullptr, "no ocean file and no Failure");
        check_grid(file->grid());
        read_ocean_frames(*file);
        if (with_wind != nullptr) try_wind(*with_wind, file->grid());
    });
}

// The reference oceans, written with netCDF-C: 4 x 3 cells, steady on x/y
// 0 to 3000 m by 0 to 2000 m with two-dimensional longitude and latitude
// across the meridian of Greenwich; hourly on longitude -0.125 to 0.0625,
// latitude 54.0625 to 54 (north first). Their own depth is read when they
// open alone, for the grids the wind inputs are read over.
struct Reference {
    std::filesystem::path path;
    OceanGrid grid;
};

void put_text(int id, int var, const char* name, const char* text)
{
    if (nc_put_att_text(id, var, name, std::char_traits<char>::length(text), text) != NC_NOERR) {
        fuzzing::finding("cannot write a reference ocean");
    }
}

int define(int id, const char* name, int ndims, const int* dims, const char* standard_name, const char* units)
{
    int var = -1;
    if (nc_def_var(id, name, NC_DOUBLE, ndims, dims, &var) != NC_NOERR) fuzzing::finding("cannot write a reference ocean");
    put_text(id, var, "standard_name", standard_name);
    put_text(id, var, "units", units);
    return var;
}

Reference write_reference(bool lon_lat)
{
    constexpr std::size_t nx = 4, ny = 3, nt = 2;
    Reference ref;
    ref.path = scratch_dir() / (lon_lat ? "reference-lonlat.nc" : "reference-xy.nc");
    int id = -1;
    if (nc_create(ref.path.c_str(), NC_CLOBBER, &id) != NC_NOERR) fuzzing::finding("cannot write a reference ocean");
    int t = -1, y = -1, x = -1;
    const char* const y_name = lon_lat ? "lat" : "y";
    const char* const x_name = lon_lat ? "lon" : "x";
    if ((lon_lat && nc_def_dim(id, "time", nt, &t) != NC_NOERR) || nc_def_dim(id, y_name, ny, &y) != NC_NOERR ||
        nc_def_dim(id, x_name, nx, &x) != NC_NOERR) {
        fuzzing::finding("cannot write a reference ocean");
    }
    const int yx[2] = {y, x};
    const int tyx[3] = {t, y, x};
    const int time = lon_lat ? define(id, "time", 1, &t, "time", "hours since 2020-01-01 00:00:00") : -1;
    const int yc = lon_lat ? define(id, y_name, 1, &y, "latitude", "degrees_north")
                           : define(id, y_name, 1, &y, "projection_y_coordinate", "m");
    const int xc = lon_lat ? define(id, x_name, 1, &x, "longitude", "degrees_east")
                           : define(id, x_name, 1, &x, "projection_x_coordinate", "m");
    const int lon = lon_lat ? -1 : define(id, "lon", 2, yx, "longitude", "degrees_east");
    const int lat = lon_lat ? -1 : define(id, "lat", 2, yx, "latitude", "degrees_north");
    const int field_dims = lon_lat ? 3 : 2;
    const int* dims = lon_lat ? tyx : yx;
    const int u = define(id, "u", field_dims, dims, lon_lat ? "eastward_sea_water_velocity" : "sea_water_x_velocity", "m s-1");
    const int v = define(id, "v", field_dims, dims, lon_lat ? "northward_sea_water_velocity" : "sea_water_y_velocity", "m s-1");
    const int h = define(id, "h", 2, yx, "sea_floor_depth_below_sea_surface", "m");
    if (nc_enddef(id) != NC_NOERR) fuzzing::finding("cannot write a reference ocean");

    std::vector<double> ys(ny), xs(nx), lons(nx * ny), lats(nx * ny), depth(nx * ny, 30.0);
    for (std::size_t j = 0; j < ny; ++j) ys[j] = lon_lat ? 54.0625 - 0.03125 * static_cast<double>(j) : 1000.0 * static_cast<double>(j);
    for (std::size_t i = 0; i < nx; ++i) xs[i] = lon_lat ? -0.125 + 0.0625 * static_cast<double>(i) : 1000.0 * static_cast<double>(i);
    for (std::size_t c = 0; c < nx * ny; ++c) {
        lons[c] = -0.125 + 0.0625 * static_cast<double>(c % nx) + 0.001 * static_cast<double>(c / nx);
        lats[c] = 54.0 + 0.03125 * static_cast<double>(c / nx);
    }
    const std::vector<double> times = {0.0, 1.0};
    std::vector<double> current(nt * nx * ny, 0.25);
    bool ok = nc_put_var_double(id, yc, ys.data()) == NC_NOERR && nc_put_var_double(id, xc, xs.data()) == NC_NOERR &&
              nc_put_var_double(id, u, current.data()) == NC_NOERR && nc_put_var_double(id, v, current.data()) == NC_NOERR &&
              nc_put_var_double(id, h, depth.data()) == NC_NOERR;
    if (lon_lat) ok = ok && nc_put_var_double(id, time, times.data()) == NC_NOERR;
    if (!lon_lat) ok = ok && nc_put_var_double(id, lon, lons.data()) == NC_NOERR && nc_put_var_double(id, lat, lats.data()) == NC_NOERR;
    if (nc_close(id) != NC_NOERR || !ok) fuzzing::finding("cannot write a reference ocean");

    try {
        const std::unique_ptr<OceanFile> file(coastdrift_open_ocean_file(OceanRequest{ref.path, {}, {}, {}, {}, {}}, {}));
        ref.grid = file->grid();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reference ocean: %s\n", e.what());
        fuzzing::finding("a reference ocean refused");
    }
    return ref;
}

const Reference& reference(bool lon_lat)
{
    static const Reference xy = write_reference(false);
    static const Reference degrees = write_reference(true);
    return lon_lat ? degrees : xy;
}

// netCDF-C takes the counts in a classic file's header as they are and
// allocates what they say before it reads what they count: a header of a
// few bytes that claims 2^30 dimensions of a variable has nc_open ask for
// gigabytes. That is the library's (and would end every run of the target
// early as out of memory); the reader is fuzzed on headers whose every count
// fits in the file, and whose variables are of types the library knows.
// Inputs that are not classic files are left out too: the library does not
// parse them beyond their first bytes, or they are HDF5's.
class Header {
public:
    Header(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool counts_fit()
    {
        if (size_ < 4 || data_[0] != 'C' || data_[1] != 'D' || data_[2] != 'F') return false;
        const std::uint8_t version = data_[3];
        if (version != 1 && version != 2 && version != 5) return false;
        wide_ = version == 5;
        at_ = 4;
        number();  // the records
        // The dimensions, the file's attributes, the variables: each list a
        // tag and a count, absent as two zeros.
        const auto dimension = [&] {
            if (!name()) return false;
            number();  // its length
            return at_ <= size_;
        };
        if (!list(kDimension, dimension)) return fits_;
        if (!attributes()) return fits_;
        list(kVariable, [&] {
            if (!name()) return false;
            const std::uint64_t dims = number();
            if (!count_ok(dims, wide_ ? 8 : 4)) return false;
            for (std::uint64_t d = 0; d < dims; ++d) number();
            if (!attributes()) return false;
            // The library divides by the size of the variable's type, and
            // of one it does not know (a string's) by zero (SIGFPE in
            // NC_check_vlen): that is its own crash too.
            const std::uint64_t type = word(4);
            if (type < 1 || type > 11) fits_ = false;
            number();                     // size
            at_ += version == 1 ? 4 : 8;  // offset
            return fits_ && at_ <= size_;
        });
        return fits_;
    }

private:
    static constexpr std::uint32_t kDimension = 10, kVariable = 11, kAttribute = 12;

    std::uint64_t word(std::size_t bytes)
    {
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < bytes; ++k, ++at_) value = value << 8 | (at_ < size_ ? data_[at_] : 0u);
        return value;
    }
    std::uint64_t number() { return word(wide_ ? 8 : 4); }
    // A count of elements of at least each bytes: false (and the input left
    // out) when they cannot all be in what is left of the file. The library
    // reads a header cut short as if zeros followed, as word does.
    bool count_ok(std::uint64_t count, std::uint64_t each)
    {
        const std::size_t left = at_ < size_ ? size_ - at_ : 0;
        if (count > left / each) fits_ = false;
        return fits_;
    }
    bool name()
    {
        const std::uint64_t length = number();
        if (!count_ok(length, 1)) return false;
        at_ += static_cast<std::size_t>((length + 3) / 4 * 4);
        return true;
    }
    template <class Element>
    bool list(std::uint32_t tag, Element element)
    {
        // The library takes a list of none whatever its tag, and refuses one
        // of some under another tag than its own.
        const std::uint64_t found = word(4);
        const std::uint64_t count = number();
        if (count == 0) return at_ <= size_;
        if (found != tag || !count_ok(count, 4)) return false;
        for (std::uint64_t k = 0; k < count; ++k) {
            if (!element()) return false;
        }
        return true;
    }
    bool attributes()
    {
        return list(kAttribute, [&] {
            if (!name()) return false;
            const std::uint64_t type = word(4);
            // The bytes of a value of each type; the library reads a type it
            // does not know (a string's, 12) as of none.
            constexpr std::uint64_t kSizes[12] = {0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
            const std::uint64_t each = type < 12 ? kSizes[type] : 0;
            const std::uint64_t count = number();
            if (each > 0 && !count_ok(count, each)) return false;
            at_ += static_cast<std::size_t>((count * each + 3) / 4 * 4);
            return true;
        });
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool wide_ = false;
    bool fits_ = true;
};

const std::filesystem::path& input_file()
{
    static const std::filesystem::path path = scratch_dir() / "ocean.nc";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    reference(false);
    reference(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!Header(data, size).counts_fit()) return 0;
    const std::filesystem::path& path = input_file();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) fuzzing::finding("cannot write the input's file");
    }
    // As the ocean file, by standard names and by the names the seeds give.
    try_ocean(OceanRequest{path, {}, {}, {}, {}, {}}, &path);
    try_ocean(OceanRequest{path, {}, {}, "u", "v", "h"}, nullptr);
    // As the bathymetry of each reference ocean, and as a wind over it.
    for (const bool lon_lat : {false, true}) {
        const Reference& ref = reference(lon_lat);
        try_ocean(OceanRequest{ref.path, path, {}, {}, {}, {}}, nullptr);
        try_wind(path, ref.grid);
    }
    return 0;
}
