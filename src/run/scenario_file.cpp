#include "run/scenario_file.hpp"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/failure.hpp"
#include "common/file_handle.hpp"
#include "text/closest.hpp"
#include "text/quoted.hpp"
#include "text/toml.hpp"

namespace coastdrift {
namespace {

constexpr std::uintmax_t kLargestScenarioFile = 1u << 20;

[[noreturn]] void refuse(const std::string& message) { throw Failure(FailureKind::usage, message); }

// The file whole, if it is a regular file of at most 1 MiB (a FIFO or a
// device is refused, not waited on or read without end).
std::string read_bounded(const std::filesystem::path& path)
{
    const std::string name = "the scenario file " + shown_path(path.string());
    FileHandle handle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!handle.is_open()) refuse("cannot open " + name + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(handle.fd(), &info) != 0) refuse("cannot read " + name + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) refuse("cannot read " + name + ": it is not a regular file");
    std::string text;
    if (const int error = read_all(handle.fd(), kLargestScenarioFile, text); error == EFBIG) {
        refuse(name + " is larger than 1 MiB");
    } else if (error != 0) {
        refuse("cannot read " + name + ": " + std::strerror(error));
    }
    // A byte-order mark, as some editors write, is no part of the text.
    if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);
    return text;
}

std::string two(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

std::string date_text(const toml::date& d)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

std::string time_text(const toml::time& t)
{
    std::string text = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
    if (t.nanosecond != 0) text += ".?";  // refused by the date's own check
    return text;
}

std::string offset_text(const toml::time_offset& offset)
{
    if (offset.minutes == 0) return "Z";
    const int minutes = offset.minutes < 0 ? -offset.minutes : offset.minutes;
    return std::string(offset.minutes < 0 ? "-" : "+") + two(minutes / 60) + ":" + two(minutes % 60);
}

// The entry of one key: its value as text, its type and where it stands.
ScenarioEntry entry_of(const std::string& name, const toml::key& key, const toml::node& node)
{
    ScenarioEntry e;
    e.key = std::string(key.str());
    e.line = node.source().begin.line;
    e.where = name + ":" + std::to_string(e.line);
    const auto number_text = [](const toml::node& n, std::string& text) {
        if (const auto* i = n.as_integer()) {
            text = std::to_string(i->get());
        } else if (const auto* f = n.as_floating_point()) {
            char buffer[64];
            text.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, f->get()).ptr);
        } else {
            return false;
        }
        return true;
    };
    if (const auto* s = node.as_string()) {
        e.type = ScenarioEntry::Type::text;
        e.text = s->get();
    } else if (number_text(node, e.text)) {
        e.type = ScenarioEntry::Type::number;
    } else if (const auto* b = node.as_boolean()) {
        e.type = ScenarioEntry::Type::boolean;
        e.flag = b->get();
        e.text = e.flag ? "true" : "false";
    } else if (const auto* d = node.as_date()) {
        e.type = ScenarioEntry::Type::date_time;
        e.text = date_text(d->get());
    } else if (const auto* dt = node.as_date_time()) {
        e.type = ScenarioEntry::Type::date_time;
        const toml::date_time& v = dt->get();
        e.text = date_text(v.date) + "T" + time_text(v.time) + (v.offset ? offset_text(*v.offset) : "");
    } else if (const auto* array = node.as_array()) {
        e.type = ScenarioEntry::Type::numbers;
        for (std::size_t k = 0; k < array->size(); ++k) {
            std::string item;
            if (!number_text(*array->get(k), item)) {
                e.type = ScenarioEntry::Type::array;
                e.text.clear();
                break;
            }
            e.text += (k > 0 ? "," : "") + item;
        }
    } else if (node.is_table()) {
        e.type = ScenarioEntry::Type::table;
    } else {
        refuse(e.where + ": " + coastdrift::quoted(e.key) + " takes one value, not a time of day");
    }
    return e;
}

void sort_by_line(std::vector<ScenarioEntry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const ScenarioEntry& a, const ScenarioEntry& b) { return a.line < b.line; });
}

}  // namespace

ScenarioFile read_scenario_file(const std::filesystem::path& path, std::span<const std::string> keys)
{
    const std::string text = read_bounded(path);
    const std::string name = shown_path(path.string());
    toml::table table;
    try {
        table = parse_toml(text, name);
    } catch (const TomlError& error) {
        refuse(name + ":" + std::to_string(error.line) + ": " + error.what());
    }

    ScenarioFile file;
    for (auto&& [key, node] : table) {
        const std::string where = name + ":" + std::to_string(node.source().begin.line);
        if (key.str() == "release") {
            const auto* array = node.as_array();
            if (array == nullptr || array->empty() || !array->is_array_of_tables()) {
                refuse(where + ": \"release\" takes [[release]] tables (two brackets), one for each release");
            }
            for (const toml::node& element : *array) {
                const toml::table& release = *element.as_table();
                ScenarioRelease r;
                r.line = release.source().begin.line;
                r.where = name + ":" + std::to_string(r.line);
                for (auto&& [release_key, value] : release) r.entries.push_back(entry_of(name, release_key, value));
                sort_by_line(r.entries);
                file.releases.push_back(std::move(r));
            }
            continue;
        }
        if (std::find(keys.begin(), keys.end(), key.str()) == keys.end()) {
            const std::string word(key.str());
            std::string message = where + ": " + coastdrift::quoted(word) + " is not a scenario key";
            if (const auto closest = closest_name(word, keys)) message += "; did you mean " + coastdrift::quoted(*closest) + "?";
            refuse(message + " (coastdrift --help lists the options, whose long names are the keys)");
        }
        ScenarioEntry e = entry_of(name, key, node);
        if (e.type == ScenarioEntry::Type::table) refuse(e.where + ": " + coastdrift::quoted(e.key) + " takes one value, not a table");
        file.entries.push_back(std::move(e));
    }
    sort_by_line(file.entries);
    return file;
}

}  // namespace coastdrift
