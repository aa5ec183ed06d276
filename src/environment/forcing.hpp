// Where the environment of each step comes from: one steady environment, or
// a series of frames in time, between each two of which the environment is
// the earlier frame and its change to the later. The intervals a run needs
// are built one ahead, on a thread of their own, while the steps go on; what
// that thread does never changes a result.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "environment/environment.hpp"
#include "environment/grid.hpp"
#include "environment/wind.hpp"

namespace coastdrift {

// The frames of a sea that changes in time (or of the wind over it).
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Frame times in seconds from the run's start, increasing.
    virtual const std::vector<double>& times_s() const = 0;
    // Fills u and v (one value a cell, the grid's order) with frame k;
    // throws Failure (input) for a frame that cannot be used.
    virtual void read(std::size_t k, std::vector<double>& u, std::vector<double>& v) = 0;
};

// The interval of times that holds t_s: the last k with times[k] <= t_s, at
// most times.size() - 2 (at least 0).
std::size_t interval_at(const std::vector<double>& times, double t_s);

// One series of intervals, each built by build(k, interval) from frames k and
// k + 1, the next one always on its way.
class IntervalSeries {
public:
    using Build = void (*)(void* owner, std::size_t k, std::size_t slot);
    IntervalSeries(void* owner, Build build, std::size_t intervals);
    ~IntervalSeries();
    IntervalSeries(const IntervalSeries&) = delete;
    IntervalSeries& operator=(const IntervalSeries&) = delete;

    // The slot (0 or 1) that holds interval k once it is built; waits for it.
    // Interval k + 1 is started in the other slot.
    std::size_t hold(std::size_t k);

private:
    void work();
    void start(std::size_t k, std::size_t slot);

    void* owner_;
    Build build_;
    std::size_t intervals_;
    std::size_t held_ = static_cast<std::size_t>(-1);  // the interval in slot held_slot_
    std::size_t held_slot_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    // The request to the worker and what it has done.
    bool stop_ = false;
    bool pending_ = false;   // a build asked for and not finished
    std::size_t wanted_ = 0; // its interval
    std::size_t wanted_slot_ = 0;
    std::size_t ready_ = static_cast<std::size_t>(-1);  // the last interval built, in ready_slot_
    std::size_t ready_slot_ = 0;
    std::exception_ptr failure_;  // of the build of interval failed_
    std::size_t failed_ = static_cast<std::size_t>(-1);
    std::thread worker_;
};

class Forcing {
public:
    // A steady sea: the grid's fields, diffusivity included.
    explicit Forcing(const Grid& grid);
    // A sea in time: base gives the depth, mask, cells and coordinates; the
    // current of every frame comes from frames, whose times must cover the
    // run (checked by the caller).
    Forcing(const Grid& base, std::unique_ptr<FrameSource> frames);
    ~Forcing();
    Forcing(const Forcing&) = delete;
    Forcing& operator=(const Forcing&) = delete;

    // The wind, steady or in time, for particles with a windage.
    void add_wind(std::unique_ptr<FrameSource> wind);
    bool has_wind() const { return wind_frames_ != nullptr; }

    bool varying() const { return frames_ != nullptr; }
    // The environment to sample at t_s (seconds from the run's start) and
    // the weight of its later frame there; the same for the wind. The
    // references stay valid until the next call.
    const Environment& environment_at(double t_s, double& weight);
    const WindField* wind_at(double t_s, double& weight);

    // The first environment (for what is checked before the run: releases,
    // the reach of a step).
    const Environment& first();

private:
    static void build_interval(void* self, std::size_t k, std::size_t slot);
    static void build_wind_interval(void* self, std::size_t k, std::size_t slot);

    Grid base_;
    std::unique_ptr<FrameSource> frames_;
    Environment env_[2];
    // The builder's frames: grids with U, V and KH of frames frame_[s].
    Grid frame_grid_[2];
    std::size_t frame_[2] = {static_cast<std::size_t>(-1), static_cast<std::size_t>(-1)};
    std::unique_ptr<IntervalSeries> series_;

    std::unique_ptr<FrameSource> wind_frames_;
    WindField wind_[2];
    std::vector<double> wind_u_[2], wind_v_[2];
    std::size_t wind_frame_[2] = {static_cast<std::size_t>(-1), static_cast<std::size_t>(-1)};
    std::unique_ptr<IntervalSeries> wind_series_;
};

}  // namespace coastdrift
