/*
 * Opens a netCDF file for reading and hands out its dimensions, variables and attributes as plain
 * C++ values, with library errors turned into Failure. The InputDataset constructor comes first;
 * the free functions then ask the library through its id and mostly pass the status to check().
 * For numbers, value_coding() gathers packing, fills and limits from the attributes, read_stored()
 * fetches the stored values, and read_values_1d() joins the two. Variable and dimension ids mean
 * something only with the InputDataset they came from.
 */
#include "netcdf/netcdf_input.hpp"

#include <fcntl.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "common/failure.hpp"
#include "common/file_handle.hpp"
#include "netcdf/cloud_netcdf.hpp"
#include "text/quoted.hpp"

// The header writes the number out so that its users need not include netcdf.h; this stops the
// build if the two ever differ.
static_assert(coastdrift::kGlobalAttributes == NC_GLOBAL);

namespace coastdrift {

void fail_input(const std::string& message) { throw Failure(FailureKind::input, message); }

InputDataset::InputDataset(const std::filesystem::path& path, std::string label) : label_(std::move(label))
{
    silence_hdf5_on_this_thread();
    // Opened without waiting (a FIFO in the file's place is refused, not
    // waited on), and handed to the library by its descriptor, whose name it
    // takes as it is (see netcdf_misreading).
    const FileHandle handle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!handle.is_open()) fail_input("cannot open " + label_ + ": " + std::strerror(errno));
    struct stat info {};
    // Asked of the descriptor, not the path, so the answer is about the very file opened even if
    // the path is replaced meanwhile.
    if (::fstat(handle.fd(), &info) != 0) fail_input("cannot read " + label_ + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) fail_input("cannot open " + label_ + ": it is a directory");
    if (!S_ISREG(info.st_mode)) fail_input("cannot open " + label_ + ": it is not a regular file");
    std::string name = "/proc/self/fd/" + std::to_string(handle.fd());
    struct stat through {};
    // stat follows the /proc link, so an equal device and inode prove that this name leads to the
    // open file. Otherwise the path itself is used, provided the library would not misread it.
    if (::stat(name.c_str(), &through) != 0 || through.st_dev != info.st_dev || through.st_ino != info.st_ino) {
        if (const char* misreading = netcdf_misreading(path.native())) {
            fail_input("cannot open " + label_ + ": without /proc the netCDF library would take its name for another (" +
                       misreading + "): give it another name");
        }
        name = path.native();
    }
    // The name may stand for handle's descriptor, so handle must still be open during this call.
    const int status = nc_open(name.c_str(), NC_NOWRITE, &id_);
    silence_hdf5_on_this_thread();
    if (status != NC_NOERR) {
        id_ = -1;
        fail_input("cannot read " + label_ + ": " +
                   (status == NC_ENOTNC ? std::string("it is not a netCDF file") : std::string(nc_strerror(status))));
    }
}

InputDataset::~InputDataset()
{
    // The status is dropped because a destructor should not throw; the file was opened with
    // NC_NOWRITE, so no written data can be lost here.
    if (id_ >= 0) nc_close(id_);
}

void InputDataset::check(int status, const std::string& what) const
{
    if (status != NC_NOERR) fail_input("cannot read " + label_ + ": " + what + ": " + nc_strerror(status));
}

std::string variable_label(const std::string& name) { return "variable " + coastdrift::quoted(name); }

std::string dimension_name(const InputDataset& file, int dim)
{
    char name[NC_MAX_NAME + 1] = {};
    file.check(nc_inq_dimname(file.id(), dim, name), "a dimension");
    return name;
}

std::string dimension_label(const InputDataset& file, int dim) { return "dimension " + coastdrift::quoted(dimension_name(file, dim)); }

std::size_t dimension_length(const InputDataset& file, int dim)
{
    std::size_t length = 0;
    // The label is built even when the call succeeds, so each length costs a name lookup too, and
    // an invalid dim may be reported by dimension_name() as "a dimension".
    file.check(nc_inq_dimlen(file.id(), dim, &length), dimension_label(file, dim));
    return length;
}

bool dimension_unlimited(const InputDataset& file, int dim)
{
    int count = 0;
    // Asked twice: first for the count alone, then for the ids once there is room for them. A
    // netCDF-4 file may have several unlimited dimensions, hence the list.
    file.check(nc_inq_unlimdims(file.id(), &count, nullptr), "its dimensions");
    std::vector<int> unlimited(static_cast<std::size_t>(count));
    if (count > 0) file.check(nc_inq_unlimdims(file.id(), &count, unlimited.data()), "its dimensions");
    for (const int u : unlimited) {
        if (u == dim) return true;
    }
    return false;
}

