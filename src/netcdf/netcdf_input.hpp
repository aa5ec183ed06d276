// The netCDF files the program reads, at the library's level: a file open for
// reading, its variables and attributes, and how a variable's values are
// stored (packing, and the values that stand for none). Every failure is a
// Failure (input) naming the file and the variable. Called with the netCDF
// module's lock held (see library_lock.hpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace coastdrift {

[[noreturn]] void fail_input(const std::string& message);

// A file open for reading, closed once. label names it in messages
// ("ocean file \"tides.nc\"").
class InputDataset {
public:
    InputDataset(const std::filesystem::path& path, std::string label);
    ~InputDataset();
    InputDataset(const InputDataset&) = delete;
    InputDataset& operator=(const InputDataset&) = delete;

    int id() const { return id_; }
    const std::string& label() const { return label_; }
    // Throws "cannot read LABEL: WHAT: the library's reason" unless status
    // is NC_NOERR.
    void check(int status, const std::string& what) const;

private:
    int id_ = -1;
    std::string label_;
};

struct Variable {
    int id = -1;
    std::string name;
    int type = 0;  // nc_type
    std::vector<int> dims;
};

// "variable \"u\"" (escaped and cut as the program shows a value).
std::string variable_label(const std::string& name);
// "dimension \"time\"".
std::string dimension_label(const InputDataset& file, int dim);

std::string dimension_name(const InputDataset& file, int dim);
std::size_t dimension_length(const InputDataset& file, int dim);
bool dimension_unlimited(const InputDataset& file, int dim);

std::vector<Variable> all_variables(const InputDataset& file);
std::optional<Variable> variable_named(const InputDataset& file, const std::string& name);
// The coordinate variable of a dimension: the one-dimensional variable of
// its name along it.
std::optional<Variable> coordinate_variable(const InputDataset& file, int dim);
// The variables a variable's "coordinates" attribute names that the file has.
std::vector<Variable> named_coordinates(const InputDataset& file, const Variable& variable);

// The variable number of the file's own attributes (NC_GLOBAL).
inline constexpr int kGlobalAttributes = -1;

// A text attribute (var kGlobalAttributes for the file's own), absent: nullopt; one
// that is not text is refused.
std::optional<std::string> text_attribute(const InputDataset& file, int var, const char* name);
// A numeric attribute's values, absent: nullopt; one that is not numeric is refused.
std::optional<std::vector<double>> number_attribute(const InputDataset& file, int var, const char* name);
// The text attribute, or "" when absent.
std::string text_or_empty(const InputDataset& file, int var, const char* name);

// How a variable's values are stored. A value is missing when it is NaN, a
// _FillValue or missing_value, outside valid_min/valid_max/valid_range, or,
// for a floating-point variable without a _FillValue, the library's default
// fill (what a value never written reads as). Values are unpacked as CF has
// it: stored * scale_factor + add_offset.
struct ValueCoding {
    double scale_factor = 1.0;
    double add_offset = 0.0;
    bool packed = false;
    std::vector<double> none;  // the fill and missing values, as the stored values read
    double valid_min = 0.0;
    double valid_max = 0.0;
    bool has_valid_min = false;
    bool has_valid_max = false;

    bool missing(double stored) const;
    double unpack(double stored) const { return packed ? stored * scale_factor + add_offset : stored; }
};

// The coding of a numeric variable; a variable of text is refused.
ValueCoding value_coding(const InputDataset& file, const Variable& variable);

// Stored values (not unpacked) along start and count (a scalar variable: its value; start and count unused).
void read_stored(const InputDataset& file, const Variable& variable, const std::size_t* start, const std::size_t* count,
                 double* values);
// A one-dimensional variable's values, unpacked; NaN where missing.
// The most values a one-dimensional coordinate or time is read with: ten
// million (more than a thousand years of hourly frames).
inline constexpr std::size_t kMostCoordinateValues = 10'000'000;

std::vector<double> read_values_1d(const InputDataset& file, const Variable& variable);

}  // namespace coastdrift
