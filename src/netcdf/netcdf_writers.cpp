/*
 * Finds and loads the netCDF module at run time and forwards the creating and opening calls to its
 * entry points. Each public function goes through entry(), which has netcdf_module() load the
 * library on first use and then looks the symbol up by name. The loaded handle or the reason for
 * failure is kept for the whole process, so an early load on another thread and a later call share
 * one result.
 */
#include "netcdf/netcdf_writers.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/failure.hpp"
#include "netcdf/ocean_file.hpp"

#ifndef COASTDRIFT_MODULE_DIR
#define COASTDRIFT_MODULE_DIR ""
#endif

namespace coastdrift {
namespace {

// The module: COASTDRIFT_NETCDF_MODULE when set; else beside the program,
// in ../lib/coastdrift (installed) or in the build directory. Its failure to
// load is of the kind, and names the role ("writer", "reader"), of the call
// that needed it.
void* netcdf_module(FailureKind kind, const char* role)
{
    // Both are written only inside call_once, so they can be read after it without a lock. A
    // failure is remembered as well: later calls throw it again, each with its own kind and role,
    // and do not search anew.
    static void* handle = nullptr;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<std::filesystem::path> places;
        if (const char* chosen = std::getenv("COASTDRIFT_NETCDF_MODULE")) places.push_back(chosen);
        std::error_code ignored;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ignored);
        if (!program.empty()) {
            places.push_back(program.parent_path() / kNetcdfModule);
            places.push_back(program.parent_path() / ".." / "lib" / "coastdrift" / kNetcdfModule);
        }
        if (std::string(COASTDRIFT_MODULE_DIR).size() > 0) places.push_back(std::filesystem::path(COASTDRIFT_MODULE_DIR) / kNetcdfModule);
        for (const std::filesystem::path& place : places) {
            // The error_code form does not throw; a place that cannot be examined is skipped like
            // an absent one.
            if (!std::filesystem::exists(place, ignored)) continue;
            // RTLD_NOW makes an unresolved function fail here, with a reason to report, and not at
            // its first call. If loading fails, the next place is tried and failure keeps the
            // latest reason.
            handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle != nullptr) return;
            failure = ::dlerror();
        }
        if (failure.empty()) failure = std::string(kNetcdfModule) + " was not found beside the program";
    });
    // The handle decides, not the text: failure may hold an earlier place's reason although a
    // later one loaded.
    if (handle == nullptr) throw Failure(kind, std::string("cannot load the netCDF ") + role + ": " + failure);
    // The handle is not closed, because the objects the module makes have their code and virtual
    // tables in it.
    return handle;
}

template <class Entry>
Entry entry(const char* name, FailureKind kind = FailureKind::output, const char* role = "writer")
{
    void* symbol = ::dlsym(netcdf_module(kind, role), name);
    if (symbol == nullptr) throw Failure(kind, std::string("cannot load the netCDF ") + role + ": no " + name);
    // The cast is unchecked, so Entry must be the alias declared for this very name.
    return reinterpret_cast<Entry>(symbol);
}

}  // namespace

std::jthread load_netcdf_module_early() noexcept
{
    try {
        // The returned jthread joins when destroyed, so the caller must keep it while doing other
        // work; dropping it at once would wait for the whole load.
        return std::jthread([] {
            try {
                netcdf_module(FailureKind::output, "writer");
            } catch (const Failure&) {
                // The writer that needs the module reports it.
            }
        });
    } catch (const std::system_error&) {
        return {};  // no thread to spare: the writer loads it
    }
}

void refuse_name_netcdf_would_misread(const std::filesystem::path& final_path, const std::string& label)
{
    if (::access("/proc/self/fd", X_OK) == 0) return;
    // The temporary's path has the same directory and, in its name, the same characters.
    std::string name(1, '.');
    // For "out.nc" the name tested is ".out.nc", in the same directory.
    name.append(final_path.filename().string());
    if (const char* misreading = netcdf_misreading((final_path.parent_path() / name).native())) {
        throw Failure(FailureKind::usage, misread_name_refusal(label, misreading));
    }
}

std::unique_ptr<CloudWriter> create_cloud_file(const std::filesystem::path& path, const std::string& label,
                                               const CloudFileDescription& description, const double* times_s,
                                               const CloudTrajectories& trajectories)
{
    // The module returns a raw pointer from new, and unique_ptr takes ownership at once; deletion
    // goes through the virtual destructor.
    return std::unique_ptr<CloudWriter>(
        entry<CreateCloudFile>(kCreateCloudFile)(path, label, description, times_s, trajectories));
}

std::unique_ptr<FieldsWriter> create_fields_file(const std::filesystem::path& path, const std::string& label,
                                                 const FieldsDescription& description)
{
    return std::unique_ptr<FieldsWriter>(entry<CreateFieldsFile>(kCreateFieldsFile)(path, label, description));
}

std::unique_ptr<OceanFile> open_ocean_file(const OceanRequest& request, const GridSizeCheck& check_size)
{
    // Input and "reader" replace the defaults, so a module that cannot be loaded is reported as a
    // failure to read, not to write.
    return std::unique_ptr<OceanFile>(entry<OpenOceanFile>(kOpenOceanFile, FailureKind::input, "reader")(request, check_size));
}

std::unique_ptr<WindFile> open_wind_file(const std::filesystem::path& wind, const OceanGrid& grid)
{
    return std::unique_ptr<WindFile>(entry<OpenWindFile>(kOpenWindFile, FailureKind::input, "reader")(wind, grid));
}

}  // namespace coastdrift
