#include "system/option_suggestion.hpp"

#include <gtest/gtest.h>

#include <string>

namespace linpal7 {
namespace {

// A few of img2kiv's long options, as getopt_long's table holds them.
const option OPTIONS[] = {
    {"fit", required_argument, nullptr, 0},
    {"engine", required_argument, nullptr, 0},
    {"preview", no_argument, nullptr, 0},
    {"psnr", no_argument, nullptr, 0},
    {"hz", required_argument, nullptr, 0},
    {"msx-names", no_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

// The line a user reads for a mistyped long option. A swap of two letters
// side by side is one slip, like a letter too many: "--fti" is one slip
// from "--fit" (two as replacements), "--rpeveiw" two from "--preview"
// (four as replacements).
TEST(OptionSuggestion, TheLineNamesTheNearestOptionOrNone) {
    const struct {
        const char* typed;
        const char* line;
    } cases[] = {
        {"--fitt", "unknown option '--fitt'; did you mean '--fit'?"},
        {"--fti", "unknown option '--fti'; did you mean '--fit'?"},
        {"--zh", "unknown option '--zh'; did you mean '--hz'?"},
        {"--FIT", "unknown option '--FIT'; did you mean '--fit'?"},
        {"--fti=pad", "unknown option '--fti'; did you mean '--fit'?"},
        {"--egnine", "unknown option '--egnine'; did you mean '--engine'?"},
        {"--rpeveiw", "unknown option '--rpeveiw'; did you mean '--preview'?"},
        {"--msx-nmaes", "unknown option '--msx-nmaes'; did you mean '--msx-names'?"},
        {"--perviwe", "unknown option '--perviwe'; did you mean '--preview'?"},
        // Too far: two slips in a short word, three in a long one.
        {"--tfi", "unknown option '--tfi'"},
        {"--tif", "unknown option '--tif'"},
        {"--rpevewi", "unknown option '--rpevewi'"},
        {"--eginnee", "unknown option '--eginnee'"},
        {"--colour", "unknown option '--colour'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unknownLongOption(c.typed, OPTIONS), c.line) << c.typed;
    }
}

// The option's own name, typed with or without its dashes; "--" alone, or
// a value with no name, names nothing.
TEST(OptionSuggestion, NearestTakesTheNameWithOrWithoutDashes) {
    EXPECT_EQ(nearestLongOption("--psnt", OPTIONS), "--psnr");
    EXPECT_EQ(nearestLongOption("pxnr", OPTIONS), "--psnr");
    EXPECT_EQ(nearestLongOption("--", OPTIONS), "");
    EXPECT_EQ(nearestLongOption("--=3", OPTIONS), "");
}

}  // namespace
}  // namespace linpal7
