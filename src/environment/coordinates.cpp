// The position at a longitude and latitude: the inverse of lon_lat_at, patch
// by patch.
#include "environment/coordinates.hpp"

#include <algorithm>
#include <cmath>

namespace coastdrift {
namespace {

struct Vec {
    double lon = 0.0;
    double lat = 0.0;
};

Vec operator-(Vec a, Vec b) { return {a.lon - b.lon, a.lat - b.lat}; }
double cross(Vec a, Vec b) { return a.lon * b.lat - a.lat * b.lon; }
double dot(Vec a, Vec b) { return a.lon * b.lon + a.lat * b.lat; }

// The bilinear interpolation between the centres (i + 1, j + 1) and
// (i + 2, j + 2), with i and j the low corner as lon_lat_at finds it, over
// s_low <= s <= s_high, t_low <= t <= t_high: 0..1, widened to -0.5 or 1.5
// for the bands beyond the outer centres.
struct Patch {
    int i = 0;
    int j = 0;
    Vec p00, p10, p01, p11;
    double s_low = 0.0, s_high = 1.0, t_low = 0.0, t_high = 1.0;
    double residual_tolerance = 0.0;  // degrees
};

// lon_lat_at's arithmetic, in its order.
Vec evaluate(const Patch& p, double s, double t)
{
    const auto at = [&](double v00, double v10, double v01, double v11) {
        const double south = v00 * (1.0 - s) + v10 * s;
        const double north = v01 * (1.0 - s) + v11 * s;
        return south * (1.0 - t) + north * t;
    };
    return {at(p.p00.lon, p.p10.lon, p.p01.lon, p.p11.lon), at(p.p00.lat, p.p10.lat, p.p01.lat, p.p11.lat)};
}

struct Solution {
    double s = 0.0;
    double t = 0.0;
};

// Newton's method on the bilinear equations from (s, t); the solution when
// the residual ends within the patch's tolerance.
std::optional<Solution> newton(const Patch& p, Vec target, double s, double t, int iterations)
{
    const Vec ds_south = p.p10 - p.p00;
    const Vec ds_north = p.p11 - p.p01;
    const Vec dt_west = p.p01 - p.p00;
    const Vec dt_east = p.p11 - p.p10;
    for (int k = 0; k < iterations; ++k) {
        const Vec r = target - evaluate(p, s, t);
        const Vec ps{ds_south.lon * (1.0 - t) + ds_north.lon * t, ds_south.lat * (1.0 - t) + ds_north.lat * t};
        const Vec pt{dt_west.lon * (1.0 - s) + dt_east.lon * s, dt_west.lat * (1.0 - s) + dt_east.lat * s};
        const double det = cross(ps, pt);
        if (det == 0.0 || !std::isfinite(det)) break;
        const double step_s = cross(r, pt) / det;
        const double step_t = cross(ps, r) / det;
        s += step_s;
        t += step_t;
        if (!(std::fabs(s) < 1.0e6 && std::fabs(t) < 1.0e6)) return std::nullopt;
        if (std::fabs(step_s) + std::fabs(step_t) < 1.0e-15) break;
    }
    const Vec r = target - evaluate(p, s, t);
    if (!(std::fabs(r.lon) <= p.residual_tolerance && std::fabs(r.lat) <= p.residual_tolerance)) return std::nullopt;
    return Solution{s, t};
}

// The real roots of a2 x^2 + a1 x + a0 = 0 (a linear equation when a2 is 0).
int quadratic_roots(double a2, double a1, double a0, double roots[2])
{
    if (a2 == 0.0) {
        if (a1 == 0.0) return 0;
        roots[0] = -a0 / a1;
        return 1;
    }
    double discriminant = a1 * a1 - 4.0 * a2 * a0;
    if (discriminant < 0.0) {
        // A double root that rounding pushed below zero.
        if (discriminant < -1.0e-12 * (a1 * a1 + std::fabs(4.0 * a2 * a0))) return 0;
        discriminant = 0.0;
    }
    const double q = -0.5 * (a1 + std::copysign(std::sqrt(discriminant), a1));
    if (q == 0.0) {
        roots[0] = 0.0;
        return 1;
    }
    roots[0] = q / a2;
    roots[1] = a0 / q;
    return 2;
}

// How far (s, t) lies outside the patch, in cells; 0 inside.
double outside_by(const Patch& p, Solution x)
{
    return std::max({p.s_low - x.s, x.s - p.s_high, p.t_low - x.t, x.t - p.t_high, 0.0});
}

// The exact inverse: with R = target - p00 = B s + C t + D s t, crossing
// with C + D s leaves a quadratic in s, and crossing with B + D t one in t;
// the other coordinate follows by least squares. Each root is refined by
// Newton steps; the solution lying farthest inside the patch is kept.
std::optional<Solution> exact(const Patch& p, Vec target)
{
    const Vec b = p.p10 - p.p00;
    const Vec c = p.p01 - p.p00;
    const Vec d{p.p11.lon - p.p10.lon - p.p01.lon + p.p00.lon, p.p11.lat - p.p10.lat - p.p01.lat + p.p00.lat};
    const Vec r = target - p.p00;
    std::optional<Solution> best;
    const auto consider = [&](double s, double t) {
        if (!std::isfinite(s) || !std::isfinite(t)) return;
        const std::optional<Solution> refined = newton(p, target, s, t, 8);
        if (refined && (!best || outside_by(p, *refined) < outside_by(p, *best))) best = refined;
    };
    double roots[2];
    const int s_count = quadratic_roots(cross(b, d), cross(b, c) - cross(r, d), -cross(r, c), roots);
    for (int k = 0; k < s_count; ++k) {
        const double s = roots[k];
        const Vec along{c.lon + d.lon * s, c.lat + d.lat * s};
        const double length2 = dot(along, along);
        if (length2 > 0.0) consider(s, dot(Vec{r.lon - b.lon * s, r.lat - b.lat * s}, along) / length2);
    }
    const int t_count = quadratic_roots(cross(c, d), cross(c, b) - cross(r, d), -cross(r, b), roots);
    for (int k = 0; k < t_count; ++k) {
        const double t = roots[k];
        const Vec along{b.lon + d.lon * t, b.lat + d.lat * t};
        const double length2 = dot(along, along);
        if (length2 > 0.0) consider(dot(Vec{r.lon - c.lon * t, r.lat - c.lat * t}, along) / length2, t);
    }
    return best;
}

Vec centre(const Grid& grid, int i, int j) { return {grid.ALON(i, j), grid.ALAT(i, j)}; }

}  // namespace

PositionLookup locate_lon_lat(const Grid& grid, double lon, double lat)
{
    if (!std::isfinite(lon) || !std::isfinite(lat)) return {std::nullopt, LonLatMiss::not_finite};
    const Vec target{lon, lat};
    bool any_area = false;
    std::optional<Solution> best;
    double best_outside = 0.0;
    Patch best_patch;
    const GridShape& shape = grid.shape;
    for (int j = 0; j <= shape.ny - 2; ++j) {
        for (int i = 0; i <= shape.nx - 2; ++i) {
            Patch p;
            p.i = i;
            p.j = j;
            p.p00 = centre(grid, i + 1, j + 1);
            p.p10 = centre(grid, i + 2, j + 1);
            p.p01 = centre(grid, i + 1, j + 2);
            p.p11 = centre(grid, i + 2, j + 2);
            const Vec b = p.p10 - p.p00;
            const Vec c = p.p01 - p.p00;
            const Vec d = p.p11 - p.p00;
            if (cross(b, c) == 0.0 && cross(b, d) == 0.0 && cross(c, d) == 0.0) continue;  // no area
            any_area = true;
            if (i == 0) p.s_low = -0.5;
            if (i == shape.nx - 2) p.s_high = 1.5;
            if (j == 0) p.t_low = -0.5;
            if (j == shape.ny - 2) p.t_high = 1.5;
            // The patch's image lies within the hull of its four corners':
            // the centres themselves but at the grid's edges.
            const bool widened = p.s_low != 0.0 || p.s_high != 1.0 || p.t_low != 0.0 || p.t_high != 1.0;
            const Vec corners[4] = {widened ? evaluate(p, p.s_low, p.t_low) : p.p00,
                                    widened ? evaluate(p, p.s_high, p.t_low) : p.p10,
                                    widened ? evaluate(p, p.s_low, p.t_high) : p.p01,
                                    widened ? evaluate(p, p.s_high, p.t_high) : p.p11};
            double lon_low = corners[0].lon, lon_high = lon_low, lat_low = corners[0].lat, lat_high = lat_low;
            double largest = 1.0;
            for (const Vec& v : corners) {
                lon_low = std::min(lon_low, v.lon);
                lon_high = std::max(lon_high, v.lon);
                lat_low = std::min(lat_low, v.lat);
                lat_high = std::max(lat_high, v.lat);
                largest = std::max({largest, std::fabs(v.lon), std::fabs(v.lat)});
            }
            p.residual_tolerance = 1.0e-12 * largest;
            const double lon_margin = 2.0 * kPatchTolerance_cells * (lon_high - lon_low) + p.residual_tolerance;
            const double lat_margin = 2.0 * kPatchTolerance_cells * (lat_high - lat_low) + p.residual_tolerance;
            if (!(lon >= lon_low - lon_margin && lon <= lon_high + lon_margin && lat >= lat_low - lat_margin &&
                  lat <= lat_high + lat_margin)) {
                continue;
            }
            std::optional<Solution> found =
                newton(p, target, 0.5 * (p.s_low + p.s_high), 0.5 * (p.t_low + p.t_high), 50);
            if (!found || outside_by(p, *found) > 0.0) {
                const std::optional<Solution> exactly = exact(p, target);
                if (exactly && (!found || outside_by(p, *exactly) < outside_by(p, *found))) found = exactly;
            }
            if (!found) continue;
            const double outside = outside_by(p, *found);
            if (outside > kPatchTolerance_cells) continue;
            if (!best || outside < best_outside) {
                best = found;
                best_outside = outside;
                best_patch = p;
            }
            if (outside == 0.0) break;
        }
        if (best && best_outside == 0.0) break;
    }
    if (!best) return {std::nullopt, any_area ? LonLatMiss::outside_grid : LonLatMiss::degenerate_coordinates};
    const double x = (best->s + best_patch.i + 0.5) * shape.dx_m;
    const double y = (best->t + best_patch.j + 0.5) * shape.dy_m;
    return {Position{std::clamp(x, 0.0, shape.nx * shape.dx_m), std::clamp(y, 0.0, shape.ny * shape.dy_m)}, LonLatMiss::none};
}

std::optional<Position> position_at_lon_lat(const Grid& grid, double lon, double lat)
{
    return locate_lon_lat(grid, lon, lat).position;
}

}  // namespace coastdrift
