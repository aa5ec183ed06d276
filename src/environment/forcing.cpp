/*
 * Keeps two built intervals for the sea, and two for the wind if there is one: the interval the
 * steps are using and the next, which a worker thread fills. A step's time picks an interval, hold
 * waits until that interval is built and hands out its slot, and the slot given up becomes the
 * target of the next build. The builders keep the last two raw frames as well, so moving on by one
 * interval reads a single new frame. Requests, results and failures pass between the threads under
 * one mutex.
 */
#include "environment/forcing.hpp"

#include <array>
#include <utility>

#include "environment/diffusivity.hpp"

namespace coastdrift {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Frames k and later among the two a builder holds (frame[s] in slot s),
// those missing read into the slot the other does not need; their slots.
template <class Read>
std::array<std::size_t, 2> hold_frames(std::size_t (&frame)[2], std::size_t k, std::size_t later, Read read)
{
    // With frames 3 and 4 in slots 0 and 1, asking for 4 and 5 finds 4 in slot 1 and reads 5 over
    // 3.
    const auto held = [&](std::size_t n) { return n == frame[0] ? 0 : n == frame[1] ? 1 : kNone; };
    const auto read_into = [&](std::size_t n, std::size_t s) {
        frame[s] = kNone;  // until it is read whole
        read(n, s);
        frame[s] = n;
    };
    std::size_t a = held(k);
    if (a == kNone) read_into(k, a = held(later) == 0 ? 1 : 0);
    // Looked up only now because a lone frame has later equal to k: it is then found in slot a and
    // not read twice.
    std::size_t b = held(later);
    if (b == kNone) read_into(later, b = 1 - a);
    return {a, b};
}

}  // namespace

std::size_t interval_at(const std::vector<double>& times, double t_s)
{
    if (times.size() < 2) return 0;
    // Times 0, 10, 20 give interval 1 at t = 10 and still 1 at t = 25, since the last frame starts
    // no interval.
    std::size_t k = 0;
    while (k + 2 < times.size() && times[k + 1] <= t_s) ++k;
    return k;
}

// The worker may run at once, so worker_ must stay the last member declared: the mutex, condition
// and flags it uses are then already initialised.
IntervalSeries::IntervalSeries(void* owner, Build build, std::size_t intervals)
    : owner_(owner), build_(build), intervals_(intervals), worker_([this] { work(); })
{
}

// A build under way is finished before the join returns; one requested but not begun is dropped,
// as stop_ is tested first.
IntervalSeries::~IntervalSeries()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void IntervalSeries::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || pending_; });
        if (stop_) return;
        const std::size_t k = wanted_;
        const std::size_t slot = wanted_slot_;
        // Built without the lock so that the steps go on meanwhile; hold gives out this slot only
        // after pending_ is cleared.
        lock.unlock();
        std::exception_ptr failure;
        try {
            build_(owner_, k, slot);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        pending_ = false;
        if (failure) {
            failure_ = failure;
            failed_ = k;
        } else {
            ready_ = k;
            ready_slot_ = slot;
        }
        changed_.notify_all();
    }
}

void IntervalSeries::start(std::size_t k, std::size_t slot)
{
    // Called with the lock held and no build pending.
    pending_ = true;
    wanted_ = k;
    wanted_slot_ = slot;
    changed_.notify_all();
}

std::size_t IntervalSeries::hold(std::size_t k)
{
    // The worker never touches held_ or held_slot_, so this needs no lock as long as one thread at
    // a time calls hold.
    if (k == held_) return held_slot_;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto finished = [this] { return !pending_; };
    changed_.wait(lock, finished);
    // A frame that cannot be read ends the run when a step needs it, not
    // when it is read ahead for an interval that no step takes.
    if (failure_ && failed_ == k) std::rethrow_exception(failure_);
    // Drops the failure of an interval read ahead but not asked for, so that it is not taken for
    // one of the build below.
    failure_ = nullptr;
    if (ready_ != k) {
        // Not the one on its way (the first, or a jump): built now, in the
        // slot not held.
        start(k, held_ == kNone ? 0 : 1 - held_slot_);
        changed_.wait(lock, finished);
        if (failure_) std::rethrow_exception(failure_);
    }
    held_ = k;
    held_slot_ = ready_slot_;
    // This overwrites the interval held before: after hold(0) in slot 0, hold(1) returns slot 1
    // and starts interval 2 in slot 0.
    if (k + 1 < intervals_) start(k + 1, 1 - held_slot_);
    return held_slot_;
}

