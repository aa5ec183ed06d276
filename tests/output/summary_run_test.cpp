// What a run's summary says of its final state: the program run in-process on
// a grid whose outcome can be worked out by hand, its console and its JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "run/exit_status.hpp"
#include "run/program.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::ScratchDir;

// Sea of 40 m everywhere, no current along x and v_m_s along y in every cell,
// longitude and latitude 0. A uniform current has no deformation, so the
// diffusivity is the floor, 5 m^2/s, in every cell.
void write_uniform_gulf(const ScratchDir& dir, double v_m_s)
{
    std::string depths;
    std::string currents;
    char line[160];
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            std::snprintf(line, sizeof line, "%d %d 0 0 1358 1779 40\n", i, j);
            depths += line;
            std::snprintf(line, sizeof line, "%d %d 0 0 0 %.17g 0\n", i, j, v_m_s);
            currents += line;
        }
    }
    testing::write_file(dir / "Bathymetry.dat", depths);
    testing::write_file(dir / "Horizontal_fields_25.dat", currents);
}

struct SummarisedRun {
    int status = -1;
    std::string err;
    std::vector<std::string> summary;  // the console from "after ..." on
    nlohmann::json json;
};

SummarisedRun run_summarised(const ScratchDir& dir, const std::vector<std::string>& options)
{
    std::vector<std::string> words = {"coastdrift", "--scheme", "classic", "--site", "3", "--diameter", "0", "--conservative",
                                      "--summary", "--dir", dir.path().string()};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    SummarisedRun run;
    run.status = run_program(static_cast<int>(argv.size()), argv.data(), in, out, err);
    run.err = err.str();
    std::istringstream console(out.str());
    bool started = false;
    for (std::string l; std::getline(console, l);) {
        started = started || l.rfind("after ", 0) == 0;
        if (started) run.summary.push_back(l);
    }
    if (run.status == kExitComplete) run.json = nlohmann::json::parse(testing::read_file(dir / "summary.json"));
    return run;
}

// The draws of the random source from its start, as walk factors (r + r) - 1
// in single precision: particle k takes draws 2k - 1 (x) and 2k (y) in the
// first step.
//   draw:   1           2           3          4          5          6
//   w:     -0.99995506 -0.82993507  0.20270526 0.78322256 0.93591142 -0.62062049
//   draw:   7           8           9          10         11         12
//   w:      0.02995169 -0.20398325 -0.47418767 0.48702490 -0.82090449 0.12077987

TEST(SummaryOfARun, TheMedianOfAnEvenNumberOfStopsIsTheMeanOfTheMiddleTwo)
{
    // Six particles from Nea Michaniona (cell 20, 31; y = 54259.5 m), three
    // steps of 576 s, a current of -92.375 m/s (53208 m a step; the run warns
    // that such steps skip cells): after the first step a particle is at
    // y = 54259.5 - 53208 + (5 w) * 576 = 1051.5 + 2880 w (the release cell's
    // own values: K = 5), and leaves if that is 889.5 or less, w <= -0.05625.
    // Particles 1, 3 and 4 (w = -0.830, -0.621, -0.204) leave at 576 s; 2, 5
    // and 6 (w = 0.783, 0.487, 0.121) stay, between 1399 m and 3307 m, and
    // leave in the second step, 53208 m further south, at 1152 s.
    // The median of 576, 576, 576, 1152, 1152, 1152 s is (576 + 1152) / 2 =
    // 864 s = 0.01 days (the upper middle would be 0.013, the lower 0.007).
    ScratchDir dir;
    write_uniform_gulf(dir, -92.375);
    const SummarisedRun run = run_summarised(dir, {"--particles", "6", "--days", "0.02", "--time-step", "576"});
    ASSERT_EQ(run.status, kExitComplete) << run.err;
    EXPECT_EQ(run.err.find("error"), std::string::npos) << run.err;
    const std::vector<std::string> expected = {
        "after 0.02 days, of 6 particles:",
        "  drifting: 0 (0.0%), mass 0",
        "  on the sea bed: 0 (0.0%), mass 0",
        "  left through the open boundary: 6 (100.0%), mass 6, first after 0.007 days, median after 0.010 days",
        "  mass: 0 of 6 remains in the sea or on its bed",
    };
    EXPECT_EQ(run.summary, expected);
    const double day = 1.0 / 86400.0;
    const nlohmann::json& gone = run.json["open_boundary"];
    EXPECT_EQ(gone["particles"], 6);
    EXPECT_EQ(gone["mass"].get<double>(), 6.0);
    EXPECT_EQ(gone["first_days"].get<double>(), 576.0 * day);
    EXPECT_EQ(gone["median_days"].get<double>(), 0.5 * (576.0 * day + 1152.0 * day));
    EXPECT_TRUE(run.json["drifting_cloud"].is_null());
    EXPECT_TRUE(run.json["sea_bed"]["median_days"].is_null());
}

