#include "engine/classic/line_census.hpp"

#include <gtest/gtest.h>

#include "engine/classic/engine_fixtures.hpp"

namespace linpal7 {
namespace {

using test::Row;

// The code of one pixel given by its bytes, at column x of line y.
ColourCode quantisedAt(std::uint8_t b, std::uint8_t g, std::uint8_t r, int x, int y) {
    Row row{};
    row[3 * x] = b;
    row[3 * x + 1] = g;
    row[3 * x + 2] = r;
    LineState state;
    readLineCensus(row, y, state);
    return state.quantised[x];
}

TEST(LineCensus, RoundsOnTheOddSquaresOfTheCheckerboard) {
    const struct {
        std::uint8_t b, g, r;
        int x, y;
        ColourCode expected;
    } cases[] = {
        // Even x + y truncates every component.
        {0x30, 0x2F, 0x10, 0, 0, codeOf(1, 1, 0)},
        {0x30, 0x2F, 0x10, 3, 1, codeOf(1, 1, 0)},
        // Odd x + y raises a component whose dropped bits are 16 or more...
        {0x30, 0x2F, 0x10, 1, 0, codeOf(2, 1, 1)},
        {0x30, 0x2F, 0x10, 0, 3, codeOf(2, 1, 1)},
        {0x1F, 0x0F, 0x10, 5, 2, codeOf(1, 0, 1)},
        // ...but never past the top level.
        {0xF0, 0xF0, 0xF0, 1, 0, 511},
        {0xDF, 0xD0, 0xC0, 1, 2, codeOf(7, 7, 6)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quantisedAt(c.b, c.g, c.r, c.x, c.y), c.expected)
            << "x " << c.x << " y " << c.y << " bytes " << int(c.b) << "," << int(c.g) << ","
            << int(c.r);
    }
}

TEST(LineCensus, OrdersByCountWithBlackFirstAndTiesByCode) {
    LineState state;
    test::censusOf(
        test::lineOfRuns({{0, 10}, {300, 5}, {7, 40}, {200, 5}, {9, 40}, {1, 3}, {0, 409}}), 0,
        state);
    EXPECT_EQ(test::frequencyListOf(state), (std::vector<ColourCode>{0, 7, 9, 200, 300, 1}));
    EXPECT_EQ(state.census.maxCount, 419);
    // Black's count becomes maxCount + 1, ahead of any colour.
    EXPECT_EQ(state.census.histogram[0], 420);
    EXPECT_EQ(state.census.histogram[7], 40);

    // Black ranks first even where it does not occur at all.
    test::censusOf(test::lineOfRuns({{5, 300}, {6, 212}}), 0, state);
    EXPECT_EQ(test::frequencyListOf(state), (std::vector<ColourCode>{0, 5, 6}));
    EXPECT_EQ(state.census.histogram[0], 301);
}

TEST(LineCensus, SingleColourLines) {
    LineState state;
    test::censusOf(LineCodes{}, 0, state);
    EXPECT_EQ(test::frequencyListOf(state), std::vector<ColourCode>{0});
    EXPECT_EQ(state.census.maxCount, 512);

    test::censusOf(test::lineOfRuns({{77, 512}}), 1, state);
    EXPECT_EQ(test::frequencyListOf(state), (std::vector<ColourCode>{0, 77}));
    EXPECT_EQ(state.census.maxCount, 512);
    EXPECT_EQ(state.census.histogram[0], 513);
}

}  // namespace
}  // namespace linpal7
