#include "engine/classic/opening_palette.hpp"

#include <gtest/gtest.h>

#include "engine/classic/engine_fixtures.hpp"

namespace linpal7 {
namespace {

std::vector<ColourCode> inUseColours(const SlotTable& slots) {
    std::vector<ColourCode> colours;
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (slots.inUse[s] != 0) colours.push_back(slots.colour[s]);
    }
    return colours;
}

void openLine(const LineCodes& codes, LineState& state) {
    test::censusOf(codes, 0, state);
    buildOpeningPalette(state);
}

TEST(OpeningPalette, AllBlackLineUsesSlotZeroOnly) {
    LineState state;
    openLine(LineCodes{}, state);
    EXPECT_EQ(inUseColours(state.slots), std::vector<ColourCode>{0});
    EXPECT_EQ(state.slots.inUse[0], 1);
}

TEST(OpeningPalette, ThirteenColoursStayUnmergedInFrequencyOrder) {
    LineState state;
    // Colours at distance 1 from one another: no merge may touch them.
    std::vector<std::pair<int, int>> runs;
    std::vector<ColourCode> expected{0};
    for (int k = 1; k <= 13; ++k) {
        runs.push_back({k, 10 + k});  // code k: 10 + k pixels, so code 13 is most frequent
        expected.push_back(static_cast<ColourCode>(14 - k));
    }
    LineCodes codes{};
    int x = 0;
    for (const auto& [code, count] : runs) {
        for (int i = 0; i < count; ++i)
            codes[x++] = static_cast<ColourCode>(code);
    }
    openLine(codes, state);
    EXPECT_EQ(inUseColours(state.slots), expected);
    for (int s = 0; s < 14; ++s)
        EXPECT_EQ(state.slots.colour[s], expected[s]);
    EXPECT_EQ(state.mapped, state.quantised);
}

TEST(OpeningPalette, MergedLineTakesSlotsInOrderOfFirstAppearance) {
    LineState state;
    // Fourteen colours besides black; only 20 and 21 are 1 apart. Runs of
    // four pixels: 300 and 21 get 40 pixels, the others 36.
    LineCodes codes{};
    const ColourCode order[] = {300, 21, 20, 9, 45, 100, 150, 200, 250, 350, 400, 450, 500, 63};
    for (int x = 0; x < LINE_PIXELS; ++x)
        codes[x] = order[(x / 4) % 14];
    openLine(codes, state);
    // 300 first from the left, then 21, into which the rarer 20 has folded.
    const std::vector<ColourCode> expected = {0,   300, 21,  9,   45,  100, 150,
                                              200, 250, 350, 400, 450, 500, 63};
    EXPECT_EQ(inUseColours(state.slots), expected);
    for (int x = 0; x < LINE_PIXELS; ++x) {
        EXPECT_EQ(state.mapped[x], codes[x] == 20 ? 21 : codes[x]) << "x " << x;
    }
}

TEST(OpeningPalette, BlackKeepsSlotZeroWhenTheMergeFoldsItAway) {
    LineState state;
    openLine(test::blackFoldingLine(), state);
    EXPECT_EQ(state.slots.colour[0], 0);
    int used = 0;
    for (int s = 0; s < SLOT_COUNT; ++s)
        used += state.slots.inUse[s];
    EXPECT_EQ(used, 15);
    EXPECT_EQ(state.slots.colour[1], 1);
    EXPECT_EQ(state.slots.inUse[15], 0);
    // No pixel shows black: its forty pixels now show code 1.
    EXPECT_EQ(std::count(state.mapped.begin(), state.mapped.end(), 0), 0);
    EXPECT_EQ(std::count(state.mapped.begin(), state.mapped.end(), 1), 200);
}

}  // namespace
}  // namespace linpal7
