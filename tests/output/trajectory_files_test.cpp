/*
 * Writes the trajectory files of small made-up runs into a scratch directory and compares their
 * bytes, then provokes failures at creation, while writing and at closing. The order of calls is
 * to open the files into an OutputSet, append records by file number, close the files and commit
 * the set; the contents are read back after that. Records pass through a buffer, so a write error
 * may surface later than the record that caused it.
 */
#include "output/trajectory_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// The second heading is 32 characters and a CR LF, 34 bytes; the particle number line before it
// takes 27. The size check on the long file relies on both.
const char* const kHeader2 = "time[d] x[m] y[m] z[m] mass   ip\r\n";

// The five files of a run in dir, in an output set of their own.
struct FiveFiles {
    // Declared before the files, so it is destroyed after them.
    OutputSet outputs;
    TrajectoryFiles files;

    FiveFiles(const ScratchDir& dir, std::int32_t first_particle, std::int32_t step)
    {
        // File k is given particle first + step * (k - 1): with 20 and 20, the files 1 to 5 stand
        // for particles 20, 40, 60, 80 and 100.
        for (int k = 1; k <= 5; ++k) open_trajectory_file(files, outputs, dir.path(), k, first_particle + step * (k - 1));
    }
    void finish()
    {
        // Closing comes before the commit because it writes out what is still buffered and can
        // fail in doing so; a commit made first could take incomplete files.
        close_trajectory_files(files);
        outputs.commit();
    }
};

TEST(TrajectoryFiles, HeadersRecordsAndLineEnds)
{
    ScratchDir dir;
    {
        FiveFiles run(dir, 20, 20);
        write_trajectory_record(run.files, 1, {20.0 / 86400.0, 31913.0, 70270.5, -0.02, 1.0, 0});
        // 40 s are 0.00046296 days, which the six decimals round to 0.000463.
        write_trajectory_record(run.files, 1, {40.0 / 86400.0, 31900.25, 70280.0, 0.04, 0.5, 3});
        run.finish();
    }
    EXPECT_EQ(read_file(dir / "particle_1.txt"),
              std::string("  Particle No:         20\r\n") + kHeader2 +
                  "0.000231 31913.000000 70270.500000    -0.020000     1.000000     0\r\n"
                  "0.000463 31900.250000 70280.000000     0.040000     0.500000     3\r\n");
    // File 5 received no record and still has to hold its two heading lines.
    EXPECT_EQ(read_file(dir / "particle_5.txt"), std::string("  Particle No:        100\r\n") + kHeader2);
}

TEST(TrajectoryFiles, TheTimeColumnHoldsEveryTimeOfTheRun)
{
    // The same records in a run of 5, 11 and 3650 days: the dialogue's
    // layout, then one and three characters more, only in the time column.
    const struct {
        double run_days;
        const char* first;
        const char* last;
    } cases[] = {
        {5.0, "0.000231", "5.000000"},
        {11.0, " 0.000231", "11.000000"},
        {3650.0, "   0.000231", "3650.000000"},
    };
    const std::string rest = " 31913.000000 70270.500000    -0.020000     1.000000     0\r\n";
    for (const auto& c : cases) {
        ScratchDir dir;
        OutputSet outputs;
        TrajectoryFiles files;
        // The run's length is handed over at opening and sets the time column for the whole file:
        // 8, 9 and 11 characters for the three cases. The headings do not change with it.
        for (int k = 1; k <= 5; ++k) open_trajectory_file(files, outputs, dir.path(), k, 20 * k, c.run_days);
        write_trajectory_record(files, 2, {20.0 / 86400.0, 31913.0, 70270.5, -0.02, 1.0, 0});
        // The run's end is the largest time to be written: 11 days would be asterisks in a column
        // of 8.
        write_trajectory_record(files, 2, {c.run_days, 31913.0, 70270.5, -0.02, 1.0, 0});
        close_trajectory_files(files);
        outputs.commit();
        EXPECT_EQ(read_file(dir / "particle_2.txt"),
                  std::string("  Particle No:         40\r\n") + kHeader2 + c.first + rest + c.last + rest) << c.run_days;
    }
}

