// The colours of the map and the scales that place values on them: the land
// and depth colours, the shaded layer's sequential palette with its robust
// range, and round tick values for colour bars and chart axes.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace coastdrift::map {

struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::string hex(Rgb colour);  // "#rrggbb"

inline constexpr Rgb kLandColour{216, 201, 160};
inline constexpr Rgb kFlatsColour{185, 196, 154};

// Sea by depth: light blue at 15 m to deep blue at 120 m and beyond, on a
// logarithmic scale; fraction 0 at 15 m, 1 at 120 m.
double depth_fraction(double depth_m);
Rgb depth_colour(double depth_m);

// The shaded layer's palette at t in [0, 1] (clamped): deep violet through
// magenta and orange to yellow, lightness rising all the way. No colour of it
// is near the land, the wet flats or any depth blue.
Rgb shading_colour(double t);
// Cells above zero but below the scale's low end: a neutral mid grey, off
// the palette and off the land and sea colours.
inline constexpr Rgb kBelowColour{128, 128, 128};

// The p-th percentile (0..100) of sorted values, interpolated linearly
// between the order statistics around rank p/100 (n - 1). NaN when empty.
double percentile(std::span<const double> sorted, double p);

// Where a shaded layer's colours run: from the 2nd to the 98th percentile of
// its cells above zero, on a logarithmic scale. Cells below low take
// kBelowColour, those above high the palette's top. When every such cell
// holds the same value the scale spans a decade around it. low = high = 0
// when no cell is above zero.
struct ShadingScale {
    double low = 0.0, high = 0.0;
    bool empty() const { return !(high > 0.0); }
};
ShadingScale robust_scale(const std::vector<double>& cells, double low_percentile = 2.0, double high_percentile = 98.0);

// The fraction (0 at low, 1 at high) of v on the scale; below 0 or above 1
// outside it.
double scale_fraction(const ShadingScale& scale, double v);
Rgb scale_colour(const ShadingScale& scale, double v);  // v > 0

// Round ticks from low to high (both > 0) on a logarithmic scale: decades
// when the range spans three or more, 1, 2 and 5 times a power of ten when it
// spans one or more, else evenly stepped round values; at least two whenever
// the range holds two round values.
std::vector<double> log_ticks(double low, double high);

// A round step (1, 2 or 5 times a power of ten) that cuts [0, span] into at
// most max_steps steps.
double round_step(double span, int max_steps);

// A tick value as its label: plain decimals from 0.001 to under 10,000,
// otherwise "2e-5" style.
std::string tick_text(double v);

}  // namespace coastdrift::map
