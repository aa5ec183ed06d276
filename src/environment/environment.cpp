#include "environment/environment.hpp"

#include <cmath>
#include <utility>

#include "common/constants.hpp"

namespace coastdrift {

namespace {

void smooth_diffusivity(const Grid& grid, Environment& env)
{
    std::array<double, kCellCount> k{};
    std::array<bool, kCellCount> known{};
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            known[CellField::index(i, j)] = grid.FSM(i, j) == 1.0;
            k[CellField::index(i, j)] = grid.KH(i, j);
        }
    }
    // Land takes the mean of its known neighbours, ring by ring inland.
    for (bool changed = true; changed;) {
        changed = false;
        std::array<bool, kCellCount> now = known;
        for (int j = 1; j <= kNy; ++j) {
            for (int i = 1; i <= kNx; ++i) {
                if (known[CellField::index(i, j)]) continue;
                double sum = 0.0;
                int n = 0;
                for (const auto& [di, dj] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}}) {
                    if (!inside_grid(i + di, j + dj) || !known[CellField::index(i + di, j + dj)]) continue;
                    sum += k[CellField::index(i + di, j + dj)];
                    ++n;
                }
                if (n == 0) continue;
                k[CellField::index(i, j)] = sum / n;
                now[CellField::index(i, j)] = true;
                changed = true;
            }
        }
        known = now;
    }
    for (int j = 0; j <= kNy + 1; ++j) {
        for (int i = 0; i <= kNx + 1; ++i) {
            const int ci = i < 1 ? 1 : i > kNx ? kNx : i;
            const int cj = j < 1 ? 1 : j > kNy ? kNy : j;
            const double value = k[CellField::index(ci, cj)];
            env.kh_smooth[Environment::index(i, j)] = known[CellField::index(ci, cj)] ? value : kDiffusivityFloor_m2_s;
        }
    }
}

}  // namespace

Diffusion smooth_diffusion(const Environment& env, double x_m, double y_m)
{
    // In units of cells from the centre of column 0 (the outer ring).
    const auto corner = [](double position, double size, int cells, int& low) {
        double f = position / size + 0.5;
        if (!(f >= 0.0)) f = 0.0;
        if (!(f <= cells + 1.0)) f = cells + 1.0;
        low = static_cast<int>(f);
        if (low > cells) low = cells;
        return f - low;
    };
    int i = 0;
    int j = 0;
    const double s = corner(x_m, kCellSizeX_m, kNx, i);
    const double t = corner(y_m, kCellSizeY_m, kNy, j);
    const double k00 = env.kh_smooth[Environment::index(i, j)];
    const double k10 = env.kh_smooth[Environment::index(i + 1, j)];
    const double k01 = env.kh_smooth[Environment::index(i, j + 1)];
    const double k11 = env.kh_smooth[Environment::index(i + 1, j + 1)];
    return {(k00 * (1.0 - s) + k10 * s) * (1.0 - t) + (k01 * (1.0 - s) + k11 * s) * t,
            ((k10 - k00) * (1.0 - t) + (k11 - k01) * t) / kCellSizeX_m,
            ((k01 - k00) * (1.0 - s) + (k11 - k10) * s) / kCellSizeY_m};
}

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
    smooth_diffusivity(grid, env);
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
