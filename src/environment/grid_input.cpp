#include "environment/grid_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "common/file_handle.hpp"
#include "text/free_format.hpp"
#include "text/quoted.hpp"

namespace coastdrift {
namespace {

constexpr int kValuesPerRecord = 7;

// One input file, read whole into memory, with the reading position and the
// number of records that named each cell.
struct InputFile {
    std::string name;
    int unit = 0;
    std::string text;
    std::size_t pos = 0;
    int line = 0;  // number of the line being read, 1-based
    std::array<int, kCellCount> named{};
};

[[noreturn]] void fail(const std::string& message) { throw Failure(FailureKind::input, message); }

// The dialogue's run names a file by its unit number and bare name, as it
// always has; a file read by its path (unit 0) is named by the path alone.
std::string unit_and_file(const InputFile& file)
{
    if (file.unit == 0) return "file " + file.name;
    return "unit " + std::to_string(file.unit) + ", file " + file.name;
}

InputFile open_input_file(const std::filesystem::path& run_dir, const char* name, int unit, bool create_missing)
{
    InputFile file;
    // Named by its bare name where a missing file is created (the program
    // without arguments), by its path where it is refused.
    file.name = create_missing ? std::string(name) : shown_path((run_dir / name).string());
    file.unit = create_missing ? unit : 0;
    const std::string path = (run_dir / name).string();
    // Opened without waiting: a FIFO in a file's place is refused below, not waited on.
    FileHandle handle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!handle.is_open() && errno == ENOENT && create_missing) {
        // Created here, never through a link: a dangling link stays dangling.
        handle = FileHandle(::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!handle.is_open() && errno == EEXIST) {
            fail("cannot open " + unit_and_file(file) + ": it is a link to a file that does not exist");
        }
    }
    if (!handle.is_open()) fail("cannot open " + unit_and_file(file) + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(handle.fd(), &info) != 0) fail("cannot read " + unit_and_file(file) + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) fail("cannot open " + unit_and_file(file) + ": it is a directory");
    if (!S_ISREG(info.st_mode)) fail("cannot open " + unit_and_file(file) + ": it is not a regular file");
    // Read in bounded memory: a grid file is a few hundred kilobytes, and a
    // runaway file must not take all memory.
    if (const int error = read_all(handle.fd(), kLargestInputFile_bytes, file.text); error == EFBIG) {
        fail("cannot read " + unit_and_file(file) + ": it is larger than " + std::to_string(kLargestInputFile_bytes >> 20) +
             " MiB, far beyond the " + std::to_string(kCellCount) + " records of a grid file");
    } else if (error != 0) {
        fail("cannot read " + unit_and_file(file) + ": " + std::strerror(error));
    }
    return file;
}

InputFile text_input_file(std::string text, const std::string& name, int unit)
{
    InputFile file;
    file.name = name;
    file.unit = unit;
    file.text = std::move(text);
    return file;
}

struct RecordValues {
    std::array<std::string_view, kValuesPerRecord> text;
    std::array<int, kValuesPerRecord> line{};
};

[[noreturn]] void fail_value(const InputFile& file, int record, int line, const std::string& what)
{
    fail("input error in record " + std::to_string(record) + " of " + unit_and_file(file) + ", line " +
         std::to_string(line) + ": " + what);
}

[[noreturn]] void fail_end_of_file(const InputFile& file, int record)
{
    fail((file.unit == 0 ? "end of file during read of " + unit_and_file(file)
                         : "end-of-file during read, " + unit_and_file(file)) + "\n" +
         std::to_string(record - 1) + " of the " + std::to_string(kCellCount) + " records of " + file.name +
         " were read completely");
}

// Reads the seven values of one record: from the start of the next line, over
// as many lines as it takes; the rest of the line after the seventh is skipped.
RecordValues read_record(InputFile& file, int record)
{
    RecordValues values;
    int count = 0;
    const std::string_view text = file.text;
    while (count < kValuesPerRecord) {
        if (file.pos >= text.size()) fail_end_of_file(file, record);
        ++file.line;
        // A line ends at LF, CR LF or a lone CR.
        std::size_t end = text.find_first_of("\r\n", file.pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(file.pos, end - file.pos);
        file.pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);

        bool value_expected = true;  // at the line start or after a comma
        std::size_t k = 0;
        while (k < line.size() && count < kValuesPerRecord) {
            const char c = line[k];
            if (is_blank(c) || c == '\r') {
                ++k;
            } else if (c == ',') {
                if (value_expected) fail_value(file, record, file.line, "empty value before a comma");
                value_expected = true;
                ++k;
            } else if (c == '/') {
                fail_value(file, record, file.line, "a slash where value " + std::to_string(count + 1) + " is expected");
            } else {
                std::size_t stop = k;
                while (stop < line.size() && !ends_value(line[stop])) ++stop;
                values.text[static_cast<std::size_t>(count)] = line.substr(k, stop - k);
                values.line[static_cast<std::size_t>(count)] = file.line;
                ++count;
                value_expected = false;
                k = stop;
            }
        }
    }
    return values;
}

std::int32_t index_value(const InputFile& file, int record, const RecordValues& values, int n)
{
    const std::string_view text = values.text[static_cast<std::size_t>(n)];
    const int line = values.line[static_cast<std::size_t>(n)];
    const Parsed<std::int32_t> parsed = parse_whole(text);
    if (parsed.status == ParseStatus::out_of_range) {
        fail("record " + std::to_string(record) + " of " + unit_and_file(file) + ", line " + std::to_string(line) +
             ", names cell index " + shown(text) + ", outside the " + std::to_string(kNx) + " x " +
             std::to_string(kNy) + " grid");
    }
    if (!parsed.ok()) {
        fail_value(file, record, line,
                   "value " + std::to_string(n + 1) + " is " + quoted(text) + ", expected a whole-number cell index");
    }
    return parsed.value;
}

template <class T>
T number_value(const InputFile& file, int record, const RecordValues& values, int n)
{
    const std::string_view text = values.text[static_cast<std::size_t>(n)];
    const int line = values.line[static_cast<std::size_t>(n)];
    Parsed<T> parsed;
    if constexpr (std::is_same_v<T, float>) {
        parsed = parse_single(text);
    } else {
        parsed = parse_real(text);
    }
    if (parsed.status == ParseStatus::out_of_range) {
        fail_value(file, record, line, "value " + std::to_string(n + 1) + " " + quoted(text) + " is out of range");
    }
    if (!parsed.ok()) {
        std::string what = "value " + std::to_string(n + 1) + " is " + quoted(text) + ", expected a number";
        if (text.find('*') != std::string_view::npos) what += " (repeat counts are not supported)";
        fail_value(file, record, line, what);
    }
    return parsed.value;
}

// The cell a record names; outside the grid ends the run.
void record_cell(InputFile& file, int record, const RecordValues& values, int& i, int& j)
{
    i = index_value(file, record, values, 0);
    j = index_value(file, record, values, 1);
    if (!inside_grid(i, j)) {
        fail("record " + std::to_string(record) + " of " + unit_and_file(file) + ", line " +
             std::to_string(values.line[0]) + ", names cell (" + std::to_string(i) + ", " + std::to_string(j) +
             "), outside the " + std::to_string(kNx) + " x " + std::to_string(kNy) + " grid");
    }
    ++file.named[kTextGridShape.index(i, j)];
}

double current_value(const InputFile& file, int record, const RecordValues& values, int n)
{
    const double value = number_value<double>(file, record, values, n);
    if (!(std::abs(value) <= kLargestCurrent_m_s)) {
        fail_value(file, record, values.line[static_cast<std::size_t>(n)],
                   "current component " + shown(values.text[static_cast<std::size_t>(n)]) +
                       " m/s is beyond the largest the model computes with, 1e100 m/s");
    }
    return value;
}

// Depth record: i, j, longitude, latitude, two cell sizes (read, unused: the
// grid's are fixed), depth. The position is kept only for a cell that no
// current record has named yet: the current file's position holds, whatever
// the order of the files.
void read_depth_record(Grid& grid, InputFile& file, int record, const InputFile& current, int& i, int& j)
{
    const RecordValues values = read_record(file, record);
    record_cell(file, record, values, i, j);
    const double lon = number_value<double>(file, record, values, 2);
    const double lat = number_value<double>(file, record, values, 3);
    [[maybe_unused]] const double dx = number_value<double>(file, record, values, 4);
    [[maybe_unused]] const double dy = number_value<double>(file, record, values, 5);
    const double depth = number_value<double>(file, record, values, 6);
    if (current.named[kTextGridShape.index(i, j)] == 0) {
        grid.ALON(i, j) = lon;
        grid.ALAT(i, j) = lat;
    }
    grid.H(i, j) = depth;
}

// Current record: i, j, longitude, latitude, u, v, one value read in single
// precision and discarded.
void read_current_record(Grid& grid, InputFile& file, int record, int& i, int& j)
{
    const RecordValues values = read_record(file, record);
    record_cell(file, record, values, i, j);
    const double lon = number_value<double>(file, record, values, 2);
    const double lat = number_value<double>(file, record, values, 3);
    const double u = current_value(file, record, values, 4);
    const double v = current_value(file, record, values, 5);
    [[maybe_unused]] const float discarded = number_value<float>(file, record, values, 6);
    grid.ALON(i, j) = lon;
    grid.ALAT(i, j) = lat;
    grid.U(i, j) = u;
    grid.V(i, j) = v;
}

}  // namespace

