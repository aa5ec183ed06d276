#include "environment/environment.hpp"

#include <cmath>

namespace coastdrift {

void build_environment(const Grid& grid, Environment& env)
{
    for (auto& plane : env.factor) plane.fill(0.0);
    env.own.fill({});
    env.land.fill(1);
    for (int n = 0; n < Environment::kColumns; ++n) env.xc[static_cast<std::size_t>(n)] = cell_centre(kCellSizeX_m, n);
    for (int m = 0; m < Environment::kRows; ++m) env.yc[static_cast<std::size_t>(m)] = cell_centre(kCellSizeY_m, m);
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            const std::size_t cell = Environment::index(i, j);
            const double fsm = grid.FSM(i, j);
            const double depth = std::abs(grid.H(i, j));
            env.factor[0][cell] = fsm;
            env.factor[1][cell] = fsm * depth;
            env.factor[2][cell] = fsm * grid.KH(i, j);
            env.factor[3][cell] = fsm * grid.U(i, j);
            env.factor[4][cell] = fsm * grid.V(i, j);
            env.own[cell] = {depth, grid.KH(i, j), grid.U(i, j), grid.V(i, j)};
            env.land[cell] = grid.H(i, j) <= kLandDepth_m ? 1 : 0;
        }
    }
    for (auto& record : env.block) record.fill(0.0);
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            auto& record = env.block[Environment::index(i, j)];
            for (int q = 0; q < Environment::kFactors; ++q) {
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 3; ++c) {
                        record[static_cast<std::size_t>(q * 9 + r * 3 + c)] =
                            env.factor[static_cast<std::size_t>(q)][Environment::index(i - 1 + c, j - 1 + r)];
                    }
                }
            }
        }
    }
}

}  // namespace coastdrift
