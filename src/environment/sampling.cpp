#include "environment/sampling.hpp"

#include <cmath>

namespace coastdrift {

void build_sampling_table(const Grid& grid, SamplingTable& table)
{
    table.terms.fill({});
    table.own.fill({});
    for (int n = 0; n < SamplingTable::kColumns; ++n) table.xc[static_cast<std::size_t>(n)] = cell_centre(grid.dx, n);
    for (int m = 0; m < SamplingTable::kRows; ++m) table.yc[static_cast<std::size_t>(m)] = cell_centre(grid.dy, m);
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            const double fsm = grid.FSM(i, j);
            const double depth = std::abs(grid.H(i, j));
            auto& f = table.terms[static_cast<std::size_t>(SamplingTable::index(i, j))].factor;
            f = {fsm, fsm * depth, fsm * grid.KH(i, j), fsm * grid.U(i, j), fsm * grid.V(i, j), 0.0};
            table.own[static_cast<std::size_t>(SamplingTable::index(i, j))] = {depth, grid.KH(i, j), grid.U(i, j),
                                                                                grid.V(i, j)};
        }
    }
}

namespace {

// The weighted sums over the block's rows first_row..j+1 and columns
// i-1..i+1, each sum added in block order. With check_outside, cells outside
// the grid are left out (they would weigh nothing).
template <bool check_outside>
Sample weighted(const SamplingTable& table, const double (&ex2)[3], double y_m, int i, int j)
{
    double sum[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // W and the four numerators
    const int first_row = j == 1 ? 1 : j - 1;
    for (int m = first_row; m <= j + 1; ++m) {
        if (check_outside && m > kNy) continue;
        const double ey = table.yc[static_cast<std::size_t>(m)] - y_m;
        const double ey2 = ey * ey;
        double d[3];
        for (int c = 0; c < 3; ++c) d[c] = std::sqrt(ex2[c] + ey2);
        for (int c = 0; c < 3; ++c) {
            if (check_outside && (i - 1 + c < 1 || i - 1 + c > kNx)) continue;
            const auto& f = table.terms[static_cast<std::size_t>(SamplingTable::index(i - 1 + c, m))].factor;
            for (int q = 0; q < 6; ++q) sum[q] += f[static_cast<std::size_t>(q)] / d[c];
        }
    }
    if (sum[0] == 0.0) return table.own[static_cast<std::size_t>(SamplingTable::index(i, j))];
    return {sum[1] / sum[0], sum[2] / sum[0], sum[3] / sum[0], sum[4] / sum[0]};
}

}  // namespace

Sample sample_neighbourhood(const SamplingTable& table, double x_m, double y_m, int i, int j)
{
    double ex2[3];  // squared x distances to the centres of columns i-1, i, i+1
    for (int c = 0; c < 3; ++c) {
        const double ex = table.xc[static_cast<std::size_t>(i - 1 + c)] - x_m;
        ex2[c] = ex * ex;
    }
    const double ey_own = table.yc[static_cast<std::size_t>(j)] - y_m;
    if (std::sqrt(ex2[1] + ey_own * ey_own) <= kSnapDistance_m) {
        return table.own[static_cast<std::size_t>(SamplingTable::index(i, j))];
    }
    // Blocks that reach outside the grid leave the outside cells out.
    if (i == 1 || i == kNx || j == kNy) return weighted<true>(table, ex2, y_m, i, j);
    return weighted<false>(table, ex2, y_m, i, j);
}

}  // namespace coastdrift
