#include "map/trajectory_map.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <sstream>

#include "common/constants.hpp"
#include "map/run_files.hpp"
#include "map/scales.hpp"
#include "text/free_format.hpp"
#include "text/quoted.hpp"

namespace coastdrift::map {
namespace {

// Layout, in SVG pixels: the whole gulf is drawn at 8 pixels a kilometre
// (another grid as map_frame says), and a zoomed view fills at most the
// same box.
constexpr double kPixelsPerKm = 8.0;
constexpr double kSmallestMapSide = 400.0;
constexpr double kLargestMapSide = 1400.0;
constexpr double kFittedMapSide = 800.0;
constexpr double kMargin = 48.0;
constexpr double kTitleHeight = 52.0;
constexpr double kLegendWidth = 440.0;
constexpr double kBarHeight = 130.0;

// A track is simplified in the pixels of the gulf's map, whatever the grid
// it is drawn on (the tolerance counts them).
constexpr MapFrame kTrackFrame{kPixelsPerKm, kNx * kCellSizeX_m / 1000.0 * kPixelsPerKm, kNy * kCellSizeY_m / 1000.0 * kPixelsPerKm};

// The points of a line to draw so that it passes within tolerance of every
// point (Douglas and Peucker): the first and the last always, and between
// two kept points the farthest from the segment joining them while it lies
// beyond tolerance.
std::vector<bool> simplified(const std::vector<std::pair<double, double>>& line, double tolerance)
{
    std::vector<bool> keep(line.size(), false);
    if (line.empty()) return keep;
    keep.front() = keep.back() = true;
    // Squared distances, compared with the squared tolerance: the same order.
    const double tolerance2 = tolerance < 0 ? -1.0 : tolerance * tolerance;
    const auto distance2 = [&](std::size_t p, std::size_t a, std::size_t b) {
        const auto [x, y] = line[p];
        const auto [ax, ay] = line[a];
        const auto [bx, by] = line[b];
        const double dx = bx - ax, dy = by - ay, length2 = dx * dx + dy * dy;
        const double u = length2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / length2, 0.0, 1.0) : 0.0;
        const double ex = x - (ax + u * dx), ey = y - (ay + u * dy);
        return ex * ex + ey * ey;
    };
    std::vector<std::pair<std::size_t, std::size_t>> pending = {{0, line.size() - 1}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        double farthest = -1.0;
        std::size_t at = a;
        for (std::size_t p = a + 1; p < b; ++p) {
            const double d = distance2(p, a, b);
            if (d > farthest) {
                farthest = d;
                at = p;
            }
        }
        if (farthest > tolerance2) {
            keep[at] = true;
            pending.push_back({a, at});
            pending.push_back({at, b});
        }
    }
    return keep;
}

[[noreturn]] void fail(const std::string& file, std::int64_t line, const std::string& what)
{
    throw MapError(file + ", line " + std::to_string(line) + ": " + what);
}

// Where the bytes of a trajectory file come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to size bytes into out; 0 at the end. Throws MapError.
    virtual std::size_t read(char* out, std::size_t size) = 0;
};

class DescriptorSource final : public ByteSource {
public:
    DescriptorSource(int fd, const std::string& name) : fd_(fd), name_(name) {}
    std::size_t read(char* out, std::size_t size) override
    {
        for (;;) {
            const ssize_t got = ::read(fd_, out, size);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) throw MapError("cannot read " + name_ + ": " + std::strerror(errno));
        }
    }

private:
    int fd_;
    const std::string& name_;
};

class StreamSource final : public ByteSource {
public:
    explicit StreamSource(std::istream& in) : in_(in) {}
    std::size_t read(char* out, std::size_t size) override
    {
        in_.read(out, static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(in_.gcount());
    }

private:
    std::istream& in_;
};

// The lines of a source, each without its LF, in a buffer of fixed size: a
// line longer than kLongestTrajectoryLine is refused, not gathered.
class LineReader {
public:
    LineReader(ByteSource& source, const std::string& name) : source_(source), name_(name) {}

    // The next line, numbered number (for messages); false at the end.
    bool next(std::string_view& line, std::int64_t number)
    {
        for (;;) {
            const char* const first = buffer_.data() + begin_;
            const auto* const end = static_cast<const char*>(std::memchr(first, '\n', end_ - begin_));
            if (end != nullptr) {
                line = {first, static_cast<std::size_t>(end - first)};
                begin_ += line.size() + 1;
                if (line.size() > kLongestTrajectoryLine) too_long(number);
                return true;
            }
            if (end_ - begin_ > kLongestTrajectoryLine) too_long(number);
            if (at_end_) {
                if (begin_ == end_) return false;
                line = {first, end_ - begin_};  // the last line, without an LF
                begin_ = end_;
                return true;
            }
            std::memmove(buffer_.data(), first, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            const std::size_t got = source_.read(buffer_.data() + end_, buffer_.size() - end_);
            at_end_ = got == 0;
            end_ += got;
        }
    }

private:
    [[noreturn]] void too_long(std::int64_t number) const
    {
        fail(name_, number, "a line longer than " + std::to_string(kLongestTrajectoryLine) +
                                " characters: this is no trajectory file");
    }
    ByteSource& source_;
    const std::string& name_;
    std::array<char, 1 << 16> buffer_{};
    std::size_t begin_ = 0, end_ = 0;
    bool at_end_ = false;
};

// A line's values, split at blanks, tabs and CRs: the first six kept, all
// of them counted.
struct LineValues {
    std::array<std::string_view, 6> values;
    std::size_t count = 0;
};

LineValues values_of(std::string_view line)
{
    LineValues v;
    const auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && separator(line[k])) ++k;
        const std::size_t start = k;
        while (k < line.size() && !separator(line[k])) ++k;
        if (k == start) continue;
        if (v.count < v.values.size()) v.values[v.count] = line.substr(start, k - start);
        ++v.count;
    }
    return v;
}

// A track's points as they are read: Douglas and Peucker over runs of up to
// kRun records, in map pixels, each run from the last point kept of the one
// before. Every record lies within tolerance of the line through the points
// kept, and a track of up to kRun records keeps what the whole would.
class TrackBuilder {
public:
    static constexpr std::size_t kRun = 1 << 15;

    TrackBuilder(std::vector<TrackPoint>& points, double tolerance) : points_(points), tolerance_(tolerance) {}

    void add(double x_m, double y_m)
    {
        if (tolerance_ < 0) {
            points_.push_back({x_m, y_m});
            return;
        }
        if (std::isinf(tolerance_)) {
            // The first and the last only.
            if (points_.size() == 2) points_.pop_back();
            points_.push_back({x_m, y_m});
            return;
        }
        run_.push_back({x_m, y_m});
        line_.push_back({kTrackFrame.px(x_m), kTrackFrame.py(y_m)});
        if (run_.size() == kRun) simplify(false);
    }
    void finish()
    {
        if (!run_.empty()) simplify(true);
    }

private:
    void simplify(bool last)
    {
        const std::vector<bool> keep = simplified(line_, tolerance_);
        // The last point of a run is the first of the next, and kept there.
        const std::size_t until = last ? run_.size() : run_.size() - 1;
        for (std::size_t k = 0; k < until; ++k) {
            if (keep[k]) points_.push_back(run_[k]);
        }
        run_.erase(run_.begin(), run_.end() - 1);
        line_.erase(line_.begin(), line_.end() - 1);
        if (last) {
            run_.clear();
            line_.clear();
        }
    }
    std::vector<TrackPoint>& points_;
    double tolerance_;
    std::vector<TrackPoint> run_;
    std::vector<std::pair<double, double>> line_;
};

// A number as parse_real reads it, straight from the text when it is
// written as the program writes it (digits and a point, a minus sign
// before them), which parse_real would read alike.
Parsed<double> real_of(std::string_view text)
{
    std::size_t k = !text.empty() && text[0] == '-' ? 1 : 0;
    std::size_t digits = 0, points = 0;
    for (std::size_t m = k; m < text.size(); ++m) {
        digits += text[m] >= '0' && text[m] <= '9';
        points += text[m] == '.';
    }
    if (digits == 0 || points > 1 || digits + points + k != text.size() || text.size() > 40) return parse_real(text);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return parse_real(text);
    return {ParseStatus::ok, value};
}

