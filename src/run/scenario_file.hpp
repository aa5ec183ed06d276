// A scenario file (TOML): the options' long names as keys, each with one
// value, and a [[release]] table for each release. Read with a TOML parser,
// so strings take TOML's escapes, a '#' in a quoted value is part of the
// value, and every error names the file, the line and the key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace coastdrift {

struct ScenarioEntry {
    // numbers: an array of numbers; array: any other array; table: a table
    // (in a [[release]] table only; at the top level a table is refused).
    enum class Type { text, number, boolean, date_time, numbers, array, table };
    std::string key;
    Type type = Type::text;
    std::string text;    // the value as it would be written on the command line; numbers: "A,B,..."
    bool flag = false;   // a boolean's value
    std::uint32_t line = 0;
    std::string where;   // "FILE:LINE" for messages
};

// One [[release]] table: its keys in the file's order, unchecked.
struct ScenarioRelease {
    std::uint32_t line = 0;
    std::string where;   // "FILE:LINE" of the table
    std::vector<ScenarioEntry> entries;
};

struct ScenarioFile {
    std::vector<ScenarioEntry> entries;     // the top level, in the file's order
    std::vector<ScenarioRelease> releases;  // the [[release]] tables, in the file's order
};

// The file's keys. keys are the names the top level may use besides
// "release", which takes [[release]] tables only; any other key, a table, a
// syntax error, a file that cannot be opened or one larger than 1 MiB is a
// Failure (usage) naming the file and the line, with the closest valid key
// for a misspelt one. The keys of a [[release]] table are the caller's to check.
ScenarioFile read_scenario_file(const std::filesystem::path& path, std::span<const std::string> keys);

}  // namespace coastdrift
