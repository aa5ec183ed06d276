#include "particles/step_team.hpp"

#include <sched.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "common/failure.hpp"
#include "particles/random_jump.hpp"
#include "text/free_format.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace coastdrift {

namespace {

int processors_available()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

inline void pause()
{
#if defined(__x86_64__)
    _mm_pause();
#endif
}

}  // namespace

int default_thread_count(int particles)
{
    // A thread for every 2,500 particles: with fewer each, a second thread
    // saves less time than the processor time it adds (handing out the
    // chunks, waking the threads each step). The dialogue's 500 particles,
    // and any cloud below 5,000, run on one thread.
    const int wanted = particles / kParticlesPerThread > 1 ? particles / kParticlesPerThread : 1;
    const int available = processors_available();
    return wanted < available ? wanted : available;
}

int thread_count_from_environment()
{
    const char* text = std::getenv("COASTDRIFT_THREADS");
    if (text == nullptr) return 0;
    const Parsed<std::int32_t> parsed = parse_whole(text);
    if (!parsed.ok() || parsed.value < 1 || parsed.value > 1024) return -1;
    return parsed.value;
}

void StepWait::until_changed(const std::atomic<unsigned>& signal, unsigned seen, int& spin_budget)
{
    for (int spin = 0; spin < spin_budget; ++spin) {
        if (signal.load(std::memory_order_acquire) != seen) {
            spin_budget = spin_budget * 2 < kMostSpins ? spin_budget * 2 : kMostSpins;
            return;
        }
        pause();
    }
    while (signal.load(std::memory_order_acquire) == seen) signal.wait(seen, std::memory_order_acquire);
    spin_budget = spin_budget / 4 > kFewestSpins ? spin_budget / 4 : kFewestSpins;
}

std::vector<int> equal_blocks(int particles, int threads)
{
    std::vector<int> first;
    for (int t = 0; t < threads; ++t) {
        first.push_back(1 + static_cast<int>(static_cast<long long>(particles) * t / threads));
    }
    return first;
}

std::vector<int> step_chunks(int particles, int threads)
{
    if (threads <= 1) return {1};
    long long chunks = (static_cast<long long>(particles) + kChunkParticles - 1) / kChunkParticles;
    const long long wanted = static_cast<long long>(threads) * kChunksPerThread;
    const long long most = particles / kFewestChunkParticles;
    if (chunks < wanted) chunks = wanted < most ? wanted : most;
    if (chunks < threads) chunks = threads < particles ? threads : particles;
    if (chunks < 1) chunks = 1;
    return equal_blocks(particles, static_cast<int>(chunks));
}

StepTeam::StepTeam(Particles& particles, const Environment& env, StepPath path, int threads)
    : StepTeam(particles, env, path, threads, step_chunks(particles.count, threads))
{
}

std::vector<int> chunk_ends(const std::vector<int>& first, int particles)
{
    std::vector<int> last(first.size());
    for (std::size_t c = 0; c < first.size(); ++c) last[c] = c + 1 < first.size() ? first[c + 1] - 1 : particles;
    return last;
}

StepTeam::StepTeam(Particles& particles, const Environment& env, StepPath path, int threads, const std::vector<int>& first)
    : StepTeam(particles, env, path, threads, first, chunk_ends(first, particles.count))
{
}

StepTeam::StepTeam(Particles& particles, const Environment& env, StepPath path, int threads, const std::vector<int>& first,
                   const std::vector<int>& last, const std::vector<std::int32_t>& offsets)
    : particles_(particles), env_(&env), path_(path), chunks_(first.size())
{
    // Each chunk's active particles: those of its numbers.
    long long before = 0;
    for (std::size_t c = 0; c < first.size(); ++c) {
        collect_active(particles, env.shape, chunks_[c].active, first[c], last[c]);
        if (c < offsets.size()) chunks_[c].number_offset = offsets[c];
        chunks_[c].active_at_start = static_cast<long long>(chunks_[c].active.index.size());
        chunks_[c].before = before;
        before += chunks_[c].active_at_start;
    }
    failed_ = chunks_.size();
    // Between steps the counter stands past the last chunk.
    next_chunk_.store(chunks_.size(), std::memory_order_relaxed);
    samples_.reserve(kSampleCount);
    stopped_.reserve(static_cast<std::size_t>(particles.count));
    const int workers = threads > 1 ? threads - 1 : 0;
    workers_.reserve(static_cast<std::size_t>(workers));
    for (int t = 1; t <= workers; ++t) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error& error) {
            // The threads started are woken to stop.
            stop_.store(true, std::memory_order_relaxed);
            started_.fetch_add(1, std::memory_order_release);
            started_.notify_all();
            for (std::thread& worker : workers_) worker.join();
            throw Failure(FailureKind::internal, "cannot start thread " + std::to_string(t + 1) + " of " +
                                                     std::to_string(threads) + ": " + error.what() +
                                                     " (fewer threads, --threads N, may do)");
        }
    }
}

