// What has become of a particle: one code for each fate, and what the
// outputs call it. Every place that tells fates apart switches on Fate with
// no default, so a fate added here is a compile error wherever it is not
// handled yet.
#pragma once

#include <array>
#include <cstdint>

namespace coastdrift {

// The codes are what the trajectory files and the netCDF status variables hold.
enum class Fate : std::int32_t {
    drifting = 0,       // released and moving
    sea_bed = 1,        // reached the sea bed and stays there
    scheduled = 2,      // not released yet
    open_boundary = 3,  // left through the open boundary
    stranded = 4,       // with --coast strand: its move would have put it on land, and it stays where it was
};

struct FateInfo {
    Fate fate;
    const char* flag_meaning;  // the netCDF status's flag_meanings word
    const char* summary_key;   // summary.json's key
    const char* summary_name;  // the console summary's words
};

inline constexpr std::array<FateInfo, 5> kFates = {{
    {Fate::drifting, "drifting", "drifting", "drifting"},
    {Fate::sea_bed, "on_sea_bed", "sea_bed", "on the sea bed"},
    {Fate::scheduled, "not_released_yet", "not_released", "not released"},
    {Fate::open_boundary, "left_through_open_boundary", "open_boundary", "left through the open boundary"},
    {Fate::stranded, "stranded", "stranded", "stranded on the coast"},
}};

constexpr std::int32_t fate_code(Fate fate) { return static_cast<std::int32_t>(fate); }

constexpr const FateInfo& fate_info(Fate fate)
{
    for (const FateInfo& info : kFates) {
        if (info.fate == fate) return info;
    }
    return kFates[0];
}

// A particle that has stopped for good: its state no longer changes.
constexpr bool fate_is_final(Fate fate)
{
    switch (fate) {
    case Fate::drifting:
    case Fate::scheduled: return false;
    case Fate::sea_bed:
    case Fate::open_boundary:
    case Fate::stranded: return true;
    }
    return false;
}

}  // namespace coastdrift
