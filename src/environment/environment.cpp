/*
 * Turns one grid, or two grids at different times, into tables laid out for reading around a cell,
 * with a ring of extra cells outside the grid. Values go first into one plane per quantity; the 3
 * by 3 block records, the corner records and the depth floors are then gathered from those planes
 * and the cells' own samples, so these must be complete first. With two grids the tables hold the
 * earlier state and the change to the later one, and a reader forms earlier + w * change.
 */
#include "environment/environment.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "common/constants.hpp"

namespace coastdrift {

namespace {

// kh_smooth of env's shape from the grid's KH and mask.
void smooth_diffusivity(const Grid& grid, const Environment& env, std::vector<double>& smooth)
{
    const GridShape& shape = grid.shape;
    std::vector<double> k(shape.cells());
    std::vector<char> known(shape.cells());
    for (int j = 1; j <= shape.ny; ++j) {
        for (int i = 1; i <= shape.nx; ++i) {
            known[shape.index(i, j)] = grid.FSM(i, j) == 1.0;
            k[shape.index(i, j)] = grid.KH(i, j);
        }
    }
    // Land takes the mean of its known neighbours, ring by ring inland.
    std::vector<char> now;
    // Each pass reads known and marks new cells in now, so a cell filled in this pass does not
    // feed its neighbours until the next one and the result does not depend on scan order. A land
    // cell between sea values 10 and 20 gets 15, and the next cell inland then sees 15. The loop
    // ends because every pass that changes something makes at least one more cell known.
    for (bool changed = true; changed;) {
        changed = false;
        now = known;
        for (int j = 1; j <= shape.ny; ++j) {
            for (int i = 1; i <= shape.nx; ++i) {
                if (known[shape.index(i, j)]) continue;
                double sum = 0.0;
                int n = 0;
                for (const auto& [di, dj] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}}) {
                    if (!shape.inside(i + di, j + dj) || !known[shape.index(i + di, j + dj)]) continue;
                    sum += k[shape.index(i + di, j + dj)];
                    ++n;
                }
                // No known neighbour yet: the cell waits for a later pass. In a grid without sea
                // no cell ever becomes known, and the floor value is used below.
                if (n == 0) continue;
                k[shape.index(i, j)] = sum / n;
                now[shape.index(i, j)] = true;
                changed = true;
            }
        }
        known.swap(now);
    }
    smooth.assign(env.cells(), 0.0);
    for (int j = 0; j <= shape.ny + 1; ++j) {
        for (int i = 0; i <= shape.nx + 1; ++i) {
            // Ring cells repeat the nearest cell of the grid: column 0 reads column 1, and column
            // nx + 1 reads column nx.
            const int ci = i < 1 ? 1 : i > shape.nx ? shape.nx : i;
            const int cj = j < 1 ? 1 : j > shape.ny ? shape.ny : j;
            const double value = k[shape.index(ci, cj)];
            smooth[env.index(i, j)] = known[shape.index(ci, cj)] ? value : kDiffusivityFloor_m2_s;
        }
    }
}

// Record entry q * 9 + r * 3 + c of cell (i, j): plane q at (i - 1 + c, j - 1 + r).
template <class Record, class Plane>
void fill_records(const Environment& env, std::vector<Record>& records, int first_q, int planes, const Plane& plane)
{
    // Ring records stay zero, since the loops below fill the cells of the grid alone.
    for (auto& record : records) record.f.fill(0.0);
    for (int j = 1; j <= env.shape.ny; ++j) {
        for (int i = 1; i <= env.shape.nx; ++i) {
            auto& record = records[env.index(i, j)];
            for (int q = 0; q < planes; ++q) {
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 3; ++c) {
                        // With r = c = 1 this is the cell itself, entry 4 of its plane. The ring
                        // keeps i - 1 and i + 1 valid at the grid's edge, so no bounds check is
                        // needed.
                        record.f[static_cast<std::size_t>(q * 9 + r * 3 + c)] = plane(first_q + q)[env.index(i - 1 + c, j - 1 + r)];
                    }
                }
            }
        }
    }
}