void apply_depth_rule_everywhere(Grid& grid)
{
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) apply_depth_rule(grid, i, j);
    }
}

void apply_depth_rule(Grid& grid, int i, int j, double min_depth_m)
{
    if (grid.H(i, j) > 2.0) {
        grid.H(i, j) = grid.H(i, j) > min_depth_m ? grid.H(i, j) : min_depth_m;
        grid.FSM(i, j) = 1.0;
    } else {
        grid.FSM(i, j) = 0.0;
    }
}

namespace {

// The warnings of a file whose records leave cells unnamed or name a cell
// twice: both are read (an unnamed cell is land of depth 0, the later of two
// records holds), but neither may pass unnoticed.
void check_cells_named(const InputFile& file, std::vector<std::string>& warnings)
{
    constexpr int kShownCells = 5;
    const auto cells_where = [&](auto condition, const std::string& what) {
        int count = 0;
        std::string cells;
        for (int j = 1; j <= kNy; ++j) {
            for (int i = 1; i <= kNx; ++i) {
                if (!condition(file.named[kTextGridShape.index(i, j)])) continue;
                if (count < kShownCells) cells += (count > 0 ? ", (" : " (") + std::to_string(i) + ", " + std::to_string(j) + ")";
                ++count;
            }
        }
        if (count == 0) return;
        warnings.push_back(file.name + ": " + std::to_string(count) + (count == 1 ? " cell " : " cells ") + what + ":" +
                           cells + (count > kShownCells ? ", ..." : ""));
    };
    cells_where([](int n) { return n == 0; }, "named by no record, taken as land of depth 0 m");
    cells_where([](int n) { return n > 1; }, "named by more than one record, the last of which holds");
}

}  // namespace

