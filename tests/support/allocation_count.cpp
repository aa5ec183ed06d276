// The replacement of the global operator new and delete, in a file of its own
// so that no call site is compiled together with it.
#include "support/allocation_count.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size)
{
    if (t_counting) ++t_allocations;
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace coastdrift::testing {

void start_counting_allocations() noexcept
{
    t_allocations = 0;
    t_counting = true;
}

long stop_counting_allocations() noexcept
{
    t_counting = false;
    return t_allocations;
}

void start_counting_allocations_everywhere() noexcept
{
    g_allocations.store(0);
    g_counting.store(true);
}

long stop_counting_allocations_everywhere() noexcept
{
    g_counting.store(false);
    return g_allocations.load();
}

}  // namespace coastdrift::testing