Trajectory parse(ByteSource& source, const std::string& name, double tolerance)
{
    Trajectory trajectory;
    trajectory.file_name = name;
    TrackBuilder track(trajectory.points, tolerance);
    LineReader lines(source, name);
    std::string_view line;
    std::int64_t number = 0;
    // A value the program could not fit in its column, written as asterisks.
    const auto too_wide = [](std::string_view v) { return v.find_first_not_of('*') == std::string_view::npos; };
    while (lines.next(line, number + 1)) {
        ++number;
        const LineValues v = values_of(line);
        const auto& values = v.values;
        if (number == 1) {
            if (v.count != 3 || values[0] != "Particle" || values[1] != "No:" || !parse_whole(values[2]).ok()) {
                fail(name, number, "expected \"Particle No:\" and the particle number");
            }
            trajectory.particle = parse_whole(values[2]).value;
            continue;
        }
        if (number == 2) {
            if (v.count != 6 || values[0] != "time[d]") fail(name, number, "expected the column header line");
            continue;
        }
        if (v.count == 0) continue;
        if (v.count != 6) fail(name, number, "expected 6 values, found " + std::to_string(v.count));
        // The status and the time give the fate, whether or not the position fits.
        const Parsed<std::int32_t> status = parse_whole(values[5]);
        if (!status.ok() || (status.value != 0 && status.value != 1 && status.value != 3 && status.value != 4)) {
            fail(name, number, "status " + quoted(values[5]) + " is not 0, 1, 3 or 4");
        }
        const auto number_in = [&](std::size_t f) {
            const Parsed<double> value = real_of(values[f]);
            if (!value.ok()) fail(name, number, quoted(values[f]) + " is not a number");
            return value.value;
        };
        ++trajectory.records;
        trajectory.last_status = status.value;
        trajectory.last_time_known = !too_wide(values[0]);
        if (trajectory.last_time_known) {
            trajectory.last_time_d = number_in(0);
        } else {
            // The least time the column cannot hold: 10 days for 8 characters.
            trajectory.last_time_d = std::pow(10.0, static_cast<double>(std::max<std::size_t>(values[0].size(), 8) - 7));
        }
        if (too_wide(values[1]) || too_wide(values[2])) {
            ++trajectory.skipped;
            continue;
        }
        const double x = number_in(1), y = number_in(2);
        ++trajectory.positions;
        trajectory.x0 = std::min(trajectory.x0, x);
        trajectory.x1 = std::max(trajectory.x1, x);
        trajectory.y0 = std::min(trajectory.y0, y);
        trajectory.y1 = std::max(trajectory.y1, y);
        track.add(x, y);
    }
    if (number < 2) fail(name, number + 1, "the file ends before its two header lines");
    track.finish();
    return trajectory;
}

}  // namespace

FileHandle open_regular_file(const std::filesystem::path& path)
{
    FileHandle handle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!handle.is_open()) throw MapError("cannot open " + path.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(handle.fd(), &info) != 0) throw MapError("cannot read " + path.string() + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw MapError("cannot read " + path.string() + ": it is not a regular file");
    return handle;
}

Trajectory read_trajectory_file(const std::filesystem::path& path, double tolerance)
{
    const FileHandle handle = open_regular_file(path);
    const std::string name = path.string();
    DescriptorSource source(handle.fd(), name);
    Trajectory trajectory = parse(source, name, tolerance);
    trajectory.file_name = path.filename().string();
    return trajectory;
}

Trajectory parse_trajectory(std::istream& in, const std::string& name, double tolerance)
{
    StreamSource source(in);
    return parse(source, name, tolerance);
}


std::string terminal_text(std::string_view message)
{
    std::string shown;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string xml_text(std::string_view text)
{
    std::string out;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    for (std::size_t k = 0; k < text.size();) {
        const unsigned char c = byte(k);
        switch (c) {
        case '&': out += "&amp;"; ++k; continue;
        case '<': out += "&lt;"; ++k; continue;
        case '>': out += "&gt;"; ++k; continue;
        case '"': out += "&quot;"; ++k; continue;
        default: break;
        }
        if (c < 0x80) {
            // XML has no place for control characters but these three.
            out += c >= 0x20 && c != 0x7f ? static_cast<char>(c) : c == '\t' || c == '\n' || c == '\r' ? static_cast<char>(c) : '?';
            ++k;
            continue;
        }
        // A character of UTF-8 kept whole; a byte that begins none is shown as '?'.
        const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
        std::uint32_t code = length == 4 ? c & 0x07u : length == 3 ? c & 0x0fu : c & 0x1fu;
        bool whole = length > 0 && k + length <= text.size();
        for (std::size_t m = 1; whole && m < length; ++m) {
            whole = (byte(k + m) & 0xc0) == 0x80;
            code = code << 6 | (byte(k + m) & 0x3fu);
        }
        const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        whole = whole && code >= least[length] && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) &&
                code != 0xfffe && code != 0xffff;
        if (whole) {
            out.append(text.substr(k, length));
            k += length;
        } else {
            out += '?';
            ++k;
        }
    }
    return out;
}

Fate fate_of(const Trajectory& trajectory)
{
    if (trajectory.records == 0) return Fate::no_records;
    switch (trajectory.last_status) {
    case 1: return Fate::sea_bed;
    case 3: return Fate::open_boundary;
    case 4: return Fate::stranded;
    default: return Fate::adrift;
    }
}

int release_site_of(const std::array<Trajectory, 5>& trajectories)
{
    for (const Trajectory& t : trajectories) {
        if (t.points.empty()) continue;
        int best = 0;
        double best_distance = 0.0;
        for (int site = 1; site <= 3; ++site) {
            const double x = kCellSizeX_m * (kSourceSites[site - 1].i - 0.5);
            const double y = kCellSizeY_m * (kSourceSites[site - 1].j - 0.5);
            const double d = std::hypot(t.points.front().x_m - x, t.points.front().y_m - y);
            if (best == 0 || d < best_distance) {
                best = site;
                best_distance = d;
            }
        }
        return best;
    }
    return 0;
}

std::pair<std::int64_t, std::int64_t> particle_count_of(const std::array<Trajectory, 5>& trajectories)
{
    const std::int64_t first = trajectories[0].particle;
    if (first <= 0) return {0, 0};
    return {5 * first, 5 * first + 4};
}

namespace {

// Colours no eye confuses: the tracks, the fates of the cloud and the open
// boundary are each of their own kind.
const char* const kTrackColours[5] = {"#0072b2", "#e69f00", "#009e73", "#cc79a7", "#56b4e9"};
const char* const kFateColours[5] = {"#111111", "#8c510a", "", "#7b3294", "#d6604d"};  // drifting, sea bed, -, gone, stranded
const char* const kFateClasses[5] = {"cloud-adrift", "cloud-sea-bed", "", "cloud-open-boundary", "cloud-stranded"};
const char* const kFateNames[5] = {"drifting", "on the sea bed", "never released", "left through the open boundary",
                                   "stranded on the coast"};
const char* const kFateShortNames[5] = {"drifting", "on the sea bed", "never released", "gone", "stranded"};
const char* const kReleaseColour = "#ffd700";
// The legend lists up to this many releases; the map names them up to as many.
constexpr std::size_t kMostListedReleases = 12;
const char* const kBoundaryColour = "#000000";

// One decimal, never cut: the buffer holds the largest double.
std::string num(double v)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
    return {buffer, result.ptr};
}

std::string num3(double v)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 3);
    return {buffer, result.ptr};
}

// The shortest text that reads back as v.
std::string exact(double v)
{
    char buffer[64];
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr};
}

std::string xml(const std::string& text) { return xml_text(text); }

std::string fate_text(const Trajectory& t)
{
    // A time too wide for its column: the least it can be.
    const std::string when = t.last_time_known ? num3(t.last_time_d) + " days" : exact(t.last_time_d) + " days or later";
    switch (fate_of(t)) {
    case Fate::no_records: return "no records";
    case Fate::adrift: return "still drifting at " + when;
    case Fate::sea_bed: return "reached the sea bed at " + when;
    case Fate::open_boundary: return "left through the open boundary at " + when;
    case Fate::stranded: return "stranded on the coast at " + when;
    }
    return {};
}

const char* fate_class(Fate fate)
{
    switch (fate) {
    case Fate::adrift: return "fate-adrift";
    case Fate::sea_bed: return "fate-sea-bed";
    case Fate::open_boundary: return "fate-open-boundary";
    case Fate::stranded: return "fate-stranded";
    case Fate::no_records: return "fate-none";
    }
    return "";
}

// End marker at (x, y), size scaled by unit: open circle adrift, filled
// square on the sea bed, downward triangle out through the open boundary,
// diamond stranded on the coast.
void end_marker(std::ostream& svg, Fate fate, double x, double y, const char* colour, double unit)
{
    svg << "<g class=\"end-marker " << fate_class(fate) << "\">";
    switch (fate) {
    case Fate::adrift:
        svg << "<circle cx=\"" << num3(x) << "\" cy=\"" << num3(y) << "\" r=\"" << num3(5 * unit) << "\" fill=\"white\" stroke=\""
            << colour << "\" stroke-width=\"" << num3(2.5 * unit) << "\"/>";
        break;
    case Fate::sea_bed:
        svg << "<rect x=\"" << num3(x - 5 * unit) << "\" y=\"" << num3(y - 5 * unit) << "\" width=\"" << num3(10 * unit)
            << "\" height=\"" << num3(10 * unit) << "\" fill=\"" << colour << "\" stroke=\"black\" stroke-width=\"" << num3(unit)
            << "\"/>";
        break;
    case Fate::open_boundary:
        svg << "<polygon points=\"" << num3(x - 6 * unit) << "," << num3(y - 5 * unit) << " " << num3(x + 6 * unit) << ","
            << num3(y - 5 * unit) << " " << num3(x) << "," << num3(y + 6 * unit) << "\" fill=\"" << colour
            << "\" stroke=\"black\" stroke-width=\"" << num3(unit) << "\"/>";
        break;
    case Fate::stranded:
        svg << "<polygon points=\"" << num3(x) << "," << num3(y - 6 * unit) << " " << num3(x + 6 * unit) << "," << num3(y) << " "
            << num3(x) << "," << num3(y + 6 * unit) << " " << num3(x - 6 * unit) << "," << num3(y) << "\" fill=\"" << colour
            << "\" stroke=\"black\" stroke-width=\"" << num3(unit) << "\"/>";
        break;
    case Fate::no_records:
        break;
    }
    svg << "</g>\n";
}

}  // namespace

