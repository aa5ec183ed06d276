// The operator dialogue that fixes a run's parameters.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace coastdrift {

struct RunParameters {
    std::int32_t site = 0;        // 1, 2 or 3
    std::int32_t isrc = 0;        // source cell
    std::int32_t jsrc = 0;
    std::int32_t NP = 0;          // particle count, 5..500
    double ws_m_s = 0.0;          // settling velocity, positive downward
    double decay_rate_per_s = 0.0;  // 0 for a conservative substance
    double mass0 = 1.0;           // initial particle mass
};

// Largest accepted diameter: 0.0011 held in single precision.
inline constexpr double kLargestDiameter_m = static_cast<double>(0.0011f);
// Below this diameter there is no settling: 0.000001 in single precision.
inline constexpr double kNoSettlingDiameter_m = static_cast<double>(0.000001f);
inline constexpr double kLargestSettling_m_s = 0.001;

// Stokes settling velocity of an accepted diameter, capped at 0.001 m/s.
double settling_velocity(double diameter_m);

// Decay rate ln 2 / half-life for a half-life in days (positive).
double decay_rate(double half_life_d);

// Asks the questions on the console and returns the answers. Throws RunError
// when an answer cannot be read (a syntax error or the end of the input).
RunParameters ask_run_parameters(std::istream& in, std::ostream& out);

}  // namespace coastdrift
