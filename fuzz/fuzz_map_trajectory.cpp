// The map's trajectory parser on arbitrary bytes: a file read holds finite
// positions and statuses 0, 1 or 3; anything else is a MapError.
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "map/trajectory_map.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace coastdrift;
    using fuzzing::require;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    map::Trajectory t;
    try {
        t = map::parse_trajectory(in, "particle_1.txt");
    } catch (const map::MapError&) {
        return 0;
    }
    require(static_cast<int>(t.points.size()) + t.skipped == t.records, "records lost");
    for (const map::TrackPoint& point : t.points) {
        fuzzing::require_finite(point.x_m, "x not finite");
        fuzzing::require_finite(point.y_m, "y not finite");
        fuzzing::require_finite(point.time_d, "time not finite");
        require(point.status == 0 || point.status == 1 || point.status == 3, "status not 0, 1 or 3");
    }
    return 0;
}
