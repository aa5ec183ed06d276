#include "environment/sampling.hpp"

#include <cmath>
#include <cstring>

namespace coastdrift {

namespace {

// Four lanes: columns i-1, i, i+1 of a block row, and one column more that
// is computed alongside and never used.
typedef double Lanes __attribute__((vector_size(32)));

Sample weighted_sums(const double (&sum)[Environment::kFactors], const Environment& env, int i, int j)
{
    if (sum[0] == 0.0) return env.own[env.index(i, j)];
    return {sum[1] / sum[0], sum[2] / sum[0], sum[3] / sum[0], sum[4] / sum[0]};
}

// The own cell's values; between two frames, KH, U and V at weight w of the later.
Sample own_values(const Environment& env, int i, int j, double w)
{
    const Sample& a = env.own[env.index(i, j)];
    if (!env.varying) return a;
    const Sample& d = env.own_change[env.index(i, j)];
    return {a.depth_m, a.diffusivity_m2_s + w * d.diffusivity_m2_s, a.u_m_s + w * d.u_m_s, a.v_m_s + w * d.v_m_s};
}

// The block cell by cell, the sums in block order: where it reaches outside
// the grid (column 1 or nx, row ny) the cells outside are left out, as they
// would weigh nothing. Between two frames each factor of KH, U and V is at
// weight w of the later.
template <bool Varying>
Sample weighted_cells(const Environment& env, double x_m, double y_m, int i, int j, double w)
{
    double sum[Environment::kFactors] = {0.0, 0.0, 0.0, 0.0, 0.0};
    for (int m = j == 1 ? 1 : j - 1; m <= j + 1 && m <= env.shape.ny; ++m) {
        const double ey = env.yc[static_cast<std::size_t>(m)] - y_m;
        for (int n = i - 1; n <= i + 1; ++n) {
            if (n < 1 || n > env.shape.nx) continue;
            const double ex = env.xc[static_cast<std::size_t>(n)] - x_m;
            const double d = std::sqrt(ex * ex + ey * ey);
            const std::size_t cell = env.index(n, m);
            for (int q = 0; q < Environment::kFactors; ++q) {
                double f = env.factor[static_cast<std::size_t>(q)][cell];
                if constexpr (Varying) {
                    if (q >= Environment::kFirstVarying) {
                        f = f + w * env.factor_change[static_cast<std::size_t>(q - Environment::kFirstVarying)][cell];
                    }
                }
                sum[q] += f / d;
            }
        }
    }
    if (sum[0] == 0.0) return own_values(env, i, j, w);
    return {sum[1] / sum[0], sum[2] / sum[0], sum[3] / sum[0], sum[4] / sum[0]};
}

}  // namespace

Sample sample_neighbourhood(const Environment& env, double x_m, double y_m, int i, int j, double w)
{
    if (!env.varying) return sample_neighbourhood(env, x_m, y_m, i, j);
    const double ey_own = env.yc[static_cast<std::size_t>(j)] - y_m;
    const double ex_own = env.xc[static_cast<std::size_t>(i)] - x_m;
    if (std::sqrt(ex_own * ex_own + ey_own * ey_own) <= kSnapDistance_m) return own_values(env, i, j, w);
    return weighted_cells<true>(env, x_m, y_m, i, j, w);
}

Current bilinear_current(const Environment& env, double x_m, double y_m, double w)
{
    int i = 0;
    int j = 0;
    const double s = ring_corner(x_m, env.shape.dx_m, env.shape.nx, i);
    const double t = ring_corner(y_m, env.shape.dy_m, env.shape.ny, j);
    // FSM * U and FSM * V: zero on land and on the ring outside the grid.
    const auto at = [&](int q, std::size_t c) {
        const double f = env.factor[static_cast<std::size_t>(q)][c];
        return env.varying ? f + w * env.factor_change[static_cast<std::size_t>(q - Environment::kFirstVarying)][c] : f;
    };
    const auto blend = [&](int q) {
        return (at(q, env.index(i, j)) * (1.0 - s) + at(q, env.index(i + 1, j)) * s) * (1.0 - t) +
               (at(q, env.index(i, j + 1)) * (1.0 - s) + at(q, env.index(i + 1, j + 1)) * s) * t;
    };
    return {blend(3), blend(4)};
}

// Processors with AVX2 take a clone that works on the four lanes at once.
// Every root and quotient is exactly rounded either way and the sums run in
// block order, so both clones give the same results.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
Sample sample_neighbourhood(const Environment& env, double x_m, double y_m, int i, int j)
{
    const double ey_own = env.yc[static_cast<std::size_t>(j)] - y_m;
    const double ex_own = env.xc[static_cast<std::size_t>(i)] - x_m;
    if (std::sqrt(ex_own * ex_own + ey_own * ey_own) <= kSnapDistance_m) {
        return env.own[env.index(i, j)];
    }
    if (i == 1 || i == env.shape.nx || j == env.shape.ny) return weighted_cells<false>(env, x_m, y_m, i, j, 0.0);

    // Rows j-1, j, j+1 (j, j+1 in the first row); columns i-1, i, i+1 in lanes.
    Lanes ex;
    std::memcpy(&ex, &env.xc[static_cast<std::size_t>(i - 1)], sizeof ex);
    ex -= x_m;
    const Lanes ex2 = ex * ex;
    const int first_row = j == 1 ? 1 : j - 1;
    const int rows = j + 2 - first_row;
    Lanes quotient[3][Environment::kFactors];
    for (int r = 0; r < rows; ++r) {
        const int m = first_row + r;
        const double ey = env.yc[static_cast<std::size_t>(m)] - y_m;
        const Lanes squared = ex2 + ey * ey;
        Lanes d;
        for (int l = 0; l < 4; ++l) d[l] = std::sqrt(squared[l]);
        const std::size_t start = env.index(i - 1, m);
        for (int q = 0; q < Environment::kFactors; ++q) {
            Lanes factor;
            std::memcpy(&factor, &env.factor[static_cast<std::size_t>(q)][start], sizeof factor);
            quotient[r][q] = factor / d;
        }
    }
    double sum[Environment::kFactors] = {0.0, 0.0, 0.0, 0.0, 0.0};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int q = 0; q < Environment::kFactors; ++q) sum[q] += quotient[r][q][c];
        }
    }
    return weighted_sums(sum, env, i, j);
}

}  // namespace coastdrift
