/*
 * Opens a netCDF file read-only and gives out lengths, ids, values and attribute text, turning
 * what it can't accept into a MapError that names the file. A caller first bounds a dimension,
 * then resolves a variable over named dimensions to an id, then reads with that id and the length
 * it checked; the reading methods trust that length and don't ask for it again. The methods share
 * only the library's id of the open file and the name shown in messages. The free functions at the
 * end interpret what was read: whether a value is usable, and which words an attribute lists.
 */
#include "map/netcdf_file.hpp"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "map/run_files.hpp"
#include "map/trajectory_map.hpp"
#include "text/quoted.hpp"

namespace coastdrift::map {
namespace {

bool is_number_type(nc_type type)
{
    switch (type) {
    case NC_BYTE:
    case NC_UBYTE:
    case NC_SHORT:
    case NC_USHORT:
    case NC_INT:
    case NC_UINT:
    case NC_INT64:
    case NC_UINT64:
    case NC_FLOAT:
    case NC_DOUBLE: return true;
    // NC_CHAR, NC_STRING and user-defined types end here: the library converts none of them to
    // double, which is how values are read.
    default: return false;
    }
}

std::string type_name(nc_type type)
{
    switch (type) {
    case NC_CHAR: return "char";
    case NC_STRING: return "string";
    default: return is_number_type(type) ? "number" : "a type of its own";
    }
}

// netCDF's default fill value for a number type.
double default_fill(nc_type type)
{
    switch (type) {
    case NC_BYTE: return NC_FILL_BYTE;
    case NC_UBYTE: return NC_FILL_UBYTE;
    case NC_SHORT: return NC_FILL_SHORT;
    case NC_USHORT: return NC_FILL_USHORT;
    case NC_INT: return NC_FILL_INT;
    case NC_UINT: return NC_FILL_UINT;
    // The largest 64-bit integers have no exact double. The library converts stored values to
    // double in the same way when reading, so rounding the fill too keeps the two equal.
    case NC_INT64: return static_cast<double>(NC_FILL_INT64);
    case NC_UINT64: return static_cast<double>(NC_FILL_UINT64);
    case NC_FLOAT: return static_cast<double>(NC_FILL_FLOAT);
    default: return NC_FILL_DOUBLE;
    }
}

}  // namespace

NetcdfFile::NetcdfFile(const std::filesystem::path& path) : name_(shown_path(path.string()))
{
    open_regular_file(path);
    const int status = nc_open(path.c_str(), NC_NOWRITE, &id_);
    // A throw from the constructor means the destructor doesn't run, so nc_close never gets an id
    // that was not opened.
    if (status != NC_NOERR) throw MapError("cannot open " + name_ + ": " + nc_strerror(status));
}

NetcdfFile::~NetcdfFile() { nc_close(id_); }

void NetcdfFile::refuse(const std::string& what) const { throw MapError(name_ + ": " + what); }

void NetcdfFile::check(int status, const std::string& what) const
{
    if (status != NC_NOERR) refuse("cannot read " + what + ": " + nc_strerror(status));
}

std::size_t NetcdfFile::dimension(const char* dim, std::size_t least, std::size_t most) const
{
    int d = 0;
    if (nc_inq_dimid(id_, dim, &d) != NC_NOERR) refuse("there is no dimension " + std::string(dim));
    std::size_t n = 0;
    check(nc_inq_dimlen(id_, d, &n), "the dimension " + std::string(dim));
    // With least equal to most the message names one length: nv of length 3, wanted as 2 to 2,
    // gives "the map reads 2".
    if (n < least || n > most) {
        refuse("the dimension " + std::string(dim) + " has length " + std::to_string(n) + "; the map reads " +
               (least == most ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(most)));
    }
    return n;
}

bool NetcdfFile::has_variable(const char* var) const
{
    int v = 0;
    return nc_inq_varid(id_, var, &v) == NC_NOERR;
}

bool NetcdfFile::has_dimension(const char* dim) const
{
    int d = 0;
    return nc_inq_dimid(id_, dim, &d) == NC_NOERR;
}

// Goes from name to id, then checks the type, the dimensions and the storage in that order, so a
// caller holding the id needs no further check of the variable's form. The first check that fails
// decides the message.
int NetcdfFile::variable(const char* var, std::initializer_list<const char*> dims, bool strings,
                         std::size_t* chunk_length) const
{
    int v = 0;
    if (nc_inq_varid(id_, var, &v) != NC_NOERR) refuse("there is no variable " + std::string(var));
    nc_type type = NC_NAT;
    int ndims = 0;
    check(nc_inq_vartype(id_, v, &type), var);
    check(nc_inq_varndims(id_, v, &ndims), var);
    if (strings && type != NC_STRING) {
        refuse("the variable " + std::string(var) + " holds " + type_name(type) + " values, not strings");
    }
    if (!strings && !is_number_type(type)) {
        refuse("the variable " + std::string(var) + " holds " + type_name(type) + " values, not numbers");
    }
    std::vector<int> ids(static_cast<std::size_t>(std::max(ndims, 0)));
    if (ndims > 0) check(nc_inq_vardimid(id_, v, ids.data()), var);
    // Dimensions are compared by id and in order, not by length. A variable over (x, y) is refused
    // where (y, x) is wanted, even on a square grid where the lengths agree.
    bool fits = ids.size() == dims.size();
    for (std::size_t k = 0; fits && k < ids.size(); ++k) {
        int want = 0;
        fits = nc_inq_dimid(id_, dims.begin()[k], &want) == NC_NOERR && want == ids[k];
    }
    if (!fits) {
        std::string has, wants;
        for (const int d : ids) {
            char dim[NC_MAX_NAME + 1] = {};
            std::size_t length = 0;
            check(nc_inq_dim(id_, d, dim, &length), var);
            has += (has.empty() ? "" : ", ") + shown(dim) + " " + std::to_string(length);
        }
        for (const char* d : dims) wants += (wants.empty() ? "" : ", ") + std::string(d);
        refuse("the variable " + std::string(var) + " has the dimensions (" + has + "); the map reads it over (" +
               wants + ")");
    }
    // Set before the storage is looked at, so a contiguous variable, or one without dimensions,
    // reports 0.
    if (chunk_length != nullptr) *chunk_length = 0;
    int storage = NC_CONTIGUOUS;
    std::vector<std::size_t> chunks(ids.size(), 1);
    if (!ids.empty() && nc_inq_var_chunking(id_, v, &storage, chunks.data()) == NC_NOERR && storage == NC_CHUNKED) {
        std::size_t size = 0;
        check(nc_inq_type(id_, type, nullptr, &size), var);
        // The product is taken in double because chunk lengths come from the file, and their
        // product in std::size_t could wrap round to a small number and pass the limit.
        double bytes = static_cast<double>(size);
        for (const std::size_t c : chunks) bytes *= static_cast<double>(c);
        if (bytes > static_cast<double>(kLargestChunk)) {
            refuse("the variable " + std::string(var) + " is stored in chunks of more than " +
                   std::to_string(kLargestChunk >> 20) + " MiB");
        }
        if (chunk_length != nullptr) *chunk_length = chunks[0];
    }
    return v;
}

// Only absence gives -1. A variable that is there with the wrong type or dimensions is refused
// just as variable() refuses it.
int NetcdfFile::optional_variable(const char* var, std::initializer_list<const char*> dims, bool strings) const
{
    return has_variable(var) ? variable(var, dims, strings) : -1;
}

std::vector<double> NetcdfFile::values(int var, const char* what, std::size_t count) const
{
    std::vector<double> out(count);
    const std::size_t start = 0;
    if (count > 0) read(var, what, &start, &count, out.data());
    return out;
}

std::vector<std::string> NetcdfFile::strings(int var, const char* what, std::size_t count, std::size_t most) const
{
    std::vector<char*> texts(count, nullptr);
    const std::size_t start = 0;
    if (count > 0) check(nc_get_vara_string(id_, var, &start, &count, texts.data()), what);
    std::vector<std::string> out;
    out.reserve(count);
    std::size_t longest = 0, at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // The library may hand back a null pointer for a string, which counts as length 0 and
        // becomes an empty string.
        const std::size_t length = texts[k] == nullptr ? 0 : std::strlen(texts[k]);
        if (length > longest) {
            longest = length;
            at = k;
        }
        // Copies at most the permitted bytes, so an overlong string costs no more than that before
        // it is refused below.
        out.emplace_back(texts[k] == nullptr ? "" : std::string(texts[k], std::min(length, most)));
    }
    if (count > 0) nc_free_string(count, texts.data());
    // The refusal waits until the library's strings are freed, since refuse() throws. It names the
    // longest string, the first of them on a tie, counted from 1.
    if (longest > most) {
        refuse(std::string(what) + " " + std::to_string(at + 1) + " is longer than " + std::to_string(most) + " bytes");
    }
    return out;
}