TEST(SummaryOfARun, TheCloudsSpreadIsThePopulationStandardDeviation)
{
    // Five particles, one step of 216 s without current: each moves by
    // (5 w) * 216 = 1080 w from the release cell's centre (26481, 54259.5),
    // the own cell's K = 5 being taken there:
    //   x: 25401.049, 26699.922, 27491.784, 26513.348, 25968.877
    //   y: 53363.170, 55105.380, 53589.230, 54039.198, 54785.487
    // Centre (26414.996, 54176.493); the spread is the root of the mean
    // squared deviation over the five: 703.91 m by 672.15 m (over four, as
    // for a sample, it would be 786.99 m by 751.49 m).
    ScratchDir dir;
    write_uniform_gulf(dir, 0.0);
    const SummarisedRun run = run_summarised(dir, {"--particles", "5", "--days", "0.0025", "--time-step", "216"});
    ASSERT_EQ(run.status, kExitComplete) << run.err;
    EXPECT_EQ(run.err, "");
    const float w[] = {-0.99995505809783935546875f, -0.8299350738525390625f,     0.20270526409149169921875f,
                       0.78322255611419677734375f,  0.9359114170074462890625f,    -0.6206204891204833984375f,
                       0.02995169162750244140625f,  -0.203983247280120849609375f, -0.474187672138214111328125f,
                       0.48702490329742431640625f};
    double x[5];
    double y[5];
    double sum_x = 0.0, sum_y = 0.0;
    for (int k = 0; k < 5; ++k) {
        x[k] = (26481.0 + 0.0 * 216.0) + ((5.0 * static_cast<double>(w[2 * k])) * 216.0);
        y[k] = (54259.5 + 0.0 * 216.0) + ((5.0 * static_cast<double>(w[2 * k + 1])) * 216.0);
        sum_x += x[k];
        sum_y += y[k];
    }
    const double centre_x = sum_x / 5.0;
    const double centre_y = sum_y / 5.0;
    double squares_x = 0.0, squares_y = 0.0;
    for (int k = 0; k < 5; ++k) {
        squares_x += (x[k] - centre_x) * (x[k] - centre_x);
        squares_y += (y[k] - centre_y) * (y[k] - centre_y);
    }
    const std::vector<std::string> expected = {
        "after 0.0025 days, of 5 particles:",
        "  drifting: 5 (100.0%), mass 5",
        "  on the sea bed: 0 (0.0%), mass 0",
        "  left through the open boundary: 0 (0.0%), mass 0",
        "  mass: 5 of 5 remains in the sea or on its bed",
        "  drifting cloud: centre x 26415 m, y 54176 m (0.00000 E, 0.00000 N), spread 704 m by 672 m",
    };
    EXPECT_EQ(run.summary, expected);
    const nlohmann::json& cloud = run.json["drifting_cloud"];
    EXPECT_EQ(cloud["centre_x_m"].get<double>(), centre_x);
    EXPECT_EQ(cloud["centre_y_m"].get<double>(), centre_y);
    EXPECT_EQ(cloud["spread_x_m"].get<double>(), std::sqrt(squares_x / 5.0));
    EXPECT_EQ(cloud["spread_y_m"].get<double>(), std::sqrt(squares_y / 5.0));
    EXPECT_NEAR(cloud["spread_x_m"].get<double>(), 703.91, 0.01);
    EXPECT_NEAR(cloud["spread_y_m"].get<double>(), 672.15, 0.01);
}

}  // namespace
}  // namespace coastdrift
