// coastdrift-convert: the sample gulf converted and read back with the
// netCDF library, every value the text reader's to the bit; the file written
// whole and never through a link; and what the tool refuses.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/wait.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "convert/convert_grid.hpp"
#include "environment/grid_input.hpp"
#include "run/scenario.hpp"
#include "support/program_run.hpp"
#include "support/test_support.hpp"

namespace coastdrift::convert {
namespace {

using testing::files_in;
using testing::kBinaryDir;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

struct Result {
    // Starts at -1, a status no test here expects, so a Result that was never filled cannot pass
    // for a run.
    int status = -1;
    std::string out, err;
};

// coastdrift-convert with words as its arguments.
Result convert(std::vector<std::string> words)
{
    // The tool's name goes in front as argv[0]. This has to come before argv is filled, because
    // argv points into the strings of words, and a later insert would move them.
    words.insert(words.begin(), "coastdrift-convert");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::ostringstream out, err;
    Result r;
    r.status = convert_main(static_cast<int>(argv.size()), argv.data(), out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// A scratch directory holding the sample gulf as make_sample_gulf writes it.
struct SampleGulfDir : ScratchDir {
    // The ScratchDir base is constructed first, so path() already names an existing, empty
    // directory when the command runs.
    SampleGulfDir()
    {
        std::string command = "'";  // built up: gcc 12 warns wrongly of "'" + a string (-Wrestrict)
        command += (kBinaryDir / "make_sample_gulf").string();
        // The single quotes keep a path with spaces one word for the shell. Only standard output
        // is thrown away, so error messages of the generator still reach the test log.
        command += "' '" + path().string() + "' > /dev/null";
        const int status = std::system(command.c_str());
        // std::system gives a wait status and not an exit code: WEXITSTATUS has a meaning only
        // once WIFEXITED holds. ADD_FAILURE is used because GoogleTest's fatal assertions return
        // from the function and do not compile in a constructor; the test therefore goes on and
        // fails again at its own checks.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "make_sample_gulf failed";
    }
    std::string str() const { return path().string(); }
};

// The two text files as the run's reader reads them, with or without the depth rule.
std::unique_ptr<Grid> text_grid(const std::filesystem::path& dir, DepthRule rule)
{
    auto grid = std::make_unique<Grid>();
    // read_grid takes the contents of the files and not their paths, the depths first and then the
    // currents.
    read_grid(*grid, read_file(dir / kDepthFileName), read_file(dir / kCurrentFileName), rule);
    return grid;
}

// A netCDF file open for reading, closed at the end of the test.
struct OpenFile {
    // EXPECT and not ASSERT, since this is a constructor; after a failed open the later netCDF
    // calls add failures of their own.
    explicit OpenFile(const std::filesystem::path& path) { EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR) << path; }
    ~OpenFile() { nc_close(id); }
    int variable(const char* name) const
    {
        int var = -1;
        EXPECT_EQ(nc_inq_varid(id, name, &var), NC_NOERR) << name;
        return var;
    }
    std::vector<double> values(const char* name, std::size_t count) const
    {
        const int var = variable(name);
        // nc_get_var_double is told no length and writes the whole variable, so count must be at
        // least the variable's number of values. It also converts other numeric types to double.
        std::vector<double> v(count, -1.0);
        EXPECT_EQ(nc_get_var_double(id, var, v.data()), NC_NOERR) << name;
        return v;
    }
    std::string text(const char* variable_name, const char* attribute) const
    {
        // A null variable_name asks for an attribute of the file itself.
        const int var = variable_name == nullptr ? NC_GLOBAL : variable(variable_name);
        std::size_t length = 0;
        nc_type type = NC_NAT;
        // A missing attribute and one that is not text come back as marker strings and record no
        // failure, so a test can assert absence by expecting "(none)", as the _FillValue check
        // does.
        if (nc_inq_att(id, var, attribute, &type, &length) != NC_NOERR) return "(none)";
        if (type != NC_CHAR) return "(not text)";
        // The length comes from the file, so the string is sized to it before netCDF writes the
        // characters in.
        std::string value(length, '\0');
        EXPECT_EQ(nc_get_att_text(id, var, attribute, value.data()), NC_NOERR);
        return value;
    }
    int id = -1;
};

// Comparing bit patterns is stricter than ==, which takes -0.0 and 0.0 as equal.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

TEST(Convert, SampleGulfReadsBackAsTheTextReaderReadsIt)
{
    SampleGulfDir dir;
    const Result r = convert({dir.str()});
    // Fatal, because everything below needs the file this run writes.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ocean file written to " + (dir / "ocean.nc").string() + " (62 x 46 cells)\n");
    EXPECT_EQ(r.err, "");
    // Whole, renamed into place: nothing else is left beside it.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"Bathymetry.dat", "Horizontal_fields_25.dat", "ocean.nc"}));

    const auto grid = text_grid(dir.path(), DepthRule::keep);
    // The rule would change the sample's depths (its sea shallower than 15 m
    // is deepened): the file must hold the depths before it.
    const auto ruled = text_grid(dir.path(), DepthRule::apply);
    int changed = 0;
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) changed += bits(grid->H(i, j)) != bits(ruled->H(i, j));
    }
    // Guards the test itself: if the rule changed no depth, the comparison below could not tell a
    // file written after the rule from one written before it.
    EXPECT_GT(changed, 10);

