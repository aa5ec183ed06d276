#include "netcdf/cloud_netcdf.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <netcdf.h>
#include <sched.h>
#include <pthread.h>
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
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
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

// ---- The chunks of an output time, compressed by the program ----
//
// With the library's filters each chunk of the (trajectory, time) variables
// is shuffled and deflated on the thread that writes it, one after the
// other, while the time loop goes on. The program does the same work, the
// chunks of an output time on threads of their own, and hands each
// compressed chunk to HDF5 whole (H5Dwrite_chunk), in a fixed order: the
// variables in the file's order, each variable's chunks along the
// trajectories. A chunk is what HDF5's filters would read back from it: the
// byte shuffle, then a zlib stream at the variable's deflate level, made by
// libdeflate (some 2.5 times as fast as zlib's deflate on these values, and
// a little smaller), stored as shuffled with the deflate marked skipped
// where it would not fit in the room HDF5 gives it. The chunks reach the
// file in the order the library's writes take: the file's bytes depend
// neither on the threads nor on when each finishes. (They are not the
// library filters' bytes, whose deflate is zlib's; the values are the same.)

namespace {

// The variables' deflate level (nc_def_var_deflate) and HDF5's filters in
// their pipeline, first to last.
constexpr unsigned kDeflateLevel = 1;
constexpr unsigned kShuffleFilter = 0;
constexpr unsigned kDeflateFilter = 1;

// The room HDF5's deflate filter gives the compressed chunk (HDF5 1.10:
// H5Z_DEFLATE_SIZE_ADJUST); a chunk that does not fit there is stored as the
// shuffle left it (the filter is optional).
std::size_t deflate_room(std::size_t bytes)
{
    return static_cast<std::size_t>(std::ceil(static_cast<double>(bytes) * static_cast<double>(1.001f)) + 12.0);
}

// HDF5's shuffle of elements of Size bytes: byte j of every element, in
// order, then byte j + 1.
template <std::size_t Size>
void shuffle_bytes(const unsigned char* in, std::size_t elements, unsigned char* out)
{
    for (std::size_t i = 0; i < elements; ++i) {
        const unsigned char* element = in + i * Size;
        for (std::size_t j = 0; j < Size; ++j) out[j * elements + i] = element[j];
    }
}

int processors() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// The HDF5 file the netCDF library made on the file (device, inode), by the
// descriptor its driver holds: the library's own identifier, not to be
// closed; H5I_INVALID_HID when no open file is that one.
hid_t hdf5_file_of(std::uint64_t device, std::uint64_t inode)
{
    const ssize_t open = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    if (open <= 0) return H5I_INVALID_HID;
    std::vector<hid_t> files(static_cast<std::size_t>(open));
    const ssize_t listed = H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_FILE, files.size(), files.data());
    for (ssize_t f = 0; f < listed; ++f) {
        const hid_t access = H5Fget_access_plist(files[static_cast<std::size_t>(f)]);
        if (access < 0) continue;
        const bool sec2 = H5Pget_driver(access) == H5FD_SEC2;
        H5Pclose(access);
        void* handle = nullptr;
        if (!sec2 || H5Fget_vfd_handle(files[static_cast<std::size_t>(f)], H5P_DEFAULT, &handle) < 0 || handle == nullptr) {
            continue;
        }
        struct stat info {};
        if (::fstat(*static_cast<const int*>(handle), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == device &&
            static_cast<std::uint64_t>(info.st_ino) == inode) {
            return files[static_cast<std::size_t>(f)];
        }
    }
    return H5I_INVALID_HID;
}

// Whether the dataset is the variable as the file defined it: (trajectories,
// times) of elements of size bytes, chunks of (chunk, 1), shuffle then
// deflate at kDeflateLevel and no other filter.
bool defined_as_made(hid_t dataset, std::size_t trajectories, std::size_t times, std::size_t chunk, std::size_t size)
{
    bool ok = false;
    const hid_t space = H5Dget_space(dataset);
    if (space >= 0) {
        hsize_t dims[2] = {0, 0};
        ok = H5Sget_simple_extent_ndims(space) == 2 && H5Sget_simple_extent_dims(space, dims, nullptr) == 2 &&
             dims[0] == trajectories && dims[1] == times;
        H5Sclose(space);
    }
    const hid_t type = H5Dget_type(dataset);
    if (type >= 0) {
        ok = ok && H5Tget_size(type) == size;
        H5Tclose(type);
    } else {
        ok = false;
    }
    const hid_t create = H5Dget_create_plist(dataset);
    if (create < 0) return false;
    hsize_t chunk_dims[2] = {0, 0};
    ok = ok && H5Pget_layout(create) == H5D_CHUNKED && H5Pget_chunk(create, 2, chunk_dims) == 2 && chunk_dims[0] == chunk &&
         chunk_dims[1] == 1 && H5Pget_nfilters(create) == 2;
    const auto filter = [&](unsigned index, H5Z_filter_t expected, std::size_t values, unsigned first) {
        unsigned flags = 0;
        std::size_t count = 4;
        unsigned cd[4] = {0, 0, 0, 0};
        char name[64];
        const H5Z_filter_t found = H5Pget_filter2(create, index, &flags, &count, cd, sizeof name, name, nullptr);
        return found == expected && (values == 0 || (count >= values && cd[0] == first));
    };
    ok = ok && filter(kShuffleFilter, H5Z_FILTER_SHUFFLE, 0, 0) && filter(kDeflateFilter, H5Z_FILTER_DEFLATE, 1, kDeflateLevel);
    H5Pclose(create);
    return ok;
}

}  // namespace