void NetcdfFile::read(int var, const char* what, const std::size_t* start, const std::size_t* count, double* out) const
{
    check(nc_get_vara_double(id_, var, start, count, out), what);
}

std::string NetcdfFile::text_attribute(int var, const char* attribute) const
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(id_, var, attribute, &type, &length) != NC_NOERR || type != NC_CHAR) return "";
    // The length is bounded before the text is allocated, so a huge attribute is refused without
    // taking its memory.
    if (length > 4096) refuse("the attribute " + std::string(attribute) + " is longer than 4096 characters");
    std::string text(length, '\0');
    // A writer may store a C string's closing NUL as part of the attribute. The loop below drops
    // such NULs, so that comparisons and word splitting see the text alone.
    if (length > 0) check(nc_get_att_text(id_, var, attribute, text.data()), attribute);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::string NetcdfFile::global_text_attribute(const char* attribute) const { return text_attribute(NC_GLOBAL, attribute); }

double NetcdfFile::fill_value(int var, const char* what) const
{
    nc_type type = NC_NAT, fill_type = NC_NAT;
    std::size_t length = 0;
    check(nc_inq_vartype(id_, var, &type), what);
    if (nc_inq_att(id_, var, "_FillValue", &fill_type, &length) != NC_NOERR) return default_fill(type);
    // The attribute's type may differ from the variable's, as long as it is a single number; it is
    // read as double like the values it is compared with.
    if (length != 1 || !is_number_type(fill_type)) refuse("the _FillValue of " + std::string(what) + " is not one number");
    double fill = 0.0;
    check(nc_get_att_double(id_, var, "_FillValue", &fill), what);
    return fill;
}

