/*
 * Writes small text inputs into a scratch directory, runs read_grid_files or read_depth_file on
 * them, and checks the Grid, the warnings or the failure message that comes out. depth_line and
 * current_line each make the record of one cell, all_records joins such records for the whole 62 x
 * 46 grid, and the fixture writes the two texts and reads them back. Tests vary the plain input
 * through a lambda handed to all_records or by editing the finished text. Expected messages hold
 * record and line numbers that follow from the order in which all_records writes the cells, so a
 * change to that order breaks them.
 */
#include "environment/grid_input.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstdio>
#include <functional>
#include <string>

#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::ScratchDir;
using testing::write_file;

// Varied depths: land and sea, shallow and deep.
double sample_depth(int i, int j) { return static_cast<double>((i * 7 + j * 3) % 50) - 5.0; }

// The depth is the seventh value. Ten significant digits keep 2.0000001 distinct from 2, which the
// depth rule test needs, and %g drops trailing zeros, so a depth of 40.0 is written as plain 40,
// the text that the bad-value test searches for and replaces.
std::string depth_line(int i, int j, double depth)
{
    char line[160];
    std::snprintf(line, sizeof line, "%4d %4d %10.5f %10.5f %8.1f %8.1f %.10g\n", i, j, 22.5 + 0.01 * i, 39.9 + 0.01 * j,
                  1358.0, 1779.0, depth);
    return line;
}

// Positions start at 22.6 and 40.0, not at the depth file's 22.5 and 39.9, so a test can tell
// which file's position ended up in the grid. Six decimals also round the products: 0.001 * 62 is
// written as 0.062000 and can be compared for equality with 0.062 after reading.
std::string current_line(int i, int j)
{
    char line[160];
    std::snprintf(line, sizeof line, "%4d %4d %10.5f %10.5f %.6f %.6f %8.3f\n", i, j, 22.6 + 0.01 * i, 40.0 + 0.01 * j,
                  0.001 * i, -0.002 * j, 7.0);
    return line;
}

using LineFor = std::function<std::string(int i, int j)>;

// With i fastest, cell (i, j) is record (j - 1) * 62 + i, so (2, 2) is record 64; with j_fastest
// it is record (i - 1) * 46 + j. Nothing is added between records, so each line has to bring its
// own line end.
std::string all_records(const LineFor& line, bool j_fastest = false)
{
    std::string text;
    if (j_fastest) {
        for (int i = 1; i <= kNx; ++i)
            for (int j = 1; j <= kNy; ++j) text += line(i, j);
    } else {
        for (int j = 1; j <= kNy; ++j)
            for (int i = 1; i <= kNx; ++i) text += line(i, j);
    }
    return text;
}

// These depths run from -5 to 44 m, which gives land, sea raised to 15 m and sea kept as it is.
// Cell (1, 1) gets (7 + 3) % 50 - 5 = 5 m.
std::string plain_depths() { return all_records([](int i, int j) { return depth_line(i, j, sample_depth(i, j)); }); }
std::string plain_currents() { return all_records(current_line); }

// GoogleTest builds a new fixture object for each test, so each has its own dir. Neither input
// file is written beforehand; the missing-file tests depend on that.
struct GridInputTest : ::testing::Test {
    ScratchDir dir;

    void write_inputs(const std::string& depths, const std::string& currents)
    {
        write_file(dir / kDepthFileName, depths);
        write_file(dir / kCurrentFileName, currents);
    }

    // The returned GridReport is dropped here, so a test that looks at warnings has to call
    // read_grid_files itself.
    Grid read() const
    {
        Grid grid;
        read_grid_files(grid, dir.path());
        return grid;
    }

    // The message of the input failure that reading throws.
    std::string failure() const
    {
        // This grid is local and thrown away, so the caller gets the message and nothing of what
        // was read before the failure.
        Grid grid;
        return testing::failure_of(FailureKind::input, [&] { read_grid_files(grid, dir.path()); });
    }
};

