// Shared state of the line palette engine.
//
// Screen 7 shows 16 of the MSX2's 512 colours at a time. The engine gives
// every scanline its own 16 by rewriting palette registers between lines: the
// first line of a field gets an opening palette of at most 14 colours, and
// every later line keeps up to 12 of the previous line's colours in their
// slots and brings in at most 2 new ones. All tables here are fixed-size and
// owned by the run; each stage takes the parts it needs by reference.
#pragma once

#include <array>
#include <cstdint>

#include "engine/classic/merge_work.hpp"
#include "formats/colour_code.hpp"
#include "formats/field_stream.hpp"
#include "formats/outcome.hpp"
#include "formats/screen_geometry.hpp"

namespace linpal7 {

// Colours of a field's first line: black plus 13, so that the second line
// still finds two free slots for its new colours.
inline constexpr int OPENING_COLOUR_LIMIT = 14;
// New colours per later line: two change records fit between two lines.
inline constexpr int CHANGES_PER_LINE = 2;
// Colours a later line may keep from the previous one, so that with its new
// ones it never uses more than the opening limit.
inline constexpr int KEEP_LIMIT = OPENING_COLOUR_LIMIT - CHANGES_PER_LINE;

static_assert(CHANGES_PER_LINE == static_cast<int>(KIV_RECORDS_PER_LINE),
              "the container's palette stream holds two change records per line");

// A line reduced to colour codes, one per pixel.
using LineCodes = std::array<ColourCode, LINE_PIXELS>;

// Counts of a line's colour codes and the codes ordered by count.
struct LineCensus {
    // Pixels per code; black's entry is replaced by maxCount + 1 so that black
    // ranks first. Merging adds a folded code's count to its representative.
    std::array<std::int16_t, CODE_COUNT> histogram{};
    // Black first, then every code on the line, most frequent first, equal
    // counts in ascending code order.
    std::array<ColourCode, CODE_COUNT> frequencyList{};
    int n = 0;
    int maxCount = 1;
    // The codes on the line (black only if it occurs) in the order of their
    // first pixel from the left: slots are handed out in this order.
    std::array<ColourCode, CODE_COUNT> appearanceOrder{};
    int distinct = 0;
};

// Slot of a colour code in a palette, or NO_SLOT.
using CodeSlots = std::array<std::int8_t, CODE_COUNT>;
inline constexpr std::int8_t NO_SLOT = -1;

// Entry k: the code that code k has been folded into.
struct RemapTable {
    std::array<ColourCode, CODE_COUNT> entry{};
};

// The 16 palette slots: the colour in each and whether the line uses it.
struct SlotTable {
    std::array<ColourCode, SLOT_COUNT> colour{};
    std::array<std::uint8_t, SLOT_COUNT> inUse{};
};

// Everything the engine keeps for the line being converted and, through the
// slot table, from one line of a field to the next.
struct LineState {
    LineCodes quantised{};  // every pixel rounded to a colour code
    LineCodes mapped{};     // every pixel's colour after merging
    LineCensus census;
    std::array<ColourCode, CODE_COUNT> candidates{};  // carry-over's list
    RemapTable remap;
    SlotTable slots;     // the palette of the line (the previous one's on entry)
    SlotTable newSlots;  // the carry-over's palette under construction
    // Code -> slot of the carry-over's palette under construction, so that
    // no colour searches the 16 slots; the carry-over fills it first.
    CodeSlots newSlotOf{};
    MergeWork merge;
};

void setIdentity(RemapTable& remap);
// Sets the entries of black and of the line's codes to themselves: the only
// entries that the merge and the mapping of a line read.
void setIdentityForLine(RemapTable& remap, const LineCensus& census);

}  // namespace linpal7
