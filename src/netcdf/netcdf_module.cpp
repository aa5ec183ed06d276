// The module with the netCDF writers and readers, loaded by the program when
// a run writes netCDF files or reads an ocean file.
#include <mutex>
#include <utility>

#include "netcdf/library_lock.hpp"
#include "netcdf/netcdf_writers.hpp"
#include "netcdf/ocean_netcdf.hpp"

namespace coastdrift {
namespace {

// Adapts CloudFile to the CloudWriter interface. write() hands the mutex to the file, which takes
// it only around its library calls, while write_stops() and close() run as a whole through with().
class CloudModuleWriter : public CloudWriter {
public:
    // The arguments go on to the Locked member, which builds the CloudFile; a wrong argument list
    // therefore shows up as an error in that construction, not here.
    template <class... Args>
    explicit CloudModuleWriter(Args&&... args) : file_(std::forward<Args>(args)...) {}
    void write(std::size_t time_index, const CloudRecord& record) override
    {
        // The chunks are compressed without the lock, written with it.
        file_.locking_itself([&](CloudFile& f, std::mutex& lock) { f.write(time_index, record, &lock); });
    }
    void write_stops(const CloudStops& stops) override { file_.with([&](CloudFile& f) { f.write_stops(stops); }); }
    void close() override { file_.with([](CloudFile& f) { f.close(); }); }

private:
    Locked<CloudFile> file_;
};

// Adapts FieldsFile to the FieldsWriter interface, with each write and the close run whole through
// with().
class FieldsModuleWriter : public FieldsWriter {
public:
    template <class... Args>
    explicit FieldsModuleWriter(Args&&... args) : file_(std::forward<Args>(args)...) {}
    void write(std::size_t time_index, const FieldsRecord& record) override
    {
        file_.with([&](FieldsFile& f) { f.write(time_index, record); });
    }
    void close(const double* first_arrival_s) override { file_.with([&](FieldsFile& f) { f.close(first_arrival_s); }); }

private:
    Locked<FieldsFile> file_;
};

class OceanModuleFile : public OceanFile {
public:
    OceanModuleFile(const OceanRequest& request, const GridSizeCheck& check_size) : file_(request, check_size) {}
    // The caller uses the reference after this returns, so a lock taken here could not cover that
    // use. The grid must therefore stay unchanged once the file is open.
    const OceanGrid& grid() const override { return file_.unlocked().grid(); }
    void read_frame(std::size_t k, const std::vector<unsigned char>& sea, OceanFrame& frame) override
    {
        // Frames may be read from a thread other than the opening one, so the library is reached
        // only through with().
        file_.with([&](OceanNetcdf& f) { f.read_frame(k, sea, frame); });
    }

private:
    Locked<OceanNetcdf> file_;
};

class WindModuleFile : public WindFile {
public:
    WindModuleFile(const std::filesystem::path& path, const OceanGrid& grid) : file_(path, grid) {}
    // As with grid(), the reference outlives the call, so info must not change after opening.
    const WindInfo& info() const override { return file_.unlocked().info(); }
    void read_frame(std::size_t k, const std::vector<unsigned char>& sea, std::vector<double>& wind_u,
                    std::vector<double>& wind_v) override
    {
        file_.with([&](WindNetcdf& f) { f.read_frame(k, sea, wind_u, wind_v); });
    }

private:
    Locked<WindNetcdf> file_;
};

}  // namespace
}  // namespace coastdrift

// extern "C" keeps the name unmangled, so that dlsym finds it as kCreateCloudFile spells it. The
// parameters must match the CreateCloudFile alias: the caller casts the symbol, and neither
// compiler nor linker compares the two. The caller owns the returned object.
extern "C" coastdrift::CloudWriter* coastdrift_create_cloud_file(const std::filesystem::path& path, const std::string& label,
                                                                 const coastdrift::CloudFileDescription& description,
                                                                 const double* times_s,
                                                                 const coastdrift::CloudTrajectories& trajectories)
{
    return new coastdrift::CloudModuleWriter(path, label, description, times_s, trajectories);
}

extern "C" coastdrift::FieldsWriter* coastdrift_create_fields_file(const std::filesystem::path& path, const std::string& label,
                                                                   const coastdrift::FieldsDescription& description)
{
    return new coastdrift::FieldsModuleWriter(path, label, description);
}

// check_size is called while the file is being opened; what it throws passes through here to the
// caller, and the new expression releases the memory.
extern "C" coastdrift::OceanFile* coastdrift_open_ocean_file(const coastdrift::OceanRequest& request,
                                                             const coastdrift::GridSizeCheck& check_size)
{
    return new coastdrift::OceanModuleFile(request, check_size);
}

// The grid comes from an ocean file opened earlier, so the ocean file has to be opened first.
extern "C" coastdrift::WindFile* coastdrift_open_wind_file(const std::filesystem::path& path, const coastdrift::OceanGrid& grid)
{
    return new coastdrift::WindModuleFile(path, grid);
}