// Names the first cell whose field differs, bit for bit.
::testing::AssertionResult same_fields(const Grid& a, const Grid& b)
{
    // Pointers to members let one loop compare all six fields. A field that is not in this table,
    // such as KH, is not compared, so a field newly read from a file needs a row here.
    const std::pair<const char*, const CellField Grid::*> fields[] = {
        {"ALON", &Grid::ALON}, {"ALAT", &Grid::ALAT}, {"H", &Grid::H},
        {"FSM", &Grid::FSM},   {"U", &Grid::U},       {"V", &Grid::V}};
    for (const auto& [name, field] : fields) {
        for (int j = 1; j <= kNy; ++j) {
            for (int i = 1; i <= kNx; ++i) {
                const double x = (a.*field)(i, j);
                const double y = (b.*field)(i, j);
                // Comparing bits is stricter than ==: 0.0 and -0.0 count as different, while two
                // NaNs with the same bits count as equal and do not fail by themselves.
                if (std::bit_cast<std::uint64_t>(x) != std::bit_cast<std::uint64_t>(y)) {
                    return ::testing::AssertionFailure() << name << "(" << i << ", " << j << "): " << x << " vs " << y;
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(GridInputTest, ReadsEveryField)
{
    // Each depth record here carries the position 1, 2, far from the current file's 22.6 and 40.0,
    // so a position taken from the wrong file cannot pass by rounding.
    write_inputs(all_records([](int i, int j) {
                     char line[160];
                     std::snprintf(line, sizeof line, "%d %d 1 2 1000 2000 %g\n", i, j, sample_depth(i, j));
                     return std::string(line);
                 }),
                 plain_currents());
    const Grid grid = read();
    // The current file's position replaces the depth file's.
    EXPECT_EQ(grid.ALON(3, 4), 22.63);
    EXPECT_EQ(grid.ALAT(3, 4), 40.04);
    // The far corner shows that the last column and row are filled: 0.001 * 62 = 0.062 and -0.002
    // * 46 = -0.092.
    EXPECT_EQ(grid.U(62, 46), 0.062);
    EXPECT_EQ(grid.V(62, 46), -0.092);
    // KH stays zero after both files are read. In particular the 7 that ends each current record
    // must not land here.
    EXPECT_EQ(grid.KH(5, 5), 0.0);
}

TEST_F(GridInputTest, DepthRuleMakesTheMaskAndDeepensShallowSea)
{
    struct Case {
        double depth;
        double mask;
        double stored;
    };
    // The limit for sea is strict: 2.0 is land, 2.0000001 is sea. Sea shallower than 15 m is
    // stored as 15, while land keeps the depth it was given, even a negative one.
    const Case cases[] = {
        {2.0, 0.0, 2.0},  {2.0000001, 1.0, 15.0}, {14.9, 1.0, 15.0}, {15.0, 1.0, 15.0},
        {40.0, 1.0, 40.0}, {-3.5, 0.0, -3.5},     {1.1, 0.0, 1.1},   {0.0, 0.0, 0.0},
    };
    write_inputs(all_records([&](int i, int j) {
                     // The first eight cells of row 1 take one case each, so case k is found again
                     // at cell (k + 1, 1). The other cells are plain 40 m sea.
                     const double depth = j == 1 && i <= static_cast<int>(std::size(cases)) ? cases[i - 1].depth : 40.0;
                     return depth_line(i, j, depth);
                 }),
                 plain_currents());
    const Grid grid = read();
    for (int k = 0; k < static_cast<int>(std::size(cases)); ++k) {
        EXPECT_EQ(grid.FSM(k + 1, 1), cases[k].mask) << "depth " << cases[k].depth;
        EXPECT_EQ(grid.H(k + 1, 1), cases[k].stored) << "depth " << cases[k].depth;
    }
}

// Every cell of the outer rows (1 and 46) and columns (1 and 62), each side
// taking every depth of the table, through both readers.
TEST_F(GridInputTest, DepthRuleHoldsOnEveryCellOfTheOuterRowsAndColumns)
{
    struct Case {
        double depth;
        double mask;
        double stored;
    };
    const Case cases[] = {
        {2.0, 0.0, 2.0},   {2.5, 1.0, 15.0},  {14.75, 1.0, 15.0}, {15.0, 1.0, 15.0},
        {16.25, 1.0, 16.25}, {0.0, 0.0, 0.0}, {-1.5, 0.0, -1.5},  {1.1, 0.0, 1.1},
    };
    // 7i + 3j runs through every residue mod 8 along each outer row and column.
    const auto outer = [](int i, int j) { return i == 1 || i == kNx || j == 1 || j == kNy; };
    // Cell (1, 1) takes entry (7 + 3) % 8 = 2, a depth of 14.75 stored as 15. The table has to
    // keep exactly eight entries, since the remainder runs from 0 to 7.
    const auto case_of = [&](int i, int j) -> const Case& { return cases[(7 * i + 3 * j) % 8]; };
    write_inputs(all_records([&](int i, int j) { return depth_line(i, j, outer(i, j) ? case_of(i, j).depth : 40.0); }),
                 plain_currents());
    Grid both;
    read_grid_files(both, dir.path());
    // read_depth_file has to apply the same rule with no current file involved, so both grids are
    // held against one table.
    Grid depth_only;
    read_depth_file(depth_only, dir.path());
    int checked = 0;
    for (const Grid* grid : {&both, &depth_only}) {
        for (int j = 1; j <= kNy; ++j) {
            for (int i = 1; i <= kNx; ++i) {
                if (!outer(i, j)) continue;
                const Case& c = case_of(i, j);
                EXPECT_EQ(grid->FSM(i, j), c.mask) << "cell (" << i << ", " << j << "), depth " << c.depth;
                EXPECT_EQ(grid->H(i, j), c.stored) << "cell (" << i << ", " << j << "), depth " << c.depth;
                ++checked;
            }
        }
        // Two inner cells next to opposite corners show that the 40 m sea inside the border is
        // stored as written.
        EXPECT_EQ(grid->FSM(2, 2), 1.0);
        EXPECT_EQ(grid->H(61, 45), 40.0);
    }
    // Each corner lies in both a row and a column, hence the minus 4: 124 + 92 - 4 = 212. Without
    // the count, an outer() that matched nothing would let the test pass with no check made.
    EXPECT_EQ(checked, 2 * (2 * kNx + 2 * kNy - 4));  // 212 outer cells in each grid
}

TEST_F(GridInputTest, RecordOrderDoesNotMatterWhenBothFilesAgree)
{
    write_inputs(plain_depths(), plain_currents());
    const Grid i_fastest = read();
    // The second pair holds the same records in another order, so a differing bit would mean that
    // a cell was filled by its place in the file and not by the i and j it names.
    write_inputs(all_records([](int i, int j) { return depth_line(i, j, sample_depth(i, j)); }, true),
                 all_records(current_line, true));
    EXPECT_TRUE(same_fields(i_fastest, read()));
}

TEST_F(GridInputTest, LayoutVariationsReadTheSame)
{
    write_inputs(plain_depths(), plain_currents());
    const Grid plain = read();

    // Hands each line to edit without its newline, so the edit must add whatever line end it
    // wants. The text has to end in a newline: otherwise find returns npos, end + 1 wraps round to
    // 0 and the loop starts again from the top.
    const auto rewrite = [](const std::string& text, const std::function<std::string(std::string)>& edit) {
        std::string out;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            out += edit(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    };
    // The search goes on behind the inserted text. Starting again at the same place would never
    // finish for an edit such as " " to " , ", whose replacement contains the pattern.
    const auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
        return s;
    };
    // One pass only shortens a run of blanks, four to two for example, so passes repeat until no
    // pair is left. Leading blanks go first, because the comma edits would turn them into a comma
    // before the first value, which the reader refuses.
    const auto single_blanks = [&](std::string s) {
        s = s.substr(s.find_first_not_of(' '));
        while (s.find("  ") != std::string::npos) s = replace_all(s, "  ", " ");
        return s;
    };
    // Splits a record after its third value.
    const auto split = [](const std::string& line) {
        // Each turn steps to the start of a value and then to the blank behind it. After three
        // turns i, j and the first position value stand on one line and the other four values on
        // the next.
        std::size_t at = 0;
        for (int values = 0; values < 3; ++values) {
            at = line.find_first_not_of(' ', at);
            at = line.find(' ', at);
        }
        return line.substr(0, at) + "\n" + line.substr(at) + "\n";
    };
    // Every edit is applied to both files. The D exponent edit changes only depth records, because
    // 1358.0 does not occur in a current record. The last two edits leave no newline in the file
    // at all, so a lone CR has to end a line.
    const std::pair<const char*, std::function<std::string(std::string)>> variations[] = {
        {"CR LF", [](std::string l) { return l + "\r\n"; }},
        {"tabs", [&](std::string l) { return replace_all(l, " ", "\t") + "\n"; }},
        {"commas", [&](std::string l) { return replace_all(single_blanks(l), " ", " , ") + "\n"; }},
        {"tight commas", [&](std::string l) { return replace_all(single_blanks(l), " ", ",") + "\n"; }},
        {"leading blanks and trailing comma", [&](std::string l) { return "  " + replace_all(single_blanks(l), " ", ", ") + ",\n"; }},
        {"D exponents", [&](std::string l) { return replace_all(l, "1358.0", "1.358D3") + "\n"; }},
        {"split records", split},
        {"values after the seventh", [](std::string l) { return l + " 99 junk, / 3*4\n"; }},
        {"blank lines between", [](std::string l) { return "\n  \t\n" + l + "\n"; }},
        {"CR LF split records", [&](std::string l) { return replace_all(split(l), "\n", "\r\n"); }},
        {"blank CR LF lines between", [](std::string l) { return "\r\n  \t\r\n" + l + "\r\n"; }},
        {"CR line ends", [](std::string l) { return l + "\r"; }},
        {"CR line ends, split records", [&](std::string l) { return replace_all(split(l), "\n", "\r"); }},
    };
    for (const auto& [name, edit] : variations) {
        write_inputs(rewrite(plain_depths(), edit), rewrite(plain_currents(), edit));
        EXPECT_TRUE(same_fields(plain, read())) << name;
    }
}

// Records 3 to 2852 in i-fastest order, 40 m deep, to both files.
void append_records_from_3(std::string& depths, std::string& currents)
{
    for (int record = 3; record <= kCellCount; ++record) {
        // The inverse of the i-fastest numbering: record 3 gives (3, 1), record 62 gives (62, 1)
        // and record 63 wraps to (1, 2). Subtracting 1 first is what keeps record 62 in row 1.
        const int i = (record - 1) % kNx + 1;
        const int j = (record - 1) / kNx + 1;
        depths += depth_line(i, j, 40.0);
        currents += current_line(i, j);
    }
}

TEST_F(GridInputTest, DepthRuleGoesToEveryCellOnceBothFilesAreRead)
{
    // The two files name different cells in their first two records. The
    // rule used to go to the cell the current record named, before that
    // cell's depth had been read; it now runs for every cell after both files,
    // so both cells are sea, deepened as their depths say.
    std::string depths = depth_line(1, 1, 40.0) + depth_line(2, 1, 40.0);
    std::string currents = current_line(2, 1) + current_line(1, 1);
    append_records_from_3(depths, currents);
    write_inputs(depths, currents);
    const Grid grid = read();
    EXPECT_EQ(grid.FSM(2, 1), 1.0);
    EXPECT_EQ(grid.H(2, 1), 40.0);
    EXPECT_EQ(grid.FSM(1, 1), 1.0);
    EXPECT_EQ(grid.H(3, 1), 40.0);

    // A depth of 7 m is sea deepened to 15 m, whichever record comes first.
    depths = depth_line(2, 1, 7.0) + depth_line(1, 1, 7.0);
    // Here the depth file names (2, 1) first and the current file (1, 1) first, the reverse of the
    // case above.
    currents = current_line(1, 1) + current_line(2, 1);
    append_records_from_3(depths, currents);
    write_inputs(depths, currents);
    const Grid late = read();
    EXPECT_EQ(late.FSM(1, 1), 1.0);
    EXPECT_EQ(late.H(1, 1), 15.0);
    EXPECT_EQ(late.H(2, 1), 15.0);
}

TEST_F(GridInputTest, FilesInDifferentOrdersGiveTheGridOfTheSameOrder)
{
    write_inputs(plain_depths(), plain_currents());
    const Grid same_order = read();
    // The depth file sorted by i then j, the current file by j then i.
    write_inputs(all_records([](int i, int j) { return depth_line(i, j, sample_depth(i, j)); }, true), plain_currents());
    Grid grid;
    const GridReport report = read_grid_files(grid, dir.path());
    EXPECT_TRUE(same_fields(same_order, grid));
    // A mere difference in record order between the files is no reason for a warning; only unnamed
    // and repeated cells are.
    EXPECT_TRUE(report.warnings.empty());
}

TEST_F(GridInputTest, UnnamedAndRepeatedCellsAreReadAndWarnedAbout)
{
    // Record 2 of the depth file names (1, 1) again instead of (2, 1): the
    // later record holds, (2, 1) stays land of depth 0, and both are told.
    // Seven cells are named by no current record: the first five are shown.
    const LineFor depth = [](int i, int j) { return depth_line(i == 2 && j == 1 ? 1 : i, j, i == 2 && j == 1 ? 33.0 : 20.0); };
    // Cells (1, 7) to (7, 7) are all written as (1, 8). With its own record that cell is named
    // eight times, yet the warning counts it as one cell.
    const LineFor current = [](int i, int j) { return current_line(j == 7 && i <= 7 ? 1 : i, j == 7 && i <= 7 ? 8 : j); };
    write_inputs(all_records(depth), all_records(current));
    Grid grid;
    const GridReport report = read_grid_files(grid, dir.path());
    EXPECT_EQ(grid.H(1, 1), 33.0);
    EXPECT_EQ(grid.FSM(2, 1), 0.0);
    EXPECT_EQ(grid.H(2, 1), 0.0);
    EXPECT_EQ(grid.U(3, 7), 0.0);
    // ASSERT ends the test on a wrong count, before the indexing below could run past the end. The
    // depth file's warnings come first, and within a file unnamed cells come before repeated ones.
    ASSERT_EQ(report.warnings.size(), 4u);
    EXPECT_EQ(report.warnings[0], "Bathymetry.dat: 1 cell named by no record, taken as land of depth 0 m: (2, 1)");
    EXPECT_EQ(report.warnings[1], "Bathymetry.dat: 1 cell named by more than one record, the last of which holds: (1, 1)");
    EXPECT_EQ(report.warnings[2], "Horizontal_fields_25.dat: 7 cells named by no record, taken as land of depth 0 m: "
                                  "(1, 7), (2, 7), (3, 7), (4, 7), (5, 7), ...");
    EXPECT_EQ(report.warnings[3],
              "Horizontal_fields_25.dat: 1 cell named by more than one record, the last of which holds: (1, 8)");
}

TEST_F(GridInputTest, LaterRecordWinsAndUnnamedCellsStayEmptyLand)
{
    // Cell (5, 5) is named twice; (6, 5) by no record.
    const LineFor depth = [](int i, int j) { return depth_line(i == 6 && j == 5 ? 5 : i, j, i == 6 && j == 5 ? 33.0 : 20.0); };
    // Both files leave out (6, 5), so its position and current have to stay zero along with its
    // depth and mask. A current record of its own would have given ALON 22.66.
    const LineFor current = [](int i, int j) { return current_line(i == 6 && j == 5 ? 5 : i, j); };
    write_inputs(all_records(depth), all_records(current));
    const Grid grid = read();
    EXPECT_EQ(grid.H(5, 5), 33.0);
    EXPECT_EQ(grid.FSM(6, 5), 0.0);
    EXPECT_EQ(grid.H(6, 5), 0.0);
    EXPECT_EQ(grid.U(6, 5), 0.0);
    EXPECT_EQ(grid.ALON(6, 5), 0.0);
}

TEST_F(GridInputTest, SeventhCurrentValueHasNoEffect)
{
    write_inputs(plain_depths(), plain_currents());
    const Grid grid = read();
    // Swapping 7.000 for -1e30 in every current record must leave all compared fields the same to
    // the bit: the seventh value is read but not stored.
    write_inputs(plain_depths(), all_records([](int i, int j) {
                     std::string line = current_line(i, j);
                     return line.replace(line.rfind("7.000"), 5, "-1e30");
                 }));
    EXPECT_TRUE(same_fields(grid, read()));
}

TEST_F(GridInputTest, MissingDepthFileIsCreatedEmptyAndEndsTheRun)
{
    // Neither file exists yet. Both are opened, and thereby created, before the first record is
    // read, which is why the current file exists afterwards although reading stopped in the depth
    // file.
    EXPECT_EQ(failure(),
              "end-of-file during read, unit 1, file Bathymetry.dat\n"
              "0 of the 2852 records of Bathymetry.dat were read completely");
    EXPECT_TRUE(std::filesystem::exists(dir / kDepthFileName));
    EXPECT_EQ(std::filesystem::file_size(dir / kDepthFileName), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / kCurrentFileName));
}

TEST_F(GridInputTest, MissingCurrentFileEndsTheRunAtItsFirstRead)
{
    // With a complete depth file the reader gets past unit 1, so the end of file is met on unit 2
    // with no current record read.
    write_file(dir / kDepthFileName, plain_depths());
    EXPECT_EQ(failure(),
              "end-of-file during read, unit 2, file Horizontal_fields_25.dat\n"
              "0 of the 2852 records of Horizontal_fields_25.dat were read completely");
    EXPECT_EQ(std::filesystem::file_size(dir / kCurrentFileName), 0u);
}

TEST_F(GridInputTest, ShortFileReportsHowManyRecordsWereRead)
{
    std::string depths = plain_depths();
    // Cell (62, 46) has depth 17, so the twelve characters are the newline, the 17, a blank and
    // the eight-character field holding 1779.0. Record 2852 is then incomplete and is not counted,
    // which leaves 2851.
    depths.resize(depths.size() - 12);  // the last record loses its depth
    write_inputs(depths, plain_currents());
    EXPECT_EQ(failure(),
              "end-of-file during read, unit 1, file Bathymetry.dat\n"
              "2851 of the 2852 records of Bathymetry.dat were read completely");
}

TEST_F(GridInputTest, FileThatCannotBeOpenedIsAnOpenError)
{
    // A directory under the file's name exists but cannot be read as a file. It has to be removed
    // below before mkfifo can use the same name.
    std::filesystem::create_directory(dir / kDepthFileName);
    write_file(dir / kCurrentFileName, plain_currents());
    EXPECT_EQ(failure(), "cannot open unit 1, file Bathymetry.dat: it is a directory");

    // A FIFO is refused at once, not waited on (nothing writes to this one).
    std::filesystem::remove(dir / kDepthFileName);
    ASSERT_EQ(::mkfifo((dir / kDepthFileName).c_str(), 0600), 0);
    EXPECT_EQ(failure(), "cannot open unit 1, file Bathymetry.dat: it is not a regular file");

    Grid grid;
    // Where the directory itself is missing, the file cannot be created empty, so the result is an
    // open error and not the end-of-file message.
    EXPECT_EQ(testing::failure_of(FailureKind::input, [&] { read_grid_files(grid, dir / "no-such-directory"); }),
              "cannot open unit 1, file Bathymetry.dat: No such file or directory");
}

TEST_F(GridInputTest, ValueThatIsNotANumberIsAnInputError)
{
    struct Case {
        const char* value;  // replaces the depth of record 3
        const char* message;
    };
    // The usual C library parsers accept nan and inf, so the reader has to refuse them itself. An
    // exponent letter needs digits after it, and 1e999 is well formed but beyond the range of a
    // double, hence its different message.
    const Case cases[] = {
        {"abc", "input error in record 3 of unit 1, file Bathymetry.dat, line 3: value 7 is \"abc\", expected a number"},
        {"nan", "input error in record 3 of unit 1, file Bathymetry.dat, line 3: value 7 is \"nan\", expected a number"},
        {"inf", "input error in record 3 of unit 1, file Bathymetry.dat, line 3: value 7 is \"inf\", expected a number"},
        {"2*40", "input error in record 3 of unit 1, file Bathymetry.dat, line 3: value 7 is \"2*40\", expected a number "
                 "(repeat counts are not supported)"},
        {"1e999", "input error in record 3 of unit 1, file Bathymetry.dat, line 3: value 7 \"1e999\" is out of range"},
        {"1e", "input error in record 3 of unit 1, file Bathymetry.dat, line 3: value 7 is \"1e\", expected a number"},
        {"5d", "input error in record 3 of unit 1, file Bathymetry.dat, line 3: value 7 is \"5d\", expected a number"},
        {"1e+", "input error in record 3 of unit 1, file Bathymetry.dat, line 3: value 7 is \"1e+\", expected a number"},
    };
    for (const Case& c : cases) {
        write_inputs(all_records([&](int i, int j) {
                         std::string line = depth_line(i, j, 40.0);
                         if (i == 3 && j == 1) line.replace(line.rfind("40"), 2, c.value);
                         return line;
                     }),
                     plain_currents());
        EXPECT_EQ(failure(), c.message) << c.value;
    }
}

TEST_F(GridInputTest, EmptyValuesSlashesAndBadIndicesAreInputErrors)
{
    // Two commas in a row, or one at the start, count as a missing value. A slash is refused
    // within the first seven values, though the layout test allows one after them. An index has to
    // be written as a whole number, so 1.0 is refused as well.
    const std::pair<std::string, std::string> cases[] = {
        {"1,1,22.5,,39.9,1358,1779,40\n", "line 1: empty value before a comma"},
        {",1,1,22.5,39.9,1358,1779,40\n", "line 1: empty value before a comma"},
        {"1 1 22.5 39.9 / 1779 40\n", "line 1: a slash where value 5 is expected"},
        {"1.0 1 22.5 39.9 1358 1779 40\n", "line 1: value 1 is \"1.0\", expected a whole-number cell index"},
    };
    for (const auto& [first, message] : cases) {
        // Puts the bad line in place of record 1 and keeps the rest of the plain file from behind
        // its first newline.
        write_inputs(first + plain_depths().substr(plain_depths().find('\n') + 1), plain_currents());
        const std::string got = failure();
        EXPECT_NE(got.find("record 1 of unit 1, file Bathymetry.dat, " + message), std::string::npos) << got;
    }
}

TEST_F(GridInputTest, RecordOutsideTheGridEndsTheRunAndStoresNothing)
{
    // One step past each limit is tried: 63 and 0 for i, 47 for j. The index 99999999999 does not
    // fit a 32-bit int, and its message names that index alone instead of a cell.
    const std::pair<std::string, std::string> cases[] = {
        {"63 1", "names cell (63, 1), outside the 62 x 46 grid"},
        {"0 5", "names cell (0, 5), outside the 62 x 46 grid"},
        {"4 47", "names cell (4, 47), outside the 62 x 46 grid"},
        {"-2 1", "names cell (-2, 1), outside the 62 x 46 grid"},
        {"99999999999 1", "names cell index 99999999999, outside the 62 x 46 grid"},
    };
    for (const auto& [named, message] : cases) {
        const std::string cell = named;  // a lambda may not capture a structured binding in C++20
        write_inputs(plain_depths(), all_records([&](int i, int j) {
                         return i == 2 && j == 2 ? cell + " 22.6 40.0 0.1 0.1 0\n" : current_line(i, j);
                     }));
        EXPECT_EQ(failure(), "record 64 of unit 2, file Horizontal_fields_25.dat, line 64, " + message) << cell;
    }
}

TEST_F(GridInputTest, CurrentUpToItsLimitIsAcceptedAndBeyondRefused)
{
    // Replaces only record 1, the one for cell (1, 1), and leaves the other current records plain.
    const auto currents_with = [](const std::string& first) {
        return all_records([&](int i, int j) { return i == 1 && j == 1 ? first : current_line(i, j); });
    };
    // The limit itself is allowed with either sign and is stored unchanged.
    write_inputs(plain_depths(), currents_with("1 1 22.6 40.0 1e100 -1e100 0\n"));
    const Grid grid = read();
    EXPECT_EQ(grid.U(1, 1), 1e100);
    EXPECT_EQ(grid.V(1, 1), -1e100);
    write_inputs(plain_depths(), currents_with("1 1 22.6 40.0 1e150 0 0\n"));
    EXPECT_EQ(failure(),
              "input error in record 1 of unit 2, file Horizontal_fields_25.dat, line 1: current component 1e150 m/s "
              "is beyond the largest the model computes with, 1e100 m/s");
}

TEST_F(GridInputTest, SeventhCurrentValueMustBeANumber)
{
    write_inputs(plain_depths(), all_records([](int i, int j) {
                     std::string line = current_line(i, j);
                     // The seventh value has no effect on the grid but is still parsed, so text in
                     // its place ends the run.
                     return i == 4 && j == 1 ? line.replace(line.rfind("7.000"), 5, "abc") : line;
                 }));
    EXPECT_EQ(failure(), "input error in record 4 of unit 2, file Horizontal_fields_25.dat, line 4: value 7 is "
                         "\"abc\", expected a number");
}

TEST_F(GridInputTest, DepthFileAloneForTools)
{
    write_file(dir / kDepthFileName, plain_depths());
    Grid grid;
    read_depth_file(grid, dir.path());
    EXPECT_EQ(grid.FSM(1, 1), 1.0);
    EXPECT_EQ(grid.H(1, 1), 15.0);  // depth 5 deepened
    // read_depth_file must not touch the current file, not even by creating it empty as
    // read_grid_files does.
    EXPECT_FALSE(std::filesystem::exists(dir / kCurrentFileName));

    Grid other;
    EXPECT_THROW(read_depth_file(other, dir / "missing"), Failure);
    // A failed read must not leave a new directory behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace coastdrift
