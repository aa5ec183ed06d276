#include "text/closest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace coastdrift {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsSubstitutionsAndSwaps)
{
    struct Case {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    const Case cases[] = {
        {"", "", 0},           {"", "abc", 3},         {"days", "days", 0},      {"partciles", "particles", 1},
        {"dayz", "days", 1},   {"dys", "days", 1},     {"dayss", "days", 1},     {"halflife", "half-life", 1},
        {"ab", "ba", 1},       {"abc", "ca", 3},       {"site", "dir", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(ClosestName, SuggestsOnlyWithinAThirdOfTheWordAtLeastOneAtMostThree)
{
    const std::vector<std::string> names = {"site", "particles", "diameter", "half-life", "mass", "mass-units", "days",
                                            "output-every", "time-step"};
    struct Case {
        const char* word;
        const char* closest;  // "" for none
    };
    const Case cases[] = {
        {"partciles", "particles"},
        {"sit", "site"},             // 3 characters: one edit allowed
        {"st", ""},                  // two edits from site, one allowed
        {"xyz", ""},
        {"output-evry", "output-every"},
        {"mass-unit", "mass-units"},
        {"timestep", "time-step"},
        {"diamxxxx", ""},            // 8 characters, limit 2: four edits away
        {"diamexxr", "diameter"},    // two edits
        {"outputzzzzzz", ""},        // 12 characters, limit 3 (capped): six edits from output-every
        {"output-ezzzy", "output-every"},  // three edits: at the cap
        {"output-zzzzy", ""},        // four edits: one past it
    };
    for (const Case& c : cases) {
        const auto got = closest_name(c.word, names);
        EXPECT_EQ(got.value_or(""), c.closest) << c.word;
    }
}

}  // namespace
}  // namespace coastdrift
