// What became of the cloud at the end of a run, counted from the particles:
// the totals and each release's own.
#pragma once

#include <string>
#include <vector>

#include "environment/grid.hpp"
#include "output/summary.hpp"
#include "particles/population.hpp"

namespace coastdrift {

// stop_time[p - 1]: when particle p stopped, in seconds since the start
// (read only for a particle that stopped); names: the releases', by origin.
CloudSummary summarise(const Particles& particles, const Grid& grid, const std::vector<double>& stop_time,
                       const std::vector<std::string>& names, double days);

}  // namespace coastdrift
