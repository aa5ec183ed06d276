// An open file descriptor with one owner: move-only, closed once.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace coastdrift {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        if (this != &other) {
            discard();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { discard(); }

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Closes the descriptor; 0, or the errno of a close that failed (the
    // descriptor is released either way).
    int close();

private:
    void discard();  // closes without reporting, for unwinding
    int fd_ = -1;
};

// Reads fd to its end onto text, continuing after an interrupted call; 0, the
// errno of the read that failed, or EFBIG once text would hold more than
// limit bytes (it then holds at most limit).
int read_all(int fd, std::size_t limit, std::string& text);

// Writes all size bytes, continuing after a partial write and an interrupted
// call; 0, or the errno of the write that failed.
int write_all(int fd, const char* data, std::size_t size);

}  // namespace coastdrift
