// What the step does with a move that would end on land.
#pragma once

namespace coastdrift {

// hold takes back the move in x, y or both where it crosses onto land; the
// particle drifts on. strand stops it for good where it was, its fate
// stranded. A cell outside the grid past a closed side is land for both.
enum class Coast { hold, strand };

}  // namespace coastdrift
