/*
 * Turns the output files of a run into what a report page shows: animation frames, settings rows,
 * input file facts and summary JSON. The readers of the cloud file take the particles in slabs, so
 * their read buffers stay bounded however many there are. read_cloud_frames picks the output times
 * to show, and read_field_frames matches a second file against a list of such times. Runs with
 * five trajectory files go through read_track_frames, whose result summary_from_tracks counts.
 * parse_time_units supplies the epoch that date_text turns into calendar text. Input that breaks a
 * rule ends in an exception, while absent optional parts give empty values or nullopt.
 */
#include "report/report_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/constants.hpp"
#include "common/file_handle.hpp"
#include "environment/grid.hpp"
#include "map/netcdf_file.hpp"
#include "text/free_format.hpp"
#include "text/quoted.hpp"
#include "text/toml.hpp"

namespace coastdrift::report {
namespace {

using map::present;
using map::words_of;

// The cell (0-based, j slowest) of a position on a grid of shape; one on
// the grid's edge or beyond it counts in the edge's cell, as the map bins
// the ends.
std::uint32_t cell_of(const GridShape& shape, double x_m, double y_m)
{
    // The clamp is done on the double, before the cast, so a position far off the grid cannot
    // overflow int. With 10 cells of 100 m, 250 m gives 2, -30 m gives 0 and 1000 m gives 9.
    const auto along = [](double v, double size, int cells) {
        return static_cast<int>(std::clamp(std::floor(v / size), 0.0, static_cast<double>(cells - 1)));
    };
    // along counts from 0 while index is handed numbers counted from 1, hence the + 1 on both
    // axes.
    return static_cast<std::uint32_t>(shape.index(along(x_m, shape.dx_m, shape.nx) + 1, along(y_m, shape.dy_m, shape.ny) + 1));
}

// The limits lie inside the range of a 32-bit integer, which makes the cast defined for any finite
// v.
std::int32_t metres(double v) { return static_cast<std::int32_t>(std::clamp(std::round(v), -2.0e9, 2.0e9)); }

// The output times a run's frames are: all of them up to most, else every
// k-th from the first, and the last.
std::vector<std::size_t> frame_times(std::size_t times, std::size_t most)
{
    // At least two frames, the first and the last, which also keeps the divisor most - 1 below
    // from being zero. times must be 1 or more, as out.back() needs an entry.
    most = std::max<std::size_t>(most, 2);
    std::vector<std::size_t> out;
    // The step is (times - 1) / (most - 1) rounded up, so the count never exceeds most. With most
    // 4, 10 times give step 3 and frames 0, 3, 6, 9; 11 times give step 4 and frames 0, 4, 8, with
    // 10 added below.
    const std::size_t step = times <= most ? 1 : (times - 1 + most - 2) / (most - 1);
    for (std::size_t t = 0; t < times; t += step) out.push_back(t);
    if (out.back() != times - 1) out.push_back(times - 1);
    return out;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is taken to begin in March, which puts the leap day at its end; January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Negative years are shifted first because integer
    // division rounds towards zero and the era has to round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself the era is 4, the
    // year of the era 369 and the day of the year 306, so doe is 135080 and 584388 + 135080 -
    // 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A calendar date with month and day counted from 1.
struct Civil {
    std::int64_t year;
    unsigned month, day;
};
Civil civil_from_days(std::int64_t z)
{
    // Undoes days_from_civil, so the two must keep the same epoch shift and the same March year.
    // Day 0 becomes 719468, which is era 4 and day 135080 of it.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The leap days passed so far are taken out before dividing by 365. For doe 135080 that is
    // (135080 - 92 + 3 - 0) / 365, or year 369 of the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 10 and 11 are January and February, and the return adds
    // the year they had lost.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned days_in_month(std::int64_t y, unsigned m)
{
    // m has to be 1 to 12, as it indexes the table unchecked; parse_time_units tests the month
    // before it calls this.
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// A run of digits from text at k: its value and how many there were.
bool digits_at(std::string_view text, std::size_t& k, std::int64_t& value, std::size_t most = 9)
{
    // k is left just past the digits taken, and a longer run stops after most of them, so the
    // caller sees the next digit as a wrong character. The cap also keeps value from overflowing:
    // the largest one used here is 18, and 18 digits fit in 64 bits.
    const std::size_t start = k;
    value = 0;
    while (k < text.size() && k - start < most && text[k] >= '0' && text[k] <= '9') value = value * 10 + (text[k++] - '0');
    return k > start;
}

// A line reader over a file descriptor, for the trajectory files.
class Lines {
public:
    // Borrows the descriptor and never closes it, so the owner's handle must outlive the reader.
    // The name serves the error messages.
    Lines(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    // Hands out the next line without its newline, or false at the end. The view points into
    // buffer_, and a later call may move or overwrite those bytes, so the caller has to finish
    // with a line before asking for another.
    bool next(std::string_view& line)
    {
        for (;;) {
            const auto newline = std::find(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                                           buffer_.begin() + static_cast<std::ptrdiff_t>(end_), '\n');
            if (newline != buffer_.begin() + static_cast<std::ptrdiff_t>(end_)) {
                const auto at = static_cast<std::size_t>(newline - buffer_.begin());
                line = std::string_view(buffer_.data() + begin_, at - begin_);
                begin_ = at + 1;
                return true;
            }
            // Only an unfinished line gets here. Refusing a long one leaves free space in the
            // buffer for the read below; a full buffer would ask for 0 bytes, and the answer 0
            // would pass for the end of the file.
            if (end_ - begin_ > map::kLongestTrajectoryLine) throw MapError(name_ + ": a line longer than 1024 characters");
            if (at_end_) {
                // The end of the file may come without a closing newline: what is left counts as
                // one last line, and the call after it finds begin_ equal to end_ and returns
                // false.
                if (begin_ == end_) return false;
                line = std::string_view(buffer_.data() + begin_, end_ - begin_);
                begin_ = end_;
                return true;
            }
            // The unfinished line slides to the front of the buffer, and the read appends to it,
            // so a line split between two reads comes out whole.
            std::move(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), buffer_.begin() + static_cast<std::ptrdiff_t>(end_),
                      buffer_.begin());
            end_ -= begin_;
            begin_ = 0;
            const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
            if (got < 0) {
                // A read broken off by a signal is tried again; begin_ and end_ already describe
                // the moved bytes, so another turn of the loop does no harm.
                if (errno == EINTR) continue;
                throw MapError("cannot read " + name_ + ": " + std::strerror(errno));
            }
            // No return yet: one more turn of the loop hands out any last line.
            if (got == 0) at_end_ = true;
            end_ += static_cast<std::size_t>(got);
        }
    }

private:
    int fd_;
    std::string name_;
    std::array<char, 1 << 16> buffer_{};
    // The bytes read but not yet handed out are those from begin_ up to, but not including, end_.
    std::size_t begin_ = 0, end_ = 0;
    bool at_end_ = false;
};

// A record of a trajectory file: what the animation uses of it.
struct Record {
    // timed and placed tell whether the file gave a usable time and a usable position. Without
    // them t, or x and y, stay 0 and must not be taken for data.
    bool timed = false, placed = false;
    double t = 0.0, x = 0.0, y = 0.0, z = 0.0, mass = 0.0;
    std::int32_t status = 0;
};

// The records of a trajectory file, one at a time, to on_record; the
// particle number. The file has been checked by the map's reader.
template <class OnRecord>
std::int32_t each_record(const std::filesystem::path& path, OnRecord on_record)
{
    // The first line gives the particle number as its third value, the second is skipped, and each
    // later line that is not blank is a record. The handle stays in this scope because the line
    // reader only borrows its descriptor.
    const FileHandle handle = map::open_regular_file(path);
    const std::string name = shown_path(path.string());
    Lines lines(handle.fd(), name);
    std::string_view line;
    std::int64_t number = 0;
    std::int32_t particle = 0;
    // A field of nothing but asterisks is how Fortran writes a number too wide for its format, so
    // it means no value here rather than an error.
    const auto too_wide = [](std::string_view v) { return v.find_first_not_of('*') == std::string_view::npos; };
    while (lines.next(line)) {
        ++number;
        std::array<std::string_view, 6> values;
        std::size_t count = 0;
        std::size_t k = 0;
        while (k < line.size()) {
            while (k < line.size() && (line[k] == ' ' || line[k] == '\t' || line[k] == '\r')) ++k;
            const std::size_t start = k;
            while (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != '\r') ++k;
            if (k == start) continue;
            // Values past the sixth are counted but not kept, which lets the check below refuse a
            // line that is too long as well as one too short.
            if (count < values.size()) values[count] = line.substr(start, k - start);
            ++count;
        }
        if (number == 1) {
            // A first line without exactly three values leaves the particle number at 0.
            if (count == 3) particle = parse_whole(values[2]).value;
            continue;
        }
        // Blank lines are passed over but still counted, so the line numbers in messages agree
        // with an editor's.
        if (number == 2 || count == 0) continue;
        if (count != 6) throw MapError(name + ", line " + std::to_string(number) + ": expected 6 values");
        const auto real = [&](std::string_view text) {
            const Parsed<double> v = parse_real(text);
            if (!v.ok()) throw MapError(name + ", line " + std::to_string(number) + ": " + quoted(text) + " is not a number");
            return v.value;
        };
        Record r;
        r.status = parse_whole(values[5]).value;
        r.timed = !too_wide(values[0]);
        if (r.timed) r.t = real(values[0]);
        // A position needs both coordinates; with one of them too wide the record still brings its
        // time and status.
        r.placed = !too_wide(values[1]) && !too_wide(values[2]);
        if (r.placed) {
            r.x = real(values[1]);
            r.y = real(values[2]);
        }
        // A depth or mass that did not fit its field becomes 0 and does not make the record fail.
        r.z = too_wide(values[3]) ? 0.0 : real(values[3]);
        r.mass = too_wide(values[4]) ? 0.0 : real(values[4]);
        on_record(r);
    }
    return particle;
}

std::string shortest(double v)
{
    // to_chars without a precision gives the fewest digits that read back as the same double, so
    // 0.1 shows as 0.1, and 64 characters hold any such result.
    char buffer[64];
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr};
}

std::string two(int v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", v);
    return text;
}

// A TOML value as the settings table shows it.
std::string value_text(const toml::node& node, bool quote_strings)
{
    // Strings are bare when they fill a cell of the table alone, and quoted inside an array or
    // inline table, where the calls below pass true.
    if (const auto* s = node.as_string()) return quote_strings ? "\"" + s->get() + "\"" : s->get();
    if (const auto* i = node.as_integer()) return std::to_string(i->get());
    if (const auto* f = node.as_floating_point()) return shortest(f->get());
    if (const auto* b = node.as_boolean()) return b->get() ? "true" : "false";
    const auto date = [](const toml::date& d) {
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(d.year), static_cast<int>(d.month),
                      static_cast<int>(d.day));
        return std::string(text);
    };
    const auto time = [](const toml::time& t) {
        std::string text = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
        // Nine digits are written and the zeros at the end dropped: 500000000 ns becomes
        // .500000000 and then .5. Because the nanoseconds are not 0, the trimming stops at a digit
        // before it reaches the point.
        if (t.nanosecond != 0) {
            char fraction[16];
            std::snprintf(fraction, sizeof fraction, ".%09u", static_cast<unsigned>(t.nanosecond));
            text += fraction;
            while (text.back() == '0') text.pop_back();
        }
        return text;
    };
    if (const auto* d = node.as_date()) return date(d->get());
    if (const auto* t = node.as_time()) return time(t->get());
    if (const auto* dt = node.as_date_time()) {
        const toml::date_time& v = dt->get();
        std::string text = date(v.date) + "T" + time(v.time);
        // A date and time without an offset gets no suffix, which tells a local time from one in
        // UTC. An offset of -90 minutes becomes -01:30; the sign is written apart because the
        // hours and minutes come from the absolute value.
        if (v.offset) {
            const int minutes = v.offset->minutes;
            text += minutes == 0 ? std::string("Z")
                                 : std::string(minutes < 0 ? "-" : "+") + two(std::abs(minutes) / 60) + ":" + two(std::abs(minutes) % 60);
        }
        return text;
    }
    if (const auto* a = node.as_array()) {
        std::string text = "[";
        for (std::size_t k = 0; k < a->size(); ++k) text += (k ? ", " : "") + value_text(*a->get(k), true);
        return text + "]";
    }
    if (const auto* t = node.as_table()) {
        std::string text = "{";
        bool first = true;
        for (const auto& [key, value] : *t) {
            text += (first ? "" : ", ") + std::string(key.str()) + " = " + value_text(value, true);
            first = false;
        }
        return text + "}";
    }
    // Reached by a node of none of the kinds above, which shows as an empty cell.
    return "";
}

// A table's keys in the order the file has them.
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& table)
{
    // The pointers lead into the table, which must outlive the list. Iterating a toml++ table
    // gives the keys sorted by name, so the file's order has to be recovered from where each value
    // begins.
    std::vector<std::pair<std::string, const toml::node*>> keys;
    for (const auto& [key, value] : table) keys.emplace_back(std::string(key.str()), &value);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.second->source().begin;
        const auto& pb = b.second->source().begin;
        // The column decides between values on one line, as in an inline table.
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return keys;
}

std::vector<Setting> rows_of(const toml::table& table, bool skip_release)
{
    std::vector<Setting> rows;
    for (const auto& [key, node] : in_file_order(table)) {
        // Only an array of tables is left out, since read_settings gives each of its releases a
        // table of its own; a release key of another type still shows as a row.
        if (skip_release && key == "release" && node->is_array_of_tables()) continue;
        std::string value = value_text(*node, false);
        if (key == "site") {
            // A site by its number: its name too, as run.toml's comment says.
            if (const auto* i = node->as_integer(); i != nullptr && i->get() >= 1 && i->get() <= 3) {
                // The test for 1 to 3 above guards this index, which counts from 0. A number
                // outside that range is shown without a name.
                value += " (" + std::string(kSourceSites[i->get() - 1].name) + ")";
            }
        }
        rows.push_back({key, value});
    }
    return rows;
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<TimeReference> parse_time_units(std::string_view units)
{
    // Matching on lower case lets HOURS, T, Z and UTC through; every later comparison relies on
    // it. The cast is needed because tolower is undefined for negative char values.
    const auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    const std::string text = lower(units);
    // The spaces on both sides are part of the match, and the 7 added further down is its length.
    // In "hours since 2020-01-01" it is found at 5, so the unit is "hours" and the rest starts at
    // 12.
    const std::size_t since = text.find(" since ");
    if (since == std::string::npos) return std::nullopt;
    std::string unit = text.substr(0, since);
    while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
    TimeReference reference;
    if (unit == "seconds" || unit == "second" || unit == "secs" || unit == "sec" || unit == "s") {
        reference.seconds_per_unit = 1.0;
    } else if (unit == "minutes" || unit == "minute" || unit == "mins" || unit == "min") {
        reference.seconds_per_unit = 60.0;
    } else if (unit == "hours" || unit == "hour" || unit == "hrs" || unit == "hr" || unit == "h") {
        reference.seconds_per_unit = 3600.0;
    } else if (unit == "days" || unit == "day" || unit == "d") {
        reference.seconds_per_unit = 86400.0;
    } else {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(text).substr(since + 7);
    std::size_t k = 0;
    while (k < rest.size() && rest[k] == ' ') ++k;
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Each test of k against the size comes before the character is read, so text that ends early
    // is refused without reading past it. Months and days may have one digit, but a fifth digit of
    // the year fails the test for the dash.
    if (!digits_at(rest, k, year, 4) || k >= rest.size() || rest[k++] != '-' || !digits_at(rest, k, month, 2) ||
        k >= rest.size() || rest[k++] != '-' || !digits_at(rest, k, day, 2)) {
        return std::nullopt;
    }
    // The month is tested first, as days_in_month needs a valid one for its table.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
    if (k < rest.size() && (rest[k] == ' ' || rest[k] == 't')) {
        // m looks ahead without moving k, because a zone may follow the date directly. In
        // "2020-01-01 utc" no digit follows the space, so k stays and the zone is read below with
        // the time left at midnight.
        std::size_t m = k + 1;
        while (m < rest.size() && rest[m] == ' ') ++m;
        if (m < rest.size() && rest[m] >= '0' && rest[m] <= '9') {
            k = m;
            // A time needs hours and minutes; seconds may be left out.
            if (!digits_at(rest, k, hour, 2) || k >= rest.size() || rest[k++] != ':' || !digits_at(rest, k, minute, 2)) {
                return std::nullopt;
            }
            if (k < rest.size() && rest[k] == ':') {
                ++k;
                if (!digits_at(rest, k, second, 2)) return std::nullopt;
                if (k < rest.size() && rest[k] == '.') {
                    // A fraction of a second in the reference: none of the model's, and left out.
                    std::int64_t fraction = 0;
                    ++k;
                    if (!digits_at(rest, k, fraction, 18)) return std::nullopt;
                }
            }
            // Second 60 is let through for a leap second; the sum below carries it into the next
            // minute.
            if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
        }
    }
    std::int64_t offset_s = 0;
    while (k < rest.size() && rest[k] == ' ') ++k;
    // Whatever is left must be a zone in full, so stray text after the time makes the units
    // unreadable. No zone at all means UTC.
    const std::string_view zone = rest.substr(k);
    if (zone.empty() || zone == "z" || zone == "utc" || zone == "gmt") {
        // UTC
    } else if (zone[0] == '+' || zone[0] == '-') {
        // Takes +05, +0530 and +05:30 alike, since at most two digits are read for the hours and
        // the colon is optional.
        std::size_t m = 1;
        std::int64_t zh = 0, zm = 0;
        if (!digits_at(zone, m, zh, 2)) return std::nullopt;
        if (m < zone.size() && zone[m] == ':') ++m;
        if (m < zone.size() && !digits_at(zone, m, zm, 2)) return std::nullopt;
        // m short of the end means characters after the offset, which are refused.
        if (m != zone.size() || zh > 23 || zm > 59) return std::nullopt;
        offset_s = (zh * 3600 + zm * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // The offset is subtracted, as a clock ahead of UTC reaches a given hour earlier. 2020-01-01
    // is day 18262, or 1577836800 s; written with +01:00 it becomes 1577833200.
    reference.epoch_s = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
                        minute * 60 + second - offset_s;
    return reference;
}

std::string date_text(const TimeReference& reference, double value, bool with_seconds)
{
    const double offset = std::round(value * reference.seconds_per_unit);
    // Written as a negated comparison so that NaN is caught too. The bound keeps the cast to 64
    // bits defined and the year printable.
    if (!(std::fabs(offset) < 1e15)) return "?";
    const std::int64_t at = reference.epoch_s + static_cast<std::int64_t>(offset);
    // Rounds down for times before 1970 as well, so in_day stays between 0 and 86399. One second
    // before the epoch gives day -1 and second 86399, which is 23:59 on 1969-12-31.
    const std::int64_t days = at >= 0 ? at / 86400 : -((-at + 86399) / 86400);
    const std::int64_t in_day = at - days * 86400;
    const Civil date = civil_from_days(days);
    char text[64];
    // The minute is cut, not rounded: without seconds, 12:34:56 shows as 12:34.
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02d:%02d", static_cast<long long>(date.year), date.month, date.day,
                  static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60));
    std::string out = text;
    if (with_seconds) out += ":" + two(static_cast<int>(in_day % 60));
    return out + " UTC";
}

// ---------------------------------------------------------------------------

CloudFrames read_cloud_frames(const std::filesystem::path& path, std::size_t most_frames, const GridShape& grid)
{
    // Works in two passes. The first goes once over the arrays with one value per particle and
    // settles when, how and where each one stopped; the second reads a single output time per
    // frame and combines it with that. Stops between two shown frames are therefore not lost.
    const map::NetcdfFile file(path);
    CloudFrames c;
    c.shape = grid;
    const std::size_t cells = grid.cells();
    const std::size_t n = file.dimension("trajectory", 0, map::kMostParticles);
    const std::size_t times = file.dimension("time", 1, map::kMostOutputTimes);
    c.particles = n;
    c.output_times = times;
    const int time_var = file.variable("time", {"time"});
    const std::vector<double> time = file.times(time_var, times);
    c.time_units = file.text_attribute(time_var, "units");
    c.time_comment = file.text_attribute(time_var, "comment");
    // Units that cannot be read leave the reference empty and do not fail; the times then count as
    // seconds.
    c.reference = parse_time_units(c.time_units);
    c.nominal = c.time_comment.find("nominal") != std::string::npos;
    c.output_time = frame_times(times, most_frames);
    const double unit_s = c.reference ? c.reference->seconds_per_unit : 1.0;
    for (const std::size_t t : c.output_time) {
        c.time.push_back(time[t]);
        c.time_s.push_back(time[t] * unit_s);
    }

    std::size_t chunk = 0;
    const int x = file.variable("x", {"trajectory", "time"}, false, &chunk);
    const int y = file.variable("y", {"trajectory", "time"});
    const int status = file.variable("status", {"trajectory", "time"});
    const int stop_x = file.variable("stop_x", {"trajectory"}), stop_y = file.variable("stop_y", {"trajectory"});
    const int stop_status = file.variable("stop_status", {"trajectory"});
    const int stop_time = file.variable("stop_time", {"trajectory"});
    const double x_fill = file.fill_value(x, "x"), y_fill = file.fill_value(y, "y");
    const double sx_fill = file.fill_value(stop_x, "stop_x"), sy_fill = file.fill_value(stop_y, "stop_y");
    const double status_fill = file.fill_value(status, "status");
    const double stop_status_fill = file.fill_value(stop_status, "stop_status");
    const double stop_time_fill = file.fill_value(stop_time, "stop_time");

    // The releases: the release dimension, else origin's flag_meanings.
    const int origin = file.optional_variable("origin", {"trajectory"});
    std::vector<std::string> flag_names = origin >= 0 ? words_of(file.text_attribute(origin, "flag_meanings")) : std::vector<std::string>{};
    if (file.has_dimension("release")) {
        c.releases = file.dimension("release", 1, map::kMostReleases);
        const int names = file.optional_variable("release_name", {"release"}, true);
        if (names >= 0) {
            c.release_names = file.strings(names, "release_name", c.releases, 256);
        } else if (flag_names.size() == c.releases) {
            // The flag names stand in for release_name only when there is one for each release, or
            // names and numbers would not match.
            c.release_names = flag_names;
        }
    } else if (origin >= 0) {
        c.releases = flag_names.size();
        if (c.releases == 0 || c.releases > map::kMostReleases) {
            file.refuse("origin numbers the releases, but the file has no dimension release and origin no flag_meanings naming them");
        }
        c.release_names = flag_names;
    }
    // Without origin no particle can be assigned to a release, so a release dimension alone counts
    // for nothing.
    if (origin < 0) c.releases = 0;
    c.release_names.resize(c.releases);
    for (std::size_t r = 0; r < c.releases; ++r) {
        if (c.release_names[r].empty()) c.release_names[r] = "release-" + std::to_string(r + 1);
    }

    // The file may announce stranding even if nothing stranded; the loop below also sets this when
    // it meets a stranded particle.
    c.strands = map::names_stranded(file, stop_status);
    // Each particle's stop: the first output time it counts as stopped at
    // (kNoStop while it drifts to the end, kNever when never released), its
    // fate and its origin.
    constexpr std::uint32_t kNoStop = std::numeric_limits<std::uint32_t>::max();
    // Both marks sit at the top of the 32-bit range, so no output time index may reach them.
    constexpr std::uint32_t kNever = kNoStop - 1;
    std::vector<std::uint32_t> stop_at(n, kNoStop);
    std::vector<std::uint8_t> fate(n, kFrameDrifting);
    std::vector<std::uint16_t> origins(origin >= 0 ? n : 0, 0);
    const bool density = c.as_density();
    // Groups are numbered fate by fate, and within a fate by release, or with one group per fate
    // when releases are not told apart.
    const std::size_t per_fate = c.by_release() ? c.releases : 1;
    // With the time in the upper half, plain sorting orders the events by time. The lower half
    // must hold group * cells + cell, so that number has to stay below 2^32.
    std::vector<std::uint64_t> stop_events;  // density: (output time << 32) | group * cells + cell
    // The slab follows the chunk size reported for x, between 65536 and 1048576 particles. The
    // upper bound limits the buffers, and the lower one also covers a chunk left at 0.
    const std::size_t slab = std::clamp<std::size_t>(chunk, std::size_t{1} << 16, std::size_t{1} << 20);
    {
        // One element at least, so the buffers exist even in a file without particles.
        const std::size_t m_most = std::min(slab, std::max<std::size_t>(n, 1));
        std::vector<double> ss(m_most), st(m_most), sx(m_most), sy(m_most), from(m_most);
        for (std::size_t first = 0; first < n; first += slab) {
            const std::size_t m = std::min(slab, n - first);
            const std::size_t start[1] = {first}, count[1] = {m};
            file.read(stop_status, "stop_status", start, count, ss.data());
            file.read(stop_time, "stop_time", start, count, st.data());
            file.read(stop_x, "stop_x", start, count, sx.data());
            file.read(stop_y, "stop_y", start, count, sy.data());
            if (origin >= 0) file.read(origin, "origin", start, count, from.data());
            for (std::size_t k = 0; k < m; ++k) {
                const std::size_t p = first + k;
                std::uint16_t o = 0;
                if (origin >= 0) {
                    const double v = from[k];
                    // The negated form refuses NaN as well, and the floor test refuses a fraction
                    // such as 1.5. This must come before the cast, since o later serves as an
                    // index.
                    if (!(v >= 1 && v <= static_cast<double>(c.releases) && v == std::floor(v))) {
                        file.refuse("particle " + std::to_string(p + 1) + " has an origin that is no release from 1 to " +
                                    std::to_string(c.releases));
                    }
                    o = static_cast<std::uint16_t>(v);
                    origins[p] = o;
                }
                const double s = ss[k];
                if (s == map::kNotReleased) {
                    stop_at[p] = kNever;
                    continue;
                }
                // stop_at keeps kNoStop and fate keeps kFrameDrifting, so the frames go by the
                // particle's status alone.
                if (s == map::kDrifting || s == stop_status_fill) continue;
                if (s != map::kOnSeaBed && s != map::kGone && s != map::kStranded) {
                    file.refuse("particle " + std::to_string(p + 1) + " has a stop_status that is not 0, 1, 2, 3 or 4");
                }
                if (s == map::kStranded) c.strands = true;
                if (!present(st[k], stop_time_fill)) file.refuse("particle " + std::to_string(p + 1) + " stopped but has no stop_time");
                // The first output time at or after the stop, which needs ascending times. With
                // times 0, 3600 and 7200 a stop at 4000 gives index 2, and one at exactly 3600
                // gives 1.
                const auto at = static_cast<std::size_t>(std::lower_bound(time.begin(), time.end(), st[k]) - time.begin());
                if (at >= times) continue;  // after the last output time: drifting at every frame
                stop_at[p] = static_cast<std::uint32_t>(at);
                const std::uint8_t f = s == map::kOnSeaBed ? kFrameSeaBed : s == map::kGone ? kFrameGone : kFrameStranded;
                fate[p] = f;
                if (!present(sx[k], sx_fill) || !present(sy[k], sy_fill)) continue;  // counted, not drawn
                if (density) {
                    // With 3 releases, fate 2 and origin 2 the group is 2 * 3 + 1 = 7. Origins
                    // count from 1, hence the - 1.
                    const std::size_t group = f * per_fate + (c.by_release() ? o - 1u : 0u);
                    stop_events.push_back((static_cast<std::uint64_t>(at) << 32) | (group * cells + cell_of(grid, sx[k], sy[k])));
                } else {
                    c.stops.push_back({metres(sx[k]), metres(sy[k]), f, o, at});
                }
            }
        }
    }
    // The frame loop walks the events once from front to back, which works only when they are in
    // order of time.
    std::sort(stop_events.begin(), stop_events.end());

    // The frames, one output time at a time, a slab of particles at a time.
    std::vector<std::uint32_t> drifting_cells(density ? per_fate * cells : 0);
    // Drifting has its own array, so it is left out of the fates here. The size is taken after the
    // first pass because that pass may still set c.strands.
    std::vector<std::uint32_t> stopped_cells(density ? static_cast<std::size_t>(c.fates() - 1) * per_fate * cells : 0);
    std::size_t next_event = 0;
    const std::size_t m_most = std::min(slab, std::max<std::size_t>(n, 1));
    std::vector<double> xs(m_most), ys(m_most), ss(m_most);
    for (const std::size_t t : c.output_time) {
        std::array<std::int64_t, 5> counts{};
        CloudFrames::Drifting drifting;
        // Only the drifting counts start afresh for each frame. stopped_cells is never cleared, as
        // a particle that has stopped stays where it is.
        std::fill(drifting_cells.begin(), drifting_cells.end(), 0u);
        for (std::size_t first = 0; first < n; first += slab) {
            const std::size_t m = std::min(slab, n - first);
            // One output time for m particles: a single column of the particle by time array.
            const std::size_t start[2] = {first, t}, count[2] = {m, 1};
            file.read(status, "status", start, count, ss.data());
            file.read(x, "x", start, count, xs.data());
            file.read(y, "y", start, count, ys.data());
            for (std::size_t k = 0; k < m; ++k) {
                const std::size_t p = first + k;
                const double s = ss[k];
                if (s != status_fill && s != 0 && s != 1 && s != 2 && s != 3 && s != 4) {
                    file.refuse("particle " + std::to_string(p + 1) + " has a status that is not 0, 1, 2, 3 or 4 at output time " +
                                std::to_string(t + 1));
                }
                // The stop found in the first pass is asked before the status, so a stopped
                // particle is counted by its stop even if the status of this output time says
                // otherwise.
                if (stop_at[p] == kNever) {
                    ++counts[3];
                    continue;
                }
                if (stop_at[p] != kNoStop && stop_at[p] <= t) {
                    // Slot 3 of counts holds the particles not released, so stranded goes to slot
                    // 4 while the other fates use their own number.
                    ++counts[fate[p] == kFrameStranded ? 4 : fate[p]];
                    continue;
                }
                // Not released yet at this output time; the same particle may drift in a later
                // frame.
                if (s == map::kNotReleased) {
                    ++counts[3];
                    continue;
                }
                // Drifting (status 0, or the fill value of an older file); a
                // status that tells a stop before stop_time counts as drifting,
                // as the map counts it, without a position.
                ++counts[kFrameDrifting];
                // Already counted above, so the totals hold even when the particle cannot be
                // drawn.
                if (!present(xs[k], x_fill) || !present(ys[k], y_fill)) continue;
                const std::uint16_t o = origins.empty() ? 0 : origins[p];
                if (density) {
                    ++drifting_cells[(c.by_release() ? o - 1u : 0u) * cells + cell_of(grid, xs[k], ys[k])];
                } else {
                    drifting.x.push_back(metres(xs[k]));
                    drifting.y.push_back(metres(ys[k]));
                    if (!origins.empty()) drifting.origin.push_back(o);
                }
            }
        }
        c.counts.push_back(counts);
        if (!density) {
            c.drifting.push_back(std::move(drifting));
            continue;
        }
        // Adds every stop since the last frame. If the frames are output times 0 and 3, the second
        // one takes in the stops of 1, 2 and 3. This relies on output_time ascending.
        for (; next_event < stop_events.size() && (stop_events[next_event] >> 32) <= t; ++next_event) {
            const std::size_t key = stop_events[next_event] & 0xffffffffu;
            // The keys number the groups from drifting on, which stopped_cells leaves out, so that
            // many cells are subtracted.
            ++stopped_cells[key - per_fate * cells];
        }
        CloudFrames::Density d;
        // The filled cells of group g are the entries from offsets[g] up to offsets[g + 1]. With
        // 2, 0 and 3 filled cells in three groups the offsets are 0, 2, 2, 5, so an empty group
        // needs no special case.
        d.offsets.push_back(0);
        for (std::size_t g = 0; g < c.groups(); ++g) {
            const std::uint32_t* counted = g < per_fate ? &drifting_cells[g * cells] : &stopped_cells[(g - per_fate) * cells];
            for (std::size_t cell = 0; cell < cells; ++cell) {
                if (counted[cell] == 0) continue;
                d.cell.push_back(static_cast<std::uint32_t>(cell));
                d.count.push_back(counted[cell]);
                // The maximum runs over all groups and frames, giving one number for the whole
                // animation.
                c.most_in_a_cell = std::max(c.most_in_a_cell, counted[cell]);
            }
            d.offsets.push_back(static_cast<std::uint32_t>(d.cell.size()));
        }
        c.density.push_back(std::move(d));
    }
    return c;
}

FieldFrames read_field_frames(const std::filesystem::path& path, const std::vector<double>& frame_times)
{
    // The frame times are compared directly with this file's time variable, so both must be in the
    // same unit. The result has one frame for each time asked for, in that order.
    const map::NetcdfFile file(path);
    const std::size_t times = file.dimension("time", 1, map::kMostOutputTimes);
    FieldFrames f;
    f.shape = map::fields_grid(file, false).shape;
    const std::size_t cells = f.shape.cells();
    const std::vector<double> time = file.times(file.variable("time", {"time"}), times);
    std::vector<double> values(cells);
    // Fills values with the whole grid at one output time, overwriting what the call before left
    // there.
    const auto output_time = [&](int var, const char* what, std::size_t t) {
        const std::size_t start[3] = {t, 0, 0},
                          count[3] = {1, static_cast<std::size_t>(f.shape.ny), static_cast<std::size_t>(f.shape.nx)};
        file.read(var, what, start, count, values.data());
    };
    const int count_var = file.variable("sea_bed_count", {"time", "y", "x"});
    const double count_fill = file.fill_value(count_var, "sea_bed_count");
    // The last output time decides what is shown: one cell with a positive sea bed count selects
    // deposition for every frame, otherwise concentration is shown.
    output_time(count_var, "sea_bed_count", times - 1);
    bool deposited = false;
    for (const double v : values) deposited = deposited || (present(v, count_fill) && v > 0);
    f.kind = deposited ? FieldKind::deposition : FieldKind::concentration;
    const char* const name = deposited ? "sea_bed_count" : "concentration";
    const int var = deposited ? count_var : file.variable("concentration", {"time", "y", "x"});
    const double fill = deposited ? count_fill : file.fill_value(var, name);
    f.units = deposited ? "1" : file.text_attribute(var, "units");
    for (const double at : frame_times) {
        FieldFrames::Frame frame;
        // Times match within one part in 10^9, and within 1e-9 for values below 1, which absorbs
        // rounding between the files. The search begins at the lower edge of that range so a time
        // slightly under at is still found.
        const auto found = std::lower_bound(time.begin(), time.end(), at - 1e-9 * std::max(1.0, std::fabs(at)));
        if (found != time.end() && std::fabs(*found - at) <= 1e-9 * std::max(1.0, std::fabs(at))) {
            const auto t = static_cast<std::size_t>(found - time.begin());
            output_time(var, name, t);
            frame.available = true;
            for (std::size_t cell = 0; cell < cells; ++cell) {
                const double v = values[cell];
                if (!present(v, fill)) continue;
                if (v < 0) file.refuse(std::string(name) + " is negative at output time " + std::to_string(t + 1));
                // Zeros are left out like missing values, so the lists hold only the cells with
                // something in them.
                if (v == 0) continue;
                frame.cell.push_back(static_cast<std::uint32_t>(cell));
                frame.value.push_back(static_cast<float>(v));
            }
        }
        // A time without a match still adds its frame, with empty lists, which keeps the index
        // equal to that of frame_times.
        f.frames.push_back(std::move(frame));
    }
    return f;
}

TrackFrames read_track_frames(const std::array<std::filesystem::path, 5>& paths, std::size_t most_frames, bool with_frames)
{
    // Each file is read once for its span and totals and, if frames are wanted, a second time to
    // fill them, because the frame times depend on all five files.
    TrackFrames frames;
    // First the span of the records: when the first and the last are.
    double t0 = HUGE_VAL, t1 = -HUGE_VAL;
    std::int64_t longest = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        SampleTrack& track = frames.tracks[k];
        track.file_name = paths[k].filename().string();
        bool first = true;
        std::int64_t timed = 0;
        track.particle = each_record(paths[k], [&](const Record& r) {
            // Counts records without a readable time too, while the first and last values below
            // come from timed ones only.
            ++track.records;
            if (!r.timed) return;
            ++timed;
            if (first) {
                track.first_d = r.t;
                track.first_z = r.z;
                track.first_mass = r.mass;
                first = false;
            }
            track.last_d = r.t;
            track.last_mass = r.mass;
            track.last_status = r.status;
        });
        if (timed > 0) {
            t0 = std::min(t0, track.first_d);
            t1 = std::max(t1, track.last_d);
        }
        longest = std::max(longest, timed);
    }
    if (!with_frames) return frames;
    // No more frames than the longest file has timed records, and none of the files having any
    // still gives one frame.
    std::size_t count = longest <= 0 ? 1 : std::min<std::size_t>(std::max<std::size_t>(most_frames, 2), static_cast<std::size_t>(longest));
    // The negated test covers both a span of zero length and the infinities left when no record
    // had a time; the next line turns the latter into time 0.
    if (!(t1 > t0)) count = 1;
    if (!std::isfinite(t0)) t0 = t1 = 0.0;
    for (std::size_t f = 0; f < count; ++f) {
        // The last frame is set to t1 itself, since the division could land just short of it and
        // miss the final record. From 0 to 10 with 5 frames the times are 0, 2.5, 5, 7.5 and 10.
        frames.time_d.push_back(count == 1 ? t0 : f + 1 == count ? t1 : t0 + (t1 - t0) * static_cast<double>(f) / static_cast<double>(count - 1));
    }
    // Then each frame takes the last record at or before it (the times are
    // written to a millionth of a day).
    constexpr double kSlack = 5e-7;
    for (std::size_t k = 0; k < 5; ++k) {
        SampleTrack& track = frames.tracks[k];
        track.x.assign(count, 0);
        track.y.assign(count, 0);
        // State 0 marks a frame for which the particle has no position yet, and the zeros in x and
        // y mean nothing there.
        track.state.assign(count, 0);
        std::size_t next = 0;
        bool seen = false;
        std::int32_t x = 0, y = 0;
        std::uint8_t state = 0;
        const auto state_of = [](std::int32_t status) -> std::uint8_t {
            return status == 0 ? 1 : status == 1 ? 2 : status == map::kStranded ? 4 : 3;
        };
        each_record(paths[k], [&](const Record& r) {
            if (!r.timed) return;
            // A record settles the frames before it with what was known until then, so the records
            // must be in order of time. With frames 0, 2.5 and 5 and records at 0, 1 and 3, the
            // record at 1 settles frame 0 and the one at 3 gives frame 2.5 the record of 1.
            while (next < count && frames.time_d[next] + kSlack < r.t) {
                if (seen) {
                    track.x[next] = x;
                    track.y[next] = y;
                    track.state[next] = state;
                }
                ++next;
            }
            // A record without a position leaves the last one standing, but its status below still
            // takes effect.
            if (r.placed) {
                x = metres(r.x);
                y = metres(r.y);
                seen = true;
            }
            state = state_of(r.status);
        });
        // Frames after the last record hold its position and state; a track that never had a
        // position keeps state 0 throughout.
        for (; next < count; ++next) {
            if (!seen) break;
            track.x[next] = x;
            track.y[next] = y;
            track.state[next] = state;
        }
    }
    return frames;
}

// ---------------------------------------------------------------------------

std::string read_small_file(const std::filesystem::path& path, std::size_t limit)
{
    const std::string name = shown_path(path.string());
    const FileHandle handle = map::open_regular_file(path);
    std::string text;
    // read_all returns an error number, and EFBIG is kept apart to name the limit. The shift by 20
    // turns bytes into MiB, so limits should be whole MiB for the message to be exact.
    if (const int error = read_all(handle.fd(), limit, text); error == EFBIG) {
        throw MapError(name + " is larger than " + std::to_string(limit >> 20) + " MiB");
    } else if (error != 0) {
        throw MapError("cannot read " + name + ": " + std::strerror(error));
    }
    return text;
}

std::optional<std::vector<SettingsTable>> read_settings(const std::filesystem::path& run_toml)
{
    struct stat info {};
    // As the map reads it: a name that leads to no file (a link to nothing too) is no run.toml.
    if (::stat(run_toml.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
    const std::string name = shown_path(run_toml.string());
    std::string text = read_small_file(run_toml, map::kLargestRunToml);
    // A UTF-8 byte order mark is removed before parsing; it sits on the first line, so line
    // numbers in errors do not change.
    if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);
    toml::table table;
    try {
        table = parse_toml(text, name);
    } catch (const TomlError& error) {
        throw MapError(name + ", line " + std::to_string(error.line) + ": " + error.what());
    }
    std::vector<SettingsTable> tables;
    // The run's own table goes first, and setting() depends on that place.
    tables.push_back({"Run", rows_of(table, true)});
    if (const toml::node* release = table.get("release"); release != nullptr && release->is_array_of_tables()) {
        const toml::array& list = *release->as_array();
        for (std::size_t k = 0; k < list.size(); ++k) {
            // as_table cannot be null here, because is_array_of_tables has found every element to
            // be a table.
            const toml::table& r = *list.get(k)->as_table();
            std::string heading = "Release " + std::to_string(k + 1);
            if (const auto* n = r.get("name"); n != nullptr && n->is_string()) heading += ": " + n->as_string()->get();
            tables.push_back({heading, rows_of(r, false)});
        }
    }
    return tables;
}

std::optional<std::string> setting(const std::vector<SettingsTable>& settings, std::string_view key)
{
    if (settings.empty()) return std::nullopt;
    // Looks in the run's table alone, so a key found only in a release gives nullopt. The value is
    // the text shown in the table: a site comes with its name added, not as a bare number.
    for (const Setting& row : settings.front().rows) {
        if (row.key == key) return row.value;
    }
    return std::nullopt;
}

InputFile input_file(const std::filesystem::path& path, const std::string& name)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw MapError("cannot read " + shown_path(path.string()) + ": " + std::strerror(errno));
    InputFile file;
    file.name = name;
    file.bytes = static_cast<std::uintmax_t>(info.st_size);
    std::tm utc{};
    // The time is broken down in UTC, so the text does not depend on the zone of the machine.
    gmtime_r(&info.st_mtime, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    file.modified = text;
    return file;
}

// ---------------------------------------------------------------------------

namespace {

// The particles of one fate and their stop times, as summary.json counts them.
struct FateTally {
    // stops_d has an entry only for particles that stopped; drifting and unreleased ones raise the
    // count alone.
    std::int64_t particles = 0;
    std::vector<double> stops_d;
};

nlohmann::json fate_json(const FateTally& f, std::int64_t total, bool stop)
{
    // With a total of 0 the share is 0, which avoids dividing by zero and a value JSON cannot
    // hold.
    nlohmann::json j = {{"particles", f.particles},
                        {"share", total > 0 ? static_cast<double>(f.particles) / static_cast<double>(total) : 0.0}};
    if (stop) {
        // Sorts a copy, as the tally is const. For stops at 1, 2, 4 and 10 days the median is the
        // mean of the middle two, 3; an odd number of stops gives the middle one.
        std::vector<double> times = f.stops_d;
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        // Null tells that nothing stopped, where 0 would read as a stop at the very start.
        j["first_days"] = n > 0 ? nlohmann::json(times.front()) : nlohmann::json(nullptr);
        j["median_days"] = n > 0 ? nlohmann::json(n % 2 == 1 ? times[n / 2] : 0.5 * (times[n / 2 - 1] + times[n / 2]))
                                 : nlohmann::json(nullptr);
    }
    return j;
}

}  // namespace

std::string summary_from_cloud(const std::filesystem::path& cloud, const std::optional<map::Fields>& fields)
{
    // Needs only the arrays with one value per particle, so it goes over the particles once and
    // never reads the positions. The output times serve for the length of the run.
    const map::NetcdfFile file(cloud);
    const std::size_t n = file.dimension("trajectory", 0, map::kMostParticles);
    const std::size_t times = file.dimension("time", 1, map::kMostOutputTimes);
    const int time_var = file.variable("time", {"time"});
    const std::vector<double> time = file.times(time_var, times);
    const std::optional<TimeReference> reference = parse_time_units(file.text_attribute(time_var, "units"));
    const double unit_s = reference ? reference->seconds_per_unit : 1.0;
    const int stop_status = file.variable("stop_status", {"trajectory"});
    const int stop_time = file.variable("stop_time", {"trajectory"});
    const double status_fill = file.fill_value(stop_status, "stop_status");
    const double time_fill = file.fill_value(stop_time, "stop_time");
    const int origin = file.optional_variable("origin", {"trajectory"});
    std::size_t releases = 0;
    std::vector<std::string> names;
    std::vector<double> release_particles, release_mass;
    if (origin >= 0) {
        if (file.has_dimension("release")) {
            releases = file.dimension("release", 1, map::kMostReleases);
            if (const int v = file.optional_variable("release_name", {"release"}, true); v >= 0) {
                names = file.strings(v, "release_name", releases, 256);
            }
            const auto per_release = [&](const char* var, std::vector<double>& into) {
                const int v = file.optional_variable(var, {"release"});
                // A missing variable leaves its vector empty, and initial_mass is then left out
                // further down.
                if (v < 0) return;
                into.resize(releases);
                const std::size_t start[1] = {0}, count[1] = {releases};
                file.read(v, var, start, count, into.data());
            };
            per_release("release_particles", release_particles);
            per_release("release_particle_mass", release_mass);
        } else {
            names = words_of(file.text_attribute(origin, "flag_meanings"));
            releases = names.size();
            if (releases == 0 || releases > map::kMostReleases) file.refuse("origin's flag_meanings names no releases");
        }
    }
    names.resize(releases);
    for (std::size_t r = 0; r < releases; ++r) {
        if (names[r].empty()) names[r] = "release-" + std::to_string(r + 1);
    }
    // By fate (0 drifting, 1 sea bed, 2 not released, 3 gone, 4 stranded): of all, and of each release.
    bool strands = map::names_stranded(file, stop_status);
    // The index is the file's own stop_status, so 2 is not released and 3 is gone, unlike the
    // counts in CloudFrames, where slot 3 is not released.
    std::array<FateTally, 5> all;
    std::vector<std::array<FateTally, 5>> of(releases);
    std::vector<std::int64_t> particles_of(releases, 0);
    const std::size_t slab = std::min<std::size_t>(std::max<std::size_t>(n, 1), std::size_t{1} << 16);
    std::vector<double> ss(slab), st(slab), from(slab);
    for (std::size_t first = 0; first < n; first += slab) {
        const std::size_t m = std::min(slab, n - first);
        const std::size_t start[1] = {first}, count[1] = {m};
        file.read(stop_status, "stop_status", start, count, ss.data());
        file.read(stop_time, "stop_time", start, count, st.data());
        if (origin >= 0) file.read(origin, "origin", start, count, from.data());
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t p = first + k;
            // A missing stop_status counts as drifting, as in read_cloud_frames. The check that
            // follows must pass before the cast, since the value indexes five tallies.
            const double s = ss[k] == status_fill ? 0.0 : ss[k];
            if (s != 0 && s != 1 && s != 2 && s != 3 && s != 4) {
                file.refuse("particle " + std::to_string(p + 1) + " has a stop_status that is not 0, 1, 2, 3 or 4");
            }
            const auto fate = static_cast<std::size_t>(s);
            const bool stopped = fate == 1 || fate == 3 || fate == 4;
            strands = strands || fate == 4;
            if (stopped && !present(st[k], time_fill)) file.refuse("particle " + std::to_string(p + 1) + " stopped but has no stop_time");
            const double days = stopped ? st[k] * (1.0 / kSecondsPerDay) : 0.0;
            ++all[fate].particles;
            if (stopped) all[fate].stops_d.push_back(days);
            if (origin >= 0) {
                const double o = from[k];
                if (!(o >= 1 && o <= static_cast<double>(releases) && o == std::floor(o))) {
                    file.refuse("particle " + std::to_string(p + 1) + " has an origin that is no release");
                }
                const auto r = static_cast<std::size_t>(o) - 1;
                ++particles_of[r];
                ++of[r][fate].particles;
                if (stopped) of[r][fate].stops_d.push_back(days);
            }
        }
    }
    const auto total_n = static_cast<std::int64_t>(n);
    // The last output time in days: 240 with hours as the unit is 864000 s, or 10 days.
    nlohmann::json j = {{"days", time.back() * unit_s / kSecondsPerDay}, {"particles", total_n}};
    // Both factors are needed for each release. 1000 particles of mass 0.5 and 200 of mass 2 make
    // 500 + 400 = 900.
    if (!release_particles.empty() && !release_mass.empty()) {
        double initial = 0.0;
        for (std::size_t r = 0; r < releases; ++r) initial += release_particles[r] * release_mass[r];
        j["initial_mass"] = initial;
    }
    j["drifting"] = fate_json(all[0], total_n, false);
    j["sea_bed"] = fate_json(all[1], total_n, true);
    j["open_boundary"] = fate_json(all[3], total_n, true);
    j["not_released"] = fate_json(all[2], total_n, false);
    // The key is absent from runs that do not strand, so whoever reads the JSON has to allow for
    // that.
    if (strands) j["stranded"] = fate_json(all[4], total_n, true);
    // These are the masses at the last output time. They are added after the assignments above,
    // which would otherwise replace the objects and lose them.
    if (fields && !fields->mass_drifting.empty()) {
        j["drifting"]["mass"] = fields->mass_drifting.back();
        j["sea_bed"]["mass"] = fields->mass_on_sea_bed.back();
        j["open_boundary"]["mass"] = fields->mass_gone.back();
        if (strands && !fields->mass_stranded.empty()) j["stranded"]["mass"] = fields->mass_stranded.back();
    }
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t r = 0; r < releases; ++r) {
        nlohmann::json release = {{"name", names[r]}, {"particles", particles_of[r]}};
        if (!release_particles.empty() && !release_mass.empty()) release["initial_mass"] = release_particles[r] * release_mass[r];
        // The shares here are of the release's own particles, not of the run's.
        release["drifting"] = fate_json(of[r][0], particles_of[r], false);
        release["sea_bed"] = fate_json(of[r][1], particles_of[r], true);
        release["open_boundary"] = fate_json(of[r][3], particles_of[r], true);
        release["not_released"] = fate_json(of[r][2], particles_of[r], false);
        if (strands) release["stranded"] = fate_json(of[r][4], particles_of[r], true);
        list.push_back(release);
    }
    j["releases"] = list;
    // Names come from the file and may not be valid UTF-8; with this handler bad bytes become the
    // replacement character, where the default would throw.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string summary_from_tracks(const TrackFrames& tracks)
{
    // Covers only the particles of the trajectory files, so the result has no length of the run,
    // no masses and no particles counted as not released.
    std::array<FateTally, 5> all;
    std::int64_t with_records = 0;
    for (const SampleTrack& t : tracks.tracks) {
        // A file without records is not counted as a particle, so the shares are of those that
        // have some.
        if (t.records == 0) continue;
        ++with_records;
        // A last status other than 1, 3 or 4 counts as drifting, which also keeps the index within
        // the five tallies.
        const std::size_t fate = t.last_status == 1 || t.last_status == 3 || t.last_status == 4 ? static_cast<std::size_t>(t.last_status) : 0;
        ++all[fate].particles;
        // The time of the last timed record is taken as the time of the stop.
        if (fate != 0) all[fate].stops_d.push_back(t.last_d);
    }
    nlohmann::json j = {{"particles", with_records}};
    j["drifting"] = fate_json(all[0], with_records, false);
    j["sea_bed"] = fate_json(all[1], with_records, true);
    j["open_boundary"] = fate_json(all[3], with_records, true);
    // Stranded where a sample particle stranded: the trajectory files say no more of the run.
    if (all[4].particles > 0) j["stranded"] = fate_json(all[4], with_records, true);
    // An empty list, not a missing key, so the releases can be read the same way as in
    // summary_from_cloud.
    j["releases"] = nlohmann::json::array();
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace coastdrift::report
