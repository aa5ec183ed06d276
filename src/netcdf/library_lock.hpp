// The one lock of the netCDF module. The netCDF library (and udunits2 beside
// it) keeps state of its own across files and is not made for calls from two
// threads at once, and a run reads its ocean frames on a thread of its own
// while its cloud file and its fields file are written on others: every call
// into them, for any file, holds this lock.
#pragma once

#include <mutex>
#include <utility>

namespace coastdrift {

inline std::mutex& netcdf_library_lock()
{
    static std::mutex lock;
    return lock;
}

// A file of the module with the lock held while it is made (the member comes
// first, so it is taken before the file's constructor runs, and released if
// that throws) and while it is destroyed (taken again in the destructor,
// released after the file's destructor).
template <class File>
class Locked {
public:
    template <class... Args>
    explicit Locked(Args&&... args) : file_(std::forward<Args>(args)...)
    {
        hold_.unlock();
    }
    ~Locked() { hold_.lock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    template <class Call>
    void with(Call call)
    {
        const std::lock_guard<std::mutex> during(netcdf_library_lock());
        call(file_);
    }

    // A call that takes the lock itself, only around its calls into the
    // library (the file's other work goes on meanwhile, other files' calls
    // with it): called with the file and the lock.
    template <class Call>
    void locking_itself(Call call)
    {
        call(file_, netcdf_library_lock());
    }

    // What the file holds without calling the library: set while it was
    // made, never changed after.
    const File& unlocked() const { return file_; }

private:
    std::unique_lock<std::mutex> hold_{netcdf_library_lock()};
    File file_;
};

}  // namespace coastdrift