std::vector<double> NetcdfFile::times(int var, std::size_t count) const
{
    std::vector<double> t(count);
    const std::size_t start = 0;
    read(var, "time", &start, &count, t.data());
    for (std::size_t k = 0; k < count; ++k) {
        // The bound matters because netCDF's default fill for doubles, about 9.97e36, is finite
        // and would pass isfinite alone. Equal neighbours are refused too: read_cloud searches
        // these times by bisection and needs them in order.
        if (!std::isfinite(t[k]) || std::fabs(t[k]) > 1e15 || (k > 0 && !(t[k] > t[k - 1]))) {
            refuse("time is not a finite, increasing number of seconds at output time " + std::to_string(k + 1));
        }
    }
    return t;
}

std::vector<double> NetcdfFile::times(std::size_t count) const { return times(variable("time", {"time"}), count); }

// The limit 9e36 lies just below netCDF's default fill for floats and doubles, about 9.97e36, so
// that fill is caught even when the variable declares another. A NaN fill is unequal to
// everything, but isfinite refuses the NaN value itself.
bool present(double v, double fill) { return v != fill && std::isfinite(v) && std::fabs(v) < 9e36; }

std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t k = 0;
    while (k < text.size()) {
        while (k < text.size() && text[k] == ' ') ++k;
        const std::size_t start = k;
        while (k < text.size() && text[k] != ' ') ++k;
        // Runs of blanks and blanks at either end make no empty words: " a  b " gives "a" and "b".
        // Only the space separates, so a tab stays inside its word.
        if (k > start) words.push_back(text.substr(start, k - start));
    }
    return words;
}

bool names_stranded(const NetcdfFile& file, int status_var)
{
    const std::vector<std::string> words = words_of(file.text_attribute(status_var, "flag_meanings"));
    // Matches a whole word, so a longer name that merely contains "stranded" doesn't count.
    return std::find(words.begin(), words.end(), "stranded") != words.end();
}

}  // namespace coastdrift::map
