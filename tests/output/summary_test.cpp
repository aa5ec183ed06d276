/*
 * Compares the console lines and the JSON text made from one hand-filled CloudSummary with literal
 * expectations. Both tests start from the same eight-particle fixture, so the two outputs are
 * checked against the same numbers. The second test then overwrites the three fates to describe a
 * run whose particles have all left, where times and cloud must disappear. No simulation runs
 * here: the shares and times are given, not computed.
 */
#include "output/summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace coastdrift {
namespace {

// Eight particles of 2.5: three drifting with 7.5 between them, four on the
// sea bed holding 6.25, one gone through the open boundary with 1.5. Every
// value is a short binary fraction, so each prints exactly.
CloudSummary eight_particles()
{
    CloudSummary s;
    s.days = 5.0;
    s.particles = 8;
    s.initial_mass = 20.0;
    // Each list holds count, share, mass, first time and median time in days, with -1 where there
    // is no time. The three masses add up to 15.25, not 20, so a remainder taken as 20 - 1.5 =
    // 18.5 would not match the expected 13.75.
    s.drifting = {3, 0.375, 7.5, -1.0, -1.0};
    s.sea_bed = {4, 0.5, 6.25, 1.25, 2.5};
    s.open_boundary = {1, 0.125, 1.5, 3.75, 3.75};
    // The fractions tell the outputs apart: the console rounds 23456.75 to 23457 and 1000.25 to
    // 1000, while the JSON keeps them.
    s.centre_x_m = 12345.25;
    s.centre_y_m = 23456.75;
    s.spread_x_m = 1000.25;
    s.spread_y_m = 2000.75;
    s.centre_lon = 22.8125;
    s.centre_lat = 40.5;
    return s;
}

TEST(Summary, ConsoleLinesGiveEachFateAndTheMassInTheSeaAndOnItsBed)
{
    // What remains is the drifting mass and the sea bed's: 7.5 + 6.25 = 13.75
    // of the 20 released; the 1.5 gone through the boundary is not in it.
    const std::vector<std::string> expected = {
        "after 5 days, of 8 particles:",
        "  drifting: 3 (37.5%), mass 7.5",
        "  on the sea bed: 4 (50.0%), mass 6.25, first after 1.250 days, median after 2.500 days",
        "  left through the open boundary: 1 (12.5%), mass 1.5, first after 3.750 days, median after 3.750 days",
        "  mass: 13.75 of 20 remains in the sea or on its bed",
        "  drifting cloud: centre x 12345 m, y 23457 m (22.81250 E, 40.50000 N), spread 1000 m by 2001 m",
    };
    EXPECT_EQ(summary_lines(eight_particles()), expected);
}

TEST(Summary, JsonHoldsTheSameWithNullsWhereNothingStoppedOrDrifts)
{
    // The whole text is compared, so key order (alphabetical at both levels), the indent of two
    // and the final line end are part of the expectation. The fixture leaves not_released and
    // releases unset, which must give zeros and an empty list.
    EXPECT_EQ(summary_json(eight_particles()),
              "{\n"
              "  \"days\": 5.0,\n"
              "  \"drifting\": {\n"
              "    \"mass\": 7.5,\n"
              "    \"particles\": 3,\n"
              "    \"share\": 0.375\n"
              "  },\n"
              "  \"drifting_cloud\": {\n"
              "    \"centre_lat\": 40.5,\n"
              "    \"centre_lon\": 22.8125,\n"
              "    \"centre_x_m\": 12345.25,\n"
              "    \"centre_y_m\": 23456.75,\n"
              "    \"spread_x_m\": 1000.25,\n"
              "    \"spread_y_m\": 2000.75\n"
              "  },\n"
              "  \"initial_mass\": 20.0,\n"
              "  \"not_released\": {\n"
              "    \"mass\": 0.0,\n"
              "    \"particles\": 0,\n"
              "    \"share\": 0.0\n"
              "  },\n"
              "  \"open_boundary\": {\n"
              "    \"first_days\": 3.75,\n"
              "    \"mass\": 1.5,\n"
              "    \"median_days\": 3.75,\n"
              "    \"particles\": 1,\n"
              "    \"share\": 0.125\n"
              "  },\n"
              "  \"particles\": 8,\n"
              "  \"releases\": [],\n"
              "  \"sea_bed\": {\n"
              "    \"first_days\": 1.25,\n"
              "    \"mass\": 6.25,\n"
              "    \"median_days\": 2.5,\n"
              "    \"particles\": 4,\n"
              "    \"share\": 0.5\n"
              "  }\n"
              "}\n");

    // All gone: no drifting cloud, no sea bed times, a mass of none remaining.
    CloudSummary gone = eight_particles();
    // Centre and spread keep the fixture's values, so the null cloud has to follow from the
    // drifting fate, not from those fields.
    gone.drifting = {0, 0.0, 0.0, -1.0, -1.0};
    gone.sea_bed = {0, 0.0, 0.0, -1.0, -1.0};
    gone.open_boundary = {8, 1.0, 20.0, 0.5, 1.5};
    const std::string json = summary_json(gone);
    EXPECT_NE(json.find("  \"drifting_cloud\": null,\n"), std::string::npos) << json;
    EXPECT_NE(json.find("  \"sea_bed\": {\n"
                        "    \"first_days\": null,\n"
                        "    \"mass\": 0.0,\n"
                        "    \"median_days\": null,\n"),
              std::string::npos)
        << json;
    const std::vector<std::string> lines = summary_lines(gone);
    // The cloud line is left out altogether, giving five lines instead of six. The assertion stops
    // the test before a shorter vector is indexed.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "  on the sea bed: 0 (0.0%), mass 0");
    EXPECT_EQ(lines[4], "  mass: 0 of 20 remains in the sea or on its bed");
}

}  // namespace
}  // namespace coastdrift