std::vector<std::pair<double, double>> shape_points(int shape, double x, double y, double r)
{
    switch (shape) {
    case 1: {
        const double h = 0.886 * r;
        return {{x - h, y - h}, {x + h, y - h}, {x + h, y + h}, {x - h, y + h}};
    }
    case 2: {
        const double h = 1.25 * r;
        return {{x, y - h}, {x + h, y}, {x, y + h}, {x - h, y}};
    }
    case 3:
    case 4: {
        const double h = 1.45 * r, s = shape == 3 ? 1.0 : -1.0;
        return {{x, y - s * h}, {x + 0.866 * h, y + s * 0.5 * h}, {x - 0.866 * h, y + s * 0.5 * h}};
    }
    case 5: {
        const double a = 1.2 * r, b = 0.45 * r;
        return {{x - b, y - a}, {x + b, y - a}, {x + b, y - b}, {x + a, y - b}, {x + a, y + b}, {x + b, y + b},
                {x + b, y + a}, {x - b, y + a}, {x - b, y + b}, {x - a, y + b}, {x - a, y - b}, {x - b, y - b}};
    }
    default: return {};
    }
}

std::string shape_element(int shape, double x, double y, double r, const std::string& attributes)
{
    const auto points = shape_points(shape, x, y, r);
    if (points.empty()) return "<circle cx=\"" + num3(x) + "\" cy=\"" + num3(y) + "\" r=\"" + num3(r) + "\" " + attributes + "/>";
    std::string svg = "<polygon points=\"";
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (k > 0) svg += ' ';
        svg += num3(points[k].first);
        svg += ',';
        svg += num3(points[k].second);
    }
    return svg + "\" " + attributes + "/>";
}

