// A run's sea from an ocean model's CF netCDF output: the grid the file
// describes, with the text files' depth rule at the run's minimum depth, and
// its frames of current in time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "environment/forcing.hpp"
#include "environment/grid.hpp"
#include "netcdf/ocean_file.hpp"

namespace coastdrift {

// Seconds from 1970-01-01T00:00:00 of "YYYY-MM-DDTHH:MM:SS", and back
// (whole seconds, rounded down).
std::int64_t epoch_seconds(const std::string& date_time);
std::string date_time_text(double epoch_s);

// The model's grid from the file's: the depth where the current is not a
// fill (else land, depth 0), the depth rule at min_depth_m, the cells'
// longitude and latitude where the file gives them. Open sides as given,
// else every side where a sea cell meets the grid's edge (or those the file
// records).
Grid ocean_grid(const OceanGrid& file, double min_depth_m, const std::optional<OpenSides>& open);

// Every side of the grid along which a sea cell meets the edge.
OpenSides sides_meeting_sea(const Grid& grid);

// Its names, "south, east" or "none".
std::string open_sides_text(const OpenSides& open);

// The bytes the model's environment needs for the grid, and the memory this
// machine has (0 when it cannot tell).
std::size_t sea_bytes(const GridShape& shape, bool varying);
std::size_t memory_bytes();

// The current of the file's frames, at times counted from the run's start:
// land cells take 0 where the file has no value for them.
// The ocean file's current or its wind (each read on a thread of its own,
// the file by one at a time).
struct SharedOceanFile {
    std::unique_ptr<OceanFile> file;
    std::mutex reading;
};
class OceanFrames : public FrameSource {
public:
    enum class Field { current, wind };
    OceanFrames(std::shared_ptr<SharedOceanFile> file, const Grid& grid, double start_epoch_s, Field field = Field::current);
    const std::vector<double>& times_s() const override { return times_; }
    void read(std::size_t k, std::vector<double>& u, std::vector<double>& v) override;

private:
    std::shared_ptr<SharedOceanFile> file_;
    Field field_;
    std::vector<unsigned char> sea_;
    std::vector<double> times_;
    OceanFrame frame_;
};

// The wind of a wind file, onto the ocean grid.
class WindFrames : public FrameSource {
public:
    WindFrames(std::unique_ptr<WindFile> file, const Grid& grid, double start_epoch_s);
    const std::vector<double>& times_s() const override { return times_; }
    void read(std::size_t k, std::vector<double>& u, std::vector<double>& v) override;

private:
    std::unique_ptr<WindFile> file_;
    std::vector<unsigned char> sea_;
    std::vector<double> times_;
};

// 1 for each sea cell of the grid.
std::vector<unsigned char> sea_cells(const Grid& grid);

}  // namespace coastdrift
