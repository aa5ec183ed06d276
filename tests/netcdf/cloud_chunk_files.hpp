// The cloud file as the writer makes it with the output times' chunks
// compressed by the program on some number of threads, or by the library's
// own filters: the same run's file either way, its bytes, and what netCDF
// reads back from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netcdf.h>

#include "netcdf/cloud_netcdf.hpp"
#include "support/test_support.hpp"

namespace coastdrift::testing {

// Three output times of n particles: positions that drift on, every
// seventh particle stopped from the second time on (the fill value, its
// status 1), and noise below the metre that deflate cannot shrink much.
struct ChunkRun {
    std::size_t particles = 0;
    bool single = false;
};

inline constexpr std::size_t kChunkRunTimes = 3;

// The file's bytes, what netCDF reads from it, and whether the program
// compressed its chunks.
struct ChunkFile {
    std::string bytes;
    std::string values;
    bool pressed = false;
};

// Every variable of the file as netCDF reads it back: its name, type, shape,
// storage and filters, then its values' bytes (a string variable's texts).
inline std::string file_values(const std::filesystem::path& path)
{
    int id = -1;
    if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR) return "cannot open " + path.string();
    std::string out;
    int variables = 0;
    nc_inq_nvars(id, &variables);
    for (int var = 0; var < variables; ++var) {
        char name[NC_MAX_NAME + 1] = {};
        nc_type type = 0;
        int dims = 0;
        int dim[NC_MAX_VAR_DIMS] = {};
        nc_inq_var(id, var, name, &type, &dims, dim, nullptr);
        std::size_t count = 1, size = 0;
        out += name;
        out += " type " + std::to_string(type) + " shape";
        for (int d = 0; d < dims; ++d) {
            std::size_t length = 0;
            nc_inq_dimlen(id, dim[d], &length);
            count *= length;
            out += ' ';
            out += std::to_string(length);
        }
        int shuffle = 0, deflate = 0, level = 0, storage = 0;
        std::size_t chunks[NC_MAX_VAR_DIMS] = {};
        nc_inq_var_deflate(id, var, &shuffle, &deflate, &level);
        nc_inq_var_chunking(id, var, &storage, chunks);
        out += " storage " + std::to_string(storage) + " shuffle " + std::to_string(shuffle) + " deflate " +
               std::to_string(deflate) + " level " + std::to_string(level) + ":";
        nc_inq_type(id, type, nullptr, &size);
        if (type == NC_STRING) {
            std::vector<char*> texts(count);
            if (nc_get_var(id, var, texts.data()) != NC_NOERR) out += " unreadable";
            for (char* text : texts) out += std::string(text != nullptr ? text : "(null)") + "\n";
            nc_free_string(count, texts.data());
        } else {
            std::string values(count * size, '\0');
            if (nc_get_var(id, var, values.data()) != NC_NOERR) out += " unreadable";
            out += values;
        }
        out += "\n";
    }
    nc_close(id);
    return out;
}

// chunk_threads as CloudFileDescription takes it; library_filters: the
// library's filters instead.
inline ChunkFile chunk_file(const ChunkRun& run, const std::filesystem::path& path, int chunk_threads, bool library_filters)
{
    const std::size_t n = run.particles;
    write_file(path, "");
    CloudFileDescription d;
    d.title = "chunks";
    d.time_units = "seconds since 2000-01-01 00:00:00";
    ReleaseDescription release;
    release.name = "release-1";
    release.particles = static_cast<std::int64_t>(n);
    d.releases = {release};
    d.trajectories = n;
    d.times = kChunkRunTimes;
    d.single_precision = run.single;
    d.chunk_threads = chunk_threads;
    d.library_filters = library_filters;
    const std::vector<double> times = {0.0, 3600.0, 7200.0};
    std::vector<std::int32_t> numbers(n), origin(n, 1);
    std::vector<double> release_time(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) numbers[k] = static_cast<std::int32_t>(k + 1);
    std::vector<std::vector<double>> values(6, std::vector<double>(n));
    std::vector<signed char> status(n);
    ChunkFile made;
    {
        CloudFile file(path, "netCDF file " + path.filename().string(), d, times.data(),
                       {numbers.data(), origin.data(), release_time.data()});
        made.pressed = file.presses_chunks();
        std::uint64_t seed = 12345;
        for (std::size_t t = 0; t < kChunkRunTimes; ++t) {
            for (std::size_t k = 0; k < n; ++k) {
                const bool stopped = t > 0 && k % 7 == 3;
                status[k] = static_cast<signed char>(stopped ? 1 : 0);
                for (std::size_t v = 0; v < 6; ++v) {
                    seed = seed * 6364136223846793005u + 1442695040888963407u;
                    const double noise = static_cast<double>(seed >> 11) * 0x1.0p-53;
                    values[v][k] = stopped ? kCloudFill : 1000.0 * static_cast<double>(v + 1) + 0.5 * static_cast<double>(k) +
                                                              100.0 * static_cast<double>(t) + noise;
                }
            }
            file.write(t, {values[0].data(), values[1].data(), values[2].data(), values[3].data(), values[4].data(),
                           values[5].data(), status.data()});
        }
        file.write_stops({values[0].data(), values[1].data(), values[2].data(), values[3].data(), status.data()});
        file.close();
    }
    made.bytes = read_file(path);
    made.values = file_values(path);
    return made;
}

// The run's file, made by the program on each number of threads (as
// CloudFileDescription::chunk_threads takes it), is one file, byte for byte,
// and reads back as the file the library's filters make.
inline void expect_one_file_with_the_librarys_values(const ChunkRun& run, std::initializer_list<int> thread_counts)
{
    SCOPED_TRACE(std::to_string(run.particles) + (run.single ? " single" : " double"));
    ScratchDir dir;
    const ChunkFile library = chunk_file(run, dir / "cloud.nc", 0, true);
    ASSERT_FALSE(library.pressed);
    ASSERT_FALSE(library.values.empty());
    std::string first;
    for (const int threads : thread_counts) {
        const ChunkFile pressed = chunk_file(run, dir / "cloud.nc", threads, false);
        EXPECT_TRUE(pressed.pressed) << threads;
        if (first.empty()) first = pressed.bytes;
        EXPECT_TRUE(pressed.bytes == first) << threads << " threads: " << pressed.bytes.size() << " bytes, on the first "
                                            << first.size();
        EXPECT_TRUE(pressed.values == library.values) << threads << " threads";
    }
}

}  // namespace coastdrift::testing
