// The module with the netCDF writers, loaded by the program when a run writes
// netCDF files.
#include "output/netcdf_writers.hpp"

namespace coastdrift {
namespace {

// Puts a CloudFile behind the CloudWriter interface, so that the program can drive it through
// virtual calls alone; each override passes straight through.
class CloudModuleWriter : public CloudWriter {
public:
    template <class... Args>
    explicit CloudModuleWriter(Args&&... args) : file_(std::forward<Args>(args)...) {}
    void write(std::size_t time_index, const CloudRecord& record) override { file_.write(time_index, record); }
    void write_stops(const CloudStops& stops) override { file_.write_stops(stops); }
    void close() override { file_.close(); }

private:
    CloudFile file_;
};

class FieldsModuleWriter : public FieldsWriter {
public:
    // FieldsFile cannot be copied, so the arguments are forwarded and it is built in place inside
    // the wrapper.
    template <class... Args>
    explicit FieldsModuleWriter(Args&&... args) : file_(std::forward<Args>(args)...) {}
    void write(std::size_t time_index, const FieldsRecord& record) override { file_.write(time_index, record); }
    void close(const double* first_arrival_s) override { file_.close(first_arrival_s); }

private:
    FieldsFile file_;
};

}  // namespace
}  // namespace coastdrift

// C linkage keeps the exported name unmangled, so it can be looked up by that plain string. The
// parameters are still C++ types, so program and module must agree on their layout.
extern "C" coastdrift::CloudWriter* coastdrift_create_cloud_file(const std::filesystem::path& path, const std::string& label,
                                                                 const coastdrift::CloudFileDescription& description,
                                                                 const double* times_s, const std::int32_t* numbers)
{
    return new coastdrift::CloudModuleWriter(path, label, description, times_s, numbers);
}

// The caller owns the returned object. If the FieldsFile constructor throws, new frees the storage
// and the exception passes on to the caller.
extern "C" coastdrift::FieldsWriter* coastdrift_create_fields_file(const std::filesystem::path& path, const std::string& label,
                                                                   const coastdrift::FieldsDescription& description)
{
    return new coastdrift::FieldsModuleWriter(path, label, description);
}
