// The ocean file and the wind file read with the netCDF library: the classes
// behind OceanFile and WindFile (see ocean_file.hpp), which the module's entry
// points wrap in its lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "netcdf/netcdf_axes.hpp"
#include "netcdf/netcdf_input.hpp"
#include "netcdf/ocean_file.hpp"

namespace coastdrift {

// The earth's radius the cell sizes of a longitude/latitude grid are
// measured with: the mean radius, 6371000 m.
inline constexpr double kEarthRadius_m = 6371000.0;
// The most a longitude/latitude grid's cell width in metres may vary across
// its latitudes (widest / narrowest - 1), the model taking one width for all.
inline constexpr double kWidthVariation = 0.02;

class OceanNetcdf {
public:
    OceanNetcdf(const OceanRequest& request, const GridSizeCheck& check_size);
    const OceanGrid& grid() const { return grid_; }
    void read_frame(std::size_t k, const std::vector<unsigned char>& sea, OceanFrame& frame);

private:
    void find_current(const OceanRequest& request);
    void read_depth(const OceanRequest& request);
    void find_wind();
    // Fills land's missing values with 0; a missing value in a sea cell is refused.
    void check_sea(const GridField& field, std::size_t k, const std::vector<unsigned char>& sea,
                   std::vector<double>& values) const;

    std::unique_ptr<InputDataset> file_;
    OceanGrid grid_;
    Variable u_var_, v_var_;
    HorizontalGrid horizontal_;
    std::optional<GridField> u_, v_, wind_u_, wind_v_;
};

class WindNetcdf {
public:
    WindNetcdf(const std::filesystem::path& path, const OceanGrid& grid);
    const WindInfo& info() const { return info_; }
    void read_frame(std::size_t k, const std::vector<unsigned char>& sea, std::vector<double>& wind_u,
                    std::vector<double>& wind_v);

private:
    // The four wind-grid values an ocean cell's wind is interpolated from.
    struct Stencil {
        std::size_t corner[4] = {};
        double weight[4] = {};
    };
    void interpolate(const GridField& field, std::size_t k, const std::vector<unsigned char>& sea,
                     const std::vector<double>& on_wind_grid, std::vector<double>& out) const;

    std::unique_ptr<InputDataset> file_;
    WindInfo info_;
    HorizontalGrid horizontal_;
    int ocean_nx_ = 0;
    std::optional<GridField> u_, v_;
    std::vector<Stencil> stencils_;
    std::vector<double> grid_u_, grid_v_;
};

}  // namespace coastdrift
