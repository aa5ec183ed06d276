// The wind at 10 m over the grid, for the share of it that moves what floats:
// the two frames around the step, on the grid's cell centres, bilinear
// between the centres in space and linear between the frames in time.
#pragma once

#include <cstddef>
#include <vector>

#include "environment/grid.hpp"

namespace coastdrift {

struct WindField {
    GridShape shape;
    int columns = 0;  // nx + 2: the planes have a ring of cells repeating the edge
    double t0_s = 0.0;  // the frames' times, seconds from the run's start
    double t1_s = 0.0;
    std::vector<double> u, v;                // at t0, m/s
    std::vector<double> u_change, v_change;  // to t1
    std::size_t index(int i, int j) const
    {
        return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(columns);
    }
};

// From frames at t0 and t1 (one steady frame: t0 = t1 and the changes zero),
// each a value per cell in the grid's order (index (i - 1) + (j - 1) * nx).
void build_wind(const GridShape& shape, const std::vector<double>& u0, const std::vector<double>& v0,
                const std::vector<double>& u1, const std::vector<double>& v1, double t0_s, double t1_s, WindField& wind);

inline double wind_weight(const WindField& wind, double t_s)
{
    return wind.t1_s > wind.t0_s ? (t_s - wind.t0_s) / (wind.t1_s - wind.t0_s) : 0.0;
}

struct Wind {
    double u_m_s = 0.0;
    double v_m_s = 0.0;
};
Wind wind_at(const WindField& wind, double x_m, double y_m, double w);

}  // namespace coastdrift