TEST(TrajectoryFiles, NamesAreParticleDigitTxt)
{
    // The digit is the file's number k, not the particle's: particle 100 above is in
    // particle_5.txt.
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(trajectory_file_name(k), "particle_" + std::to_string(k) + ".txt");
}

TEST(TrajectoryFiles, ManyRecordsAllReachTheDisk)
{
    ScratchDir dir;
    FiveFiles run(dir, 1, 1);
    // 21600 records 20 s apart reach 432000 s, the 5.000000 days of the last line. The negative
    // zero given for z must keep its sign in the text.
    for (int n = 1; n <= 21600; ++n) write_trajectory_record(run.files, 3, {n * 20.0 / 86400.0, 1.0, 2.0, -0.0, 1.0, 0});
    run.finish();
    const std::string text = read_file(dir / "particle_3.txt");
    // A record is 66 characters and a CR LF, 68 bytes. The exact size shows that no record was
    // lost or written twice when the buffer was emptied.
    EXPECT_EQ(text.size(), 27u + 34u + 21600u * 68u);
    EXPECT_EQ(text.substr(text.size() - 68), "5.000000     1.000000     2.000000    -0.000000     1.000000     0\r\n");
}

TEST(TrajectoryFiles, EarlierLongerFileIsReplacedWhole)
{
    ScratchDir dir;
    // The old content is far longer than the 61 bytes of the new headings, so writing over it in
    // place without shortening it would leave a tail of x.
    write_file(dir / "particle_2.txt", std::string(100000, 'x'));
    FiveFiles run(dir, 1, 1);
    run.finish();
    EXPECT_EQ(read_file(dir / "particle_2.txt"), std::string("  Particle No:          2\r\n") + kHeader2);
}

// Fixes the failure kind to output for the tests below and hands back the message.
std::string failure_of(const std::function<void()>& action) { return testing::failure_of(FailureKind::output, action); }

TEST(TrajectoryFiles, DirectoryInTheWayIsReportedWhenTheFileIsCreated)
{
    ScratchDir dir;
    // Files 1 to 3 can be opened; the fourth meets the directory, and the failure must come from
    // opening, before a record is written or the set committed.
    std::filesystem::create_directory(dir / "particle_4.txt");
    OutputSet outputs;
    TrajectoryFiles files;
    EXPECT_EQ(failure_of([&] {
                  for (int k = 1; k <= 5; ++k) open_trajectory_file(files, outputs, dir.path(), k, k);
              }),
              "cannot create trajectory file particle_4.txt: a directory is in the way");
}

TEST(TrajectoryFiles, FullDiskIsAWriteFailureNotSuccess)
{
    // A file whose every write fails as on a full disk.
    const auto full_file = [](TrajectoryFile& file) {
        file.name = "particle_1.txt";
        file.used = 0;
        // On Linux /dev/full opens normally and refuses writes with "No space left on device". The
        // fields are filled in by hand so that the record writer works on this handle.
        file.handle = FileHandle(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(file.handle.is_open());
    };
    TrajectoryFiles files;
    // Entry 1 is the one that file number 1 writes to.
    full_file(files.files[1]);
    // Few lines stay in the buffer: the failure shows when the files close.
    write_trajectory_record(files, 1, {0.0, 0.0, 0.0, 0.0, 0.0, 0});
    EXPECT_EQ(failure_of([&] { close_trajectory_files(files); }),
              "cannot write trajectory file particle_1.txt: No space left on device");

    // Many lines: the failure shows while writing.
    TrajectoryFiles more;
    full_file(more.files[1]);
    EXPECT_EQ(failure_of([&] {
                  // 5000 records are 340000 bytes, more than the buffer takes, so the error must
                  // come out of a record call, without any close.
                  for (int n = 0; n < 5000; ++n) write_trajectory_record(more, 1, {0.0, 0.0, 0.0, 0.0, 0.0, 0});
              }),
              "cannot write trajectory file particle_1.txt: No space left on device");
}

}  // namespace
}  // namespace coastdrift
