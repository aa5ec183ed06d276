#include "netcdf/cloud_netcdf.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <netcdf.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// HDF5's own interface, for its error reports: Debian keeps the headers of
// its serial build in a directory of their own.
#if __has_include(<hdf5.h>)
#include <hdf5.h>
#elif __has_include(<hdf5/serial/hdf5.h>)
#include <hdf5/serial/hdf5.h>
#else
#error "the HDF5 headers are needed (Debian: libhdf5-dev)"
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "particles/fate.hpp"

namespace coastdrift {
namespace {

// HDF5's teardown at exit is never installed: it would close every file
// once more, and one whose metadata flush failed it cannot close (see
// NetcdfDataset). The files are closed or aborted before that anyway. Set
// when these writers are loaded, before anything can start HDF5 (it must
// come first to count).
[[maybe_unused]] const bool g_no_hdf5_teardown = H5dont_atexit() >= 0;

// The system error HDF5 last reported on this thread since the last netCDF
// call that succeeded: 0 for none.
thread_local int t_hdf5_errno = 0;

// The driver's report of a failed read or write names the errno, after the
// file name: "..., filename = '...', file descriptor = 8, errno = 28, error
// message = '...', ...".
herr_t find_errno(unsigned, const H5E_error2_t* error, void* found)
{
    if (error->desc == nullptr) return 0;
    const char* at = nullptr;
    for (const char* p = std::strstr(error->desc, ", errno = "); p != nullptr; p = std::strstr(p + 1, ", errno = ")) at = p;
    if (at == nullptr) return 0;
    const long value = std::strtol(at + std::strlen(", errno = "), nullptr, 10);
    if (value > 0) *static_cast<int*>(found) = static_cast<int>(value);
    return 0;
}

// In place of HDF5's printing: keeps the system error, prints nothing.
herr_t keep_hdf5_errno(hid_t stack, void*)
{
    int found = 0;
    H5Ewalk2(stack, H5E_WALK_UPWARD, find_errno, &found);
    if (found != 0) t_hdf5_errno = found;
    return 0;
}

// Points every descriptor this process holds on the file (device, inode) at
// an anonymous scratch file: what HDF5 then writes of a file being discarded
// lands there. Descriptors are found in /proc/self/fd, or among all numbers
// the process may hold when it is missing. False when there was no scratch
// file or no descriptor: the file is then left as it is.
bool send_writes_nowhere(std::uint64_t device, std::uint64_t inode) noexcept
{
    const int scratch = ::memfd_create("coastdrift-discarded", MFD_CLOEXEC);
    if (scratch < 0) return false;
    bool found = false;
    const auto redirect = [&](int fd) {
        struct stat info {};
        if (fd == scratch || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
        if (static_cast<std::uint64_t>(info.st_dev) != device || static_cast<std::uint64_t>(info.st_ino) != inode) return;
        const int flags = ::fcntl(fd, F_GETFD);
        if (::dup2(scratch, fd) != fd) return;
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags);
        found = true;
    };
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd != ::dirfd(listing)) redirect(fd);
        }
        ::closedir(listing);
    } else {
        rlimit limit {};
        const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 1u << 16) : 1024;
        for (rlim_t fd = 0; fd < most; ++fd) redirect(static_cast<int>(fd));
    }
    ::close(scratch);
    return found;
}

std::string reason(int status)
{
    const int error = std::exchange(t_hdf5_errno, 0);
    return error != 0 ? std::strerror(error) : nc_strerror(status);
}

// Whether a run's file flags the fate: stranded only in a run that strands.
bool flagged(Fate fate, bool strands)
{
    switch (fate) {
    case Fate::drifting:
    case Fate::sea_bed:
    case Fate::scheduled:
    case Fate::open_boundary: return true;
    case Fate::stranded: return strands;
    }
    return false;
}

// The status flags, from the fates' table: every code the run can give and its word.
std::vector<signed char> status_values(bool strands)
{
    std::vector<signed char> values;
    for (const FateInfo& info : kFates) {
        if (flagged(info.fate, strands)) values.push_back(static_cast<signed char>(fate_code(info.fate)));
    }
    return values;
}

