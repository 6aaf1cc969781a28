#include "engine/classic/palette_carry.hpp"

#include <gtest/gtest.h>

#include "engine/classic/convert_line.hpp"
#include "engine/classic/engine_fixtures.hpp"
#include "engine/classic/opening_palette.hpp"

namespace linpal7 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Converts lines y = 0, 2, 4, ... of one field, each given by its codes.
struct FieldRun {
    LineState state;
    FieldBuffers buffers;
    int y = 0;

    Result line(const LineCodes& codes) {
        const test::Row row = test::rowOfCodes(codes);
        Result stop = convertLine(y, row, state, buffers);
        y += 2;
        return stop;
    }
    Bytes stream(std::size_t from, std::size_t to) const {
        return {buffers.paletteStream().begin() + from, buffers.paletteStream().begin() + to};
    }
    Bytes lastRecords() const { return stream(buffers.paletteBytes() - 6, buffers.paletteBytes()); }
};

Bytes recordsOf(int slot1, ColourCode c1, int slot2, ColourCode c2) {
    const PaletteEntry e1 = encodeEntry(c1), e2 = encodeEntry(c2);
    return {static_cast<std::uint8_t>(slot1), e1.a, e1.b,
            static_cast<std::uint8_t>(slot2), e2.a, e2.b};
}

const ColourCode A = 100, B = 200, C = 300, D = 400, E = 500;

TEST(PaletteCarry, SecondLinesPaletteHoldsTheFirstLinesColoursInTheSlotsItLeavesFree) {
    // The first line shows this palette too: slot 2 keeps B, which only the
    // first line shows; slots neither line uses are white.
    FieldRun run;
    ASSERT_EQ(run.line(test::lineOfRuns({{A, 50}, {B, 40}, {C, 30}})), Result{});
    EXPECT_EQ(run.buffers.paletteBytes(), 0u);  // the first line writes nothing
    ASSERT_EQ(run.line(test::lineOfRuns({{A, 50}, {C, 30}})), Result{});
    ASSERT_EQ(run.buffers.paletteBytes(), 32u);
    Bytes expected;
    for (ColourCode c : {ColourCode{0}, A, B, C}) {
        expected.push_back(encodeEntry(c).a);
        expected.push_back(encodeEntry(c).b);
    }
    for (int s = 4; s < SLOT_COUNT; ++s)
        expected.insert(expected.end(), {0x77, 0x07});
    EXPECT_EQ(run.stream(0, 32), expected);
}

TEST(PaletteCarry, UnchangedLineWritesTwoFillersForTheFirstFreeSlot) {
    FieldRun run;
    const LineCodes codes = test::lineOfRuns({{A, 50}, {B, 40}, {C, 30}});
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(run.line(codes), Result{});
    EXPECT_EQ(run.lastRecords(), (Bytes{4, 0x77, 0x07, 4, 0x77, 0x07}));
    EXPECT_EQ(run.buffers.paletteBytes(), 38u);
}

TEST(PaletteCarry, FillersNameASlotThatThePreviousLineDoesNotShow) {
    // Line 4 drops C, so slot 3 is free for this line, but line 2 still
    // shows it while the records are written: the fillers must name slot 4.
    FieldRun run;
    const LineCodes abc = test::lineOfRuns({{A, 50}, {B, 40}, {C, 30}});
    ASSERT_EQ(run.line(abc), Result{});
    ASSERT_EQ(run.line(abc), Result{});
    ASSERT_EQ(run.line(test::lineOfRuns({{A, 50}, {B, 40}})), Result{});
    EXPECT_EQ(run.lastRecords(), (Bytes{4, 0x77, 0x07, 4, 0x77, 0x07}));
}

TEST(PaletteCarry, TwoNewColoursTakeTheLowestFreeSlotsInSlotOrder) {
    FieldRun run;
    ASSERT_EQ(run.line(test::lineOfRuns({{A, 50}, {B, 40}, {C, 30}})), Result{});
    ASSERT_EQ(run.line(test::lineOfRuns({{A, 50}, {C, 30}})), Result{});  // frees slot 2
    // New colours take the free slots in the order they appear from the left.
    ASSERT_EQ(run.line(test::lineOfRuns({{E, 20}, {A, 50}, {D, 30}, {C, 10}})), Result{});
    EXPECT_EQ(run.state.slots.colour[2], E);
    EXPECT_EQ(run.state.slots.colour[4], D);
    EXPECT_EQ(run.lastRecords(), recordsOf(2, E, 4, D));
}