// Into elements first..first + 3 of the corner records: plane's values at
// the four corners.
void fill_corners(const Environment& env, std::vector<Environment::CornerRecord>& records, const std::vector<double>& plane,
                  std::size_t first)
{
    // Starts at the ring's low side and stops one short of its high side, so that c + 1 and c +
    // columns + 1 stay inside the plane.
    for (int j = 0; j <= env.shape.ny; ++j) {
        for (int i = 0; i <= env.shape.nx; ++i) {
            const std::size_t c = env.index(i, j);
            const std::size_t corners[4] = {c, c + 1, c + static_cast<std::size_t>(env.columns),
                                            c + static_cast<std::size_t>(env.columns) + 1};
            for (std::size_t k = 0; k < 4; ++k) records[c].f[first + k] = plane[corners[k]];
        }
    }
}

// depth_floor of every cell from its block record and its own depth.
void fill_depth_floor(Environment& env)
{
    // Minus infinity stands for no known floor, a bound that holds for whatever the depth turns
    // out to be.
    env.depth_floor.assign(env.cells(), -std::numeric_limits<double>::infinity());
    for (int j = 1; j <= env.shape.ny; ++j) {
        for (int i = 1; i <= env.shape.nx; ++i) {
            const std::size_t c = env.index(i, j);
            const auto& f = env.block[c].f;
            // The cell's own depth takes part even when its mask is 0. Depths are magnitudes, so
            // the >= 0 tests here and below fail for NaN.
            double shallowest = env.own[c].depth_m;
            bool known = shallowest >= 0.0;
            for (std::size_t q = 0; q < 9; ++q) {
                if (f[q] == 0.0) continue;
                // A mask other than 0 or 1 scales the stored depth, so f[9 + q] would no longer be
                // the depth itself and the cell gets no floor.
                known = known && f[q] == 1.0 && f[9 + q] >= 0.0;
                if (f[9 + q] < shallowest) shallowest = f[9 + q];
            }
            // The sums of at most nine terms and their quotient are within
            // 20 units in the last place of the exact mean: far less than
            // this margin.
            if (known) env.depth_floor[c] = shallowest * (1.0 - 1e-12);
        }
    }
}

// Clears flag where a value of record is neither zero nor of a moderate magnitude.
template <std::size_t N>
void mark_moderate(const std::array<double, N>& record, std::uint8_t& flag)
{
    for (const double f : record) {
        const double m = std::abs(f);
        // NaN clears the flag too, as it fails both range tests. The flag is never set here, so
        // calls for several records add up.
        if (m != 0.0 && !(m >= Environment::kModerateLow && m <= Environment::kModerateHigh)) flag = 0;
    }
}

}  // namespace

// An open side's line runs through the centres of its outer cells, half a cell inside the edge:
// with dy 100 and ny 10, south is 50 and north 950. A closed side lies at infinity, where no
// finite position can cross it.
ExitLines exit_lines(const GridShape& shape, const OpenSides& open)
{
    constexpr double far = std::numeric_limits<double>::infinity();
    return {open.south ? shape.dy_m * 0.5 : -far, open.north ? shape.dy_m * (shape.ny - 0.5) : far,
            open.west ? shape.dx_m * 0.5 : -far, open.east ? shape.dx_m * (shape.nx - 0.5) : far};
}

