// A netCDF file as coastdrift-map and coastdrift-report read it: every
// variable checked before it is read (its dimensions by name and length, its
// type, the size of its chunks), every failure a MapError naming the file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace coastdrift::map {

class NetcdfFile {
public:
    // A FIFO or a device is refused before the library opens it.
    explicit NetcdfFile(const std::filesystem::path& path);
    ~NetcdfFile();
    NetcdfFile(const NetcdfFile&) = delete;
    NetcdfFile& operator=(const NetcdfFile&) = delete;

    // The file's name as messages show it.
    const std::string& name() const { return name_; }
    // Throws MapError "NAME: what".
    [[noreturn]] void refuse(const std::string& what) const;
    // Refuses a netCDF status other than NC_NOERR: "cannot read what: reason".
    void check(int status, const std::string& what) const;

    // The length of a dimension, which must be from least to most.
    std::size_t dimension(const char* dim, std::size_t least, std::size_t most) const;
    bool has_dimension(const char* dim) const;
    bool has_variable(const char* var) const;

    // A variable of numbers (of strings, with strings) over exactly these
    // dimensions (each checked with dimension() first), in chunks of at most
    // kLargestChunk, which the library's cache for the variable holds whole
    // while a reader reads across it a slab at a time; its id. chunk_length,
    // when given: its chunks' length along the first dimension (0 when it is
    // not chunked).
    int variable(const char* var, std::initializer_list<const char*> dims, bool strings = false,
                 std::size_t* chunk_length = nullptr) const;
    // The same of a variable a file may leave out: -1 when it is not there.
    int optional_variable(const char* var, std::initializer_list<const char*> dims, bool strings = false) const;

    // Every value of a variable over one dimension of length count.
    std::vector<double> values(int var, const char* what, std::size_t count) const;
    // Every string of a variable of strings over one dimension of length
    // count, each at most most bytes (a string the file leaves out is empty).
    std::vector<std::string> strings(int var, const char* what, std::size_t count, std::size_t most) const;
    // The values from start, count (one each of the variable's dimensions).
    void read(int var, const char* what, const std::size_t* start, const std::size_t* count, double* out) const;

    // A text attribute, or "" when there is none or it is not text.
    std::string text_attribute(int var, const char* attribute) const;
    // The same of the file itself (a global attribute).
    std::string global_text_attribute(const char* attribute) const;
    // The variable's fill value: its own _FillValue, one number, or netCDF's
    // default for its type.
    double fill_value(int var, const char* what) const;

    // The output times of a time variable (of the variable time over the
    // dimension time), which must be finite and increasing.
    std::vector<double> times(int var, std::size_t count) const;
    std::vector<double> times(std::size_t count) const;

private:
    int id_ = -1;
    std::string name_;
};

// A value a reader may use: not the fill value, not netCDF's default fills.
bool present(double v, double fill);

// The words of a text, split at blanks (as flag_meanings lists them).
std::vector<std::string> words_of(const std::string& text);

// Whether a status variable's flag_meanings name the fate stranded, as a
// cloud file of a run with --coast strand has them.
bool names_stranded(const NetcdfFile& file, int status_var);

}  // namespace coastdrift::map