// A variable of the press: its dataset, the size of an element in the file
// and where its values come from.
enum class PressSource { doubles, floats_of_doubles, bytes };

struct PressVariable {
    const char* name;
    PressSource source;
    double fill;  // its fill value (the float's or the byte's, exactly)
};

class ChunkPress {
public:
    // Opens the variables' datasets in the file (the netCDF library's
    // identifier) and starts threads threads; throws std::runtime_error when
    // a dataset is not as the file defined it, and std::system_error when a
    // thread cannot start.
    ChunkPress(hid_t file, const std::vector<PressVariable>& variables, std::size_t trajectories, std::size_t times,
               std::size_t chunk, int threads);
    ~ChunkPress();
    ChunkPress(const ChunkPress&) = delete;
    ChunkPress& operator=(const ChunkPress&) = delete;

    // Output time time_index: sources[v] holds variable v's value of every
    // trajectory (doubles, or for a byte variable signed chars). Throws
    // Failure (output) through file when HDF5 cannot write a chunk; no chunk
    // is being compressed when it returns.
    // Every call into HDF5 holds library, when given.
    void write(std::size_t time_index, const void* const* sources, const NetcdfDataset& file, std::mutex* library);
    // Before the file is closed: the press's own identifiers of its datasets.
    void close_datasets() noexcept;

private:
    struct Variable {
        hid_t dataset = H5I_INVALID_HID;
        PressSource source = PressSource::doubles;
        std::size_t size = 8;  // bytes of an element in the file
        unsigned char fill[8] = {};
    };
    // A slot's buffers are not cleared when made: each is written before it
    // is read, by the thread that compresses into it (the time loop's
    // thread never touches their pages).
    using Bytes = std::unique_ptr<unsigned char[]>;
    struct Slot {
        libdeflate_compressor* compressor = nullptr;
        Bytes raw;       // a chunk's elements as the file holds them, where they must be made
        Bytes shuffled;
        Bytes deflated;
        const unsigned char* data = nullptr;  // what the chunk is in the file
        std::size_t bytes = 0;
        std::uint32_t skipped = 0;  // the filter mask
    };

    void work();
    // Compresses job into slot.
    void press(std::size_t job, Slot& slot);
    // Whether job next_ may be handed out: its slot free, the job before it
    // in that slot written.
    bool can_hand_out() const;
    // Whether a slot is being compressed into (under mutex_).
    bool any_pressing() const;
    void shut_down() noexcept;

    std::vector<Variable> variables_;
    std::size_t trajectories_ = 0;
    std::size_t chunk_ = 0;   // trajectories in a chunk
    std::size_t chunks_ = 0;  // chunks of a variable at an output time
    std::vector<Slot> slots_;  // the last one the writing thread's own
    std::vector<std::thread> threads_;