namespace {

// The shape of release origin (1-based) when releases are told apart, else the circle.
int shape_of(int origin, bool shaped) { return shaped && origin >= 1 ? (origin - 1) % static_cast<int>(kMostShapedReleases) : 0; }

// About how wide a line of text is drawn (DejaVu Sans): for laying out, not
// for measuring.
double text_width(const std::string& text, double font_size, bool bold)
{
    std::size_t characters = 0;
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return static_cast<double>(characters) * font_size * (bold ? 0.66 : 0.6);
}

// What the map panel shows, in map pixels, and how large: the panel is the
// view at scale screen pixels per map pixel.
struct View {
    double x = 0, y = 0, w = 0, h = 0;
    double scale = 1.0;
    double width() const { return w * scale; }
    double height() const { return h * scale; }
};

View view_of(const Extent& e, const MapFrame& f)
{
    View v{f.px(e.x0), f.py(e.y1), f.px(e.x1) - f.px(e.x0), f.py(e.y0) - f.py(e.y1), 1.0};
    v.scale = std::min(f.width / v.w, f.height / v.h);
    return v;
}

// Ticks of longitude along the bottom and latitude along the left, from the
// cell coordinates of the first row and the first column, at round degrees.
void coordinate_ticks(std::ostream& svg, const Grid& grid, const MapFrame& frame, const View& view, double left, double top)
{
    const GridShape& shape = grid.shape;
    const auto axis = [&](bool along_x) {
        std::vector<std::pair<double, double>> known;  // position in map pixels, degrees
        const int cells = along_x ? shape.nx : shape.ny;
        for (int n = 1; n <= cells; ++n) {
            const double degrees = along_x ? grid.ALON(n, 1) : grid.ALAT(1, n);
            const double position = along_x ? frame.px(shape.dx_m * (n - 0.5)) : frame.py(shape.dy_m * (n - 0.5));
            known.push_back({position, degrees});
        }
        if (known.front().second == known.back().second) return;  // no coordinates in the files
        const double low = std::min(known.front().second, known.back().second);
        const double high = std::max(known.front().second, known.back().second);
        const double per_pixel = (high - low) / std::fabs(known.back().first - known.front().first);
        const double panel = along_x ? view.width() : view.height();
        const double start = along_x ? left : top;
        const double step = std::max(0.01, round_step(per_pixel * (along_x ? view.w : view.h), std::max(2, int(panel / 60))));
        const char* format = step < 0.0999 ? "%.2f\u00b0%s" : step < 0.999 ? "%.1f\u00b0%s" : "%.0f\u00b0%s";
        for (double k = std::ceil(low / step - 1e-9); k * step <= high + 1e-9; k += 1.0) {
            const double d = std::round(k * step * 1e6) / 1e6;
            for (std::size_t n = 0; n + 1 < known.size(); ++n) {
                const auto [p0, d0] = known[n];
                const auto [p1, d1] = known[n + 1];
                if ((d - d0) * (d - d1) > 0 || d0 == d1) continue;
                const double at = p0 + (p1 - p0) * (d - d0) / (d1 - d0);
                const double screen = start + (at - (along_x ? view.x : view.y)) * view.scale;
                if (screen < start - 0.01 || screen > start + panel + 0.01) break;
                char label[32];
                std::snprintf(label, sizeof label, format, d, along_x ? "E" : "N");
                if (along_x) {
                    const double y = top + view.height();
                    svg << "<g class=\"tick lon\" data-degrees=\"" << exact(d) << "\"><line x1=\"" << num(screen) << "\" y1=\""
                        << num(y) << "\" x2=\"" << num(screen) << "\" y2=\"" << num(y + 6) << "\" stroke=\"#333\"/><text x=\""
                        << num(screen) << "\" y=\"" << num(y + 19) << "\" text-anchor=\"middle\" font-size=\"11\">" << label
                        << "</text></g>\n";
                } else {
                    svg << "<g class=\"tick lat\" data-degrees=\"" << exact(d) << "\"><line x1=\"" << num(left - 6) << "\" y1=\""
                        << num(screen) << "\" x2=\"" << num(left) << "\" y2=\"" << num(screen) << "\" stroke=\"#333\"/><text x=\""
                        << num(left - 10) << "\" y=\"" << num(screen) << "\" text-anchor=\"middle\" font-size=\"11\" transform=\"rotate(-90 "
                        << num(left - 10) << " " << num(screen) << ")\">" << label << "</text></g>\n";
                }
                break;
            }
        }
    };
    axis(true);
    axis(false);
}

// A vertical colour bar: stops from bottom (0) to top (1), labelled at ticks.
void colour_bar(std::ostream& svg, const char* id, double x, double y, double height,
                const std::vector<std::pair<double, std::string>>& stops,
                const std::vector<std::pair<double, std::string>>& labels)
{
    svg << "<defs><linearGradient id=\"" << id << "\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
    for (const auto& [at, colour] : stops) svg << "<stop offset=\"" << num3(at) << "\" stop-color=\"" << colour << "\"/>";
    svg << "</linearGradient></defs><rect class=\"colour-bar\" x=\"" << num(x) << "\" y=\"" << num(y) << "\" width=\"18\" height=\""
        << num(height) << "\" fill=\"url(#" << id << ")\" stroke=\"#555\"/>\n";
    for (const auto& [at, text] : labels) {
        const double ly = y + height * (1 - at);
        svg << "<g class=\"colour-tick\"><line x1=\"" << num(x + 18) << "\" y1=\"" << num(ly) << "\" x2=\"" << num(x + 23)
            << "\" y2=\"" << num(ly) << "\" stroke=\"#333\"/><text x=\"" << num(x + 27) << "\" y=\"" << num(ly + 4)
            << "\" font-size=\"11\">" << xml(text) << "</text></g>\n";
    }
}

// v to two significant figures, for a label that need not be exact.
double two_figures(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1e", v);
    return std::strtod(buffer, nullptr);
}

// The shaded layer's colour bar: its palette between the scale's ends with
// round ticks, a cap in the top colour for the cells above it, and a swatch
// of the colour of the cells below it.
void shading_bar(std::ostream& svg, double x, double y, const ShadingScale& scale, std::size_t below)
{
    svg << "<g class=\"shading-scale\" data-low=\"" << exact(scale.low) << "\" data-high=\"" << exact(scale.high)
        << "\" data-scale=\"log\">\n";
    std::vector<std::pair<double, std::string>> stops;
    for (int k = 0; k <= 17; ++k) stops.push_back({k / 17.0, hex(shading_colour(k / 17.0))});
    std::vector<std::pair<double, std::string>> labels;
    for (const double v : log_ticks(scale.low, scale.high)) labels.push_back({std::clamp(scale_fraction(scale, v), 0.0, 1.0), tick_text(v)});
    svg << "<polygon class=\"above-cap\" points=\"" << num(x) << "," << num(y - 1) << " " << num(x + 18) << "," << num(y - 1) << " "
        << num(x + 9) << "," << num(y - 10) << "\" fill=\"" << hex(shading_colour(1.0)) << "\" stroke=\"#555\"/>\n";
    colour_bar(svg, "shading-scale", x, y, kBarHeight, stops, labels);
    const double by = y + kBarHeight + 12;
    svg << "<rect class=\"below-swatch\" x=\"" << num(x) << "\" y=\"" << num(by) << "\" width=\"18\" height=\"12\" fill=\""
        << hex(kBelowColour) << "\" stroke=\"#555\"/><text x=\"" << num(x + 27) << "\" y=\"" << num(by + 10)
        << "\" font-size=\"11\">below " << tick_text(two_figures(scale.low)) << " (2nd percentile): " << below
        << (below == 1 ? " cell" : " cells") << "</text>\n</g>\n";
}

// Every particle's end: one point each for a small cloud; for a larger one
// its density, counted per cell and fate and drawn as a dot for each fate in
// the cell, each fate in its own place (drifting above, on the sea bed below
// left, gone below right) so that none hides another, sized by the decade of
// the count. The layer beneath stays in sight, and the picture stays small
// however many particles there are: at most three dots a cell.
struct Density {
    std::array<std::vector<std::int64_t>, 5> counts;  // by fate, cells j slowest
    std::array<bool, 5> drawn{};                      // the fates drawn (see drawn below)
    GridShape shape;                                  // the cells
    MapFrame frame;
    double size = 1.0;                                // the dots' scale: below 1 in cells smaller than the gulf's
    std::int64_t most = 0;                            // the fullest cell's count of one fate
    int decades = 0;                                  // size classes: counts from 1 to below 10^decades
    double diameter(int decade) const
    {
        const double smallest = 1.8, largest = 4.0;
        return (decades <= 1 ? (smallest + largest) / 2 : smallest + (largest - smallest) * decade / (decades - 1)) * size;
    }
    // A fate's dot in cell (i, j), 0-based, in map pixels.
    std::pair<double, double> place(int fate, int i, int j) const
    {
        // Stranded between the sea bed's and the gone, which a cell on the coast seldom holds together.
        const double u = fate == kDrifting || fate == kStranded ? 0.5 : fate == kOnSeaBed ? 0.27 : 0.73;
        const double v = fate == kDrifting ? 0.73 : fate == kStranded ? 0.5 : 0.27;  // up from the cell's lower edge
        return {frame.px((i + u) * shape.dx_m), frame.py((j + v) * shape.dy_m)};
    }
};

// The dots of three fates fit a cell of the gulf drawn at 8 pixels a
// kilometre; in a cell drawn smaller they shrink with it.
double dot_size(const GridShape& shape, const MapFrame& frame)
{
    const double gulf_w = kCellSizeX_m / 1000.0 * kPixelsPerKm, gulf_h = kCellSizeY_m / 1000.0 * kPixelsPerKm;
    const double w = shape.dx_m / 1000.0 * frame.pixels_per_km, h = shape.dy_m / 1000.0 * frame.pixels_per_km;
    return std::min({1.0, w / gulf_w, h / gulf_h});
}

// Every fate of the cloud is drawn but stranded, which only a run that
// strands has: a map without any is as it always was.
bool drawn(const CloudEnds& ends, int fate) { return fate != kStranded || ends.count(kStranded) > 0; }

Density density_of(const CloudEnds& ends, const MapFrame& frame)
{
    Density d;
    d.shape = ends.grid();
    d.frame = frame;
    d.size = dot_size(d.shape, frame);
    for (const int fate : {kDrifting, kOnSeaBed, kGone, kStranded}) {
        d.counts[static_cast<std::size_t>(fate)] = ends.cells(fate);
        d.drawn[static_cast<std::size_t>(fate)] = drawn(ends, fate);
    }
    for (const auto& c : d.counts) {
        for (const std::int64_t n : c) d.most = std::max(d.most, n);
    }
    for (std::int64_t top = 1; top <= d.most; top *= 10) ++d.decades;
    return d;
}

int decade_of(std::int64_t n)
{
    int k = 0;
    for (std::int64_t top = 10; top <= n; top *= 10) ++k;
    return k;
}

std::string count_text(std::int64_t n) { return n < 10000 ? std::to_string(n) : tick_text(static_cast<double>(n)); }

// A larger cloud of releases told apart: in each cell a dot for each fate
// found there, as today's, in the shape of the release that holds the most
// of that fate in the cell (the first of them on a tie).
void draw_shaped_density(std::ostream& svg, const Density& d, const CloudEnds& ends, double unit)
{
    const int releases = static_cast<int>(ends.releases());
    svg << "<g class=\"cloud density shaped\" stroke=\"white\" stroke-width=\"" << num3(0.3 * unit) << "\">\n<defs>";
    for (int origin = 1; origin <= releases; ++origin) {
        for (int decade = 0; decade < d.decades; ++decade) {
            svg << "<g id=\"density-shape-" << origin << "-" << decade << "\">";
            svg << shape_element(shape_of(origin, true), 0.0, 0.0, d.diameter(decade) / 2, "");
            svg << "</g>";
        }
    }
    svg << "</defs>\n";
    for (const int fate : {kOnSeaBed, kGone, kStranded, kDrifting}) {
        if (!drawn(ends, fate)) continue;
        svg << "<g class=\"" << kFateClasses[fate] << "\" fill=\"" << kFateColours[fate] << "\">";
        const auto& all = d.counts[static_cast<std::size_t>(fate)];
        for (int origin = 1; origin <= releases; ++origin) {
            for (int decade = 0; decade < d.decades; ++decade) {
                std::int64_t cells = 0, particles = 0;
                std::ostringstream uses;
                for (int j = 0; j < d.shape.ny; ++j) {
                    for (int i = 0; i < d.shape.nx; ++i) {
                        const std::size_t c = d.shape.index(i + 1, j + 1);
                        if (all[c] == 0 || decade_of(all[c]) != decade) continue;
                        int most = 1;
                        for (int other = 2; other <= releases; ++other) {
                            if (ends.cells(other, fate)[c] > ends.cells(most, fate)[c]) most = other;
                        }
                        if (most != origin) continue;
                        ++cells;
                        particles += all[c];
                        const auto [x, y] = d.place(fate, i, j);
                        uses << "<use href=\"#density-shape-" << origin << "-" << decade << "\" x=\"" << num(x) << "\" y=\"" << num(y)
                             << "\"/>";
                    }
                }
                if (cells == 0) continue;
                svg << "<g class=\"fate-cells\" data-fate=\"" << fate << "\" data-decade=\"" << decade << "\" data-origin=\"" << origin
                    << "\" data-cells=\"" << cells << "\" data-particles=\"" << particles << "\">" << uses.str() << "</g>";
            }
        }
        svg << "</g>\n";
    }
    svg << "</g>\n";
}

void draw_density(std::ostream& svg, const Density& d, double unit)
{
    svg << "<g class=\"cloud density\" fill=\"none\" stroke-linecap=\"round\">\n<defs>\n";
    const int order[4] = {kOnSeaBed, kGone, kStranded, kDrifting};  // drifting on top
    for (const int fate : order) {
        for (int decade = 0; decade < d.decades; ++decade) {
            std::int64_t cells = 0, particles = 0;
            std::ostringstream path;
            for (int j = 0; j < d.shape.ny; ++j) {
                for (int i = 0; i < d.shape.nx; ++i) {
                    const std::int64_t n = d.counts[static_cast<std::size_t>(fate)][d.shape.index(i + 1, j + 1)];
                    if (n == 0 || decade_of(n) != decade) continue;
                    ++cells;
                    particles += n;
                    const auto [x, y] = d.place(fate, i, j);
                    path << "M" << num(x) << " " << num(y) << "h0";
                }
            }
            if (cells == 0) continue;
            svg << "<path id=\"ends-" << fate << "-" << decade << "\" class=\"fate-cells\" data-fate=\"" << fate << "\" data-decade=\""
                << decade << "\" data-cells=\"" << cells << "\" data-particles=\"" << particles << "\" d=\"" << path.str() << "\"/>\n";
        }
    }
    svg << "</defs>\n";
    // White rims first, under every fate's dots, then the dots.
    const auto uses = [&](int fate, double widening) {
        for (int decade = 0; decade < d.decades; ++decade) {
            bool any = false;
            for (const std::int64_t n : d.counts[static_cast<std::size_t>(fate)]) any = any || (n > 0 && decade_of(n) == decade);
            if (!any) continue;
            svg << "<use href=\"#ends-" << fate << "-" << decade << "\" stroke-width=\"" << num3(d.diameter(decade) + widening)
                << "\"/>";
        }
    };
    svg << "<g class=\"rim\" stroke=\"white\">";
    for (const int fate : order) uses(fate, 0.6 * unit);
    svg << "</g>\n";
    for (const int fate : order) {
        if (!d.drawn[static_cast<std::size_t>(fate)]) continue;
        svg << "<g class=\"" << kFateClasses[fate] << "\" stroke=\"" << kFateColours[fate] << "\">";
        uses(fate, 0.0);
        svg << "</g>\n";
    }
    svg << "</g>\n";
}

void draw_points(std::ostream& svg, const CloudEnds& ends, const MapFrame& frame, double unit)
{
    const auto px = [&](double x_m) { return frame.px(x_m); };
    const auto py = [&](double y_m) { return frame.py(y_m); };
    svg << "<g class=\"cloud points\" stroke=\"white\" stroke-width=\"" << num3(0.5 * unit) << "\">\n";
    if (ends.shaped()) {
        // Each release's ends in its shape, defined once and placed at each.
        const int releases = static_cast<int>(ends.releases());
        svg << "<defs>";
        for (int origin = 1; origin <= releases; ++origin) {
            svg << "<g id=\"end-shape-" << origin << "\">";
            svg << shape_element(shape_of(origin, true), 0.0, 0.0, 2.4 * unit, "");
            svg << "</g>";
        }
        svg << "</defs>\n";
        for (const int fate : {kOnSeaBed, kGone, kStranded, kDrifting}) {
            if (!drawn(ends, fate)) continue;
            svg << "<g class=\"" << kFateClasses[fate] << "\" fill=\"" << kFateColours[fate] << "\" fill-opacity=\"0.85\">";
            for (int origin = 1; origin <= releases; ++origin) {
                if (ends.count(origin, fate) == 0) continue;
                svg << "<g class=\"release-ends\" data-origin=\"" << origin << "\" data-shape=\""
                    << kShapeNames[shape_of(origin, true)] << "\">";
                for (const CloudEnds::End& end : ends.points()) {
                    if (end.fate != fate || end.origin != origin || !std::isfinite(end.x_m) || !std::isfinite(end.y_m)) continue;
                    svg << "<use href=\"#end-shape-" << origin << "\" x=\"" << num3(px(end.x_m)) << "\" y=\"" << num3(py(end.y_m))
                        << "\"/>";
                }
                svg << "</g>";
            }
            svg << "</g>\n";
        }
        svg << "</g>\n";
        return;
    }
    for (const int fate : {kOnSeaBed, kGone, kStranded, kDrifting}) {
        if (!drawn(ends, fate)) continue;
        svg << "<g class=\"" << kFateClasses[fate] << "\" fill=\"" << kFateColours[fate] << "\" fill-opacity=\"0.85\">";
        for (const CloudEnds::End& end : ends.points()) {
            if (end.fate != fate || !std::isfinite(end.x_m) || !std::isfinite(end.y_m)) continue;
            svg << "<circle cx=\"" << num3(px(end.x_m)) << "\" cy=\"" << num3(py(end.y_m)) << "\" r=\"" << num3(1.6 * unit) << "\"/>";
        }
        svg << "</g>\n";
    }
    svg << "</g>\n";
}

}  // namespace

