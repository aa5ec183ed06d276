#include "output/output_set.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

void write_text(const FileHandle& handle, const std::string& text)
{
    ASSERT_EQ(write_all(handle.fd(), text.data(), text.size()), 0);
}

std::vector<std::string> names_in(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputSet, FilesTakeTheirNamesOnlyWhenTheSetIsCommitted)
{
    ScratchDir dir;
    write_file(dir / "a.txt", "earlier a");
    OutputSet outputs;
    FileHandle a = outputs.create(dir / "a.txt", "file a.txt");
    FileHandle b = outputs.create(dir / "b.txt", "file b.txt");
    write_text(a, "new a");
    write_text(b, "new b");
    EXPECT_EQ(read_file(dir / "a.txt"), "earlier a");
    EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
    EXPECT_EQ(outputs.pending(), 2u);
    ASSERT_EQ(a.close(), 0);
    ASSERT_EQ(b.close(), 0);
    outputs.commit();
    EXPECT_EQ(read_file(dir / "a.txt"), "new a");
    EXPECT_EQ(read_file(dir / "b.txt"), "new b");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));  // no temporary left
}

TEST(OutputSet, DiscardedSetLeavesTheEarlierFilesAndNoTemporary)
{
    ScratchDir dir;
    write_file(dir / "a.txt", "earlier a");
    {
        OutputSet outputs;
        FileHandle a = outputs.create(dir / "a.txt", "file a.txt");
        write_text(a, "half of a new a");
        // Going out of scope without a commit, as a failure does.
    }
    EXPECT_EQ(read_file(dir / "a.txt"), "earlier a");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt"}));
}

TEST(OutputSet, ALinkIsReplacedNeverWrittenThrough)
{
    ScratchDir dir;
    write_file(dir / "victim", "keep me");
    std::filesystem::create_symlink(dir / "victim", dir / "a.txt");
    std::filesystem::create_symlink(dir / "nowhere", dir / "b.txt");  // dangling
    OutputSet outputs;
    FileHandle a = outputs.create(dir / "a.txt", "file a.txt");
    FileHandle b = outputs.create(dir / "b.txt", "file b.txt");
    write_text(a, "new a");
    ASSERT_EQ(a.close(), 0);
    ASSERT_EQ(b.close(), 0);
    outputs.commit();
    EXPECT_EQ(read_file(dir / "victim"), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "a.txt"));
    EXPECT_EQ(read_file(dir / "a.txt"), "new a");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "b.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(OutputSet, WriteProtectedFileIsReplacedLikeAnyOther)
{
    ScratchDir dir;
    write_file(dir / "a.txt", "earlier a");
    std::filesystem::permissions(dir / "a.txt", std::filesystem::perms::owner_read);
    OutputSet outputs;
    FileHandle a = outputs.create(dir / "a.txt", "file a.txt");
    write_text(a, "new a");
    ASSERT_EQ(a.close(), 0);
    outputs.commit();
    EXPECT_EQ(read_file(dir / "a.txt"), "new a");
}

TEST(OutputSet, NamesHeldByADirectoryOrASpecialFileAreRefusedAtOnce)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "a.txt");
    ASSERT_EQ(::mkfifo((dir / "b.txt").c_str(), 0600), 0);
    OutputSet outputs;
    EXPECT_EQ(testing::failure_of(FailureKind::output, [&] { outputs.create(dir / "a.txt", "file a.txt"); }),
              "cannot create file a.txt: a directory is in the way");
    EXPECT_EQ(testing::failure_of(FailureKind::output, [&] { outputs.create(dir / "b.txt", "file b.txt"); }),
              "cannot create file b.txt: a special file is in the way");
    EXPECT_EQ(testing::failure_of(FailureKind::output, [&] { outputs.create(dir / "missing" / "c.txt", "file c.txt"); }),
              "cannot create file c.txt: No such file or directory");
    EXPECT_EQ(outputs.pending(), 0u);
}

TEST(OutputSet, NewFilesTakeTheUsualPermissions)
{
    ScratchDir dir;
    const mode_t mask = ::umask(022);
    OutputSet outputs;
    FileHandle a = outputs.create(dir / "a.txt", "file a.txt");
    ASSERT_EQ(a.close(), 0);
    outputs.commit();
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace coastdrift
