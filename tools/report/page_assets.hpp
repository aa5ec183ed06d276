// The report page's style sheet and script, inline in every page.
#pragma once

namespace coastdrift::report {

extern const char* const kReportStyle;
// Reads the page's <script type="application/json" id="report-data"> block
// and draws a frame into #frame (and the field into #field-frame) when the
// slider #time-slider moves, synchronously on its input event; #play plays
// and pauses. It writes nothing to the console and asks for nothing.
extern const char* const kReportScript;

}  // namespace coastdrift::report