namespace {

Variable variable_of(const InputDataset& file, int var)
{
    char name[NC_MAX_NAME + 1] = {};
    nc_type type = NC_NAT;
    int rank = 0;
    file.check(nc_inq_var(file.id(), var, name, &type, &rank, nullptr, nullptr), "a variable");
    Variable v;
    v.id = var;
    v.name = name;
    v.type = type;
    v.dims.resize(static_cast<std::size_t>(rank));
    // The rank from the first inquiry sizes dims before the library fills it; a scalar variable
    // keeps dims empty, which read_stored() relies on.
    if (rank > 0) file.check(nc_inq_vardimid(file.id(), var, v.dims.data()), variable_label(v.name));
    return v;
}

std::string attribute_owner(const InputDataset& file, int var)
{
    if (var == NC_GLOBAL) return "global attribute";
    char name[NC_MAX_NAME + 1] = {};
    file.check(nc_inq_varname(file.id(), var, name), "a variable");
    return variable_label(name) + ": attribute";
}

// NC_CHAR is numbered between NC_BYTE and NC_UINT64, so the range alone would let it in. NC_NAT
// lies below the range, and user-defined types lie above it.
bool is_numeric(nc_type type) { return type != NC_CHAR && type != NC_STRING && type >= NC_BYTE && type <= NC_UINT64; }

}  // namespace

std::vector<Variable> all_variables(const InputDataset& file)
{
    int count = 0;
    file.check(nc_inq_nvars(file.id(), &count), "its variables");
    std::vector<int> ids(static_cast<std::size_t>(count));
    if (count > 0) file.check(nc_inq_varids(file.id(), &count, ids.data()), "its variables");
    std::vector<Variable> variables;
    for (const int id : ids) variables.push_back(variable_of(file, id));
    return variables;
}

std::optional<Variable> variable_named(const InputDataset& file, const std::string& name)
{
    int var = -1;
    // Not finding the variable is an ordinary answer here, so the status does not go through
    // check(); any failure of the lookup counts as absent.
    if (name.empty() || name.size() > NC_MAX_NAME || nc_inq_varid(file.id(), name.c_str(), &var) != NC_NOERR) return std::nullopt;
    return variable_of(file, var);
}

std::optional<Variable> coordinate_variable(const InputDataset& file, int dim)
{
    std::optional<Variable> v = variable_named(file, dimension_name(file, dim));
    // The name alone is not enough: time(time) qualifies, but a variable lat(y, x) does not
    // describe a dimension lat.
    if (v && v->dims.size() == 1 && v->dims[0] == dim) return v;
    return std::nullopt;
}

std::vector<Variable> named_coordinates(const InputDataset& file, const Variable& variable)
{
    std::vector<Variable> found;
    const std::string names = text_or_empty(file, variable.id, "coordinates");
    std::size_t at = 0;
    while (at < names.size()) {
        const std::size_t start = names.find_first_not_of(" \t\n", at);
        if (start == std::string::npos) break;
        // The last name has no blank after it, so npos is cut to the text's size. For "lon lat"
        // the passes take 0 to 3 and then 4 to 7, and at = 7 ends the loop.
        const std::size_t end = std::min(names.find_first_of(" \t\n", start), names.size());
        if (std::optional<Variable> v = variable_named(file, names.substr(start, end - start))) found.push_back(*v);
        at = end;
    }
    return found;
}

std::optional<std::string> text_attribute(const InputDataset& file, int var, const char* name)
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(file.id(), var, name, &type, &length) != NC_NOERR) return std::nullopt;
    const std::string what = attribute_owner(file, var) + " " + name;
    if (type == NC_CHAR) {
        std::string text(length, '\0');
        if (length > 0) file.check(nc_get_att_text(file.id(), var, name, text.data()), what);
        // Some writers count a closing NUL in the attribute.
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    // netCDF-4 can store text as a string instead of characters. Only a single string is taken; an
    // array of them falls through to the refusal.
    if (type == NC_STRING && length == 1) {
        char* value = nullptr;
        file.check(nc_get_att_string(file.id(), var, name, &value), what);
        std::string text = value != nullptr ? value : "";
        // The library allocated the string, so the library frees it, and only after the copy into
        // text.
        nc_free_string(1, &value);
        return text;
    }
    fail_input("cannot read " + file.label() + ": " + what + " is not a text: give it as text");
}

std::optional<std::vector<double>> number_attribute(const InputDataset& file, int var, const char* name)
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(file.id(), var, name, &type, &length) != NC_NOERR) return std::nullopt;
    const std::string what = attribute_owner(file, var) + " " + name;
    // Refusing an empty attribute means a returned vector has at least one value, so
    // value_coding() can call front() on it unchecked.
    if (!is_numeric(type) || length == 0) {
        fail_input("cannot read " + file.label() + ": " + what + " is not a number: give it as a number of the variable's type");
    }
    std::vector<double> values(length);
    file.check(nc_get_att_double(file.id(), var, name, values.data()), what);
    return values;
}

