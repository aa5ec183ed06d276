// The inputs and outputs of the lane kernel as plain data: the kernel is
// compiled once for each vector target in a file of its own, and sees only
// these pointers, so that no inline code of a shared header is ever built
// for a wider target than the processor has.
#pragma once

#include <cstdint>

namespace coastdrift {

struct LaneEvent {
    int slot;  // sample slot 1..5
    double time_d, x_m, y_m, z_m, mass;
    std::int32_t status;
};

struct LaneStep {
    // Particles, 1-based arrays.
    double* XO;
    double* YO;
    double* ZO;
    double* X;
    double* Y;
    double* Z;
    double* MASS;
    std::int32_t* IP;
    std::int32_t* cell_i;
    std::int32_t* cell_j;
    const std::uint8_t* slot;
    // The active particles to step, in increasing number.
    const std::int32_t* active;
    int count;
    // Environment: block records (48 doubles a cell), own values (4 doubles a
    // cell), land plane; cells indexed i + j * 64.
    const double* block;
    const double* own;
    const std::uint8_t* land;
    // The step.
    double time_d;
    double mass;
    double ws_m_s;
    // Random states of the first lanes (x and y draws of active particles
    // 0..lanes-1 of this call) and the multiplier a^(2 * lanes) that moves
    // a lane to the same lane of the next vector.
    const std::uint64_t* first_x_state;
    const std::uint64_t* first_y_state;
    std::uint64_t lane_jump;
    // Sample particles' records, at most 5.
    LaneEvent* events;
    int event_count;
};

namespace lanes_avx512 {
inline constexpr int kLanes = 8;
void step_lanes(LaneStep& step);
}  // namespace lanes_avx512

namespace lanes_avx2 {
inline constexpr int kLanes = 4;
void step_lanes(LaneStep& step);
}  // namespace lanes_avx2

}  // namespace coastdrift
