// coastdrift-report's page: one self-contained HTML file (inline SVG, CSS and
// script, nothing fetched when it is viewed) describing a finished run.
//
// What the page holds for the animation goes into one
// <script type="application/json" id="report-data"> block: the frames'
// times as text, their counts and, as base64 little-endian typed arrays,
// either every drawn particle's position (up to kMostPositionParticles
// particles) or the counts per cell, fate and release (above that), and the
// field of each frame. The page's script draws a frame into #frame when the
// slider moves. The frames' data is held within what the rest of the page
// leaves of kPageBudget bytes: when every frame read would take more, every
// k-th frame is kept (the first and the last always), k the least that fits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "environment/grid.hpp"
#include "map/trajectory_map.hpp"
#include "report/report_data.hpp"

namespace coastdrift::report {

inline constexpr std::size_t kPageBudget = 9'000'000;

// Text as HTML holds it in an element or an attribute: & < > " ' escaped, and
// a control character or a byte of no UTF-8 character shown as U+FFFD.
std::string html_text(std::string_view text);

// JSON text as a <script type="application/json"> block may hold it: every
// '<' (which JSON has only inside strings) written \u003c, so that no
// "</script" or "<!--" can end or change the block; JSON.parse reads the
// same value back.
std::string script_json(std::string_view json);

// Bytes as base64 (RFC 4648, with padding).
std::string base64(const void* data, std::size_t bytes);

// A double in its shortest form that reads back as the same double
// (std::to_chars): 1 for 1.0, 1e-05, 0.8333333333333334.
std::string number_text(double v);

// The summary tables of a summary.json text: <table class="summary"
// data-release="TOTAL"> for the totals and one data-release="NAME" for each
// of its releases, each number in a <td data-key="KEY"> (KEY its path
// within the table's object, "drifting.particles"), in its shortest form
// (a whole number of the JSON as it is), null as an em dash. caption says
// where the numbers come from. Throws MapError naming source when the text
// is not a JSON object.
std::string summary_tables(const std::string& json_text, const std::string& source, const std::string& caption);

// What the page shows.
struct Page {
    std::string title;      // the run's title
    std::string subtitle;   // which files, and when they were written
    bool dialogue = false;  // a dialogue run: settings inferred from its files
    std::vector<SettingsTable> settings;  // run.toml's, or what the files tell of a dialogue run
    std::string map_svg;       // coastdrift-map's, whole
    std::string timeline_svg;  // the map library's timeline; empty without a cloud file
    const Grid* grid = nullptr;
    // The animation: the cloud's frames (with the fields' when given), or
    // without a cloud file the five sample tracks.
    const CloudFrames* cloud = nullptr;
    const FieldFrames* fields = nullptr;
    std::string field_label;   // "Concentration (kg m-3)", "Particles on the sea bed"
    const TrackFrames* tracks = nullptr;
    std::array<std::vector<map::TrackPoint>, 5> track_lines;  // the tracks as the map draws them
    std::vector<map::ReleaseMark> releases;
    std::string summary_html;  // summary_tables()
    std::string notes_html;    // below the summary (the sample tracks' table)
    std::vector<InputFile> files;
};

// The frames kept when each frame takes bytes[k] and the whole may take
// budget: every step-th from the first (and the last), step the least
// that fits; the first and the last whatever the budget.
std::vector<std::size_t> frames_within(const std::vector<std::size_t>& bytes, std::size_t budget);

// The animation's data block (its JSON, before script_json) within budget
// bytes, and the frames it keeps.
struct AnimationData {
    std::string json;
    std::vector<std::size_t> frames;  // of the frames read
};
AnimationData animation_data(const Page& page, std::size_t budget);

// The whole page.
std::string render_page(const Page& page);

}  // namespace coastdrift::report