TEST(PaletteCarry, KeepsTwelveAndTreatsTheRestAsNew) {
    // Thirteen colours besides black, all 2 or more apart: no merge at all.
    std::vector<ColourCode> colours;
    for (int k = 0; k < 13; ++k)
        colours.push_back(codeOf(2 + 2 * (k / 8), 2 * (k / 4 % 2), 2 * (k % 4)));
    LineCodes codes{};
    int x = 0;
    for (int k = 0; k < 13; ++k) {
        for (int i = 0; i < 30 - k; ++i)
            codes[x++] = colours[k];
    }
    FieldRun run;
    ASSERT_EQ(run.line(codes), Result{});
    for (int s = 1; s <= 13; ++s)
        ASSERT_EQ(run.state.slots.colour[s], colours[s - 1]);

    // Keeping stops at black and the 11 most frequent; the last two colours,
    // though still in slots 12 and 13, go to the free slots 14 and 15.
    ASSERT_EQ(run.line(codes), Result{});
    EXPECT_EQ(run.state.slots.colour[14], colours[11]);
    EXPECT_EQ(run.state.slots.colour[15], colours[12]);
    EXPECT_EQ(run.state.slots.inUse[12] + run.state.slots.inUse[13], 0);

    // And back again on the next line, as two change records.
    ASSERT_EQ(run.line(codes), Result{});
    EXPECT_EQ(run.lastRecords(), recordsOf(12, colours[11], 13, colours[12]));
    for (int s = 0; s < 12; ++s)
        EXPECT_EQ(run.state.slots.colour[s], s == 0 ? 0 : colours[s - 1]);
}

TEST(PaletteCarry, OpeningPaletteOfFifteenSlotsLeavesOneNewColour) {
    FieldRun run;
    const LineCodes codes = test::blackFoldingLine();
    ASSERT_EQ(run.line(codes), Result{});
    const SlotTable opening = run.state.slots;
    ASSERT_EQ(opening.inUse[15], 0);
    // The second line needs more new colours than the one free slot takes.
    ASSERT_EQ(run.line(codes), Result{});
    const SlotTable& second = run.state.slots;
    int taken = 0;
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (second.inUse[s] != 0 && opening.inUse[s] == 0) ++taken;
        if (second.inUse[s] != 0 && opening.inUse[s] != 0) {
            EXPECT_EQ(second.colour[s], opening.colour[s]) << "slot " << s;
        }
    }
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(second.inUse[15], 1);
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const ColourCode c = run.state.mapped[x];
        EXPECT_NE(std::find(second.colour.begin(), second.colour.end(), c), second.colour.end());
    }
    // The rest of the field goes on as usual.
    for (int line = 2; line < 212; ++line)
        ASSERT_EQ(run.line(codes), Result{});
    EXPECT_EQ(run.buffers.paletteBytes(), KIV_PALETTE_STREAM_SIZE);
}

// The two checks of the engine's invariants, which no picture can trip (a
// later line always finds two free slots), on states built to trip them.
TEST(PaletteCarry, InvariantChecksStopTheLine) {
    LineState state;
    FieldBuffers buffers;
    for (int s = 0; s < SLOT_COUNT; ++s) {
        state.slots.colour[s] = static_cast<ColourCode>(100 + s);
        state.slots.inUse[s] = 1;
    }
    // Every slot shown and none holds a colour of the line: black and code 7
    // fold into one, which needs a slot.
    test::censusOf(test::lineOfRuns({{7, 3}}), 4, state);
    EXPECT_EQ(carryPalette(4, state, buffers), Result{Outcome::noSlotForColour});

    // Every slot shown, the line keeps twelve and needs nothing new: no slot
    // is left to name in the filler records.
    for (int s = 0; s < SLOT_COUNT; ++s) {
        state.slots.colour[s] = static_cast<ColourCode>(s == 0 ? 0 : 100 + s);
        state.slots.inUse[s] = 1;
    }
    LineCodes codes{};
    for (int x = 0; x < LINE_PIXELS; ++x)
        codes[x] = static_cast<ColourCode>(x % 12 == 0 ? 0 : 100 + x % 12);
    test::censusOf(codes, 4, state);
    EXPECT_EQ(carryPalette(4, state, buffers), Result{Outcome::noSlotForFiller});
}

}  // namespace
}  // namespace linpal7
