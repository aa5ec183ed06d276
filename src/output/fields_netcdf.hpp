// Gridded results of a run on the model's 62 x 46 cells, CF-1.10: at every
// output time the drifting particles' number, mass and concentration in each
// cell, the cumulative number and mass that reached the sea bed in each cell
// (the deposition footprint), the number that left through each cell of the
// open boundary, and the cloud's mass balance; the time of first arrival on
// the sea bed in each cell at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace coastdrift {

struct FieldsDescription {
    std::string title, source, history, time_units, time_comment;
    std::size_t times = 0;
    const double* x_m;       // 62 cell centres
    const double* y_m;       // 46 cell centres
    const double* lon;       // 46 x 62, row by row (j slowest)
    const double* lat;
    const double* depth_m;   // the cells' water depth, 0 on land
    const double* times_s;   // seconds since the release
};

// One output time: cell arrays 46 x 62 (j slowest), boundary arrays 62, and
// the mass balance.
struct FieldsRecord {
    const std::int32_t* drifting_count;
    const double* drifting_mass;
    const double* concentration;  // mass per cubic metre of the cell's water column; fill on land
    const std::int32_t* sea_bed_count;
    const double* sea_bed_mass;
    const std::int32_t* left_count;
    double mass_drifting, mass_on_sea_bed, mass_gone, mass_decayed;
};

class FieldsFile {
public:
    FieldsFile(const std::filesystem::path& path, const std::string& label, const FieldsDescription& description);
    ~FieldsFile();
    FieldsFile(const FieldsFile&) = delete;
    FieldsFile& operator=(const FieldsFile&) = delete;

    void write(std::size_t time_index, const FieldsRecord& record);
    // first_arrival_s: 46 x 62, the fill value where nothing arrived.
    void close(const double* first_arrival_s);

private:
    void check(int status, const char* what) const;
    std::string label_;
    int id_ = -1;
    int drifting_count_ = 0, drifting_mass_ = 0, concentration_ = 0, sea_bed_count_ = 0, sea_bed_mass_ = 0;
    int left_count_ = 0, first_arrival_ = 0;
    int mass_drifting_ = 0, mass_on_sea_bed_ = 0, mass_gone_ = 0, mass_decayed_ = 0;
};

}  // namespace coastdrift