StepTeam::~StepTeam()
{
    stop_.store(true, std::memory_order_relaxed);
    started_.fetch_add(1, std::memory_order_release);
    started_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void StepTeam::step_chunk(std::size_t c)
{
    Chunk& chunk = chunks_[c];
    try {
        // The draws before this chunk's: two for each active particle of the chunks before it.
        RandomSource random{random_state_after(state_, 2 * static_cast<std::uint64_t>(chunk.before))};
        StepClock clock = clock_;
        clock.number_offset = chunk.number_offset;
        step_active(particles_, chunk.active, *env_, clock, random, path_, chunk.samples);
    } catch (...) {
        chunk.failure = std::current_exception();
        chunk.samples.count = 0;
    }
}

void StepTeam::take_chunks()
{
    // A chunk number below the count is one of the step published before
    // the counter was set back to 0: that step cannot end before the chunk
    // is done. One at or past the count takes nothing.
    const std::size_t count = chunks_.size();
    for (;;) {
        const std::size_t c = next_chunk_.fetch_add(1, std::memory_order_acq_rel);
        if (c >= count) return;
        step_chunk(c);
        if (chunks_done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            gather();
            finished_.fetch_add(1, std::memory_order_release);
            finished_.notify_all();
            return;
        }
    }
}

void StepTeam::gather()
{
    // Every chunk is done: whoever finished the last one has the particles
    // and the chunks to itself until the caller's next step.
    chunks_done_.store(0, std::memory_order_relaxed);
    long long stepped = 0;
    samples_.clear();
    stopped_.clear();
    failed_ = chunks_.size();
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        Chunk& chunk = chunks_[c];
        stopped_.insert(stopped_.end(), chunk.active.stopped.begin(), chunk.active.stopped.end());
        if (chunk.failure) {
            failed_ = c;
            return;
        }
        stepped += chunk.active_at_start;
        chunk.active_at_start = static_cast<long long>(chunk.active.index.size());
        for (int e = 0; e < chunk.samples.count; ++e) samples_.push_back(chunk.samples.events[static_cast<std::size_t>(e)]);
    }
    state_after_ = random_state_after(state_, 2 * static_cast<std::uint64_t>(stepped));
    stepped_ = stepped;
    // The particles due by the end of this step enter the water now, to be
    // stepped from the next step on: each joins its chunk at the end, after
    // every particle of the chunk already drifting, in the random stream too.
    released_ = 0;
    long long before = 0;
    for (Chunk& chunk : chunks_) {
        if (const int released = release_scheduled(particles_, chunk.active, clock_.step + 1); released > 0) {
            released_ += released;
            chunk.active_at_start += released;
        }
        chunk.before = before;
        before += chunk.active_at_start;
    }
}

void StepTeam::work()
{
    int spins = StepWait::kMostSpins;
    unsigned seen = 0;
    for (;;) {
        StepWait::until_changed(started_, seen, spins);
        seen = started_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_relaxed)) return;
        take_chunks();
    }
}

long long StepTeam::step(const StepClock& clock, RandomSource& random)
{
    clock_ = clock;
    state_ = random.state;
    const unsigned finished = finished_.load(std::memory_order_relaxed);
    next_chunk_.store(0, std::memory_order_release);
    if (!workers_.empty()) {
        started_.fetch_add(1, std::memory_order_release);
        started_.notify_all();
    }
    take_chunks();
    StepWait::until_changed(finished_, finished, spins_);

    if (failed_ < chunks_.size()) {
        const std::exception_ptr failure = std::exchange(chunks_[failed_].failure, nullptr);
        for (Chunk& chunk : chunks_) chunk.failure = nullptr;
        std::rethrow_exception(failure);
    }
    random.state = state_after_;
    return stepped_;
}

void StepTeam::sync()
{
    for (const Chunk& chunk : chunks_) sync_particles(particles_, chunk.active, path_);
}

}  // namespace coastdrift
