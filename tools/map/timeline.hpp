// The fates of the cloud and its mass balance over time, as a small SVG chart.
#pragma once

#include <string>

#include "map/run_files.hpp"

namespace coastdrift::map {

// The particles by fate (when cloud is given) and the mass balance (when
// fields is given: a decaying substance's), each against days since the
// release; mass_units names the mass's unit ("1": none). A run that strands
// (cloud->strands, fields->mass_stranded) has the stranded in each.
std::string render_timeline_svg(const Cloud* cloud, const Fields* fields, const std::string& title,
                                const std::string& mass_units = "1");

}  // namespace coastdrift::map
