// Counting the allocations of a piece of code: the test binary that links
// allocation_count.cpp takes every operator new through a counter.
#pragma once

namespace coastdrift::testing {

void start_counting_allocations() noexcept;
long stop_counting_allocations() noexcept;  // the allocations on this thread since the start
void start_counting_allocations_everywhere() noexcept;
long stop_counting_allocations_everywhere() noexcept;  // the allocations on every thread since the start

// The allocations action makes on this thread.
template <class Action>
long allocations_in(Action&& action)
{
    start_counting_allocations();
    action();
    return stop_counting_allocations();
}

// The allocations on every thread of the process while action runs.
template <class Action>
long allocations_everywhere_in(Action&& action)
{
    start_counting_allocations_everywhere();
    action();
    return stop_counting_allocations_everywhere();
}

}  // namespace coastdrift::testing
