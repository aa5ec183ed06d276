// Depth, diffusivity and current at a particle position, by inverse-distance
// weighting over the sea cells around the particle's cell.
#pragma once

#include "environment/environment.hpp"

namespace coastdrift {

// Snap radius: 0.01 m held in single precision.
inline constexpr double kSnapDistance_m = static_cast<double>(0.01f);

// Samples at (x_m, y_m), which lies in cell (i, j) of the grid. The block is
// columns i-1..i+1 and rows j-1..j+1 (rows 1 and 2 when j = 1); cells outside
// the grid count as land. Within 0.01 m of the own cell's centre, and when the
// block holds no sea cell, the own cell's values are returned unweighted.
Sample sample_neighbourhood(const Environment& env, double x_m, double y_m, int i, int j);
// The same at weight w of the later frame of a varying environment (the
// KH, U and V factors each at value + w * change); w is not used on a
// steady one.
Sample sample_neighbourhood(const Environment& env, double x_m, double y_m, int i, int j, double w);

// The current alone at a position.
struct Current {
    double u_m_s = 0.0;
    double v_m_s = 0.0;
};

// The current at (x_m, y_m) interpolated bilinearly between the four
// surrounding cell centres, at weight w of the later frame of a varying
// environment: exact (to rounding) for a current linear in x and y. A land
// cell (FSM 0) and a cell outside the grid count with a zero current;
// beyond the outer ring's centres the position is taken at them.
Current bilinear_current(const Environment& env, double x_m, double y_m, double w);

}  // namespace coastdrift