std::string status_meanings(bool strands)
{
    std::string meanings;
    for (const FateInfo& info : kFates) {
        if (!flagged(info.fate, strands)) continue;
        if (!meanings.empty()) meanings += ' ';
        meanings += info.flag_meaning;
    }
    return meanings;
}

std::string code(Fate fate) { return std::to_string(fate_code(fate)); }

std::string status_comment(bool strands)
{
    return "Before a particle's release its status is " + code(Fate::scheduled) +
           " (not released yet); from the first output time at or after its stop, its status holds how it stopped (" +
           code(Fate::sea_bed) + " on the sea bed, " + code(Fate::open_boundary) + " left through the open boundary" +
           (strands ? ", " + code(Fate::stranded) + " stranded on the coast" : "") +
           "). At those times x, y, lon, lat, depth and mass are the fill value; the stop "
           "itself, exactly, is in stop_time, stop_x, stop_y, stop_depth and stop_status, the release in release_time. The "
           "fill value is no particle status.";
}

// What the texts call the reference time of time:units: the run's start,
// which is "the release" when every particle enters the water then.
const char* reference(bool at_start) { return at_start ? "the release" : "the run's start"; }

// The stop is an elapsed time, not a date: xarray decodes a date variable's
// fill value to a missing datetime by casting NaN to an integer, which numpy
// reports as an invalid value (xarray 2023.01, Debian's, whatever the fill or
// the type); seconds with the fill value read as NaN without a word, and are
// the same numbers the date would hold, its reference being the run's start.
std::string stop_time_comment(bool at_start)
{
    return "seconds from " + std::string(reference(at_start)) +
           ", the reference time of time:units; the fill value for a particle still drifting at the end of the run" +
           (at_start ? "" : " or never released");
}

static_assert(kCloudFillFloat == NC_FILL_FLOAT);

// What a variable of the file in single precision says of its values.
constexpr const char* kSingleComment =
    "single precision: each value is the model's double rounded to the nearest float, the fill value the float's";

// The float nearest to each of n doubles, into out: the fill value's own
// (kCloudFill is a float) among them.
void round_to_floats(const double* values, std::size_t n, float* out)
{
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<float>(values[k]);
}

std::string stop_status_long_name(bool at_start)
{
    return "how the particle stopped, " + code(Fate::drifting) + " for a particle still drifting at the end of the run" +
           (at_start ? "" : ", " + code(Fate::scheduled) + " for one never released");
}

}  // namespace

void silence_hdf5_on_this_thread() noexcept
{
    // Checked each time: netCDF sets its own (silent) handler when it starts.
    H5E_auto2_t handler = nullptr;
    void* data = nullptr;
    if (H5Eget_auto2(H5E_DEFAULT, &handler, &data) < 0 || handler != keep_hdf5_errno) {
        H5Eset_auto2(H5E_DEFAULT, keep_hdf5_errno, nullptr);
    }
}

void NetcdfDataset::create(const std::filesystem::path& path, const std::string& label)
{
    silence_hdf5_on_this_thread();
    label_ = label;
    // The library rewrites some paths before it opens them (see
    // netcdf_misreading); the file's descriptor it takes as it is.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat file {};
    if (fd < 0 || ::fstat(fd, &file) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        throw Failure(FailureKind::output, "cannot create " + label + ": " + std::strerror(error));
    }
    device_ = static_cast<std::uint64_t>(file.st_dev);
    inode_ = static_cast<std::uint64_t>(file.st_ino);
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    struct stat through {};
    if (::stat(name.c_str(), &through) != 0 || through.st_dev != file.st_dev || through.st_ino != file.st_ino) {
        if (const char* misreading = netcdf_misreading(path.native())) {
            ::close(fd);
            throw Failure(FailureKind::usage, misread_name_refusal(label, misreading));
        }
        name = path.native();
    }
    const int status = nc_create(name.c_str(), NC_CLOBBER | NC_NETCDF4, &id_);
    ::close(fd);
    silence_hdf5_on_this_thread();
    if (status != NC_NOERR) id_ = -1;
    check(status, "create");
}

void NetcdfDataset::check(int status, const char* what) const
{
    if (status == NC_NOERR) {
        t_hdf5_errno = 0;
        return;
    }
    throw Failure(FailureKind::output, "cannot " + std::string(what) + " " + label_ + ": " + reason(status));
}

