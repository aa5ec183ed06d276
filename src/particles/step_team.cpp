#include "particles/step_team.hpp"

#include <sched.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <cstring>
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
    // A thread for every 25,000 particles: a block's step then takes long
    // enough (over half a millisecond) that meeting the other threads twice a
    // step costs little even when the machine is busy and a thread must be
    // woken. Smaller clouds run on one thread.
    const int wanted = particles / 25000 > 1 ? particles / 25000 : 1;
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

void StepBarrier::arrive()
{
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == parties_) {
        arrived_.store(0, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
    }
}

void StepBarrier::arrive_and_wait(int& spin_budget)
{
    const unsigned generation = generation_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == parties_) {
        arrived_.store(0, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        return;
    }
    for (int spin = 0; spin < spin_budget; ++spin) {
        if (generation_.load(std::memory_order_acquire) != generation) {
            spin_budget = spin_budget * 2 < kMostSpins ? spin_budget * 2 : kMostSpins;
            return;
        }
        pause();
    }
    while (generation_.load(std::memory_order_acquire) == generation) generation_.wait(generation, std::memory_order_acquire);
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

StepTeam::StepTeam(Particles& particles, const Environment& env, StepPath path, const std::vector<int>& first)
    : particles_(particles), env_(&env), path_(path), blocks_(first.size()), start_(static_cast<int>(first.size())),
      end_(static_cast<int>(first.size()))
{
    // Each block's active particles: those of its numbers.
    for (std::size_t b = 0; b < first.size(); ++b) {
        const int last = b + 1 < first.size() ? first[b + 1] - 1 : particles.count;
        collect_active(particles, blocks_[b].active, first[b], last);
        blocks_[b].active_at_start = static_cast<long long>(blocks_[b].active.index.size());
    }
    samples_.reserve(kSampleCount);
    stopped_.reserve(static_cast<std::size_t>(particles.count));
    workers_.reserve(blocks_.size());
    for (std::size_t b = 1; b < blocks_.size(); ++b) {
        try {
            workers_.emplace_back([this, b] { work(b); });
        } catch (const std::system_error& error) {
            // The threads started wait at the first step's barrier: they are
            // let through it to stop, and the ones never started arrive for
            // themselves.
            stop_ = true;
            for (std::size_t missing = workers_.size() + 1; missing < blocks_.size(); ++missing) start_.arrive();
            start_.arrive_and_wait(blocks_[0].start_spins);
            for (std::thread& worker : workers_) worker.join();
            throw Failure(FailureKind::internal, "cannot start thread " + std::to_string(b + 1) + " of " +
                                                     std::to_string(blocks_.size()) + ": " + error.what() +
                                                     " (fewer threads, --threads N, may do)");
        }
    }
}

StepTeam::~StepTeam()
{
    stop_ = true;
    if (!workers_.empty()) start_.arrive_and_wait(blocks_[0].start_spins);
    for (std::thread& worker : workers_) worker.join();
}

void StepTeam::step_block(std::size_t b)
{
    Block& block = blocks_[b];
    try {
        // The draws before this block's: two for each active particle of the blocks before it.
        long long before = 0;
        for (std::size_t u = 0; u < b; ++u) before += blocks_[u].active_at_start;
        RandomSource random{random_state_after(state_, 2 * static_cast<std::uint64_t>(before))};
        step_active(particles_, block.active, *env_, clock_, random, path_, block.samples);
    } catch (...) {
        block.failure = std::current_exception();
        block.samples.count = 0;
    }
}

void StepTeam::work(std::size_t b)
{
    for (;;) {
        start_.arrive_and_wait(blocks_[b].start_spins);
        if (stop_) return;
        step_block(b);
        end_.arrive_and_wait(blocks_[b].end_spins);
    }
}

long long StepTeam::step(const StepClock& clock, RandomSource& random)
{
    clock_ = clock;
    state_ = random.state;

    if (!workers_.empty()) start_.arrive_and_wait(blocks_[0].start_spins);
    step_block(0);
    if (!workers_.empty()) end_.arrive_and_wait(blocks_[0].end_spins);

    long long stepped = 0;
    samples_.clear();
    stopped_.clear();
    for (Block& block : blocks_) {
        stopped_.insert(stopped_.end(), block.active.stopped.begin(), block.active.stopped.end());
        if (block.failure) std::rethrow_exception(std::exchange(block.failure, nullptr));
        stepped += block.active_at_start;
        block.active_at_start = static_cast<long long>(block.active.index.size());
        for (int e = 0; e < block.samples.count; ++e) samples_.push_back(block.samples.events[static_cast<std::size_t>(e)]);
    }
    random.state = random_state_after(state_, 2 * static_cast<std::uint64_t>(stepped));
    stepped_ = stepped;
    // The particles due by the end of this step enter the water now, to be
    // stepped from the next step on: each joins its block at the end, after
    // every particle of the block already drifting, in the random stream too.
    released_ = 0;
    for (Block& block : blocks_) {
        if (const int released = release_scheduled(particles_, block.active, clock.step + 1); released > 0) {
            released_ += released;
            block.active_at_start += released;
        }
    }
    return stepped;
}

void StepTeam::sync()
{
    for (const Block& block : blocks_) sync_particles(particles_, block.active, path_);
}

}  // namespace coastdrift