    OpenFile file(dir / "ocean.nc");
    int format = 0;
    EXPECT_EQ(nc_inq_format(file.id, &format), NC_NOERR);
    EXPECT_EQ(format, NC_FORMAT_NETCDF4);
    int dims = 0, unlimited = 0;
    EXPECT_EQ(nc_inq(file.id, &dims, nullptr, nullptr, &unlimited), NC_NOERR);
    EXPECT_EQ(dims, 2);  // y and x: no time
    // netCDF reports -1 when a file has no unlimited dimension.
    EXPECT_EQ(unlimited, -1);
    for (const auto& [name, size] : {std::pair{"y", std::size_t{46}}, std::pair{"x", std::size_t{62}}}) {
        int dim = -1;
        std::size_t length = 0;
        ASSERT_EQ(nc_inq_dimid(file.id, name, &dim), NC_NOERR) << name;
        EXPECT_EQ(nc_inq_dimlen(file.id, dim, &length), NC_NOERR);
        EXPECT_EQ(length, size) << name;
    }

    const std::vector<double> x = file.values("x", kNx);
    const std::vector<double> y = file.values("y", kNy);
    // Coordinates are distances to the middle of a cell: i = 1 gives 0.5 * 1358 = 679 and i = 62
    // gives 61.5 * 1358 = 83517. Cells count from 1 and the vector from 0, hence i - 1.
    for (int i = 1; i <= kNx; ++i) EXPECT_EQ(bits(x[static_cast<std::size_t>(i - 1)]), bits((i - 0.5) * 1358.0)) << i;
    for (int j = 1; j <= kNy; ++j) EXPECT_EQ(bits(y[static_cast<std::size_t>(j - 1)]), bits((j - 0.5) * 1779.0)) << j;
    // The ends are also given as plain numbers, so they hold without the formula above.
    EXPECT_EQ(x.front(), 679.0);
    EXPECT_EQ(x.back(), 83517.0);
    EXPECT_EQ(y.front(), 889.5);
    EXPECT_EQ(y.back(), 80944.5);

    struct Field {
        const char* name;
        const CellField* text;
    };
    // Summed over all five fields, to prove further down that the sample really exercises the sign
    // of zero.
    int negative_zeros = 0;
    for (const Field& f : {Field{"depth", &grid->H}, Field{"u", &grid->U}, Field{"v", &grid->V}, Field{"lon", &grid->ALON},
                           Field{"lat", &grid->ALAT}}) {
        // One flat array per field, 62 values to a row: cell (2, 1) is at index 1 and cell (1, 2)
        // at index 62.
        const std::vector<double> values = file.values(f.name, kCellCount);
        int differing = 0;
        for (int j = 1; j <= kNy; ++j) {
            for (int i = 1; i <= kNx; ++i) {
                // The file's (y, x): row j, column i, x fastest.
                const double value = values[static_cast<std::size_t>((i - 1) + (j - 1) * kNx)];
                // The && makes ++differing run only on a mismatch. Each mismatch is counted, but
                // only the first three of a field are printed, so a shifted field does not flood
                // the log with up to 2852 lines.
                if (bits(value) != bits((*f.text)(i, j)) && ++differing <= 3) {
                    ADD_FAILURE() << f.name << " at (" << i << ", " << j << "): " << value << " in the file, "
                                  << (*f.text)(i, j) << " in the text";
                }
                // Tested by bits, since value == -0.0 would count the ordinary zeros as well.
                negative_zeros += bits(value) == bits(-0.0);
            }
        }
        EXPECT_EQ(differing, 0) << f.name;
    }
    // The sample's "-0.000000" currents keep their sign.
    EXPECT_GT(negative_zeros, 0);