Forcing::Forcing(const Grid& grid) : base_(grid)
{
    build_environment(base_, env_[0]);
}

Forcing::Forcing(const Grid& base, std::unique_ptr<FrameSource> frames) : base_(base), frames_(std::move(frames))
{
    // Both grids take depth, mask and cells from the base, as a frame replaces only U, V and KH.
    for (Grid& g : frame_grid_) g = base_;
    const std::size_t count = frames_->times_s().size();
    series_ = std::make_unique<IntervalSeries>(this, &Forcing::build_interval, count < 2 ? 1 : count - 1);
}

Forcing::~Forcing()
{
    // The builders stop before what they build into goes.
    wind_series_.reset();
    series_.reset();
}

void Forcing::build_interval(void* self, std::size_t k, std::size_t slot)
{
    // Runs on the worker thread, which alone uses frame_ and frame_grid_ once the series exists.
    Forcing& f = *static_cast<Forcing*>(self);
    const std::vector<double>& times = f.frames_->times_s();
    const std::size_t later = times.size() < 2 ? k : k + 1;
    const std::array<std::size_t, 2> at = hold_frames(f.frame_, k, later, [&](std::size_t frame, std::size_t s) {
        Grid& g = f.frame_grid_[s];
        f.frames_->read(frame, g.U.values, g.V.values);
        compute_diffusivity(g);
    });
    build_environment(f.frame_grid_[at[0]], f.frame_grid_[at[1]], times[k], times[later], f.env_[slot]);
}

void Forcing::build_wind_interval(void* self, std::size_t k, std::size_t slot)
{
    Forcing& f = *static_cast<Forcing*>(self);
    const std::vector<double>& times = f.wind_frames_->times_s();
    const std::size_t later = times.size() < 2 ? k : k + 1;
    const std::array<std::size_t, 2> at = hold_frames(f.wind_frame_, k, later, [&](std::size_t frame, std::size_t s) {
        f.wind_frames_->read(frame, f.wind_u_[s], f.wind_v_[s]);
    });
    build_wind(f.base_.shape, f.wind_u_[at[0]], f.wind_v_[at[0]], f.wind_u_[at[1]], f.wind_v_[at[1]], times[k], times[later],
               f.wind_[slot]);
}

void Forcing::add_wind(std::unique_ptr<FrameSource> wind)
{
    wind_frames_ = std::move(wind);
    for (int s = 0; s < 2; ++s) {
        // Sized before the series is created, because its builder reads frames into these.
        wind_u_[s].assign(base_.shape.cells(), 0.0);
        wind_v_[s].assign(base_.shape.cells(), 0.0);
    }
    const std::size_t count = wind_frames_->times_s().size();
    wind_series_ = std::make_unique<IntervalSeries>(this, &Forcing::build_wind_interval, count < 2 ? 1 : count - 1);
}

const Environment& Forcing::environment_at(double t_s, double& weight)
{
    if (!frames_) {
        weight = 0.0;
        return env_[0];
    }
    const Environment& env = env_[series_->hold(interval_at(frames_->times_s(), t_s))];
    // Frames at 0 and 3600 s give 0.25 at 900 s; nothing limits the weight, so a time past the
    // last frame would give more than 1.
    weight = frame_weight(env, t_s);
    return env;
}

const WindField* Forcing::wind_at(double t_s, double& weight)
{
    weight = 0.0;
    if (!wind_frames_) return nullptr;
    // The interval comes from the wind's own times, which need not match the sea's.
    const WindField& wind = wind_[wind_series_->hold(interval_at(wind_frames_->times_s(), t_s))];
    weight = wind_weight(wind, t_s);
    return &wind;
}

const Environment& Forcing::first()
{
    double ignored = 0.0;
    return environment_at(0.0, ignored);
}

}  // namespace coastdrift