void NetcdfDataset::fail_flush(int status)
{
    flush_failed_ = true;
    check(status, "write");
}

void NetcdfDataset::end_definitions()
{
    if (const int status = nc_enddef(id_); status != NC_NOERR) fail_flush(status);
}

void NetcdfDataset::close()
{
    silence_hdf5_on_this_thread();
    if (const int status = nc_close(id_); status != NC_NOERR) fail_flush(status);
    id_ = -1;
}

void NetcdfDataset::discard() noexcept
{
    if (id_ < 0) return;
    const int id = std::exchange(id_, -1);
    t_hdf5_errno = 0;
    if (flush_failed_) return;  // forgotten (see NetcdfDataset)
    silence_hdf5_on_this_thread();
    // HDF5 writes out what it holds and sets the file to the size it gave it
    // out: on the scratch file, beyond any limit on a file's size (a soft one
    // is lifted meanwhile). If that cannot be, nc_abort would fail halfway
    // (and netCDF's report of the objects left open reads freed memory): the
    // file is forgotten instead.
    rlimit size {};
    const bool limited = ::getrlimit(RLIMIT_FSIZE, &size) == 0 && size.rlim_cur != RLIM_INFINITY;
    if (limited) {
        const rlimit lifted{RLIM_INFINITY, size.rlim_max};
        if (size.rlim_max != RLIM_INFINITY || ::setrlimit(RLIMIT_FSIZE, &lifted) != 0) return;
    }
    if (send_writes_nowhere(device_, inode_)) nc_abort(id);
    if (limited) ::setrlimit(RLIMIT_FSIZE, &size);
    t_hdf5_errno = 0;
}