    // The output time being written, under mutex_: job k (variable k /
    // chunks_, chunk k % chunks_) is compressed into slot k % the press's
    // threads, by one of them or by the writing thread, once the slot is
    // free and job k - threads written; it is written once ready. A job
    // whose thread is slow to finish (the processors busy: those threads
    // have the lowest priority) the writing thread compresses again in its
    // own slot and writes from there, the same bytes; the slot is free when
    // that thread is done.
    enum class SlotState : char { free, pressing, ready };
    std::mutex mutex_;
    std::condition_variable changed_;
    const void* const* sources_ = nullptr;
    std::size_t jobs_ = 0;
    std::size_t next_ = 0;
    std::size_t written_ = 0;
    std::vector<SlotState> state_;
    std::vector<char> superseded_;
    bool quit_ = false;
};

ChunkPress::ChunkPress(hid_t file, const std::vector<PressVariable>& variables, std::size_t trajectories, std::size_t times,
                       std::size_t chunk, int threads)
    : trajectories_(trajectories), chunk_(chunk), chunks_(chunk == 0 ? 0 : (trajectories + chunk - 1) / chunk)
{
    try {
        for (const PressVariable& v : variables) {
            Variable& made = variables_.emplace_back();
            made.source = v.source;
            made.size = v.source == PressSource::doubles ? 8 : v.source == PressSource::floats_of_doubles ? 4 : 1;
            if (v.source == PressSource::doubles) {
                std::memcpy(made.fill, &v.fill, 8);
            } else if (v.source == PressSource::floats_of_doubles) {
                const auto fill = static_cast<float>(v.fill);
                std::memcpy(made.fill, &fill, 4);
            } else {
                const auto fill = static_cast<signed char>(v.fill);
                std::memcpy(made.fill, &fill, 1);
            }
            made.dataset = H5Dopen2(file, v.name, H5P_DEFAULT);
            if (made.dataset < 0 || !defined_as_made(made.dataset, trajectories, times, chunk, made.size)) {
                throw std::runtime_error("the variable's dataset is not as the file defined it");
            }
        }
        const std::size_t jobs = variables_.size() * chunks_;
        const std::size_t workers = std::min<std::size_t>(jobs, static_cast<std::size_t>(std::max(threads, 1)));
        const bool padded = trajectories % chunk != 0;
        bool floats = false;
        std::size_t widest = 1;
        for (const Variable& v : variables_) {
            floats = floats || v.source == PressSource::floats_of_doubles;
            widest = std::max(widest, v.size);
        }
        slots_.resize(workers + 1);
        state_.assign(workers, SlotState::free);
        superseded_.assign(workers, 0);
        for (Slot& slot : slots_) {
            slot.compressor = libdeflate_alloc_compressor(static_cast<int>(kDeflateLevel));
            if (slot.compressor == nullptr) throw std::bad_alloc();
            if (padded || floats) slot.raw = std::make_unique_for_overwrite<unsigned char[]>(chunk * widest);
            slot.shuffled = std::make_unique_for_overwrite<unsigned char[]>(chunk * widest);
            slot.deflated = std::make_unique_for_overwrite<unsigned char[]>(deflate_room(chunk * widest));
        }
        for (std::size_t t = 0; t < workers; ++t) threads_.emplace_back([this] { work(); });
    } catch (...) {
        shut_down();
        close_datasets();
        throw;
    }
}

ChunkPress::~ChunkPress()
{
    shut_down();
    close_datasets();
}

void ChunkPress::shut_down() noexcept
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        changed_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    for (Slot& slot : slots_) {
        libdeflate_free_compressor(slot.compressor);  // (nothing for a null one)
        slot.compressor = nullptr;
    }
}

void ChunkPress::close_datasets() noexcept
{
    for (Variable& v : variables_) {
        if (v.dataset >= 0) H5Dclose(v.dataset);
        v.dataset = H5I_INVALID_HID;
    }
}

