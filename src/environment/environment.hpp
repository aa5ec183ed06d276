// The environment a particle step reads: the grid's final fields, frozen and
// arranged for sampling, and the land plane of the take-back. A steady sea
// has one; a sea that changes in time has one for each interval between two
// of its frames, holding the earlier frame and the change to the later one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "environment/grid.hpp"

namespace coastdrift {

struct Sample {
    double depth_m = 0.0;            // D, from |H|, not negative
    double diffusivity_m2_s = 0.0;   // K, from KH
    double u_m_s = 0.0;              // current along x, from U
    double v_m_s = 0.0;              // current along y, from V
};

// Stored depth at or below which a cell stops horizontal movement: 1.1 m in
// single precision.
inline constexpr double kLandDepth_m = static_cast<double>(1.1f);

// Centre coordinate of column or row n along an axis of the given cell size,
// rounded to single precision as the weighting uses it.
inline double cell_centre(double cell_size_m, int n)
{
    return static_cast<double>(static_cast<float>(cell_size_m * (static_cast<double>(n) - 0.5)));
}

// Where a candidate position has left the grid through an open side: at or
// beyond the line through the outer row's or column's cell centres. A closed
// side's line lies at infinity.
struct ExitLines {
    double south_m, north_m, west_m, east_m;
};
ExitLines exit_lines(const GridShape& shape, const OpenSides& open);

// Built after the diffusivity, from the grid it copies. Every plane has a
// ring of cells outside the grid (index 0 and nx + 1, ny + 1), which count as
// land; a row of the planes has nx + 2 cells.
struct Environment {
    GridShape shape;
    ExitLines exits{};
    int columns = 0;  // nx + 2
    int rows = 0;     // ny + 2

    // The numerators' factors, one plane each, in the order of the sums:
    // FSM, FSM * |H|, FSM * KH, FSM * U, FSM * V. A row's cells are adjacent.
    static constexpr int kFactors = 5;
    std::array<std::vector<double>, kFactors> factor;
    std::vector<Sample> own;  // |H|, KH, U, V of each cell
    // 1 where a step is taken back: outside, or H <= 1.1 m.
    std::vector<std::uint8_t> land;
    std::vector<double> xc;  // cell centres, single-precision values, 3 more than the columns
    std::vector<double> yc;

    // For each cell of the grid, the factors of its whole 3 x 3 block in one
    // record, so that a particle's sampling reads one record: factor q of
    // block cell (row r, column c), rows j-1..j+1 and columns i-1..i+1, at
    // q * 9 + r * 3 + c. Cells outside the grid take part with factors of
    // +0.0, which leave every sum unchanged.
    static constexpr int kRecord = 48;  // 45 factors, padded to whole cache lines
    struct alignas(64) Record {
        std::array<double, kRecord> f;
    };
    std::vector<Record> block;
    // 1 where every factor of the cell's block record, and between two
    // frames every change of its record, is zero or of magnitude 2^-400 to
    // 2^400: the lane kernels divide those by the distances through
    // reciprocals without testing each.
    static constexpr double kModerateLow = 0x1p-400;
    static constexpr double kModerateHigh = 0x1p400;
    std::vector<std::uint8_t> block_moderate;

    // The diffusivity at the cell centres for the well-mixed walk, in which
    // a land cell takes the mean of its sea neighbours (repeatedly, inland)
    // so that the coast carries no gradient; the outer ring repeats the edge.
    std::vector<double> kh_smooth;

    // For interpolating bilinearly between the centres of cells (i, j),
    // (i + 1, j), (i, j + 1) and (i + 1, j + 1), i in 0..nx and j in 0..ny,
    // the four values in that order in one record of cell (i, j), so that a
    // particle's interpolation reads one record: FSM * U, then FSM * V; and
    // the smooth diffusivity, then its change between two frames (0 on a
    // steady sea). The records of column nx + 1 and row ny + 1 hold zeros.
    struct alignas(64) CornerRecord {
        std::array<double, 8> f;
    };
    std::vector<CornerRecord> current_corners;
    std::vector<CornerRecord> kh_corners;

    // For each cell of the grid, a depth that the depth sampled anywhere in
    // the cell never falls below: a little under the shallowest of its own
    // depth and the sea cells' of its block (the sampled depth is a weighted
    // mean of those, to within a few rounding errors), so that a step can
    // tell without sampling that a particle above it does not reach the sea
    // bed. -infinity where that cannot be told (a mask of other values than
    // 0 and 1) and outside the grid.
    std::vector<double> depth_floor;

    // Between two frames at t0_s and t1_s (seconds from the run's start), the
    // change from the earlier to the later: a value at weight w (of the later
    // frame) is value + w * change, for the factors of KH, U and V, the own
    // KH, U, V, and the smooth diffusivity. A steady environment has none.
    bool varying = false;
    double t0_s = 0.0;
    double t1_s = 0.0;
    static constexpr int kFirstVarying = 2;  // factors 2, 3, 4 change
    std::array<std::vector<double>, kFactors - kFirstVarying> factor_change;
    std::vector<Sample> own_change;  // depth_m 0
    static constexpr int kChangeRecord = 32;  // 27 changes, padded
    struct alignas(64) ChangeRecord {
        std::array<double, kChangeRecord> f;  // factor q * 9 + r * 3 + c at (q - 2) * 9 + r * 3 + c
    };
    std::vector<ChangeRecord> block_change;
    std::vector<double> kh_smooth_change;
    std::vector<CornerRecord> current_corners_change;  // the changes of FSM * U and FSM * V, as current_corners

    // Cell (i, j) with i in 0..nx+1 and j in 0..ny+1.
    std::size_t index(int i, int j) const
    {
        return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(columns);
    }
    std::size_t cells() const { return static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows); }
};

// The bytes of memory one environment takes for a grid, steady or varying.
std::size_t environment_bytes(const GridShape& shape, bool varying);

// Fills env from the grid's final fields (depth rule and diffusivity applied).
void build_environment(const Grid& grid, Environment& env);
// The same from the frame at t0_s, with the change to the frame at t1_s
// (later has the same depth, mask and cells; only U, V and KH differ).
void build_environment(const Grid& earlier, const Grid& later, double t0_s, double t1_s, Environment& env);

// The weight of the later frame at time t_s (seconds from the run's start):
// (t - t0) / (t1 - t0), 0 for a steady environment.
inline double frame_weight(const Environment& env, double t_s)
{
    return env.varying ? (t_s - env.t0_s) / (env.t1_s - env.t0_s) : 0.0;
}

// The diffusivity and its gradient at a position: the bilinear interpolation
// of kh_smooth between cell centres, one smooth field for both; at weight w
// between the frames of a varying environment.
struct Diffusion {
    double k_m2_s = 0.0;
    double dk_dx = 0.0;  // m/s
    double dk_dy = 0.0;
};
Diffusion smooth_diffusion(const Environment& env, double x_m, double y_m, double w = 0.0);

}  // namespace coastdrift
