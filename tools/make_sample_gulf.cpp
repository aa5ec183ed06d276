// Writes the bundled sample gulf, data/Bathymetry.dat and
// data/Horizontal_fields_25.dat: a synthetic gulf open to the south along row
// 1, closed by land on columns 1 and 62 and row 46, narrowing northward to a
// bay, with a cyclonic circulation from a stream function (in along the east
// coast, out along the west coast).
//
//   make_sample_gulf [OUTPUT_DIR]     (default: data)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "environment/grid.hpp"

namespace {

using coastdrift::kNx;
using coastdrift::kNy;
constexpr double kDx = coastdrift::kCellSizeX_m;
constexpr double kDy = coastdrift::kCellSizeY_m;
constexpr double kPi = 3.14159265358979323846;

// Coastlines as x positions (m) of the west and east shore at height y (m).
double west_shore(double y)
{
    const double row = y / kDy;
    return kDx * (1.0 + std::max(0.0, (row - 17.5) * 0.3));
}

double east_shore(double y)
{
    const double row = y / kDy;
    return kDx * (61.0 - std::max(0.0, (row - 11.5) * 1.15));
}

bool is_land(int i, int j)
{
    if (i == 1 || i == kNx || j == kNy) return true;
    const double x = kDx * (i - 0.5);
    const double y = kDy * (j - 0.5);
    return x < west_shore(y) || x > east_shore(y);
}

// Distance in cells to the nearest cell of the other kind (up to 6).
int distance_to_other(int i, int j)
{
    const bool land = is_land(i, j);
    for (int r = 1; r <= 6; ++r) {
        for (int n = i - r; n <= i + r; ++n) {
            for (int m = j - r; m <= j + r; ++m) {
                if (n < 1 || n > kNx || m < 1 || m > kNy) continue;
                if (is_land(n, m) != land) return r;
            }
        }
    }
    return 7;
}

double depth(int i, int j)
{
    const int d = distance_to_other(i, j);
    if (is_land(i, j)) {
        // A strip of wet flats (1.2 to 1.9 m) on the eastern shore between
        // rows 18 and 34; elsewhere dry land, 1.0 m at the shore, falling inland.
        if (d == 1 && i > kNx / 2 && i < kNx && j >= 18 && j <= 34) return 1.2 + 0.7 * ((i * 7 + j * 3) % 10) / 9.0;
        return 1.0 - 2.5 * (d - 1);
    }
    const double south = (kNy - j) / 45.0;
    const double base = 10.0 + 110.0 * std::pow(south, 1.3);
    const double coast = std::min(1.0, 0.35 + 0.2 * d);
    const double relief = 1.0 + 0.08 * std::sin(0.7 * i) * std::cos(0.5 * j);
    return base * coast * relief;
}

// Taper of the circulation toward the head of the bay.
double head_taper(double y)
{
    const double start = 55000.0;
    const double end = kNy * kDy;
    if (y <= start) return 1.0;
    if (y >= end) return 0.0;
    const double c = std::cos(0.5 * kPi * (y - start) / (end - start));
    return c * c;
}

// Stream function (m^2/s): zero on both shores, southward flow over the
// western 60 % of the basin, the northward return along the east.
double stream_function(double x, double y)
{
    const double xw = west_shore(y);
    const double xe = east_shore(y);
    const double width = xe - xw;
    const double s = std::clamp((x - xw) / width, 0.0, 1.0);
    const double sigma = std::pow(s, 1.357);
    const double peak = 0.15;  // m/s scale of the along-shore flow
    return -peak * width / kPi * head_taper(y) * std::sin(kPi * sigma);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage =
        "usage: make_sample_gulf [OUTPUT_DIR]\n"
        "\n"
        "Writes the synthetic sample gulf, Bathymetry.dat and Horizontal_fields_25.dat,\n"
        "into OUTPUT_DIR (default: data).\n";
    if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 2 || (argc > 1 && argv[1][0] == '-')) {
        std::fprintf(stderr, "make_sample_gulf: unexpected argument %s\n%s", argv[argc > 2 ? 2 : 1], usage);
        return 2;
    }
    const std::string dir = argc > 1 ? argv[1] : "data";
    const std::string depth_path = dir + "/Bathymetry.dat";
    const std::string current_path = dir + "/Horizontal_fields_25.dat";
    std::FILE* depth_file = std::fopen(depth_path.c_str(), "w");
    std::FILE* current_file = std::fopen(current_path.c_str(), "w");
    if (depth_file == nullptr || current_file == nullptr) {
        std::fprintf(stderr, "make_sample_gulf: cannot create the files in %s\n", dir.c_str());
        return 1;
    }
    double fastest = 0.0;
    double sum = 0.0;
    int sea = 0;
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            const double lon = 22.55 + (i - 0.5) * 0.01604;
            const double lat = 39.90 + (j - 0.5) * 0.01598;
            const double h = depth(i, j);
            double u = 0.0;
            double v = 0.0;
            if (h > 2.0) {
                const double x = kDx * (i - 0.5);
                const double y = kDy * (j - 0.5);
                const double step = 1.0;
                u = -(stream_function(x, y + step) - stream_function(x, y - step)) / (2.0 * step);
                v = (stream_function(x + step, y) - stream_function(x - step, y)) / (2.0 * step);
                const double speed = std::hypot(u, v);
                fastest = std::max(fastest, speed);
                sum += speed;
                ++sea;
            }
            std::fprintf(depth_file, "%4d %4d %10.5f %10.5f %8.1f %8.1f %10.3f\n", i, j, lon, lat, kDx, kDy, h);
            std::fprintf(current_file, "%4d %4d %10.5f %10.5f %11.6f %11.6f %8.3f\n", i, j, lon, lat, u, v, 0.0);
        }
    }
    const bool ok = std::fclose(depth_file) == 0 && std::fclose(current_file) == 0;
    if (!ok) {
        std::fprintf(stderr, "make_sample_gulf: cannot write the files in %s\n", dir.c_str());
        return 1;
    }
    std::printf("wrote %s and %s: %d sea cells, mean speed %.3f m/s, fastest %.3f m/s\n", depth_path.c_str(),
                current_path.c_str(), sea, sum / sea, fastest);
    return 0;
}