void CloudEnds::set_releases(std::size_t releases)
{
    if (releases > kMostReleases) {
        throw std::invalid_argument(std::to_string(releases) + " releases, more than " + std::to_string(kMostReleases));
    }
    by_release_.assign(releases, {});
    release_cells_.clear();
}

void CloudEnds::check_origin(int origin) const
{
    if (origin < 0 || static_cast<std::size_t>(origin) > releases() || (origin == 0 && releases() > 0)) {
        throw std::invalid_argument("an end of release " + std::to_string(origin) + ", not 1 to " + std::to_string(releases()));
    }
}

void CloudEnds::add_not_released(int origin)
{
    check_origin(origin);
    ++by_fate_[kNotReleased];
    if (origin > 0) ++by_release_[static_cast<std::size_t>(origin - 1)][kNotReleased];
}

void CloudEnds::add(double x_m, double y_m, int fate, int origin)
{
    if (fate != kDrifting && fate != kOnSeaBed && fate != kGone && fate != kStranded) {
        throw std::invalid_argument("an end of fate " + std::to_string(fate) + ", not 0, 1, 3 or 4");
    }
    check_origin(origin);
    ++count_;
    ++by_fate_[static_cast<std::size_t>(fate)];
    if (origin > 0) ++by_release_[static_cast<std::size_t>(origin - 1)][static_cast<std::size_t>(fate)];
    if (std::isfinite(x_m) && std::isfinite(y_m)) {
        x0 = std::min(x0, x_m);
        x1 = std::max(x1, x_m);
        y0 = std::min(y0, y_m);
        y1 = std::max(y1, y_m);
    }
    if (!as_density()) {
        points_.push_back({x_m, y_m, static_cast<std::int8_t>(fate), static_cast<std::int16_t>(origin)});
        return;
    }
    if (!points_.empty() || cells_[0].empty()) {
        // One more than are drawn one by one: from now on only counts.
        for (auto& c : cells_) c.assign(shape_.cells(), 0);
        if (shaped()) {
            release_cells_.resize(releases());
            for (auto& release : release_cells_) {
                for (auto& c : release) c.assign(shape_.cells(), 0);
            }
        }
        for (const End& end : points_) bin(end.x_m, end.y_m, end.fate, end.origin);
        points_.clear();
        points_.shrink_to_fit();
    }
    bin(x_m, y_m, fate, origin);
}

void CloudEnds::bin(double x_m, double y_m, int fate, int origin)
{
    if (!std::isfinite(x_m) || !std::isfinite(y_m)) return;
    // An end on the grid's edge (or beyond it) counts in the edge's cell.
    const auto cell = [](double v, double size, int cells) {
        return static_cast<int>(std::clamp(std::floor(v / size), 0.0, static_cast<double>(cells - 1)));
    };
    const int i = cell(x_m, shape_.dx_m, shape_.nx);
    const int j = cell(y_m, shape_.dy_m, shape_.ny);
    const std::size_t at = shape_.index(i + 1, j + 1);
    ++cells_[static_cast<std::size_t>(fate)][at];
    if (!release_cells_.empty() && origin > 0) {
        ++release_cells_[static_cast<std::size_t>(origin - 1)][static_cast<std::size_t>(fate)][at];
    }
}

int site_at(double x_m, double y_m)
{
    for (int site = 1; site <= 3; ++site) {
        const double x = kCellSizeX_m * (kSourceSites[site - 1].i - 0.5);
        const double y = kCellSizeY_m * (kSourceSites[site - 1].j - 0.5);
        if (std::hypot(x_m - x, y_m - y) <= 1.0) return site;
    }
    return 0;
}

std::string duration_text(double seconds)
{
    const std::pair<double, const char*> units[] = {{86400.0, "d"}, {3600.0, "h"}, {60.0, "min"}, {1.0, "s"}};
    if (!(seconds != 0.0) || !std::isfinite(seconds)) return seconds == 0.0 ? "0" : exact(seconds) + " s";
    for (const auto& [size, name] : units) {
        if (std::fabs(seconds) >= size || size == 1.0) {
            char text[64];
            std::snprintf(text, sizeof text, "%.4g %s", seconds / size, name);
            return text;
        }
    }
    return {};
}

std::string release_when(double start_s, double duration_s)
{
    if (duration_s == 0.0) return start_s == 0.0 ? "at the start" : "at " + duration_text(start_s);
    return "from " + (start_s == 0.0 ? std::string("the start") : duration_text(start_s)) + " over " + duration_text(duration_s);
}

Extent whole_extent(const GridShape& shape) { return {0.0, 0.0, shape.nx * shape.dx_m, shape.ny * shape.dy_m}; }

MapFrame map_frame(const GridShape& shape)
{
    const double width_km = shape.nx * shape.dx_m / 1000.0, height_km = shape.ny * shape.dy_m / 1000.0;
    double per_km = kPixelsPerKm;
    const double longer = std::max(width_km, height_km) * kPixelsPerKm;
    if (!(longer >= kSmallestMapSide && longer <= kLargestMapSide)) per_km = kFittedMapSide / std::max(width_km, height_km);
    return {per_km, width_km * per_km, height_km * per_km};
}

Extent cloud_extent(const std::array<Trajectory, 5>& trajectories, const MapLayers& layers, const GridShape& shape)
{
    const Extent gulf = whole_extent(shape);
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
    const auto take = [&](double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        x0 = std::min(x0, std::clamp(x, gulf.x0, gulf.x1));
        x1 = std::max(x1, std::clamp(x, gulf.x0, gulf.x1));
        y0 = std::min(y0, std::clamp(y, gulf.y0, gulf.y1));
        y1 = std::max(y1, std::clamp(y, gulf.y0, gulf.y1));
    };
    for (const Trajectory& t : trajectories) {
        if (t.x0 <= t.x1 && t.y0 <= t.y1) {
            take(t.x0, t.y0);
            take(t.x1, t.y1);
        }
        for (const TrackPoint& p : t.points) take(p.x_m, p.y_m);
    }
    if (layers.ends != nullptr && layers.ends->x0 <= layers.ends->x1) {
        take(layers.ends->x0, layers.ends->y0);
        take(layers.ends->x1, layers.ends->y1);
    }
    for (const ReleaseMark& mark : layers.releases) {
        take(mark.x_m - mark.radius_m, mark.y_m - mark.radius_m);
        take(mark.x_m + mark.radius_m, mark.y_m + mark.radius_m);
    }
    if (!(x0 <= x1)) return gulf;
    // The margin, cut where the gulf ends.
    const double margin = std::max(0.04 * std::max(x1 - x0, y1 - y0), 1000.0);
    Extent e{std::max(x0 - margin, gulf.x0), std::max(y0 - margin, gulf.y0), std::min(x1 + margin, gulf.x1),
             std::min(y1 + margin, gulf.y1)};
    // At least 5 km a side and at most 2 : 1, widened about the middle and
    // moved back inside the gulf.
    const auto widen = [](double& a, double& b, double to, double low, double high) {
        if (b - a >= to) return;
        const double middle = (a + b) / 2;
        a = middle - to / 2;
        b = middle + to / 2;
        if (b - a >= high - low) {
            a = low;
            b = high;
        } else if (a < low) {
            b += low - a;
            a = low;
        } else if (b > high) {
            a -= b - high;
            b = high;
        }
    };
    widen(e.x0, e.x1, 5000.0, gulf.x0, gulf.x1);
    widen(e.y0, e.y1, 5000.0, gulf.y0, gulf.y1);
    widen(e.x0, e.x1, (e.y1 - e.y0) / 2, gulf.x0, gulf.x1);
    widen(e.y0, e.y1, (e.x1 - e.x0) / 2, gulf.y0, gulf.y1);
    return e;
}