    // No fill: every value is one; land comes from the depth.
    for (const char* name : {"depth", "u", "v"}) {
        int no_fill = 0;
        // The flag comes back as 1 when filling is switched off for the variable; the null pointer
        // says the fill value itself is not wanted.
        EXPECT_EQ(nc_inq_var_fill(file.id, file.variable(name), &no_fill, nullptr), NC_NOERR);
        EXPECT_EQ(no_fill, 1) << name;
        EXPECT_EQ(file.text(name, "_FillValue"), "(none)") << name;
        EXPECT_EQ(file.text(name, "coordinates"), "lon lat") << name;
    }
    EXPECT_EQ(file.text(nullptr, "coastdrift_open_sides"), "south");
    EXPECT_EQ(file.text(nullptr, "Conventions"), "CF-1.8");
    // The history is the command alone, without a date, which the byte-for-byte comparison in the
    // next test depends on.
    EXPECT_EQ(file.text(nullptr, "history"), "coastdrift-convert " + dir.str());
    EXPECT_EQ(file.text(nullptr, "source"), convert_version_text());
}

// The file holds no time of its making: the same command gives the same bytes.
TEST(Convert, SameCommandSameBytes)
{
    SampleGulfDir dir;
    ASSERT_EQ(convert({dir.str()}).status, 0);
    const std::string first = read_file(dir / "ocean.nc");
    // The second run finds the first run's ocean.nc in place, so it also shows that an existing
    // output is replaced without complaint.
    ASSERT_EQ(convert({dir.str()}).status, 0);
    // Five fields of 2852 doubles are 114080 bytes. The bound matters because read_file gives an
    // empty string for a file it cannot open, and two empty strings would compare equal.
    EXPECT_GT(first.size(), std::size_t{5} * kCellCount * sizeof(double));
    // EXPECT_TRUE on == and not EXPECT_EQ, which would print both binary files on a mismatch.
    EXPECT_TRUE(read_file(dir / "ocean.nc") == first);
}

TEST(Convert, ReplacesALinkAtTheNameAndNeverWritesThroughIt)
{
    SampleGulfDir dir;
    write_file(dir / "elsewhere.nc", "kept");
    std::filesystem::create_symlink(dir / "elsewhere.nc", dir / "ocean.nc");
    const Result r = convert({dir.str()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Had the tool opened ocean.nc and written to it, the bytes would have landed here, through
    // the link.
    EXPECT_EQ(read_file(dir / "elsewhere.nc"), "kept");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "ocean.nc"));
    // A netCDF-4 file is an HDF5 file, whose signature is one non-text byte followed by "HDF"; the
    // substring starts at 1 to skip that byte.
    EXPECT_EQ(read_file(dir / "ocean.nc").substr(1, 3), "HDF");
}

TEST(Convert, WarnsOfCellsNamedTwiceAndWritesThemAsTheReaderHoldsThem)
{
    SampleGulfDir dir;
    // Record 1 names cell (2, 1) in both files: (1, 1) is named by no record.
    for (const char* name : {kDepthFileName, kCurrentFileName}) {
        std::string text = read_file(dir / name);
        // Makes sure the sample still begins with cell (1, 1) in these columns before a character
        // is overwritten; otherwise the edit would damage some other record.
        ASSERT_EQ(text.substr(0, 9), "   1    1");
        // Index 3 is the last column of the first cell number, so "   1    1" becomes "   2    1"
        // and no other column shifts.
        text[3] = '2';
        write_file(dir / name, text);
    }
    const Result r = convert({dir.str()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string depth_file = (dir / kDepthFileName).string();
    // Searched for and not compared whole, because the current file was given the same double
    // record and other warnings may stand beside this one.
    EXPECT_NE(r.err.find("coastdrift-convert: warning: " + depth_file +
                         ": 1 cell named by no record, taken as land of depth 0 m: (1, 1)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("coastdrift-convert: warning: " + depth_file +
                         ": 1 cell named by more than one record, the last of which holds: (2, 1)\n"),
              std::string::npos)
        << r.err;
    OpenFile file(dir / "ocean.nc");
    const std::vector<double> depth = file.values("depth", kCellCount);
    EXPECT_EQ(bits(depth[0]), bits(0.0));  // (1, 1): land of depth 0
    // Which of the two records wins is left to the text reader: the file must hold what it holds
    // for (2, 1), at index 1.
    EXPECT_EQ(depth[1], text_grid(dir.path(), DepthRule::keep)->H(2, 1));
}

TEST(Convert, PrintsItsHelpAndVersion)
{
    const Result help = convert({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: coastdrift-convert [OPTIONS] DIR\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("-o,--output"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Exit status: 0 written"), std::string::npos) << help.out;
    // The expected text is built from version_text() by cutting off its first 11 characters,
    // "coastdrift ", so a new version number needs no change here.
    const Result version = convert({"--version"});
    EXPECT_EQ(version.status, 0);
    // The program's own version, under this tool's name.
    EXPECT_EQ(version.out, "coastdrift-convert " + version_text().substr(std::string("coastdrift ").size()) + "\n");
    EXPECT_EQ(version.err, "");
}

// What is refused, and that nothing is written then. In the words and the
// message, {dir} stands for the run directory.
struct Refusal {
    // Also the suffix of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    std::vector<std::string> words;
    // In the table, 1 goes with a run directory or input that cannot be read, 2 with a command
    // line that is refused, and 3 with an output that cannot be created.
    int status;
    std::string err;  // exactly, after DIR is replaced
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

std::string with_dir(std::string text, const std::string& dir)
{
    const std::string mark = "{dir}";
    // The search goes on behind the inserted text, so a directory whose own name held the mark
    // would not be expanded again and the loop ends. With dir "/t", "{dir}/a {dir}/b" becomes
    // "/t/a /t/b", the second search starting at index 2.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + dir.size())) text.replace(at, mark.size(), dir);
    return text;
}

// Ends the messages about a badly formed command line. The refusals to write onto an input share
// status 2 but do not carry it.
const char* const kUsage = "usage: coastdrift-convert DIR [-o FILE]   (coastdrift-convert --help says more)\n";

class ConvertRefusal : public ::testing::TestWithParam<Refusal> {};

// Each row gets the same full layout, though it uses only a part: a link to the depth file, two
// directories lacking one input each, and one whose depth file holds a broken number.
TEST_P(ConvertRefusal, SaysWhyAndWritesNothing)
{
    const Refusal& c = GetParam();
    SampleGulfDir dir;
    std::filesystem::create_symlink(dir / kDepthFileName, dir / "depth-link.dat");
    std::filesystem::create_directory(dir / "only-currents");
    std::filesystem::copy_file(dir / kCurrentFileName, dir / "only-currents" / kCurrentFileName);
    std::filesystem::create_directory(dir / "only-depths");
    std::filesystem::copy_file(dir / kDepthFileName, dir / "only-depths" / kDepthFileName);
    std::filesystem::create_directory(dir / "bad-record");
    std::filesystem::copy_file(dir / kCurrentFileName, dir / "bad-record" / kCurrentFileName);
    std::string depths = read_file(dir / kDepthFileName);
    // The replacement is as long as the original, so the columns stay in place. The
    // UnreadableRecord row expects the fault at value 7 of record 2, so the sample's first 70.566
    // has to stand there. If the text were gone, find would give npos and replace would throw,
    // failing the test.
    depths.replace(depths.find("70.566"), 6, "70.5x6");
    write_file(dir / "bad-record" / kDepthFileName, depths);
    // Taken once the layout is complete, so the link and the directories are in both lists and
    // only what the tool does can make them differ.
    const std::vector<std::string> before = files_in(dir.path());

    std::vector<std::string> words;
    for (const std::string& w : c.words) words.push_back(with_dir(w, dir.str()));
    const Result r = convert(words);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // The whole error output must match, so any change to the tool's wording has to be repeated in
    // the table.
    EXPECT_EQ(r.err, with_dir(c.err, dir.str()));
    EXPECT_EQ(files_in(dir.path()), before);
    // The reader creates no missing file, and nothing is written beside the inputs.
    EXPECT_EQ(files_in(dir / "only-currents"), std::vector<std::string>{kCurrentFileName});
    // files_in does not descend into directories, so the comparison above would miss a file
    // created inside one of these.
    EXPECT_EQ(files_in(dir / "only-depths"), std::vector<std::string>{kDepthFileName});
    EXPECT_EQ(files_in(dir / "bad-record").size(), 2u);
}

// The output rows go from a plain clash of names to the same file under another spelling and
// through a link, so comparing path strings would not be enough; the messages still quote the path
// as it was typed. The row through only-depths/.. needs that directory to exist. The lambda at the
// end takes the test names from the rows, as in
// Table/ConvertRefusal.SaysWhyAndWritesNothing/NoDirectory.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertRefusal,
    ::testing::Values(
        Refusal{"MissingDirectory", {"{dir}/none"}, 1, "coastdrift-convert: error: the run directory {dir}/none does not exist\n"},
        Refusal{"DirectoryIsAFile", {"{dir}/Bathymetry.dat"}, 1,
                "coastdrift-convert: error: the run directory {dir}/Bathymetry.dat is not a directory\n"},
        Refusal{"NoDepthFile", {"{dir}/only-currents"}, 1,
                "coastdrift-convert: error: cannot open file {dir}/only-currents/Bathymetry.dat: No such file or directory\n"},
        Refusal{"NoCurrentFile", {"{dir}/only-depths"}, 1,
                "coastdrift-convert: error: cannot open file {dir}/only-depths/Horizontal_fields_25.dat: No such file or "
                "directory\n"},
        Refusal{"UnreadableRecord", {"{dir}/bad-record"}, 1,
                "coastdrift-convert: error: input error in record 2 of file {dir}/bad-record/Bathymetry.dat, line 2: "
                "value 7 is \"70.5x6\", expected a number\n"},
        Refusal{"OutputOntoTheDepthFile", {"{dir}", "-o", "{dir}/Bathymetry.dat"}, 2,
                "coastdrift-convert: error: the ocean file {dir}/Bathymetry.dat (-o) is the same file as the depth file "
                "{dir}/Bathymetry.dat, which it would replace: give the output another name\n"},
        Refusal{"OutputOntoTheCurrentFileByAnotherPath", {"{dir}", "--output={dir}/./only-depths/../Horizontal_fields_25.dat"}, 2,
                "coastdrift-convert: error: the ocean file {dir}/./only-depths/../Horizontal_fields_25.dat (-o) is the "
                "same file as the current file {dir}/Horizontal_fields_25.dat, which it would replace: give the output "
                "another name\n"},
        Refusal{"OutputOntoALinkToAnInput", {"{dir}", "-o", "{dir}/depth-link.dat"}, 2,
                "coastdrift-convert: error: the ocean file {dir}/depth-link.dat (-o) is the same file as the depth file "
                "{dir}/Bathymetry.dat, which it would replace: give the output another name\n"},
        Refusal{"OutputInADirectoryThatDoesNotExist", {"{dir}", "-o", "{dir}/none/ocean.nc"}, 3,
                "coastdrift-convert: error: cannot create ocean file {dir}/none/ocean.nc: No such file or directory\n"},
        Refusal{"UnknownOption", {"{dir}", "--bogus"}, 2, std::string("coastdrift-convert: unknown option \"--bogus\"\n") + kUsage},
        Refusal{"NoDirectory", {}, 2,
                std::string("coastdrift-convert: no run directory: name the directory that holds Bathymetry.dat and "
                            "Horizontal_fields_25.dat\n") + kUsage},
        Refusal{"TwoDirectories", {"{dir}", "other"}, 2,
                std::string("coastdrift-convert: more than one run directory (\"other\" is the second)\n") + kUsage},
        Refusal{"EmptyDirectoryName", {""}, 2, std::string("coastdrift-convert: an empty run directory name\n") + kUsage},
        Refusal{"OutputWithoutAName", {"{dir}", "-o"}, 2, std::string("coastdrift-convert: -o needs a file name\n") + kUsage},
        Refusal{"OutputTwice", {"{dir}", "-o", "{dir}/a.nc", "--output", "{dir}/b.nc"}, 2,
                std::string("coastdrift-convert: -o is given more than once: name one file\n") + kUsage},
        Refusal{"OutputWithAnEmptyName", {"{dir}", "-o", ""}, 2, std::string("coastdrift-convert: -o needs a file name\n") + kUsage}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace coastdrift::convert
