// The cloud file of more particles than a chunk holds (2^20): the chunks the
// program compresses, the last one padded with the fill value as HDF5 pads
// it, make one file, byte for byte, on any number of threads, which reads
// back as the file the library's filters make.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "netcdf/cloud_chunk_files.hpp"

namespace coastdrift {
namespace {

using testing::ChunkRun;
using testing::ScratchDir;

TEST(CloudChunks, OfManyParticlesAreOneFileOnAnyThreadsWithTheLibrarysValues)
{
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    // At a chunk's size exactly, and one past it: a second chunk of one particle.
    const ChunkRun runs[] = {{kChunk, false}, {kChunk + 1, false}, {kChunk + 1, true}};
    for (const ChunkRun& run : runs) {
        SCOPED_TRACE(std::to_string(run.particles) + (run.single ? " single" : " double"));
        ScratchDir dir;
        const testing::ChunkFile library = testing::chunk_file(run, dir / "cloud.nc", 0, true);
        ASSERT_FALSE(library.pressed);
        ASSERT_FALSE(library.values.empty());
        std::string first;
        for (const int threads : {1, 4, 0}) {
            const testing::ChunkFile pressed = testing::chunk_file(run, dir / "cloud.nc", threads, false);
            EXPECT_TRUE(pressed.pressed) << threads;
            if (first.empty()) first = pressed.bytes;
            EXPECT_TRUE(pressed.bytes == first) << threads << " threads: " << pressed.bytes.size() << " bytes, on one thread "
                                                << first.size();
            EXPECT_TRUE(pressed.values == library.values) << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace coastdrift