double track_tolerance(const Extent& extent, const GridShape& shape)
{
    const MapFrame frame = map_frame(shape);
    const double unit = 1.0 / view_of(extent, frame).scale;  // a screen pixel in map pixels
    // In the gulf's pixels: as many as the map's at its own scale.
    return kTrackTolerance * unit * (kPixelsPerKm / frame.pixels_per_km);
}

std::string render_map_svg(const Grid& grid, const std::array<Trajectory, 5>& trajectories, const MapLayers& layers)
{
    std::ostringstream out;
    write_map_svg(out, grid, trajectories, layers);
    return std::move(out).str();
}

void write_map_svg(std::ostream& out, const Grid& grid, const std::array<Trajectory, 5>& trajectories, const MapLayers& layers)
{
    const GridShape& shape = grid.shape;
    if (layers.shading != nullptr && layers.shading->size() != shape.cells()) {
        throw std::invalid_argument("a shaded layer of " + std::to_string(layers.shading->size()) + " cells over a grid of " +
                                    std::to_string(shape.cells()));
    }
    const MapFrame frame = map_frame(shape);
    const auto px = [&](double x_m) { return frame.px(x_m); };
    const auto py = [&](double y_m) { return frame.py(y_m); };
    // The gulf's three sites are places of the text files' grid only.
    const bool gulf = shape == kTextGridShape;
    const View view = view_of(layers.zoom_to_cloud ? cloud_extent(trajectories, layers, shape) : whole_extent(shape), frame);
    const double left = kMargin;
    const double top = kTitleHeight + kMargin;
    const int site_inferred = release_site_of(trajectories);
    // The releases the files tell, each marked where it is; without them (a
    // dialogue run) the site the tracks start from.
    const std::vector<ReleaseMark>& releases = layers.releases;
    const int site_used = releases.empty() && gulf ? site_inferred : 0;
    const bool shaped_marks = releases.size() >= 2 && releases.size() <= kMostShapedReleases;
    const double unit = 1.0 / view.scale;  // a screen pixel in map pixels

    std::string title = layers.title;
    if (title.empty()) {
        // A dialogue run records no parameters: what the files tell, said to be inferred.
        const auto [low, high] = particle_count_of(trajectories);
        title = "Inferred from the trajectory files: ";
        title += site_inferred > 0 ? std::string("released at ") + kSourceSites[site_inferred - 1].name + " (nearest the first records)"
                                   : std::string("no records");
        if (low > 0) title += ", " + std::to_string(low) + " to " + std::to_string(high) + " particles";
    }

    const ShadingScale shading = layers.shading != nullptr ? robust_scale(*layers.shading) : ShadingScale{};
    const bool have_ends = layers.ends != nullptr;
    const bool as_density = have_ends && layers.ends->as_density();
    Density density;
    if (as_density) density = density_of(*layers.ends, frame);

    // Legend: sample particles, markers, the cloud's fates, the colour bars;
    // laid out first, since its height decides the picture's.
    std::ostringstream legend;
    const double lx = kMargin + view.width() + kMargin;
    double ly = top + 4;
    legend << "<g class=\"legend\">\n<text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">Sample particles</text>\n";
    for (int k = 0; k < 5; ++k) {
        const Trajectory& t = trajectories[static_cast<std::size_t>(k)];
        ly += 21;
        legend << "<line x1=\"" << num(lx) << "\" y1=\"" << num(ly - 4) << "\" x2=\"" << num(lx + 22) << "\" y2=\"" << num(ly - 4)
            << "\" stroke=\"" << kTrackColours[k] << "\" stroke-width=\"3\"/>"
            << "<text class=\"legend-entry " << fate_class(fate_of(t)) << "\" data-particle=\"" << t.particle << "\" x=\""
            << num(lx + 28) << "\" y=\"" << num(ly) << "\">Particle " << t.particle << ": " << fate_text(t) << "</text>\n";
    }
    ly += 30;
    legend << "<text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">Track ends</text>\n";
    // Stranded only where a run strands: a sample track or the cloud ends so.
    bool strands = have_ends && layers.ends->count(kStranded) > 0;
    for (const Trajectory& t : trajectories) strands = strands || fate_of(t) == Fate::stranded;
    const std::pair<Fate, const char*> markers[] = {{Fate::adrift, "still drifting at the end"},
                                                    {Fate::sea_bed, "reached the sea bed"},
                                                    {Fate::open_boundary, "left through the open boundary"},
                                                    {Fate::stranded, "stranded on the coast"}};
    for (const auto& [fate, text] : markers) {
        if (fate == Fate::stranded && !strands) continue;
        ly += 21;
        end_marker(legend, fate, lx + 11, ly - 4, "#666666", 1.0);
        legend << "<text x=\"" << num(lx + 28) << "\" y=\"" << num(ly) << "\">" << text << "</text>\n";
    }
    if (!releases.empty()) {
        // Each release: its mark, name and particles; where and when; and,
        // when the ends tell them, what became of its particles.
        ly += 30;
        legend << "<text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">"
            << (releases.size() == 1 ? "Release" : std::to_string(releases.size()) + " releases") << "</text>\n";
        const bool by_release = have_ends && layers.ends->releases() == releases.size();
        const std::size_t listed = std::min(releases.size(), kMostListedReleases);
        for (std::size_t r = 0; r < listed; ++r) {
            const ReleaseMark& mark = releases[r];
            const int origin = static_cast<int>(r + 1);
            ly += 21;
            legend << "<g class=\"release-entry\" data-origin=\"" << origin << "\">";
            legend << shape_element(shape_of(origin, shaped_marks), lx + 11, ly - 4, 6.0,
                                    "fill=\"" + std::string(kReleaseColour) + "\" stroke=\"black\" stroke-width=\"1.5\"");
            legend << "<text class=\"release-label\" x=\"" << num(lx + 28) << "\" y=\"" << num(ly) << "\">" << xml(mark.name);
            if (mark.particles >= 0) legend << ": " << mark.particles << (mark.particles == 1 ? " particle" : " particles");
            legend << "</text>";
            std::string detail = std::isfinite(mark.x_m) && std::isfinite(mark.y_m) ? mark.where : "position not known";
            if (!mark.when.empty()) detail += (detail.empty() ? "" : "; ") + mark.when;
            if (!detail.empty()) {
                ly += 16;
                legend << "<text class=\"release-detail\" x=\"" << num(lx + 28) << "\" y=\"" << num(ly)
                    << "\" font-size=\"11\" fill=\"#444\">" << xml(detail) << "</text>";
            }
            if (by_release) {
                std::string fates;
                for (const int fate : {kDrifting, kOnSeaBed, kGone, kStranded, kNotReleased}) {
                    const std::int64_t n = layers.ends->count(origin, fate);
                    if (n == 0 && (fate == kNotReleased || (fate == kStranded && !strands))) continue;
                    fates += (fates.empty() ? "" : ", ") + std::to_string(n) + " " + kFateShortNames[fate];
                }
                ly += 16;
                legend << "<text class=\"release-fates\" x=\"" << num(lx + 28) << "\" y=\"" << num(ly)
                    << "\" font-size=\"11\" fill=\"#444\">at the end: " << fates << "</text>";
            }
            legend << "</g>\n";
        }
        if (listed < releases.size()) {
            ly += 20;
            legend << "<text class=\"release-more\" x=\"" << num(lx + 28) << "\" y=\"" << num(ly) << "\">and "
                << releases.size() - listed << " more</text>\n";
        }
        if (releases.size() > 1 && have_ends && !layers.ends->shaped()) {
            ly += 18;
            legend << "<text class=\"release-note\" x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-size=\"11\">"
                << (layers.ends->releases() == 0 ? "the cloud file does not tell each particle's release"
                                                 : "too many releases to tell their particles apart")
                << "</text>\n";
        }
    }
    if (have_ends) {
        ly += 30;
        legend << "<text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">Every particle at its end"
            << (as_density ? ", per cell" : "") << "</text>\n";
        if (layers.ends->shaped()) {
            ly += 18;
            legend << "<text class=\"shape-note\" x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-size=\"11\">"
                << (as_density ? "colour: fate; shape: the release with the most of them in the cell"
                               : "colour: fate; shape: its release, as marked above")
                << "</text>\n";
        }
        for (const int fate : {kDrifting, kOnSeaBed, kGone, kStranded}) {
            const std::int64_t n = layers.ends->count(fate);
            if (fate == kStranded && n == 0) continue;
            ly += 20;
            legend << "<circle cx=\"" << num(lx + 11) << "\" cy=\"" << num(ly - 4) << "\" r=\"4\" fill=\"" << kFateColours[fate]
                << "\"/><text class=\"cloud-count\" data-fate=\"" << fate << "\" x=\"" << num(lx + 28) << "\" y=\"" << num(ly)
                << "\">" << kFateNames[fate] << ": " << n << "</text>\n";
        }
        if (const std::int64_t n = layers.ends->count(kNotReleased); n > 0) {
            ly += 20;
            legend << "<circle cx=\"" << num(lx + 11) << "\" cy=\"" << num(ly - 4)
                << "\" r=\"3.5\" fill=\"none\" stroke=\"#888888\" stroke-dasharray=\"2,1.5\"/><text class=\"cloud-count\" data-fate=\""
                << int{kNotReleased} << "\" x=\"" << num(lx + 28) << "\" y=\"" << num(ly) << "\">" << kFateNames[kNotReleased] << ": " << n
                << " (not drawn)</text>\n";
        }
        if (as_density) {
            // The dot sizes, at the size the map shows them.
            ly += 24;
            legend << "<g class=\"density-key\"><text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\">particles of a fate in a cell:</text>";
            ly += 18;
            for (int decade = 0; decade < density.decades; ++decade) {
                const double x = lx + 8 + (decade % 5) * 84;
                if (decade == 5) ly += 18;
                std::int64_t from = 1;
                for (int k = 0; k < decade; ++k) from *= 10;
                legend << "<circle cx=\"" << num(x) << "\" cy=\"" << num(ly - 4) << "\" r=\""
                    << num3(density.diameter(decade) * view.scale / 2) << "\" fill=\"#444444\"/><text x=\"" << num(x + 8)
                    << "\" y=\"" << num(ly) << "\" font-size=\"11\">" << count_text(from);
                const std::int64_t to = decade + 1 < density.decades ? from * 10 - 1 : density.most;
                if (to > from) legend << "\u2013" << count_text(to);
                legend << "</text>";
            }
            legend << "</g>\n";
        }
    }
    ly += 34;
    legend << "<text x=\"" << num(lx) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">Depth (m, log scale)</text>\n";
    std::vector<std::pair<double, std::string>> depth_stops;
    for (int k = 0; k <= 10; ++k) {
        const double d = 15.0 * std::pow(8.0, k / 10.0);
        depth_stops.push_back({depth_fraction(d), hex(depth_colour(d))});
    }
    colour_bar(legend, "depth-scale", lx, ly + 18, kBarHeight, depth_stops,
               {{depth_fraction(15), "15 or less"}, {depth_fraction(30), "30"}, {depth_fraction(60), "60"},
                {depth_fraction(120), "120 or more"}});
    if (!shading.empty()) {
        const double lx2 = lx + 150;
        legend << "<text x=\"" << num(lx2) << "\" y=\"" << num(ly) << "\" font-weight=\"bold\">" << xml(layers.shading_label)
            << "</text>\n";
        std::size_t below = 0;
        for (const double v : *layers.shading) below += v > 0 && std::isfinite(v) && scale_colour(shading, v) == kBelowColour;
        shading_bar(legend, lx2, ly + 18, shading, below);
    }
    ly += 18 + kBarHeight + (shading.empty() ? 32 : 50);
    const std::pair<Rgb, const char*> areas[] = {{kLandColour, "land"}, {kFlatsColour, "wet flats (land, 1.1 to 2 m)"}};
    for (const auto& [colour, text] : areas) {
        legend << "<rect x=\"" << num(lx) << "\" y=\"" << num(ly - 12) << "\" width=\"18\" height=\"14\" fill=\"" << hex(colour)
            << "\"/><text x=\"" << num(lx + 28) << "\" y=\"" << num(ly) << "\">" << text << "</text>\n";
        ly += 20;
    }
    legend << "<line x1=\"" << num(lx) << "\" y1=\"" << num(ly - 5) << "\" x2=\"" << num(lx + 22) << "\" y2=\"" << num(ly - 5)
        << "\" stroke=\"" << kBoundaryColour << "\" stroke-width=\"2.5\" stroke-dasharray=\"6,4\"/><text x=\"" << num(lx + 28)
        << "\" y=\"" << num(ly) << "\">open boundary</text>\n";
    legend << "</g>\n";

    const double width = std::max({lx + kLegendWidth, 2 * kMargin + text_width(title, 16, true),
                                   2 * kMargin + text_width(layers.subtitle, 12, false)});
    const double height = std::max(top + view.height() + kMargin + 20.0, ly + 30.0);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:cd=\"urn:coastdrift:map\" width=\"" << num(width) << "\" height=\""
        << num(height) << "\" viewBox=\"0 0 " << num(width) << " " << num(height)
        << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n";
    out << "<metadata><cd:drawn-from>";
    for (const auto& [file, written] : layers.sources) {
        out << "<cd:file name=\"" << xml(file) << "\" written=\"" << xml(written) << "\"/>";
    }
    out << "</cd:drawn-from></metadata>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text class=\"title\" x=\"" << num(kMargin) << "\" y=\"26\" font-size=\"16\" font-weight=\"bold\">" << xml(title)
        << "</text>\n"
        << "<text class=\"subtitle\" x=\"" << num(kMargin) << "\" y=\"46\" font-size=\"12\" fill=\"#444\">" << xml(layers.subtitle)
        << "</text>\n"
        ;

    // Then the map itself, in map pixels, cropped to the view; the legend last.
    std::ostream& svg = out;
    svg << "<svg class=\"map\" x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(view.width())
        << "\" height=\"" << num(view.height()) << "\" viewBox=\"" << num3(view.x) << " " << num3(view.y) << " " << num3(view.w)
        << " " << num3(view.h) << "\">\n";
    const double cell_w = shape.dx_m / 1000.0 * frame.pixels_per_km;
    const double cell_h = shape.dy_m / 1000.0 * frame.pixels_per_km;
    svg << "<g class=\"cells\" shape-rendering=\"crispEdges\">\n";
    for (int j = 1; j <= shape.ny; ++j) {
        for (int i = 1; i <= shape.nx; ++i) {
            const bool sea = grid.FSM(i, j) == 1.0;
            const Rgb fill = sea ? depth_colour(grid.H(i, j)) : grid.H(i, j) > 1.1 ? kFlatsColour : kLandColour;
            svg << "<rect class=\"" << (sea ? "sea" : "land") << "\" x=\"" << num(px((i - 1) * shape.dx_m)) << "\" y=\""
                << num(py(j * shape.dy_m)) << "\" width=\"" << num(cell_w + 0.05) << "\" height=\"" << num(cell_h + 0.05)
                << "\" fill=\"" << hex(fill) << "\"/>\n";
        }
    }
    svg << "</g>\n";

    // The shaded layer: the deposition footprint or the integrated
    // concentration, opaque, so that its colours read off the colour bar.
    if (!shading.empty()) {
        svg << "<g class=\"shading\" shape-rendering=\"crispEdges\">\n";
        for (int j = 1; j <= shape.ny; ++j) {
            for (int i = 1; i <= shape.nx; ++i) {
                const double v = (*layers.shading)[shape.index(i, j)];
                if (!(v > 0) || !std::isfinite(v)) continue;
                svg << "<rect x=\"" << num(px((i - 1) * shape.dx_m)) << "\" y=\"" << num(py(j * shape.dy_m)) << "\" width=\""
                    << num(cell_w + 0.05) << "\" height=\"" << num(cell_h + 0.05) << "\" fill=\"" << hex(scale_colour(shading, v))
                    << "\"/>\n";
            }
        }
        svg << "</g>\n";
    }

    // The open boundary: particles at or beyond the line through the outer
    // cells' centres of an open side leave (the south first, then the north,
    // the west and the east).
    const double exit_y = py(0.5 * shape.dy_m), north_y = py(shape.dy_m * (shape.ny - 0.5));
    const double west_x = px(0.5 * shape.dx_m), east_x = px(shape.dx_m * (shape.nx - 0.5));
    svg << "<g class=\"open-boundary\">";
    // Each from the grid's edge at 0 to the other.
    const auto boundary = [&](const std::string& x1, const std::string& y1, const std::string& x2, const std::string& y2) {
        svg << "<line x1=\"" << x1 << "\" y1=\"" << y1 << "\" x2=\"" << x2 << "\" y2=\"" << y2 << "\" stroke=\"" << kBoundaryColour
            << "\" stroke-width=\"" << num3(2.5 * unit) << "\" stroke-dasharray=\"" << num3(10 * unit) << "," << num3(6 * unit)
            << "\"/>";
    };
    if (grid.open.south) boundary("0", num(exit_y), num(frame.width), num(exit_y));
    if (grid.open.north) boundary("0", num(north_y), num(frame.width), num(north_y));
    if (grid.open.west) boundary(num(west_x), "0", num(west_x), num(frame.height));
    if (grid.open.east) boundary(num(east_x), "0", num(east_x), num(frame.height));
    svg << "</g>\n";

    // Release sites, under everything a particle left; their names go on top.
    const auto site_xy = [&](int site) {
        return std::pair{px(kCellSizeX_m * (kSourceSites[site - 1].i - 0.5)), py(kCellSizeY_m * (kSourceSites[site - 1].j - 0.5))};
    };
    for (int site = 1; site <= 3 && gulf; ++site) {
        const auto [x, y] = site_xy(site);
        const bool used = site == site_used;
        svg << "<g class=\"release-site" << (used ? " used" : "") << "\"><circle cx=\"" << num(x) << "\" cy=\"" << num(y)
            << "\" r=\"" << num3((used ? 9 : 4.5) * unit) << "\" fill=\"" << (used ? "#ffd700" : "white")
            << "\" fill-opacity=\"0.9\" stroke=\"black\" stroke-width=\"" << num3((used ? 2 : 1.5) * unit) << "\"/></g>\n";
    }
    // The discs the releases' particles start in, under their ends.
    for (std::size_t r = 0; r < releases.size(); ++r) {
        const ReleaseMark& mark = releases[r];
        if (!(mark.radius_m > 0) || !std::isfinite(mark.x_m) || !std::isfinite(mark.y_m)) continue;
        svg << "<circle class=\"release-disc\" data-origin=\"" << r + 1 << "\" cx=\"" << num3(px(mark.x_m)) << "\" cy=\""
            << num3(py(mark.y_m)) << "\" r=\"" << num3(px(mark.radius_m)) << "\" fill=\"" << kReleaseColour
            << "\" fill-opacity=\"0.12\" stroke=\"black\" stroke-width=\"" << num3(1.2 * unit) << "\" stroke-dasharray=\""
            << num3(4 * unit) << "," << num3(3 * unit) << "\"/>\n";
    }

    // Every particle's end, coloured by its fate.
    if (as_density && layers.ends->shaped()) {
        draw_shaped_density(svg, density, *layers.ends, unit);
    } else if (as_density) {
        draw_density(svg, density, unit);
    } else if (have_ends) {
        draw_points(svg, *layers.ends, frame, unit);
    }

    // The sample tracks through the points read, their ends, and their
    // starts on top of all.
    for (int k = 0; k < 5; ++k) {
        const Trajectory& t = trajectories[static_cast<std::size_t>(k)];
        if (t.points.empty()) continue;
        svg << "<polyline class=\"trajectory\" data-particle=\"" << t.particle << "\" data-records=\"" << t.positions
            << "\" fill=\"none\" stroke=\"" << kTrackColours[k] << "\" stroke-width=\"" << num3(1.8 * unit)
            << "\" stroke-linejoin=\"round\" points=\"";
        for (std::size_t n = 0; n < t.points.size(); ++n) {
            svg << (n ? " " : "") << num(px(t.points[n].x_m)) << "," << num(py(t.points[n].y_m));
        }
        svg << "\"/>\n";
        end_marker(svg, fate_of(t), px(t.points.back().x_m), py(t.points.back().y_m), kTrackColours[k], unit);
    }
    // The releases over the ends and the tracks they left, each in its shape
    // when there are few; under the tracks' starts.
    for (std::size_t r = 0; r < releases.size(); ++r) {
        const ReleaseMark& mark = releases[r];
        if (!std::isfinite(mark.x_m) || !std::isfinite(mark.y_m)) continue;
        const int origin = static_cast<int>(r + 1);
        svg << "<g class=\"release\" data-origin=\"" << origin << "\" data-name=\"" << xml(mark.name) << "\" data-x=\""
            << exact(mark.x_m) << "\" data-y=\"" << exact(mark.y_m) << "\" data-radius=\"" << exact(mark.radius_m)
            << "\" data-shape=\"" << kShapeNames[shape_of(origin, shaped_marks)] << "\">";
        svg << shape_element(shape_of(origin, shaped_marks), px(mark.x_m), py(mark.y_m), (releases.size() == 1 ? 8 : 6.5) * unit,
                             "fill=\"" + std::string(kReleaseColour) + "\" fill-opacity=\"0.95\" stroke=\"black\" stroke-width=\"" +
                                 num3(1.8 * unit) + "\"");
        svg << "</g>\n";
    }

    for (int k = 0; k < 5; ++k) {
        const Trajectory& t = trajectories[static_cast<std::size_t>(k)];
        if (t.points.empty()) continue;
        svg << "<circle class=\"start-marker\" cx=\"" << num3(px(t.points.front().x_m)) << "\" cy=\""
            << num3(py(t.points.front().y_m)) << "\" r=\"" << num3(3.5 * unit) << "\" fill=\"" << kTrackColours[k]
            << "\" stroke=\"white\" stroke-width=\"" << num3(1.5 * unit) << "\"/>\n";
    }

    // Place names over everything, each on a white halo so that no track
    // hides it.
    svg << "<g class=\"place-names\" stroke=\"white\" stroke-width=\"" << num3(3.5 * unit)
        << "\" stroke-linejoin=\"round\" paint-order=\"stroke\" fill=\"black\">\n";
    // A name above and right of its place, moved left to stay inside the
    // view, and below the place where the top edge and the scale bar are.
    const auto place_name = [&](const char* kind, bool bold, double x, double y, const std::string& name, double size) {
        const double width = text_width(name, size, bold);
        const double name_x = std::max(std::min(x + 12 * unit, view.x + view.w - width - 4 * unit), view.x + 4 * unit);
        const double name_y = y - 10 * unit - size < view.y + 40 * unit ? y + 10 * unit + size : y - 10 * unit;
        svg << "<text class=\"" << kind << "\" x=\"" << num(name_x) << "\" y=\"" << num(name_y) << "\" font-size=\"" << num3(size)
            << "\"" << (bold ? " font-weight=\"bold\"" : "") << ">" << xml(name) << "</text>\n";
    };
    const auto in_view = [&](double x, double y) { return x >= view.x && x <= view.x + view.w && y >= view.y && y <= view.y + view.h; };
    // The releases at each site, named after it; the others by their own names.
    std::array<std::string, 3> at_site;
    std::size_t named = 0;
    for (std::size_t r = 0; r < releases.size(); ++r) {
        const ReleaseMark& mark = releases[r];
        if (!std::isfinite(mark.x_m) || !std::isfinite(mark.y_m)) continue;
        if (const int site = gulf ? site_at(mark.x_m, mark.y_m) : 0; site > 0) {
            std::string& names = at_site[static_cast<std::size_t>(site - 1)];
            names += (names.empty() ? "" : ", ") + mark.name;
        } else if (named++ < kMostListedReleases && in_view(px(mark.x_m), py(mark.y_m))) {
            place_name("release-name", true, px(mark.x_m), py(mark.y_m), mark.name, 12 * unit);
        }
    }
    for (int site = 1; site <= 3 && gulf; ++site) {
        const auto [x, y] = site_xy(site);
        const std::string& released = at_site[static_cast<std::size_t>(site - 1)];
        const bool used = site == site_used || !released.empty();
        if (!in_view(x, y)) continue;  // out of the view
        const std::string name = std::string(kSourceSites[site - 1].name) +
                                 (site == site_used ? " (release)" : released.empty() ? "" : " (" + released + ")");
        place_name(used ? "place-name used" : "place-name", used, x, y, name, (used ? 14 : 12) * unit);
    }
    // Each open side named inside the grid, beside its line.
    const auto side_name = [&](double x, double y, bool upright) {
        svg << "<text class=\"place-name boundary\" x=\"" << num(x) << "\" y=\"" << num(y) << "\" text-anchor=\"middle\" font-size=\""
            << num3(12 * unit) << "\"";
        if (upright) svg << " transform=\"rotate(-90 " << num(x) << " " << num(y) << ")\"";
        svg << ">open boundary</text>\n";
    };
    if (grid.open.south) side_name(view.x + view.w / 2, exit_y - 5 * unit, false);
    if (grid.open.north) side_name(view.x + view.w / 2, north_y + 17 * unit, false);
    if (grid.open.west) side_name(west_x + 17 * unit, view.y + view.h / 2, true);
    if (grid.open.east) side_name(east_x - 5 * unit, view.y + view.h / 2, true);
    svg << "</g>\n";
    svg << "</svg>\n";
    svg << "<rect x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(view.width()) << "\" height=\""
        << num(view.height()) << "\" fill=\"none\" stroke=\"#555\"/>\n";
    coordinate_ticks(svg, grid, frame, view, left, top);

    // Scale bar: a round length (1, 2 or 5 times a power of ten metres), the
    // longest of at most about a quarter of the panel; the shortest when none is.
    double bar_m = 1.0;
    for (double decade = 1.0; decade <= 1e7; decade *= 10) {
        for (const double m : {decade, 2 * decade, 5 * decade}) {
            if (m / 1000.0 * frame.pixels_per_km * view.scale <= 0.28 * view.width()) bar_m = m;
        }
    }
    const double bar_km = bar_m / 1000.0;
    const double bar = bar_km * frame.pixels_per_km * view.scale;
    const double bar_x = left + 12;
    const double bar_y = top + 22;
    svg << "<g class=\"scale-bar\" data-km=\"" << exact(bar_km) << "\"><rect x=\"" << num(bar_x - 6) << "\" y=\"" << num(bar_y - 16)
        << "\" width=\"" << num(bar + 12) << "\" height=\"28\" fill=\"white\" fill-opacity=\"0.8\"/><line x1=\"" << num(bar_x)
        << "\" y1=\"" << num(bar_y) << "\" x2=\"" << num(bar_x + bar) << "\" y2=\"" << num(bar_y)
        << "\" stroke=\"black\" stroke-width=\"3\"/><text x=\"" << num(bar_x + bar / 2) << "\" y=\"" << num(bar_y - 5)
        << "\" text-anchor=\"middle\">" << (bar_m < 1000 ? tick_text(bar_m) + " m" : tick_text(bar_km) + " km") << "</text></g>\n";

    svg << legend.str() << "</svg>\n";
}

}  // namespace coastdrift::map