void ChunkPress::work()
{
    // The press's threads take only the processors the run leaves idle: the
    // time loop's team, on every processor, is never held up by them (a
    // step waits for its slowest thread). The thread that writes takes jobs
    // too, at its own priority, so that the writing goes on however busy
    // the processors are.
    const sched_param idle {};
    if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle) != 0) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);  // the lowest priority else
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return quit_ || can_hand_out(); });
        if (quit_) return;
        const std::size_t job = next_++;
        const std::size_t s = job % state_.size();
        state_[s] = SlotState::pressing;
        lock.unlock();
        press(job, slots_[s]);
        lock.lock();
        state_[s] = superseded_[s] != 0 ? SlotState::free : SlotState::ready;
        superseded_[s] = 0;
        changed_.notify_all();
    }
}

bool ChunkPress::can_hand_out() const
{
    return next_ < jobs_ && next_ < written_ + state_.size() && state_[next_ % state_.size()] == SlotState::free;
}

bool ChunkPress::any_pressing() const
{
    return std::any_of(state_.begin(), state_.end(), [](SlotState x) { return x == SlotState::pressing; });
}

void ChunkPress::press(std::size_t job, Slot& slot)
{
    const Variable& v = variables_[job / chunks_];
    const std::size_t first = (job % chunks_) * chunk_;
    const std::size_t count = std::min(chunk_, trajectories_ - first);
    const auto* from = static_cast<const unsigned char*>(sources_[job / chunks_]);
    const unsigned char* chunk = nullptr;
    // The chunk's elements as the file holds them; the part of a last chunk
    // beyond the trajectories is the fill value, as HDF5 makes it.
    if (v.source == PressSource::floats_of_doubles) {
        const auto* values = reinterpret_cast<const double*>(from) + first;
        for (std::size_t k = 0; k < count; ++k) {
            const auto value = static_cast<float>(values[k]);
            std::memcpy(slot.raw.get() + 4 * k, &value, 4);
        }
        chunk = slot.raw.get();
    } else if (count == chunk_) {
        chunk = from + first * v.size;
    } else {
        std::memcpy(slot.raw.get(), from + first * v.size, count * v.size);
        chunk = slot.raw.get();
    }
    if (chunk == slot.raw.get()) {
        for (std::size_t k = count; k < chunk_; ++k) std::memcpy(slot.raw.get() + k * v.size, v.fill, v.size);
    }
    const std::size_t bytes = chunk_ * v.size;
    if (v.size == 8) {
        shuffle_bytes<8>(chunk, chunk_, slot.shuffled.get());
        chunk = slot.shuffled.get();
    } else if (v.size == 4) {
        shuffle_bytes<4>(chunk, chunk_, slot.shuffled.get());
        chunk = slot.shuffled.get();
    }
    // The whole chunk as one zlib stream, which HDF5's deflate filter reads;
    // 0 where it would not fit in the room.
    const std::size_t made = libdeflate_zlib_compress(slot.compressor, chunk, bytes, slot.deflated.get(), deflate_room(bytes));
    if (made != 0) {
        slot.data = slot.deflated.get();
        slot.bytes = made;
        slot.skipped = 0;
    } else {
        slot.data = chunk;
        slot.bytes = bytes;
        slot.skipped = 1u << kDeflateFilter;
    }
}

