// Gridded results of a run on the model's cells (the text files' 62 x 46 or
// a netCDF sea's own), CF-1.10: at every output time the drifting particles'
// number, mass and concentration in each cell, the cumulative number and
// mass that reached the sea bed in each cell (the deposition footprint), the
// number that left through each cell of each open side, and the cloud's mass
// balance; the time of first arrival on the sea bed in each cell at the end.
// A run of several releases adds a dimension origin, the releases, and the
// drifting and sea-bed counts and masses of each; a run with particles not
// released at its start adds the mass not released yet to the balance. A
// run of one release at its start has neither. A run with --coast strand
// adds the stranded particles' count and mass in each cell and their mass to
// the balance; a run without has none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "environment/grid.hpp"
#include "netcdf/cloud_netcdf.hpp"

namespace coastdrift {

// The unit of a concentration of a mass in mass_units per cubic metre, as
// UDUNITS writes it: "m-3" for a dimensionless mass ("1"), else "kg m-3" and
// the like.
inline std::string concentration_units(const std::string& mass_units)
{
    return mass_units == "1" ? std::string("m-3") : mass_units + " m-3";
}

struct FieldsDescription {
    std::string title, source, history, time_units, time_comment;
    std::string mass_units = "1";  // as UDUNITS writes it; "1": dimensionless
    std::vector<ReleaseDescription> releases;  // at least one
    std::size_t times = 0;
    GridShape shape;             // the cells: dimensions x (nx) and y (ny)
    OpenSides open;              // the sides whose exits are counted (the southern always)
    const double* x_m;           // nx cell centres
    const double* x_bounds_m;    // nx x 2: each cell's western and eastern edge
    const double* y_m;           // ny cell centres
    const double* y_bounds_m;    // ny x 2: southern and northern edge
    const double* lon;           // ny x nx, row by row (j slowest)
    const double* lat;
    const double* depth_m;       // the cells' water depth; the fill value where no particle can be
    const double* times_s;       // seconds since the run's start
    const double* time_bounds_s; // times x 2: the run's start and the output time, the span of the cumulative fields
    bool strands = false;        // the run strands particles on the coast: the stranded fields and mass_stranded
    // Mass on the sea bed and stranded goes on decaying after the stop (at
    // each output time its mass then); else each stopped particle keeps its
    // mass at the stop. The global attribute stopped_mass says which.
    bool stopped_mass_decays = false;
};

// The global attribute stopped_mass of the cloud and fields files: what
// becomes of the mass of a particle once it has stopped (in a run without
// stranding, said without it).
inline constexpr const char* kStoppedMassAttribute = "stopped_mass";
inline std::string stopped_mass_text(bool decays, bool strands)
{
    if (!decays) return "held: every stopped particle keeps the mass it had at its stop";
    return std::string("decaying: ") +
           (strands ? "the mass on the sea bed and the stranded mass go on decaying where they lie"
                    : "the mass on the sea bed goes on decaying where it lies") +
           "; mass gone through the open boundary is booked at its mass when it left";
}

// The file has the variables by origin: the run has several releases.
inline bool fields_by_origin(const FieldsDescription& d) { return d.releases.size() > 1; }
// The balance has the term mass_not_released: some particle may enter the
// water after the run's start.
inline bool fields_mass_not_released(const FieldsDescription& d) { return !released_at_start(d.releases); }

// The global attribute of a file whose grid is open elsewhere than to the
// south alone: its open sides, "north,east", or "none".
inline constexpr const char* kFieldsOpenSides = "coastdrift_open_sides";

// The exits are counted by side: the southern side's in left_count (x),
// always there, as files and their readers have it (all zero when that side
// is closed); the others' only where they are open, in left_count_north
// (x), left_count_west and left_count_east (y).

// One output time: cell arrays ny x nx (j slowest), exits along the south
// and the north nx, along the west and the east ny (those of a closed side
// other than the south not read), the arrays by origin releases x ny x nx
// (read only where fields_by_origin), and the mass balance
// (mass_not_released read only where fields_mass_not_released).
struct FieldsRecord {
    const std::int32_t* drifting_count;
    const double* drifting_mass;
    const double* concentration;  // mass per cubic metre of the cell's water column; the fill value where the depth is
    const std::int32_t* sea_bed_count;
    const double* sea_bed_mass;
    const std::int32_t* left_count;
    double mass_drifting, mass_on_sea_bed, mass_gone, mass_decayed;
    const std::int32_t* drifting_count_by_origin = nullptr;
    const double* drifting_mass_by_origin = nullptr;
    const std::int32_t* sea_bed_count_by_origin = nullptr;
    const double* sea_bed_mass_by_origin = nullptr;
    double mass_not_released = 0.0;
    const std::int32_t* left_count_north = nullptr;
    const std::int32_t* left_count_west = nullptr;
    const std::int32_t* left_count_east = nullptr;
    // Read only where the description strands: ny x nx, and the balance's term.
    const std::int32_t* stranded_count = nullptr;
    const double* stranded_mass = nullptr;
    double mass_stranded = 0.0;
};

class FieldsFile {
public:
    // As CloudFile: created at path, a temporary; discarded unless closed.
    // Throws Failure (internal) for a description without releases or with
    // names that cannot be flag meanings.
    FieldsFile(const std::filesystem::path& path, const std::string& label, const FieldsDescription& description);
    FieldsFile(const FieldsFile&) = delete;
    FieldsFile& operator=(const FieldsFile&) = delete;

    void write(std::size_t time_index, const FieldsRecord& record);
    // first_arrival_s: ny x nx, seconds since the run's start, the fill value
    // where nothing arrived.
    void close(const double* first_arrival_s);

private:
    NetcdfDataset file_;
    std::size_t releases_ = 0;
    std::size_t nx_ = 0, ny_ = 0;
    bool by_origin_ = false, not_released_ = false, strands_ = false;
    bool north_ = false, west_ = false, east_ = false;
    int drifting_count_by_origin_ = 0, drifting_mass_by_origin_ = 0, sea_bed_count_by_origin_ = 0;
    int sea_bed_mass_by_origin_ = 0, mass_not_released_ = 0;
    int drifting_count_ = 0, drifting_mass_ = 0, concentration_ = 0, sea_bed_count_ = 0, sea_bed_mass_ = 0;
    int left_count_ = 0, left_count_north_ = 0, left_count_west_ = 0, left_count_east_ = 0, first_arrival_ = 0;
    int mass_drifting_ = 0, mass_on_sea_bed_ = 0, mass_gone_ = 0, mass_decayed_ = 0;
    int stranded_count_ = 0, stranded_mass_ = 0, mass_stranded_ = 0;
};

}  // namespace coastdrift
