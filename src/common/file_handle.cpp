/*
 * Wraps the POSIX close, read and write calls so that a failure comes back as an errno value and
 * nothing is thrown for it.
 */
#include "common/file_handle.hpp"

#include <unistd.h>

#include <cerrno>

namespace coastdrift {

int FileHandle::close()
{
    if (fd_ < 0) return 0;
    // Emptied before the call, so the destructor cannot close the same number again after a
    // failure.
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
}

void FileHandle::discard()
{
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

int read_all(int fd, std::size_t limit, std::string& text)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Text already held counts: with limit 100 and 90 held, a read of 20 is dropped whole.
        if (text.size() + static_cast<std::size_t>(got) > limit) return EFBIG;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

int write_all(int fd, const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace coastdrift