namespace {

GridReport read_both(Grid& grid, InputFile depth, InputFile current, DepthRule rule)
{
    GridReport report;
    for (int record = 1; record <= kCellCount; ++record) {
        int i = 0;
        int j = 0;
        read_depth_record(grid, depth, record, current, i, j);
        read_current_record(grid, current, record, i, j);
    }
    // The rule once for every cell, after both files: the files' orders need
    // not agree.
    if (rule == DepthRule::apply) apply_depth_rule_everywhere(grid);
    check_cells_named(depth, report.warnings);
    check_cells_named(current, report.warnings);
    return report;
}

}  // namespace

GridReport read_grid(Grid& grid, std::string depth_text, std::string current_text, DepthRule rule)
{
    return read_both(grid, text_input_file(std::move(depth_text), kDepthFileName, kDepthUnit),
                     text_input_file(std::move(current_text), kCurrentFileName, kCurrentUnit), rule);
}

GridReport read_grid_files(Grid& grid, const std::filesystem::path& run_dir, MissingInput missing, DepthRule rule)
{
    // Both files are opened before the first read, so both exist afterwards.
    const bool create = missing == MissingInput::create;
    InputFile depth = open_input_file(run_dir, kDepthFileName, kDepthUnit, create);
    InputFile current = open_input_file(run_dir, kCurrentFileName, kCurrentUnit, create);
    return read_both(grid, std::move(depth), std::move(current), rule);
}

void read_depth_file(Grid& grid, const std::filesystem::path& run_dir)
{
    InputFile depth = open_input_file(run_dir, kDepthFileName, kDepthUnit, false);
    const InputFile no_current;
    for (int record = 1; record <= kCellCount; ++record) {
        int i = 0;
        int j = 0;
        read_depth_record(grid, depth, record, no_current, i, j);
    }
    apply_depth_rule_everywhere(grid);
}

}  // namespace coastdrift
