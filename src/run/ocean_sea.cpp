/*
 * Builds a run's sea from an ocean model's file: a grid with depths, coordinates and open sides,
 * then the frames of current or wind on that grid. ocean_grid comes first, since both frame
 * sources take their mask of sea cells from the finished grid when they are constructed. Each
 * source shifts the file's epoch times to the run's clock once, then reads frame k on request and
 * puts 0 for values that are not finite. The size helpers let open_sea weigh a grid against the
 * machine's memory.
 */
#include "run/ocean_sea.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "environment/environment.hpp"
#include "environment/grid_input.hpp"

namespace coastdrift {

std::int64_t epoch_seconds(const std::string& date_time)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Fields the text leaves out stay 0, so a date alone means midnight.
    std::sscanf(date_time.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    const std::chrono::sys_days day{std::chrono::year{y} / std::chrono::month{static_cast<unsigned>(mo)} /
                                    std::chrono::day{static_cast<unsigned>(d)}};
    // Widened before multiplying, since days times 86400 outgrows a 32-bit int in 2038.
    // 1970-01-02T01:00:00 gives 86400 + 3600 = 90000.
    return static_cast<std::int64_t>(day.time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + s;
}

// NaN fails the range test too and gets the fallback text. open_sea overwrites character 10 of the
// result, so any text returned here must be longer than that.
std::string date_time_text(double epoch_s)
{
    // Years 0 to 9999 (a file's times are checked to lie within them).
    if (!(epoch_s >= -62167219200.0 && epoch_s < 253402300800.0)) return "(outside the years 0 to 9999)";
    const auto whole = static_cast<std::int64_t>(std::floor(epoch_s));
    // Integer division rounds toward zero, so times before 1970 are rounded down by hand to keep
    // rest within 0 to 86399: -1 gives day -1 and rest 86399, which is 1969-12-31T23:59:59.
    const std::int64_t days = whole >= 0 ? whole / 86400 : -((-whole + 86399) / 86400);
    const std::int64_t rest = whole - days * 86400;
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

OpenSides sides_meeting_sea(const Grid& grid)
{
    OpenSides open{false, false, false, false};
    const GridShape& g = grid.shape;
    // A corner cell counts for both its sides: sea at (1, 1) opens south and west.
    for (int i = 1; i <= g.nx; ++i) {
        open.south = open.south || grid.FSM(i, 1) == 1.0;
        open.north = open.north || grid.FSM(i, g.ny) == 1.0;
    }
    for (int j = 1; j <= g.ny; ++j) {
        open.west = open.west || grid.FSM(1, j) == 1.0;
        open.east = open.east || grid.FSM(g.nx, j) == 1.0;
    }
    return open;
}

std::string open_sides_text(const OpenSides& open)
{
    std::string text;
    const auto add = [&](bool side, const char* name) {
        if (!side) return;
        if (!text.empty()) text += ", ";
        text += name;
    };
    add(open.south, "south");
    add(open.north, "north");
    add(open.west, "west");
    add(open.east, "east");
    // open_sea compares the result with this exact word to report a sea closed on every side.
    return text.empty() ? "none" : text;
}

namespace {

// "south,east" as the file records it; unknown words leave nothing open.
OpenSides sides_of(const std::string& words)
{
    OpenSides open{false, false, false, false};
    std::size_t at = 0;
    // For "south,east" at takes 0, 6 and then 11, past the length of 10, which ends the loop.
    while (at <= words.size()) {
        std::size_t end = words.find(',', at);
        if (end == std::string::npos) end = words.size();
        std::string word = words.substr(at, end - at);
        while (!word.empty() && word.front() == ' ') word.erase(0, 1);
        while (!word.empty() && word.back() == ' ') word.pop_back();
        if (word == "south") open.south = true;
        if (word == "north") open.north = true;
        if (word == "west") open.west = true;
        if (word == "east") open.east = true;
        at = end + 1;
    }
    return open;
}

}  // namespace

Grid ocean_grid(const OceanGrid& file, double min_depth_m, const std::optional<OpenSides>& open)
{
    Grid grid(GridShape{file.nx, file.ny, file.dx_m, file.dy_m});
    const bool coordinates = file.lon.size() == grid.shape.cells() && file.lat.size() == grid.shape.cells();
    for (int j = 1; j <= file.ny; ++j) {
        for (int i = 1; i <= file.nx; ++i) {
            const std::size_t c = grid.index(i, j);
            const double depth = file.depth_m[c];
            grid.H(i, j) = file.current_missing[c] != 0 || !std::isfinite(depth) ? 0.0 : depth;
            apply_depth_rule(grid, i, j, min_depth_m);
            if (coordinates) {
                grid.ALON(i, j) = file.lon[c];
                grid.ALAT(i, j) = file.lat[c];
            }
        }
    }
    // The caller's choice wins, then the file's record, then what the edge cells show. The last
    // reads FSM, so this has to follow the loop over the cells.
    grid.open = open ? *open : !file.open_sides.empty() ? sides_of(file.open_sides) : sides_meeting_sea(grid);
    return grid;
}

// With 8-byte doubles the grids take 7 * 8 = 56 bytes a cell when steady and 168 when varying, on
// top of the environments.
std::size_t sea_bytes(const GridShape& shape, bool varying)
{
    // The environments (two in time: the interval stepped and the next), and
    // the grids they are built from (seven fields, three of them in time).
    const std::size_t grids = (varying ? 3 : 1) * 7 * shape.cells() * sizeof(double);
    return (varying ? 2 : 1) * environment_bytes(shape, varying) + grids;
}

// A result of 0 makes open_sea skip its size check instead of refusing the grid.
std::size_t memory_bytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(size);
}

std::vector<unsigned char> sea_cells(const Grid& grid)
{
    std::vector<unsigned char> sea(grid.shape.cells(), 0);
    for (int j = 1; j <= grid.shape.ny; ++j) {
        for (int i = 1; i <= grid.shape.nx; ++i) sea[grid.index(i, j)] = grid.FSM(i, j) == 1.0 ? 1 : 0;
    }
    return sea;
}

namespace {

// A land cell without a value (a fill) takes none; the weighting never
// reads it, but its own values must be numbers.
void copy_values(const std::vector<double>& from, std::vector<double>& to)
{
    to.resize(from.size());
    for (std::size_t c = 0; c < from.size(); ++c) to[c] = std::isfinite(from[c]) ? from[c] : 0.0;
}

}  // namespace

OceanFrames::OceanFrames(std::shared_ptr<SharedOceanFile> file, const Grid& grid, double start_epoch_s, Field field)
    : file_(std::move(file)), field_(field), sea_(sea_cells(grid))
{
    // The parameter has been moved from, so the times come through file_. A frame from before the
    // run's start gets a negative time.
    for (const double t : file_->file->grid().times_s) times_.push_back(t - start_epoch_s);
}

void OceanFrames::read(std::size_t k, std::vector<double>& u, std::vector<double>& v)
{
    {
        // The sources of current and wind can share one file, so the read is locked. frame_
        // belongs to this object alone and is copied after the lock is released.
        const std::lock_guard<std::mutex> one_at_a_time(file_->reading);
        file_->file->read_frame(k, sea_, frame_);
    }
    copy_values(field_ == Field::current ? frame_.u : frame_.wind_u, u);
    copy_values(field_ == Field::current ? frame_.v : frame_.wind_v, v);
}

WindFrames::WindFrames(std::unique_ptr<WindFile> file, const Grid& grid, double start_epoch_s)
    : file_(std::move(file)), sea_(sea_cells(grid))
{
    for (const double t : file_->times_s()) times_.push_back(t - start_epoch_s);
}

// The wind file has this object as its one owner, so no lock is taken. Values are replaced in
// place, and v must be at least as long as u.
void WindFrames::read(std::size_t k, std::vector<double>& u, std::vector<double>& v)
{
    file_->read_frame(k, sea_, u, v);
    for (std::size_t c = 0; c < u.size(); ++c) {
        if (!std::isfinite(u[c])) u[c] = 0.0;
        if (!std::isfinite(v[c])) v[c] = 0.0;
    }
}

}  // namespace coastdrift
