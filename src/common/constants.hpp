// Fixed model constants. Values that the model holds in single precision are
// written as floats and widened where they are used, so that the arithmetic
// sees exactly the rounded value.
#pragma once

#include <cstdint>

namespace coastdrift {

inline constexpr float kTimeStep_s = 20.0f;         // dt, widened to double at every use
inline constexpr std::int32_t kDays = 5;            // simulated period
inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr double kGravity = static_cast<double>(9.8065f);         // 9.806500434875488 m/s^2
inline constexpr double kSmagorinsky = static_cast<double>(0.1f);        // C = 0.10000000149011612
inline constexpr double kDiffusivityFloor_m2_s = 5.0;                    // KHmin
inline constexpr double kProgressInterval_s = 100.0;

// Number of time steps: ndays * 86400 in single precision, divided by dt in
// single precision and truncated (21600).
inline constexpr std::int32_t step_count()
{
    return static_cast<std::int32_t>(static_cast<float>(kDays * 86400) / kTimeStep_s);
}

// Sample particles, each with a trajectory file.
inline constexpr int kSampleCount = 5;

struct SourceSite {
    const char* name;
    std::int32_t i;
    std::int32_t j;
};

inline constexpr SourceSite kSourceSites[3] = {
    {"Thessaloniki Bay", 24, 40},
    {"Axios Delta", 13, 34},
    {"Nea Michaniona", 20, 31},
};

}  // namespace coastdrift