CloudFile::CloudFile(const std::filesystem::path& path, const std::string& label, const CloudFileDescription& d,
                     const double* times_s, const CloudTrajectories& trajectories)
    : trajectories_(d.trajectories), rounded_(d.single_precision ? d.trajectories : 0), single_(d.single_precision)
{
    if (d.releases.empty() || !release_names_usable(d.releases)) {
        throw Failure(FailureKind::internal, "cannot create " + label + ": its releases have no usable names");
    }
    const bool at_start = released_at_start(d.releases);
    file_.create(path, label);
    const int id = file_.id();
    const auto check = [&](int status, const char* what) { file_.check(status, what); };
    const auto text = [&](int var, const char* name, const std::string& value) {
        check(nc_put_att_text(id, var, name, value.size(), value.c_str()), "write");
    };
    text(NC_GLOBAL, "Conventions", "CF-1.10");
    text(NC_GLOBAL, "featureType", "trajectory");
    text(NC_GLOBAL, "title", d.title);
    text(NC_GLOBAL, "source", d.source);
    text(NC_GLOBAL, "history", d.history);
    for (const auto& [name, value] : d.text_attributes) text(NC_GLOBAL, name.c_str(), value);
    for (const auto& [name, value] : d.number_attributes) {
        check(nc_put_att_double(id, NC_GLOBAL, name.c_str(), NC_DOUBLE, 1, &value), "write");
    }

    int trajectory_dim = 0;
    int time_dim = 0;
    int release_dim = 0;
    check(nc_def_dim(id, "trajectory", d.trajectories, &trajectory_dim), "define");
    check(nc_def_dim(id, "time", d.times, &time_dim), "define");
    check(nc_def_dim(id, "release", d.releases.size(), &release_dim), "define");
    int trajectory = 0;
    int time = 0;
    check(nc_def_var(id, "trajectory", NC_INT, 1, &trajectory_dim, &trajectory), "define");
    text(trajectory, "cf_role", "trajectory_id");
    text(trajectory, "long_name", "particle number");
    check(nc_def_var(id, "time", NC_DOUBLE, 1, &time_dim, &time), "define");
    text(time, "standard_name", "time");
    text(time, "long_name", "time");
    text(time, "units", d.time_units);
    text(time, "calendar", "standard");
    text(time, "axis", "T");
    if (!d.time_comment.empty()) text(time, "comment", d.time_comment);

    // (trajectory, time) variables, one chunk of particles per output time.
    // Positions, depth and mass are the fill value from the first output time
    // at or after a particle's stop; status then holds how it stopped.
    const int dims[2] = {trajectory_dim, time_dim};
    const std::size_t chunk[2] = {std::min<std::size_t>(std::max<std::size_t>(d.trajectories, 1), 1u << 20), 1};
    const auto field = [&](const char* name, nc_type type, int& var) {
        check(nc_def_var(id, name, type, 2, dims, &var), "define");
        check(nc_def_var_chunking(id, var, NC_CHUNKED, chunk), "define");
        check(nc_def_var_deflate(id, var, 1, 1, 1), "define");
        if (type == NC_DOUBLE) {
            check(nc_def_var_fill(id, var, 0, &kCloudFill), "define");
        } else if (type == NC_FLOAT) {
            check(nc_def_var_fill(id, var, 0, &kCloudFillFloat), "define");
        } else {
            check(nc_def_var_fill(id, var, 0, &kCloudStatusFill), "define");
        }
        // No room for a chunk: each is compressed and written in the call that
        // fills it (on the writer thread), none left for the close. A write
        // that fails then fails there, where the file can still be let go
        // (see NetcdfDataset). (A cache of 0 bytes would mean the default.)
        check(nc_set_var_chunk_cache(id, var, 1, 1, 1.0f), "define");
    };
    // The coordinates of every sample: time, position and depth; x, y, mass and
    // status name them, the coordinates themselves do not.
    constexpr const char* kSampleCoordinates = "time lat lon depth";
    // Positions, depth and mass: doubles, or in single precision floats.
    const nc_type real = d.single_precision ? NC_FLOAT : NC_DOUBLE;
    struct Definition {
        const char* name;
        nc_type type;
        int* var;
        std::vector<std::pair<const char*, std::string>> attributes;
    };
    const Definition fields[] = {
        {"x", real, &x_,
         {{"standard_name", "projection_x_coordinate"},
          {"long_name", "x, metres east of the grid's lower-left corner"},
          {"units", "m"},
          {"coordinates", kSampleCoordinates}}},
        {"y", real, &y_,
         {{"standard_name", "projection_y_coordinate"},
          {"long_name", "y, metres north of the grid's lower-left corner"},
          {"units", "m"},
          {"coordinates", kSampleCoordinates}}},
        {"lon", real, &lon_, {{"standard_name", "longitude"}, {"long_name", "longitude"}, {"units", "degrees_east"}}},
        {"lat", real, &lat_, {{"standard_name", "latitude"}, {"long_name", "latitude"}, {"units", "degrees_north"}}},
        {"depth", real, &depth_,
         {{"standard_name", "depth"}, {"long_name", "depth below the surface"}, {"units", "m"}, {"positive", "down"}}},
        {"mass", real, &mass_,
         {{"long_name", "particle mass"}, {"units", d.mass_units}, {"coordinates", kSampleCoordinates}}},
        {"status", NC_BYTE, &status_,
         {{"long_name", "particle status: drifting, or how it stopped"},
          {"coordinates", kSampleCoordinates},
          {"comment", status_comment(d.strands)}}},
    };
    for (const Definition& definition : fields) {
        field(definition.name, definition.type, *definition.var);
        for (const auto& [name, value] : definition.attributes) text(*definition.var, name, value);
        if (definition.type == NC_FLOAT) text(*definition.var, "comment", kSingleComment);
    }
    const auto flags = [&](int var) {
        const auto values = status_values(d.strands);
        check(nc_put_att_schar(id, var, "flag_values", NC_BYTE, values.size(), values.data()), "write");
        text(var, "flag_meanings", status_meanings(d.strands));
    };
    flags(status_);

    // The stops, one value per trajectory: where, when and how each particle
    // stopped, exactly, however far from an output time. stop_time counts the
    // seconds from the run's start (see stop_time_comment).
    using Attributes = std::vector<std::pair<const char*, std::string>>;
    const auto stop = [&](const char* name, nc_type type, int& var, const Attributes& attributes) {
        check(nc_def_var(id, name, type, 1, &trajectory_dim, &var), "define");
        if (type == NC_DOUBLE) {
            check(nc_def_var_fill(id, var, 0, &kCloudFill), "define");
        } else {
            check(nc_def_var_fill(id, var, 0, &kCloudStatusFill), "define");
        }
        for (const auto& [attribute, value] : attributes) text(var, attribute, value);
    };
    stop("stop_time", NC_DOUBLE, stop_time_,
         {{"long_name", "time from " + std::string(reference(at_start)) + " to the particle's stop"},
          {"units", "s"},
          {"comment", stop_time_comment(at_start)}});
    stop("stop_x", NC_DOUBLE, stop_x_,
         {{"standard_name", "projection_x_coordinate"},
          {"long_name", "x where the particle stopped, metres east of the grid's lower-left corner"},
          {"units", "m"}});
    stop("stop_y", NC_DOUBLE, stop_y_,
         {{"standard_name", "projection_y_coordinate"},
          {"long_name", "y where the particle stopped, metres north of the grid's lower-left corner"},
          {"units", "m"}});
    stop("stop_depth", NC_DOUBLE, stop_depth_,
         {{"long_name", "depth where the particle stopped"}, {"units", "m"}, {"positive", "down"}});
    stop("stop_status", NC_BYTE, stop_status_, {{"long_name", stop_status_long_name(at_start)}});
    flags(stop_status_);

    // Each particle's release: which one (its number along the release
    // dimension, named by the flags) and when, a date like time.
    int origin = 0;
    int release_time = 0;
    check(nc_def_var(id, "origin", NC_INT, 1, &trajectory_dim, &origin), "define");
    text(origin, "long_name", "the release the particle belongs to, numbered from 1 along the release dimension");
    std::vector<std::int32_t> numbers(d.releases.size());
    std::string names;
    for (std::size_t r = 0; r < d.releases.size(); ++r) {
        numbers[r] = static_cast<std::int32_t>(r + 1);
        names += (r == 0 ? "" : " ") + d.releases[r].name;
    }
    check(nc_put_att_int(id, origin, "flag_values", NC_INT, numbers.size(), numbers.data()), "write");
    text(origin, "flag_meanings", names);
    check(nc_def_var(id, "release_time", NC_DOUBLE, 1, &trajectory_dim, &release_time), "define");
    text(release_time, "long_name", "time of the particle's release");
    text(release_time, "units", d.time_units);
    text(release_time, "calendar", "standard");
    text(release_time, "comment",
         "the start of the first time step that moves the particle: at the output times before it the particle's status "
         "is " + code(Fate::scheduled) + " (not released yet); at an output time equal to it the particle is at its "
         "starting point");

    // The releases themselves.
    struct Description {
        const char* name;
        int var;
        Attributes attributes;
    };
    Description releases[] = {
        {"release_x", 0,
         {{"standard_name", "projection_x_coordinate"},
          {"long_name", "x of the release point, metres east of the grid's lower-left corner"},
          {"units", "m"}}},
        {"release_y", 0,
         {{"standard_name", "projection_y_coordinate"},
          {"long_name", "y of the release point, metres north of the grid's lower-left corner"},
          {"units", "m"}}},
        {"release_lon", 0, {{"long_name", "longitude of the release point"}, {"units", "degrees_east"}}},
        {"release_lat", 0, {{"long_name", "latitude of the release point"}, {"units", "degrees_north"}}},
        {"release_depth", 0, {{"long_name", "depth of the release below the surface"}, {"units", "m"}, {"positive", "down"}}},
        {"release_radius", 0,
         {{"long_name", "radius of the disc around the release point the particles start in, 0 for the point itself"},
          {"units", "m"}}},
        {"release_start", 0,
         {{"long_name", "start of the release"}, {"units", d.time_units}, {"calendar", "standard"}}},
        {"release_duration", 0,
         {{"long_name", "duration of the release, over which its particles enter the water evenly spread"}, {"units", "s"},
          {"comment", "0: every particle at the start"}}},
        {"release_particle_mass", 0, {{"long_name", "mass of each of the release's particles at its release"}, {"units", d.mass_units}}},
        {"release_settling_velocity", 0,
         {{"long_name", "settling velocity of the release's particles, positive downward"}, {"units", "m s-1"}}},
        {"release_decay_rate", 0,
         {{"long_name", "decay rate of the release's substance: its mass falls as exp(-rate * time since release)"},
          {"units", "s-1"},
          {"comment", "0 for a conservative substance"}}},
    };
    int release_name = 0;
    int release_particles = 0;
    check(nc_def_var(id, "release_name", NC_STRING, 1, &release_dim, &release_name), "define");
    text(release_name, "long_name", "name of the release");
    for (Description& release : releases) {
        check(nc_def_var(id, release.name, NC_DOUBLE, 1, &release_dim, &release.var), "define");
        for (const auto& [attribute, value] : release.attributes) text(release.var, attribute, value);
    }
    check(nc_def_var(id, "release_particles", NC_INT64, 1, &release_dim, &release_particles), "define");
    text(release_particles, "long_name", "particles of the release");
    text(release_particles, "units", "1");
    file_.end_definitions();

    check(nc_put_var_int(id, trajectory, trajectories.numbers), "write");
    check(nc_put_var_double(id, time, times_s), "write");
    check(nc_put_var_int(id, origin, trajectories.origin), "write");
    check(nc_put_var_double(id, release_time, trajectories.release_time_s), "write");
    std::vector<const char*> name_texts(d.releases.size());
    std::vector<double> values(d.releases.size());
    std::vector<long long> counts(d.releases.size());
    for (std::size_t r = 0; r < d.releases.size(); ++r) {
        name_texts[r] = d.releases[r].name.c_str();
        counts[r] = d.releases[r].particles;
    }
    check(nc_put_var_string(id, release_name, name_texts.data()), "write");
    using Field = double ReleaseDescription::*;
    const Field members[] = {&ReleaseDescription::x_m,     &ReleaseDescription::y_m,      &ReleaseDescription::lon,
                             &ReleaseDescription::lat,     &ReleaseDescription::depth_m,  &ReleaseDescription::radius_m,
                             &ReleaseDescription::start_s, &ReleaseDescription::duration_s, &ReleaseDescription::mass0,
                             &ReleaseDescription::settling_m_s, &ReleaseDescription::decay_rate_per_s};
    static_assert(std::extent_v<decltype(members)> == std::extent_v<decltype(releases)>);
    for (std::size_t v = 0; v < std::size(members); ++v) {
        for (std::size_t r = 0; r < d.releases.size(); ++r) values[r] = d.releases[r].*members[v];
        check(nc_put_var_double(id, releases[v].var, values.data()), "write");
    }
    check(nc_put_var_longlong(id, release_particles, counts.data()), "write");
}

