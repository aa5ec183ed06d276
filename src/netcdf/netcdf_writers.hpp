// The netCDF files as the run sees them: interfaces whose implementation, the
// one part of the program that needs the netCDF library, is a module loaded
// only by a run that writes netCDF (so a run that does not never pays for
// loading the library and the dozens it brings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "netcdf/cloud_netcdf.hpp"
#include "netcdf/fields_netcdf.hpp"

namespace coastdrift {

class CloudWriter {
public:
    virtual ~CloudWriter() = default;
    virtual void write(std::size_t time_index, const CloudRecord& record) = 0;
    virtual void write_stops(const CloudStops& stops) = 0;
    virtual void close() = 0;
};

class FieldsWriter {
public:
    virtual ~FieldsWriter() = default;
    virtual void write(std::size_t time_index, const FieldsRecord& record) = 0;
    virtual void close(const double* first_arrival_s) = 0;
};

// Starts loading the module on a thread of its own, for a run that will
// write netCDF: loading the library and the dozens it brings takes about a
// tenth of a second, which then passes while the run reads its input and
// releases its particles. A writer made before it is done waits for it; a
// module that cannot be loaded fails there, as it would without this, and
// so does a run where no thread can be started.
std::jthread load_netcdf_module_early() noexcept;

// Refuses (Failure, usage) a name the netCDF library would misread, before
// its temporary is made: only where the writers cannot hand it the file's
// descriptor instead, that is without /proc (see netcdf_misreading).
void refuse_name_netcdf_would_misread(const std::filesystem::path& final_path, const std::string& label);

// Throw Failure (output) when the file cannot be created or the module loaded.
std::unique_ptr<CloudWriter> create_cloud_file(const std::filesystem::path& path, const std::string& label,
                                               const CloudFileDescription& description, const double* times_s,
                                               const CloudTrajectories& trajectories);
std::unique_ptr<FieldsWriter> create_fields_file(const std::filesystem::path& path, const std::string& label,
                                                 const FieldsDescription& description);

// The module's entry points, by these names.
using CreateCloudFile = CloudWriter* (*)(const std::filesystem::path&, const std::string&, const CloudFileDescription&,
                                         const double*, const CloudTrajectories&);
using CreateFieldsFile = FieldsWriter* (*)(const std::filesystem::path&, const std::string&, const FieldsDescription&);
inline constexpr const char* kCreateCloudFile = "coastdrift_create_cloud_file";
inline constexpr const char* kCreateFieldsFile = "coastdrift_create_fields_file";
inline constexpr const char* kNetcdfModule = "libcoastdrift_netcdf.so";

}  // namespace coastdrift
