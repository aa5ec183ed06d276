// The cloud file of more particles than a chunk holds (2^20): the chunks the
// program compresses, the last one padded with the fill value as HDF5 pads
// it, make one file, byte for byte, on any number of threads, which reads
// back as the file the library's filters make.
#include <gtest/gtest.h>

#include <cstddef>

#include "netcdf/cloud_chunk_files.hpp"

namespace coastdrift {
namespace {

using testing::ChunkRun;

TEST(CloudChunks, OfManyParticlesAreOneFileOnAnyThreadsWithTheLibrarysValues)
{
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    // At a chunk's size exactly, and one past it: a second chunk of one particle.
    const ChunkRun runs[] = {{kChunk, false}, {kChunk + 1, false}, {kChunk + 1, true}};
    for (const ChunkRun& run : runs) testing::expect_one_file_with_the_librarys_values(run, {1, 4, 0});
}

}  // namespace
}  // namespace coastdrift