std::string text_or_empty(const InputDataset& file, int var, const char* name)
{
    return text_attribute(file, var, name).value_or("");
}

bool ValueCoding::missing(double stored) const
{
    // NaN equals nothing, itself included, so neither the comparisons below nor the limits would
    // catch it.
    if (std::isnan(stored)) return true;
    for (const double value : none) {
        if (stored == value) return true;
    }
    // The limits themselves are valid: with valid_max 100, a stored 100 is kept and 101 is
    // missing. They are compared before unpacking, in the stored values' units.
    return (has_valid_min && stored < valid_min) || (has_valid_max && stored > valid_max);
}

ValueCoding value_coding(const InputDataset& file, const Variable& variable)
{
    if (!is_numeric(variable.type)) {
        fail_input("cannot read " + file.label() + ": " + variable_label(variable.name) + " holds text, not numbers");
    }
    ValueCoding coding;
    // A fill given in another type than the variable's is compared as the
    // variable's stored values read.
    const auto stored = [&](double value) {
        // A double _FillValue of -9999.9 on a float variable is stored as about -9999.90039;
        // without the same rounding the equality test in missing() would not match it.
        return variable.type == NC_FLOAT ? static_cast<double>(static_cast<float>(value)) : value;
    };
    // Reads an attribute's first value and says whether it was there; when absent, value keeps the
    // default the struct gave it.
    const auto first = [&](const char* name, double& value) {
        if (const auto values = number_attribute(file, variable.id, name)) {
            value = values->front();
            return true;
        }
        return false;
    };
    // Kept as two statements: joined by || in one expression, add_offset would not be read
    // whenever scale_factor is present.
    const bool scaled = first("scale_factor", coding.scale_factor);
    const bool offset = first("add_offset", coding.add_offset);
    coding.packed = scaled || offset;
    const std::optional<std::vector<double>> fill = number_attribute(file, variable.id, "_FillValue");
    if (fill) {
        coding.none.push_back(stored(fill->front()));
    } else if (variable.type == NC_FLOAT) {
        // The default fill applies only in place of an absent _FillValue. Integer variables get no
        // default, so there the library's fill number counts as a value.
        coding.none.push_back(static_cast<double>(NC_FILL_FLOAT));
    } else if (variable.type == NC_DOUBLE) {
        coding.none.push_back(NC_FILL_DOUBLE);
    }
    if (const auto missing = number_attribute(file, variable.id, "missing_value")) {
        for (const double value : *missing) coding.none.push_back(stored(value));
    }
    // A valid_range without exactly two values is ignored. It is read before valid_min and
    // valid_max so that these can replace either bound.
    if (const auto range = number_attribute(file, variable.id, "valid_range"); range && range->size() == 2) {
        coding.valid_min = (*range)[0];
        coding.valid_max = (*range)[1];
        coding.has_valid_min = coding.has_valid_max = true;
    }
    // first() stands left of || so that it runs even when valid_range has set the flag. A range of
    // -10 to 10 with valid_min 0 gives 0 to 10.
    coding.has_valid_min = first("valid_min", coding.valid_min) || coding.has_valid_min;
    coding.has_valid_max = first("valid_max", coding.valid_max) || coding.has_valid_max;
    return coding;
}

void read_stored(const InputDataset& file, const Variable& variable, const std::size_t* start, const std::size_t* count,
                 double* values)
{
    // start and count need one entry per dimension, and values needs room for the product of the
    // counts.
    const int status = variable.dims.empty() ? nc_get_var_double(file.id(), variable.id, values)
                                             : nc_get_vara_double(file.id(), variable.id, start, count, values);
    file.check(status, variable_label(variable.name));
}

std::vector<double> read_values_1d(const InputDataset& file, const Variable& variable)
{
    const ValueCoding coding = value_coding(file, variable);
    const std::size_t start = 0;
    // The variable must have exactly one dimension, since start and count hold a single entry
    // each; at() throws std::out_of_range for a scalar.
    const std::size_t count = dimension_length(file, variable.dims.at(0));
    // A header may claim any number of records; none of the model's
    // coordinates or times comes near this many.
    if (count > kMostCoordinateValues) {
        throw Failure(FailureKind::input, file.label() + ": " + variable_label(variable.name) + " has " + std::to_string(count) + " values, more than the " +
                                              std::to_string(kMostCoordinateValues) + " a coordinate or a time may have");
    }
    std::vector<double> values(count);
    if (count > 0) read_stored(file, variable, &start, &count, values.data());
    // Missing is tested before unpacking because fills are in stored units. With scale 0.01,
    // offset 10 and fill -32768, a stored 250 becomes 12.5 and -32768 becomes NaN, not -317.68.
    for (double& value : values) value = coding.missing(value) ? std::numeric_limits<double>::quiet_NaN() : coding.unpack(value);
    return values;
}

}  // namespace coastdrift