// Estimates the memory of the per-cell tables, ring included: a 10 by 10 grid counts 144 cells. It
// must be kept in step with build_environment, where a new table per cell needs a term here.
std::size_t environment_bytes(const GridShape& shape, bool varying)
{
    const std::size_t cells = static_cast<std::size_t>(shape.nx + 2) * static_cast<std::size_t>(shape.ny + 2);
    std::size_t per_cell = Environment::kFactors * sizeof(double) + sizeof(Sample) + 2 + sizeof(Environment::Record) + sizeof(double) +
                           2 * sizeof(Environment::CornerRecord) + sizeof(double);
    if (varying) {
        // The corner changes of kh_smooth need no term, because they fill the second half of
        // kh_corners, counted above.
        per_cell += 3 * sizeof(double) + sizeof(Sample) + sizeof(Environment::ChangeRecord) + sizeof(double) +
                    sizeof(Environment::CornerRecord);
    }
    return cells * per_cell;
}

// Interpolates kh_smooth between four cell centres and differentiates that same bilinear form, so
// value and gradient agree. With 10 on the west side, 20 on the east, s = 0.25 and dx = 100, the
// value is 12.5 and the x gradient 0.1.
Diffusion smooth_diffusion(const Environment& env, double x_m, double y_m, double w)
{
    int i = 0;
    int j = 0;
    const double s = ring_corner(x_m, env.shape.dx_m, env.shape.nx, i);
    const double t = ring_corner(y_m, env.shape.dy_m, env.shape.ny, j);
    const auto at = [&](std::size_t c) {
        // The change plane is empty unless env.varying is set, so it must not be indexed
        // otherwise; w is then ignored.
        return env.varying ? env.kh_smooth[c] + w * env.kh_smooth_change[c] : env.kh_smooth[c];
    };
    const double k00 = at(env.index(i, j));
    const double k10 = at(env.index(i + 1, j));
    const double k01 = at(env.index(i, j + 1));
    const double k11 = at(env.index(i + 1, j + 1));
    return {(k00 * (1.0 - s) + k10 * s) * (1.0 - t) + (k01 * (1.0 - s) + k11 * s) * t,
            ((k10 - k00) * (1.0 - t) + (k11 - k01) * t) / env.shape.dx_m,
            ((k01 - k00) * (1.0 - s) + (k11 - k10) * s) / env.shape.dy_m};
}

// Builds the steady tables and may be called again on an environment already in use: every table
// is resized or refilled, and the changes of an earlier varying build are dropped.
void build_environment(const Grid& grid, Environment& env)
{
    const GridShape& shape = grid.shape;
    env.shape = shape;
    env.exits = exit_lines(shape, grid.open);
    env.columns = shape.nx + 2;
    env.rows = shape.ny + 2;
    const std::size_t cells = env.cells();
    for (auto& plane : env.factor) plane.assign(cells, 0.0);
    env.own.assign(cells, {});
    // Ring cells count as land, since the loop below does not reach them.
    env.land.assign(cells, 1);
    env.xc.assign(static_cast<std::size_t>(env.columns) + 3, 0.0);
    env.yc.assign(static_cast<std::size_t>(env.rows), 0.0);
    for (int n = 0; n < env.columns; ++n) env.xc[static_cast<std::size_t>(n)] = cell_centre(shape.dx_m, n);
    for (int m = 0; m < env.rows; ++m) env.yc[static_cast<std::size_t>(m)] = cell_centre(shape.dy_m, m);
    for (int j = 1; j <= shape.ny; ++j) {
        for (int i = 1; i <= shape.nx; ++i) {
            const std::size_t cell = env.index(i, j);
            const double fsm = grid.FSM(i, j);
            const double depth = std::abs(grid.H(i, j));
            // Products with the mask make land add zero to a sum over neighbours, while factor 0
            // adds up the weights to divide by.
            env.factor[0][cell] = fsm;
            env.factor[1][cell] = fsm * depth;
            env.factor[2][cell] = fsm * grid.KH(i, j);
            env.factor[3][cell] = fsm * grid.U(i, j);
            env.factor[4][cell] = fsm * grid.V(i, j);
            env.own[cell] = {depth, grid.KH(i, j), grid.U(i, j), grid.V(i, j)};
            // Tests the signed H, because depth has already lost its sign.
            env.land[cell] = grid.H(i, j) <= kLandDepth_m ? 1 : 0;
        }
    }
    smooth_diffusivity(grid, env, env.kh_smooth);
    env.block.resize(cells);
    fill_records(env, env.block, 0, Environment::kFactors,
                 [&](int q) -> const std::vector<double>& { return env.factor[static_cast<std::size_t>(q)]; });
    env.current_corners.assign(cells, {});
    fill_corners(env, env.current_corners, env.factor[3], 0);
    fill_corners(env, env.current_corners, env.factor[4], 4);
    // Elements 4 to 7 stay zero here; a varying build puts the changes there.
    env.kh_corners.assign(cells, {});
    fill_corners(env, env.kh_corners, env.kh_smooth, 0);
    // Reads both block and own, so it comes after them.
    fill_depth_floor(env);
    env.block_moderate.assign(cells, 1);
    for (std::size_t c = 0; c < cells; ++c) mark_moderate(env.block[c].f, env.block_moderate[c]);
    env.varying = false;
    env.t0_s = env.t1_s = 0.0;
    for (auto& plane : env.factor_change) plane.clear();
    env.own_change.clear();
    env.block_change.clear();
    env.kh_smooth_change.clear();
    env.current_corners_change.clear();
}

