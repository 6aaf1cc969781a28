// Shared types of the fidelity engine: the engine that chooses, for every
// line, the palette that brings what the screen shows closest to the photo.
//
// The format leaves each line of a field the previous line's 16 slots and
// two change records, and a record may only change a slot that no pixel of
// the previous line shows. So every line leaves DARK_SLOTS slots unshown for
// the next one to refill, and every line but a field's first two brings in
// up to two colours, chosen from all 512 to lower the squared error of what
// the screen shows (levels as round(l * 255 / 7)) against the target line.
//
// The target is the photo's line, or, with error diffusion, the photo's line
// plus the error carried down from the display line above, so that the
// palette aims at the colours the dithering will ask for.
#pragma once

#include <array>
#include <cstdint>

#include "formats/bitmap_reader.hpp"
#include "formats/colour_code.hpp"
#include "formats/field_stream.hpp"
#include "formats/screen_geometry.hpp"

namespace linpal7::fidelity {

enum class Dither { none, diffuse };

// Slots a line leaves unshown, so that the next line may change two.
inline constexpr int DARK_SLOTS = static_cast<int>(KIV_RECORDS_PER_LINE);
// Colours a later line may bring in: one per change record.
inline constexpr int NEW_COLOURS = static_cast<int>(KIV_RECORDS_PER_LINE);
// Candidate colours tried for a free slot: the codes of the cells that the
// palette serves worst. More finds little more on photos and costs in
// proportion.
inline constexpr int CANDIDATE_CELLS = 24;
// Refinement rounds (move each colour to the best code for the pixels it
// serves, then reassign): the opening palette starts from nothing and needs
// more than a later line's two new colours.
inline constexpr int OPENING_ROUNDS = 8;
inline constexpr int REFINE_ROUNDS = 2;

// A set of palette slots, bit s for slot s.
using SlotMask = std::uint16_t;
inline constexpr SlotMask ALL_SLOTS = 0xFFFF;
constexpr bool hasSlot(SlotMask mask, int slot) {
    return (mask >> slot & 1) != 0;
}

// One line as the engine aims at it: blue, green, red bytes per pixel.
using TargetRow = std::array<std::uint8_t, BITMAP_ROW_BYTES>;

// What the screen shows for each colour code, as blue, green, red.
struct ShownColours {
    std::array<std::array<int, 3>, CODE_COUNT> bgr;
    std::array<int, CODE_COUNT> squaredLength;
};
const ShownColours& shownColours();

// The pixels of a line (or two) grouped by the colour code nearest to each:
// per cell its count, component sums and sum of squares, from which the
// squared error of showing all its pixels in any one colour follows exactly.
struct LineCells {
    int count = 0;
    std::array<ColourCode, CODE_COUNT> code{};
    std::array<std::int32_t, CODE_COUNT> pixels{};
    std::array<std::array<std::int32_t, 3>, CODE_COUNT> sum{};
    std::array<std::int64_t, CODE_COUNT> squares{};
    // Cell of each code, -1 for none; every gather leaves it all -1.
    std::array<std::int16_t, CODE_COUNT> cellOf;
    LineCells() { cellOf.fill(-1); }
};

// For every cell, the nearest and second nearest of a set of slots: the
// lowest error, equal errors in slot order.
struct Assignment {
    std::array<std::int8_t, CODE_COUNT> best{};
    std::array<std::int8_t, CODE_COUNT> second{};  // -1 when there is none
    std::array<std::int64_t, CODE_COUNT> bestError{};
    std::array<std::int64_t, CODE_COUNT> secondError{};
};

// A field's palette as the screen holds it while the field is drawn.
struct FieldPalette {
    Palette palette{};
    SlotMask shownByPrevious = 0;  // slots the field's previous line shows
};

// Everything the engine keeps while it converts a picture in display order.
struct FidelityState {
    LineCells cells;      // the line being converted
    LineCells nextCells;  // the field's next line, to look ahead
    Assignment assignment;
    Assignment nextAssignment;  // of the field's next line
    std::array<FieldPalette, FIELD_COUNT> fields{};
    TargetRow target{};  // the line under diffusion
    // Diffusion: error carried to the next display line and along this one,
    // in sixteenths, with a pixel of margin on each side.
    std::array<std::int32_t, (LINE_PIXELS + 2) * 3> errorBelow{};
    std::array<std::int32_t, (LINE_PIXELS + 2) * 3> errorHere{};
    std::array<std::uint8_t, LINE_PIXELS> slots{};  // the mapped line
};

}  // namespace linpal7::fidelity