void CloudFile::write(std::size_t time_index, const CloudRecord& r)
{
    silence_hdf5_on_this_thread();  // on the writer thread
    const int id = file_.id();
    const std::size_t start[2] = {0, time_index};
    const std::size_t count[2] = {trajectories_, 1};
    const std::pair<int, const double*> reals[] = {{x_, r.x_m},     {y_, r.y_m},         {lon_, r.lon},
                                                   {lat_, r.lat}, {depth_, r.depth_m}, {mass_, r.mass}};
    for (const auto& [var, values] : reals) {
        if (!single_) {
            file_.check(nc_put_vara_double(id, var, start, count, values), "write");
        } else {
            // Rounded here, not by the library, which would make a buffer
            // of its own for each call.
            round_to_floats(values, trajectories_, rounded_.data());
            file_.check(nc_put_vara_float(id, var, start, count, rounded_.data()), "write");
        }
    }
    file_.check(nc_put_vara_schar(id, status_, start, count, r.status), "write");
}

void CloudFile::write_stops(const CloudStops& s)
{
    silence_hdf5_on_this_thread();
    const int id = file_.id();
    file_.check(nc_put_var_double(id, stop_time_, s.time_s), "write");
    file_.check(nc_put_var_double(id, stop_x_, s.x_m), "write");
    file_.check(nc_put_var_double(id, stop_y_, s.y_m), "write");
    file_.check(nc_put_var_double(id, stop_depth_, s.depth_m), "write");
    file_.check(nc_put_var_schar(id, stop_status_, s.status), "write");
}

void CloudFile::close() { file_.close(); }

}  // namespace coastdrift