// Builds the steady tables from the earlier grid, then adds the changes. Both grids must have the
// same shape, as the earlier one's is used to index both. Mask, depth and land stay those of the
// earlier grid.
void build_environment(const Grid& earlier, const Grid& later, double t0_s, double t1_s, Environment& env)
{
    build_environment(earlier, env);
    const GridShape& shape = earlier.shape;
    const std::size_t cells = env.cells();
    for (auto& plane : env.factor_change) plane.assign(cells, 0.0);
    env.own_change.assign(cells, {});
    for (int j = 1; j <= shape.ny; ++j) {
        for (int i = 1; i <= shape.nx; ++i) {
            const std::size_t cell = env.index(i, j);
            const double fsm = later.FSM(i, j);
            // Change plane q belongs to factor q + 2. If the masked KH goes from 10 to 16, the
            // change is 6 and w = 0.5 gives 13.
            env.factor_change[0][cell] = fsm * later.KH(i, j) - env.factor[2][cell];
            env.factor_change[1][cell] = fsm * later.U(i, j) - env.factor[3][cell];
            env.factor_change[2][cell] = fsm * later.V(i, j) - env.factor[4][cell];
            const Sample& own = env.own[cell];
            env.own_change[cell] = {0.0, later.KH(i, j) - own.diffusivity_m2_s, later.U(i, j) - own.u_m_s,
                                    later.V(i, j) - own.v_m_s};
        }
    }
    // The vector first receives the later grid's whole smooth field and becomes a difference in
    // the next line.
    smooth_diffusivity(later, env, env.kh_smooth_change);
    for (std::size_t c = 0; c < cells; ++c) env.kh_smooth_change[c] -= env.kh_smooth[c];
    env.block_change.resize(cells);
    fill_records(env, env.block_change, 0, Environment::kFactors - Environment::kFirstVarying,
                 [&](int q) -> const std::vector<double>& { return env.factor_change[static_cast<std::size_t>(q)]; });
    // The flags are not reset to 1, so one stays set when both the block and its change pass.
    for (std::size_t c = 0; c < cells; ++c) mark_moderate(env.block_change[c].f, env.block_moderate[c]);
    env.current_corners_change.assign(cells, {});
    fill_corners(env, env.current_corners_change, env.factor_change[1], 0);
    fill_corners(env, env.current_corners_change, env.factor_change[2], 4);
    fill_corners(env, env.kh_corners, env.kh_smooth_change, 4);
    // Set after the steady build, which clears varying and both times.
    env.varying = true;
    env.t0_s = t0_s;
    env.t1_s = t1_s;
}

}  // namespace coastdrift
