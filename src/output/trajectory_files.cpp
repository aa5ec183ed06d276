/*
 * Buffers the sample particles' trajectory lines and writes them out in large blocks. Opening a
 * file fixes its column widths and puts the two headers in its buffer; records follow, and a full
 * buffer is written when the next line would not fit. Closing writes what is left, so it must come
 * before the output set is committed.
 */
#include "output/trajectory_files.hpp"

#include <cerrno>
#include <cstring>

#include "common/failure.hpp"
#include "output/text_layout.hpp"

namespace coastdrift {
namespace {

// The error number is passed in because errno may change while the message is built.
[[noreturn]] void fail(const TrajectoryFile& file, const char* what, int error)
{
    throw Failure(FailureKind::output,
                  std::string("cannot ") + what + " trajectory file " + file.name + ": " + std::strerror(error));
}

void write_out(TrajectoryFile& file)
{
    if (const int error = write_all(file.handle.fd(), file.buffer.data(), file.used)) fail(file, "write", error);
    file.used = 0;
}

void append_line(TrajectoryFile& file, const TextLine& line)
{
    const std::size_t needed = line.size + 2;
    // Writing out first keeps each line whole in one buffer. A 66-character line takes 68 bytes
    // with its ending, so over 900 share a write.
    if (file.used + needed > file.buffer.size()) write_out(file);
    std::memcpy(file.buffer.data() + file.used, line.chars.data(), line.size);
    file.used += line.size;
    file.buffer[file.used++] = '\r';
    file.buffer[file.used++] = '\n';
}

}  // namespace

// k must be a single digit: 10 would give a colon.
std::string trajectory_file_name(int k) { return "particle_" + std::string(1, static_cast<char>('0' + k)) + ".txt"; }

void open_trajectory_file(TrajectoryFiles& files, OutputSet& outputs, const std::filesystem::path& run_dir, int k,
                          std::int32_t particle_number, double run_length_d, double extent_m)
{
    TrajectoryFile& file = files.files[static_cast<std::size_t>(k)];
    file.name = trajectory_file_name(k);
    file.time_width = trajectory_time_width(run_length_d);
    file.position_width = trajectory_position_width(extent_m);
    file.used = 0;
    file.handle = outputs.create(run_dir / file.name, "trajectory file " + file.name);
    append_line(file, particle_number_line(particle_number));
    append_line(file, column_header_line());
}

void write_trajectory_record(TrajectoryFiles& files, int k, const TrajectoryRecord& record)
{
    TrajectoryFile& file = files.files[static_cast<std::size_t>(k)];
    append_line(file, trajectory_data_line(record.time_d, record.x_m, record.y_m, record.z_m, record.mass, record.status,
                                           file.time_width, file.position_width));
}

void close_trajectory_files(TrajectoryFiles& files)
{
    // Files never opened are skipped. The first failure throws and leaves the later files
    // unwritten.
    for (int k = 1; k <= kSampleCount; ++k) {
        TrajectoryFile& file = files.files[static_cast<std::size_t>(k)];
        if (!file.handle.is_open()) continue;
        write_out(file);
        // Some file systems report a failed write only at close.
        if (const int error = file.handle.close()) fail(file, "close", error);
    }
}

}  // namespace coastdrift