void ChunkPress::write(std::size_t time_index, const void* const* sources, const NetcdfDataset& file, std::mutex* library)
{
    const std::size_t jobs = variables_.size() * chunks_;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        sources_ = sources;
        next_ = 0;
        written_ = 0;
        jobs_ = jobs;
        changed_.notify_all();
    }
    const std::size_t threads = state_.size();
    Slot& own = slots_.back();
    for (std::size_t job = 0; job < jobs; ++job) {
        const std::size_t s = job % threads;
        const Slot* slot = &slots_[s];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // How long the job's thread is given before this one does it too:
            // some ten times what libdeflate takes at level 1 (about 100 MB/s),
            // or more.
            const auto patience = std::chrono::milliseconds(
                std::max<std::size_t>(20, chunk_ * variables_[job / chunks_].size / 10'000));
            auto waited = std::chrono::steady_clock::duration::zero();
            while (state_[s] != SlotState::ready) {
                if (can_hand_out()) {
                    // Jobs still to start, this thread takes at its own priority.
                    const std::size_t taken = next_++;
                    const std::size_t t = taken % threads;
                    state_[t] = SlotState::pressing;
                    lock.unlock();
                    press(taken, slots_[t]);
                    lock.lock();
                    state_[t] = SlotState::ready;
                    changed_.notify_all();
                } else if (state_[s] == SlotState::pressing && waited >= patience) {
                    superseded_[s] = 1;
                    lock.unlock();
                    press(job, own);
                    lock.lock();
                    slot = &own;
                    break;
                } else {
                    const auto start = std::chrono::steady_clock::now();
                    changed_.wait_for(lock, patience);
                    waited += std::chrono::steady_clock::now() - start;
                }
            }
        }
        const hsize_t offset[2] = {static_cast<hsize_t>((job % chunks_) * chunk_), static_cast<hsize_t>(time_index)};
        std::unique_lock<std::mutex> hold;
        if (library != nullptr) hold = std::unique_lock<std::mutex>(*library);
        silence_hdf5_on_this_thread();
        const herr_t status = H5Dwrite_chunk(variables_[job / chunks_].dataset, H5P_DEFAULT, slot->skipped, offset, slot->bytes,
                                             slot->data);
        std::unique_lock<std::mutex> lock(mutex_);
        if (slot != &own) state_[s] = SlotState::free;
        ++written_;
        if (status < 0) {
            // The reason is kept (keep_hdf5_errno); HDF5's records of the
            // failure go now, as the library's next call would clear them.
            H5Eclear2(H5E_DEFAULT);
            // No more jobs handed out; those being compressed are let finish.
            jobs_ = next_;
            changed_.wait(lock, [&] { return !any_pressing(); });
            std::fill(state_.begin(), state_.end(), SlotState::free);
            jobs_ = next_ = written_ = 0;
            lock.unlock();  // (the library's lock still held)
            // HDF5's write failed as the library's would (NC_EHDFERR), the
            // system's reason kept.
            file.check(NC_EHDFERR, "write");
        }
        changed_.notify_all();
        lock.unlock();
        if (hold.owns_lock()) hold.unlock();
    }
    // Threads still on jobs another did are let finish: their slots are free
    // for the next output time, and the record they read is the caller's.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !any_pressing(); });
    jobs_ = next_ = written_ = 0;
}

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
    : trajectories_(d.trajectories), single_(d.single_precision)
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

    // The output times' chunks: compressed by the program where the file's
    // variables are found as defined, else by the library's filters.
    if (!d.library_filters && d.trajectories > 0) {
        const hid_t hdf5 = hdf5_file_of(file_.device(), file_.inode());
        const PressSource from = d.single_precision ? PressSource::floats_of_doubles : PressSource::doubles;
        const std::vector<PressVariable> variables = {
            {"x", from, kCloudFill},     {"y", from, kCloudFill},     {"lon", from, kCloudFill}, {"lat", from, kCloudFill},
            {"depth", from, kCloudFill}, {"mass", from, kCloudFill}, {"status", PressSource::bytes, kCloudStatusFill}};
        const int threads = d.chunk_threads > 0 ? d.chunk_threads : processors();
        if (hdf5 >= 0) {
            try {
                press_ = std::make_unique<ChunkPress>(hdf5, variables, d.trajectories, d.times, chunk[0], threads);
            } catch (const std::exception&) {
                press_.reset();  // the library's filters, then
            }
        }
        silence_hdf5_on_this_thread();
        t_hdf5_errno = 0;  // what HDF5 reported while looking is no failure of the file
    }
    if (!press_ && single_) rounded_.resize(d.trajectories);
}

CloudFile::~CloudFile() = default;

void CloudFile::write(std::size_t time_index, const CloudRecord& r, std::mutex* library)
{
    if (press_) {
        const void* const sources[] = {r.x_m, r.y_m, r.lon, r.lat, r.depth_m, r.mass, r.status};
        press_->write(time_index, sources, file_, library);
        return;
    }
    std::unique_lock<std::mutex> hold;
    if (library != nullptr) hold = std::unique_lock<std::mutex>(*library);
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

void CloudFile::close()
{
    if (press_) press_->close_datasets();
    file_.close();
}

}  // namespace coastdrift
