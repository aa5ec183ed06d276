#include "text/toml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace coastdrift {
namespace {

// UTF-8 as TOML takes it: each limit of the encoding, and one step past it.
TEST(Utf8, EveryFormAtItsLimitsIsTakenAndOneStepPastIsNot)
{
    struct Case {
        std::string text;
        bool utf8;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii \x7f", true},
        {"\xc2\x80", true},              // U+0080, the least two-byte form
        {"\xc1\xbf", false},             // U+007F overlong
        {"\xdf\xbf", true},              // U+07FF
        {"\xe0\xa0\x80", true},          // U+0800, the least three-byte form
        {"\xe0\x9f\xbf", false},         // U+07FF overlong
        {"\xed\x9f\xbf", true},          // U+D7FF, just below the surrogates
        {"\xed\xa0\x80", false},         // U+D800, a surrogate
        {"\xed\xbf\xbf", false},         // U+DFFF
        {"\xee\x80\x80", true},          // U+E000, just above them
        {"\xf0\x90\x80\x80", true},      // U+10000, the least four-byte form
        {"\xf0\x8f\xbf\xbf", false},     // U+FFFF overlong
        {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF, the last code point
        {"\xf4\x90\x80\x80", false},     // U+110000
        {"\xf5\x80\x80\x80", false},
        {"\x80", false},                 // a continuation byte alone
        {"s.js\xffn", false},
        {"\xce\xb1\xce", false},         // cut short at the end
        {"\xce\x41", false},             // a continuation byte missing
        {"caf\xc3\xa9.nc", true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_utf8(c.text), c.utf8) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace coastdrift
