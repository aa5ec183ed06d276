// The module with the netCDF writers, loaded by the program when a run writes
// netCDF files.
#include <mutex>
#include <utility>

#include "netcdf/netcdf_writers.hpp"

namespace coastdrift {
namespace {

// The netCDF library keeps state of its own across files and is not made
// for calls from two threads at once, and a run writes its cloud file on a
// thread of its own while the fields file is written on the time loop's: every
// call into it, for any file, holds this lock.
std::mutex& library_lock()
{
    static std::mutex lock;
    return lock;
}

// The lock held while the file is made (the member comes first, so it is
// taken before the file's constructor runs) and while it is destroyed (taken
// again in the destructor, released after the file's destructor).
template <class File>
class Locked {
public:
    template <class... Args>
    explicit Locked(Args&&... args) : file_(std::forward<Args>(args)...)
    {
        hold_.unlock();
    }
    ~Locked() { hold_.lock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    template <class Call>
    void with(Call call)
    {
        const std::lock_guard<std::mutex> during(library_lock());
        call(file_);
    }

private:
    std::unique_lock<std::mutex> hold_{library_lock()};
    File file_;
};

class CloudModuleWriter : public CloudWriter {
public:
    template <class... Args>
    explicit CloudModuleWriter(Args&&... args) : file_(std::forward<Args>(args)...) {}
    void write(std::size_t time_index, const CloudRecord& record) override
    {
        file_.with([&](CloudFile& f) { f.write(time_index, record); });
    }
    void write_stops(const CloudStops& stops) override { file_.with([&](CloudFile& f) { f.write_stops(stops); }); }
    void close() override { file_.with([](CloudFile& f) { f.close(); }); }

private:
    Locked<CloudFile> file_;
};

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

}  // namespace
}  // namespace coastdrift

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
