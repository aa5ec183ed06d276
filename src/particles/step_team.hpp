// Stepping the particles on several threads with the same bits as one: the
// particles are split into many fixed chunks by number, several for each
// thread, and at every step the chunks are handed out from a shared counter
// to whichever thread is free, so that a thread the system has parked holds
// the step back by one chunk at most, not by a share of the cloud. At the
// start of a step every chunk knows how many of its particles are active, so
// the k-th active particle of a chunk after P active particles in the chunks
// before it takes the draws 2(P + k) + 1 and 2(P + k) + 2 of the step, and
// the stream moves on by twice the active count of all chunks. The thread
// that finishes the last chunk of a step gathers the samples and the stopped
// particles in chunk order, that is in increasing particle number.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "environment/environment.hpp"
#include "particles/step_kernel.hpp"

namespace coastdrift {

// The threads a run uses when it is not told: one for a small cloud, one
// for every kParticlesPerThread as the cloud grows, never more than the
// processors this program may use.
inline constexpr int kParticlesPerThread = 2500;
int default_thread_count(int particles);
// COASTDRIFT_THREADS, when it is a positive whole number; 0 when it is not
// set; -1 when it is set to anything else (the caller warns).
int thread_count_from_environment();

// Waiting for a step's signal: a short spin, then sleep; cheap when the
// threads have cores of their own, never burning a busy machine. Each waiter
// spins less after a wait that ended asleep, more after one that ended
// spinning.
struct StepWait {
    static constexpr int kMostSpins = 4000;  // about 20 microseconds
    static constexpr int kFewestSpins = 16;
    // Returns once signal is no longer seen; spin_budget is the caller's own.
    static void until_changed(const std::atomic<unsigned>& signal, unsigned seen, int& spin_budget);
};

class StepTeam {
public:
    // first[c] is the first particle number of chunk c (first[0] = 1), in
    // increasing order; threads threads take the chunks, the caller's among
    // them. A thread the system cannot start is a Failure (internal), the
    // threads already started stopped and joined first.
    StepTeam(Particles& particles, const Environment& env, StepPath path, int threads, const std::vector<int>& first);
    // Chunk c holds the particles first[c] to last[c], the chunks in
    // increasing order but not necessarily adjacent: a share of a cloud the
    // other shares of which other processes step. Such a team is told before
    // each step how many active particles come before each of its chunks
    // (set_chunk_before), and the caller moves the random stream on by the
    // whole cloud's particle steps. With offsets, the particles of chunk c
    // are those numbered offsets[c] higher in the whole cloud (the share's
    // own arrays holding them from 1), which Philox's draws count by.
    StepTeam(Particles& particles, const Environment& env, StepPath path, int threads, const std::vector<int>& first,
             const std::vector<int>& last, const std::vector<std::int32_t>& offsets = {});
    // The chunks of step_chunks(particles.count, threads).
    StepTeam(Particles& particles, const Environment& env, StepPath path, int threads);
    ~StepTeam();
    StepTeam(const StepTeam&) = delete;
    StepTeam& operator=(const StepTeam&) = delete;

    // One step of every active particle; the sample particles' records
    // (in increasing particle number) are in samples() until the next step.
    // Returns the number of particle steps. An exception on a worker comes
    // out here. Then the particles that enter at the next step are released:
    // by the end of step n, every particle due by n * dt is drifting.
    long long step(const StepClock& clock, RandomSource& random);
    // The same through env, which this step and the later ones read (a sea
    // that changes in time gives another for each interval of its frames).
    long long step(const StepClock& clock, RandomSource& random, const Environment& env)
    {
        env_ = &env;
        return step(clock, random);
    }
    const std::vector<LaneEvent>& samples() const { return samples_; }
    // The particles that stopped in the last step, in increasing number.
    const std::vector<std::int32_t>& stopped() const { return stopped_; }
    // How many particles were released at the end of the last step, and how
    // many it stepped.
    long long released() const { return released_; }
    long long stepped() const { return stepped_; }

    // Writes the working state back into the particle arrays.
    void sync();

    int threads() const { return static_cast<int>(workers_.size()) + 1; }
    int chunks() const { return static_cast<int>(chunks_.size()); }

    // The active particles chunk c steps at the next step (those released at
    // the end of the last one included), and the active particles of the
    // whole cloud that come before them in particle order.
    long long chunk_active(std::size_t c) const { return chunks_[c].active_at_start; }
    void set_chunk_before(std::size_t c, long long before) { chunks_[c].before = before; }

private:
    // Apart in memory: each is written by whichever thread steps it.
    struct alignas(64) Chunk {
        ActiveParticles active;
        StepSamples samples;
        long long active_at_start = 0;
        long long before = 0;  // the active particles of the chunks before, at the step's start
        std::int32_t number_offset = 0;
        std::exception_ptr failure;
    };
    void step_chunk(std::size_t c);
    void take_chunks();
    void gather();
    void work();

    Particles& particles_;
    const Environment* env_;
    StepPath path_;
    std::vector<Chunk> chunks_;
    std::vector<std::thread> workers_;
    // The step being taken, set before the step's signal.
    StepClock clock_{};
    std::int32_t state_ = 1;
    std::int32_t state_after_ = 1;
    std::size_t failed_ = 0;  // the first chunk whose step failed, or the chunk count
    alignas(64) std::atomic<std::size_t> next_chunk_{0};
    alignas(64) std::atomic<std::size_t> chunks_done_{0};
    alignas(64) std::atomic<unsigned> started_{0};   // a step's signal to the workers
    std::atomic<bool> stop_{false};
    alignas(64) std::atomic<unsigned> finished_{0};  // the gathering's signal to the caller
    int spins_ = StepWait::kMostSpins;
    std::vector<LaneEvent> samples_;
    std::vector<std::int32_t> stopped_;
    long long released_ = 0;
    long long stepped_ = 0;
};

// The sizes step_chunks aims at.
inline constexpr int kChunkParticles = 4096;
inline constexpr int kChunksPerThread = 4;
inline constexpr int kFewestChunkParticles = 1024;

// The first particle number of each of threads blocks of nearly equal size.
std::vector<int> equal_blocks(int particles, int threads);
// The chunks a team of threads steps particles in: one for a single thread;
// otherwise blocks of about kChunkParticles, and at least kChunksPerThread
// for each thread while the chunks keep kFewestChunkParticles.
std::vector<int> step_chunks(int particles, int threads);
// The last particle number of each of the adjacent chunks of particles
// that begin at first.
std::vector<int> chunk_ends(const std::vector<int>& first, int particles);

}  // namespace coastdrift
