/*
 * Places values on colour scales and picks the round numbers that label them. A shaded layer's
 * cells go through robust_scale once; scale_colour then places each value by scale_fraction and
 * looks it up with shading_colour, while log_ticks and tick_text label the same range. Depth has a
 * fixed scale of its own, and round_step also serves linear axes. The functions share constants
 * but no changing state.
 */
#include "map/scales.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace coastdrift::map {
namespace {

// Expects u from 0 to 1 and does not clamp it; the callers here pass fractions already held to
// that range.
Rgb mix(Rgb a, Rgb b, double u)
{
    const auto channel = [u](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * u)); };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

// matplotlib's "plasma" (van der Walt and Smith, CC0) from 0.10 to 0.95 in
// steps of 0.05: its darkest violet is left out, being too near the deepest
// sea blue, and so is its palest yellow.
constexpr Rgb kPalette[] = {{65, 4, 157},   {86, 1, 164},   {106, 0, 168},  {126, 3, 168},  {143, 13, 164}, {161, 27, 155},
                            {177, 42, 144}, {191, 57, 132}, {204, 71, 120}, {214, 85, 109}, {225, 100, 98}, {234, 116, 87},
                            {242, 132, 75}, {248, 148, 65}, {252, 166, 54}, {254, 186, 44}, {252, 206, 37}, {247, 228, 37}};

// Relative slack for ticks that fall on an end of the range.
constexpr double kSlack = 1e-9;

}  // namespace

std::string hex(Rgb colour)
{
    // Seven characters and the terminator: clamping each channel to 0..255 keeps it at two digits.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", std::clamp(colour.r, 0, 255), std::clamp(colour.g, 0, 255),
                  std::clamp(colour.b, 0, 255));
    return buffer;
}

double depth_fraction(double depth_m)
{
    // Depths under 15 m, zero and negative included, are raised to 15 before the logarithm. 120 is
    // 8 times 15, so 30 m, twice 15, lies at log 2 / log 8 = 1/3.
    return std::clamp((std::log(std::max(depth_m, 15.0)) - std::log(15.0)) / (std::log(120.0) - std::log(15.0)), 0.0, 1.0);
}

Rgb depth_colour(double depth_m) { return mix({198, 228, 247}, {8, 69, 148}, depth_fraction(depth_m)); }

Rgb shading_colour(double t)
{
    constexpr int last = static_cast<int>(std::size(kPalette)) - 1;
    // NaN is turned into 0 first, since clamp would let it through and converting it to int is
    // undefined.
    const double at = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0) * last;
    // Stops one short of the last colour so that k + 1 exists: t = 1 gives at = 17 and k = 16, and
    // the mix then lands fully on entry 17.
    const int k = std::min(static_cast<int>(at), last - 1);
    return mix(kPalette[k], kPalette[k + 1], at - k);
}

// The values must be sorted in ascending order. For 10, 20, 30, 40, 50 and p = 98 the rank is
// 3.92, which gives 40 + 10 * 0.92 = 49.2.
double percentile(std::span<const double> sorted, double p)
{
    if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
    const double rank = std::clamp(p, 0.0, 100.0) / 100.0 * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(rank);
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (rank - static_cast<double>(below));
}

ShadingScale robust_scale(const std::vector<double>& cells, double low_percentile, double high_percentile)
{
    std::vector<double> values;
    for (const double v : cells) {
        // Zeros have no logarithm, and a NaN would break the ordering that sort relies on.
        if (v > 0.0 && std::isfinite(v)) values.push_back(v);
    }
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    ShadingScale scale{percentile(values, low_percentile), percentile(values, high_percentile)};
    // The percentiles coincide when nearly all cells are equal: 99 cells of 1 and one of 100 give
    // 1 and 1, so the full range 1 to 100 is used.
    if (!(scale.high > scale.low)) scale = {values.front(), values.back()};
    if (!(scale.high > scale.low)) {
        const double v = values.front();
        // All cells equal: v goes to the middle of a range with ratio 10, so 5 gives about 1.58 to
        // 15.8 and the logarithm's divisor is not zero.
        scale = {v / std::sqrt(10.0), v * std::sqrt(10.0)};
    }
    return scale;
}

