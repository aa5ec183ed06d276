// The fates of the cloud and its mass balance over time, as a small SVG chart.
#pragma once

#include <string>

#include "map/run_files.hpp"

namespace coastdrift::map {

// Either may be missing (nullptr): its panel is left out.
std::string render_timeline_svg(const Cloud* cloud, const Fields* fields, const std::string& title);

}  // namespace coastdrift::map
