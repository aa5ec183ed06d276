// The report page's style sheet and script, inline in every page.
#pragma once

#include <string>

namespace coastdrift::report {

extern const char* const kReportStyle;
// Reads the page's <script type="application/json" id="report-data"> block
// and draws a frame into #frame (and the field into #field-frame) when the
// slider #time-slider moves, synchronously on its input event; #play plays
// and pauses. It writes nothing to the console and asks for nothing.
extern const char* const kReportScript;
// The script a page holds: kReportScript, which reads the cells a frame
// names as 16-bit numbers, or for a grid of more cells than they count
// (wide_cells) the same script reading them as 32-bit ones; for a run that
// strands (strands) the same script drawing and counting the stranded too.
std::string report_script(bool wide_cells, bool strands = false);

}  // namespace coastdrift::report
