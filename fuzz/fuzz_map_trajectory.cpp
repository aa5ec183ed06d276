// The map's trajectory parser on arbitrary bytes, read with every record
// kept, simplified for the whole gulf, or for the span only (by the input's
// length): a file read holds finite positions, every one inside the span of
// the records, a point for some record whenever one has a position, and its
// last record's status and time; anything else is a MapError.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "map/trajectory_map.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace coastdrift;
    using fuzzing::require;
    const double tolerances[3] = {map::kEveryRecord, map::kTrackTolerance, map::kSpanOnly};
    const double tolerance = tolerances[size % 3];
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    map::Trajectory t;
    try {
        t = map::parse_trajectory(in, "particle_1.txt", tolerance);
    } catch (const map::MapError&) {
        return 0;
    }
    require(t.positions + t.skipped == t.records, "records lost");
    require(static_cast<std::int64_t>(t.points.size()) <= t.positions, "more points than positions");
    require((t.positions == 0) == t.points.empty(), "positions without points, or points without positions");
    if (tolerance == map::kEveryRecord) require(static_cast<std::int64_t>(t.points.size()) == t.positions, "a record left out");
    if (tolerance == map::kSpanOnly) require(t.points.size() <= 2, "more than the first and the last");
    for (const map::TrackPoint& point : t.points) {
        fuzzing::require_finite(point.x_m, "x not finite");
        fuzzing::require_finite(point.y_m, "y not finite");
        require(point.x_m >= t.x0 && point.x_m <= t.x1 && point.y_m >= t.y0 && point.y_m <= t.y1, "a point outside the span");
    }
    if (t.records > 0) {
        require(t.last_status == 0 || t.last_status == 1 || t.last_status == 3 || t.last_status == 4, "status not 0, 1, 3 or 4");
        require(t.last_time_known ? std::isfinite(t.last_time_d) : t.last_time_d >= 10.0, "a time that is none");
    }
    return 0;
}
