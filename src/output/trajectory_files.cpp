#include "output/trajectory_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output/text_layout.hpp"
#include "run/run_error.hpp"

namespace coastdrift {
namespace {

[[noreturn]] void fail(const TrajectoryFile& file, const char* what, int error)
{
    throw RunError(kExitOutput, std::string("cannot ") + what + " trajectory file " + file.name + ": " +
                                    std::strerror(error));
}

// Writes the buffered bytes; false with errno set when the system refuses.
bool write_out(TrajectoryFile& file)
{
    std::size_t done = 0;
    while (done < file.used) {
        const ssize_t n = ::write(file.fd, file.buffer.data() + done, file.used - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    file.used = 0;
    return true;
}

void append_line(TrajectoryFile& file, const TextLine& line)
{
    const std::size_t needed = line.size + 2;
    if (file.used + needed > file.buffer.size() && !write_out(file)) fail(file, "write", errno);
    std::memcpy(file.buffer.data() + file.used, line.chars.data(), line.size);
    file.used += line.size;
    file.buffer[file.used++] = '\r';
    file.buffer[file.used++] = '\n';
}

}  // namespace

std::string trajectory_file_name(int k) { return "particle_" + std::string(1, static_cast<char>('0' + k)) + ".txt"; }

void open_trajectory_file(TrajectoryFiles& files, const std::filesystem::path& run_dir, int k,
                          std::int32_t particle_number)
{
    TrajectoryFile& file = files.files[static_cast<std::size_t>(k)];
    file.name = trajectory_file_name(k);
    file.used = 0;
    const std::string path = (run_dir / file.name).string();
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) fail(file, "create", errno);
    append_line(file, format_fixed_line(FixedLayout::particle_number, {"Particle No:", particle_number}));
    append_line(file, format_fixed_line(FixedLayout::column_header, {"time[d]", "x[m]", "y[m]", "z[m]", "mass", "ip"}));
}

void write_trajectory_record(TrajectoryFiles& files, int k, const TrajectoryRecord& record)
{
    append_line(files.files[static_cast<std::size_t>(k)],
                format_fixed_line(FixedLayout::trajectory_data,
                                  {record.time_d, record.x_m, record.y_m, record.z_m, record.mass, record.status}));
}

void close_trajectory_files(TrajectoryFiles& files)
{
    for (int k = 1; k <= kSampleCount; ++k) {
        TrajectoryFile& file = files.files[static_cast<std::size_t>(k)];
        if (file.fd < 0) continue;
        if (!write_out(file)) fail(file, "write", errno);
        const int fd = file.fd;
        file.fd = -1;
        if (::close(fd) != 0) fail(file, "close", errno);
    }
}

TrajectoryFiles::~TrajectoryFiles()
{
    for (TrajectoryFile& file : files) {
        if (file.fd < 0) continue;
        write_out(file);
        ::close(file.fd);
        file.fd = -1;
    }
}

}  // namespace coastdrift
