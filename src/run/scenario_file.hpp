// A scenario file (TOML): the options' long names as keys, each with one
// value. Read with a TOML parser, so strings take TOML's escapes, a '#' in a
// quoted value is part of the value, and every error names the file, the line
// and the key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace coastdrift {

struct ScenarioEntry {
    enum class Type { text, number, boolean, date_time };
    std::string key;
    Type type = Type::text;
    std::string text;    // the value as it would be written on the command line
    bool flag = false;   // a boolean's value
    std::uint32_t line = 0;
    std::string where;   // "FILE:LINE" for messages
};

// Every key of the file at the top level, in the file's order. keys are the
// names the file may use; any other key, a table, an array, a syntax error, a
// file that cannot be opened or one larger than 1 MiB is a Failure (usage)
// naming the file and the line, with the closest valid key for a misspelt one.
std::vector<ScenarioEntry> read_scenario_file(const std::filesystem::path& path, std::span<const std::string> keys);

}  // namespace coastdrift
