// Stepping the particles on several threads with the same bits as one: the
// particles are split into fixed blocks by number, one per thread. At the
// start of a step every block knows how many of its particles are active, so
// the k-th active particle of a block after P active particles in the blocks
// before it takes the draws 2(P + k) + 1 and 2(P + k) + 2 of the step, and
// the stream moves on by twice the active count of all blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "environment/environment.hpp"
#include "particles/step_kernel.hpp"

namespace coastdrift {

// The threads a run uses when it is not told: one for a small cloud, more as
// the cloud grows, never more than the processors this program may use.
int default_thread_count(int particles);
// COASTDRIFT_THREADS, when it is a positive whole number; 0 when it is not
// set; -1 when it is set to anything else (the caller warns).
int thread_count_from_environment();

// A barrier that spins briefly, then sleeps: cheap when the threads have
// cores of their own, never burning a busy machine. Each waiter spins less
// after a wait that ended asleep, more after one that ended spinning.
class StepBarrier {
public:
    explicit StepBarrier(int parties) : parties_(parties) {}
    // spin_budget: the caller's own, adapted on every wait.
    void arrive_and_wait(int& spin_budget);
    // Arrives for a party that will never wait (a thread that could not be
    // started), releasing the others when it is the last.
    void arrive();

    static constexpr int kMostSpins = 4000;  // about 20 microseconds
    static constexpr int kFewestSpins = 16;

private:
    const int parties_;
    std::atomic<int> arrived_{0};
    std::atomic<unsigned> generation_{0};
};

class StepTeam {
public:
    // first[t] is the first particle number of block t (first[0] = 1), in
    // increasing order; one thread per block, the caller's thread for block 0.
    // A thread the system cannot start is a Failure (internal), the threads
    // already started stopped and joined first.
    StepTeam(Particles& particles, const Environment& env, StepPath path, const std::vector<int>& first);
    ~StepTeam();
    StepTeam(const StepTeam&) = delete;
    StepTeam& operator=(const StepTeam&) = delete;

    // One step of every active particle; the sample particles' records
    // (in block order) are in samples() until the next step. Returns the
    // number of particle steps. An exception on a worker comes out here.
    // Then the particles that enter at the next step are released: by the
    // end of step n, every particle due by n * dt is drifting.
    long long step(const StepClock& clock, RandomSource& random);
    // The same through env, which this step and the later ones read (a sea
    // that changes in time gives another for each interval of its frames).
    long long step(const StepClock& clock, RandomSource& random, const Environment& env)
    {
        env_ = &env;
        return step(clock, random);
    }
    const std::vector<LaneEvent>& samples() const { return samples_; }
    // The particles that stopped in the last step, in block order.
    const std::vector<std::int32_t>& stopped() const { return stopped_; }
    // How many particles were released at the end of the last step, and how
    // many it stepped.
    long long released() const { return released_; }
    long long stepped() const { return stepped_; }

    // Writes the working state back into the particle arrays.
    void sync();

    int threads() const { return static_cast<int>(blocks_.size()); }

private:
    struct Block {
        ActiveParticles active;
        StepSamples samples;
        long long active_at_start = 0;
        std::exception_ptr failure;
        int start_spins = StepBarrier::kMostSpins;
        int end_spins = StepBarrier::kMostSpins;
    };
    void step_block(std::size_t b);
    void work(std::size_t b);

    Particles& particles_;
    const Environment* env_;
    StepPath path_;
    std::vector<Block> blocks_;
    std::vector<std::thread> workers_;
    StepBarrier start_;
    StepBarrier end_;
    // The step being taken, set before the start barrier.
    StepClock clock_{};
    std::int32_t state_ = 1;
    bool stop_ = false;
    std::vector<LaneEvent> samples_;
    std::vector<std::int32_t> stopped_;
    long long released_ = 0;
    long long stepped_ = 0;
};

// The first particle number of each of threads blocks of nearly equal size.
std::vector<int> equal_blocks(int particles, int threads);

}  // namespace coastdrift