// Needs v > 0 and a scale that is not empty. On 1 to 100 the value 10 lies at 0.5.
double scale_fraction(const ShadingScale& scale, double v)
{
    return std::log(v / scale.low) / std::log(scale.high / scale.low);
}

Rgb scale_colour(const ShadingScale& scale, double v)
{
    // The slack keeps a value at the low end on the palette despite rounding. Values above the
    // high end are clamped by shading_colour.
    if (v < scale.low * (1 - kSlack)) return kBelowColour;
    return shading_colour(scale_fraction(scale, v));
}

double round_step(double span, int max_steps)
{
    if (!(span > 0.0) || max_steps < 1) return 1.0;
    // Starts at the power of ten at or below the ideal step and tries steps in rising order, so
    // the first that fits is the smallest. Span 12 in at most 5 steps: 1 gives 12, 2 gives 6, 5
    // gives 2.4, so the step is 5.
    double power = std::pow(10.0, std::floor(std::log10(span / max_steps)));
    for (;;) {
        for (const double m : {1.0, 2.0, 5.0}) {
            if (span / (m * power) <= max_steps * (1 + kSlack)) return m * power;
        }
        power *= 10.0;
    }
}

std::vector<double> log_ticks(double low, double high)
{
    std::vector<double> ticks;
    if (!(low > 0.0) || !(high > low) || !std::isfinite(high)) return ticks;
    const double decades = std::log10(high / low);
    const auto inside = [&](double v) { return v >= low * (1 - kSlack) && v <= high * (1 + kSlack); };
    // One decade wider at each end than needed, so rounding in log10 loses no tick; inside drops
    // the surplus.
    const int first = static_cast<int>(std::floor(std::log10(low))) - 1;
    const int last = static_cast<int>(std::ceil(std::log10(high))) + 1;
    if (decades >= 2.0) {
        // Decades; every second or third when there are many.
        const int every = decades > 14 ? 3 : decades > 7 ? 2 : 1;
        for (int k = first; k <= last; ++k) {
            // Thinning goes by multiples of the exponent, so with every = 2 the ticks are 0.01, 1,
            // 100, wherever the range begins.
            if (k % every == 0 && inside(std::pow(10.0, k))) ticks.push_back(std::pow(10.0, k));
        }
        if (ticks.size() >= 2) return ticks;
        ticks.clear();
        for (int k = first; k <= last; ++k) {
            if (inside(std::pow(10.0, k))) ticks.push_back(std::pow(10.0, k));
        }
        return ticks;
    }
    for (int k = first; k <= last; ++k) {
        for (const double m : {1.0, 2.0, 5.0}) {
            if (inside(m * std::pow(10.0, k))) ticks.push_back(m * std::pow(10.0, k));
        }
    }
    // Under one decade two ticks are too few: 1.5 to 6 holds just 2 and 5, so it goes on to even
    // steps of 2, giving 2, 4, 6.
    if (ticks.size() >= 2 && (decades >= 1.0 || ticks.size() >= 3)) return ticks;
    // A narrow range: evenly stepped round values.
    ticks.clear();
    const double step = round_step(high - low, 4);
    // Each tick is a whole multiple of the step, so rounding errors do not add up along the axis.
    for (double k = std::ceil(low / step * (1 - kSlack)); k * step <= high * (1 + kSlack); k += 1.0) ticks.push_back(k * step);
    return ticks;
}

std::string tick_text(double v)
{
    char buffer[64];
    const double size = std::fabs(v);
    // The slack keeps a tick computed a hair under 0.001 in plain decimals.
    if (v == 0.0 || (size >= 1e-3 * (1 - kSlack) && size < 1e4)) {
        std::snprintf(buffer, sizeof buffer, "%.6g", v);
        return buffer;
    }
    // "2.50000e-05" to "2.5e-5".
    std::snprintf(buffer, sizeof buffer, "%.5e", v);
    std::string text = buffer;
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
    // atoi takes the sign and drops leading zeros, so "-05" becomes -5 and 20000 comes out as
    // "2e4".
    const int exponent = std::atoi(text.c_str() + e + 1);
    return mantissa + "e" + std::to_string(exponent);
}

}  // namespace coastdrift::map
