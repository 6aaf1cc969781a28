// Shared types of the fidelity engine: the engine that chooses, for every
// line, the palette that brings what the screen shows closest to the photo.
//
// The format leaves each line of a field the previous line's 16 slots and
// two change records, and a record may only change a slot that no pixel of
// the previous line shows. So every line leaves DARK_SLOTS slots unshown for
// the next one to refill, and every line but a field's first two brings in
// up to two colours, chosen from all 512 to lower the error of what the
// screen shows (levels as round(l * 255 / 7)) against the target line, as
// the eye measures colours apart (engine/fidelity/perceptual.hpp).
//
// The screen shows field 0 and field 1 one after the other, never the two
// merged, so each field is its own picture: error diffusion runs down each
// field alone, and the target of a line is the photo's line plus the error
// carried down from the same field's line above, so that the palette aims
// at the colours the dithering will ask for.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "formats/bitmap_reader.hpp"
#include "formats/colour_code.hpp"
#include "formats/field_stream.hpp"
#include "formats/screen_geometry.hpp"
#include "engine/fidelity/perceptual.hpp"

namespace linpal7::fidelity {

enum class Dither { none, diffuse };
// The palettes of the two fields: one plan for both, or one for each.
enum class Plan { together, separate };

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
// Rounds of filling the opening palette's empty slots with what the first
// lines' dither asks for: each maps the first lines with the colours so far.
inline constexpr int OPENING_FILL_ROUNDS = 3;
// Without dithering, rounds of moving every held colour to the best code
// for all the lines it is held for (engine/fidelity/held_colours.hpp):
// more moved a few colours, no photo came closer, and the fields of grey
// photos flickered more.
inline constexpr int HELD_ROUNDS = 1;
// Without dithering, field lines ahead that a line's new colours are also
// chosen for (four made photos no closer, and flickered more).
inline constexpr int PLAIN_AHEAD = 2;
// Field lines ahead that a line's dark slots are chosen for.
inline constexpr int PLAN_AHEAD = 2;

// The change records of one line.
using LineRecords = std::array<ChangeRecord, KIV_RECORDS_PER_LINE>;

// A set of palette slots, bit s for slot s.
using SlotMask = std::uint16_t;
inline constexpr SlotMask ALL_SLOTS = 0xFFFF;
constexpr bool hasSlot(SlotMask mask, int slot) {
    return (mask >> slot & 1) != 0;
}

// One line as the engine aims at it: per pixel its colour (in the space of
// the conversion) and the colour code nearest to it, component by
// component.
struct TargetLine {
    std::array<Lab, LINE_PIXELS> lab;
    std::array<ColourCode, LINE_PIXELS> code;
};

// The pixels of a line (or two) grouped by the colour code nearest to each:
// per cell its count, component sums and sum of squares (of L, a and b),
// from which the squared distance of showing all its pixels in any one
// colour follows exactly.
struct LineCells {
    const ColourSpace* space = &PERCEPTUAL.dithered;  // the space of the sums
    // Whether a colour that serves grey pixels alone may be a tinted one
    // of their lightness, faintly pink, green or blue. Under full diffusion
    // it may: the next pixels take the tint's error and the line mixes back
    // to grey, a level of grey finer than the eight greys alone give (a
    // grey sky or ramp comes out smoother, without bands). With less
    // diffusion, or none, the tint would stay as a cast; greys stay grey.
    // (On 14 photos held out from tuning, most of them grey, the rule made
    // 0.87 times fs-512's butteraugli from 1.03: a camera's sky, coins,
    // the moon; colour photos did not move.)
    bool tintedGreys = false;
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

// Error diffusion within one field: the error carried to the field's next
// line, per pixel blue, green and red in linear light, in the fixed point of
// engine/fidelity/pixel_mapping.cpp, with a pixel of margin on each side.
// The strength of the diffusion is in STRENGTH_ONE-ths.
inline constexpr int STRENGTH_ONE = 128;
struct FieldDiffusion {
    std::array<std::int32_t, (LINE_PIXELS + 2) * 3> below{};
};

// The refinement's work on one field (engine/fidelity/field_refinement):
// per pixel its error in each of L, a and b, and that error filtered by the
// blur's autocorrelation, with a margin round the field as wide as the
// widest blur.
inline constexpr int REFINE_MARGIN_X = 8, REFINE_MARGIN_Y = 4;
inline constexpr int REFINE_WIDTH = LINE_PIXELS + 2 * REFINE_MARGIN_X;
inline constexpr int REFINE_LINES = FIELD_LINES + 2 * REFINE_MARGIN_Y;
inline constexpr int REFINE_BLOCK = 16;
inline constexpr int DC_WIDTH = 8, DC_LINES = 4;
inline constexpr int DC_COLUMNS = LINE_PIXELS / DC_WIDTH + 1, DC_ROWS = FIELD_LINES / DC_LINES + 1;
// The blocks over which the refinement counts a colour cast.
inline constexpr int CAST_WIDTH = 32, CAST_LINES = 8;
inline constexpr int CAST_COLUMNS = LINE_PIXELS / CAST_WIDTH + 1,
                     CAST_ROWS = FIELD_LINES / CAST_LINES + 1;
struct FieldRefinement {
    std::array<std::array<std::int32_t, LINE_PIXELS * FIELD_LINES>, 3> error;
    std::array<std::array<std::int32_t, REFINE_WIDTH * REFINE_LINES>, 3> filtered;
    std::array<std::array<std::int32_t, LINE_PIXELS * FIELD_LINES>, 3> across;  // half filtered
    // Per pixel, the screen's luma less the photo's, as flicker is told.
    std::array<std::int32_t, LINE_PIXELS * FIELD_LINES> luma;
    // Per pixel, OKLab's derivative at the photo's colour.
    std::array<std::array<std::int32_t, 9>, LINE_PIXELS * FIELD_LINES> derivative;
    // The lightness error summed over blocks of DC_WIDTH pixels by DC_LINES
    // field lines, on two grids half a block apart.
    std::array<std::array<std::int64_t, DC_COLUMNS * DC_ROWS>, 2> dc;
    // The colour error (a and b) summed over blocks of CAST_WIDTH pixels by
    // CAST_LINES field lines, on two grids half a block apart.
    std::array<std::array<std::array<std::int64_t, CAST_COLUMNS * CAST_ROWS>, 2>, 2> cast;
    // Per pixel, how much its lightness error counts in the block sums, in
    // 16ths: whole in the photo's shadows, 24 where it is flat, nothing in
    // its light.
    std::array<std::uint8_t, LINE_PIXELS * FIELD_LINES> dark;
    // Per block of REFINE_BLOCK pixels of each line, whether a pixel there
    // moved in the last pass, and in this one.
    std::array<std::array<bool, LINE_PIXELS / REFINE_BLOCK>, FIELD_LINES> movedBefore, movedNow;
};

// The colour step's work on one colour's life (its slot from one record to
// the next): the life's pixels, field, line and x packed; per line whether
// each field shows it, and the lightness and colour kernels over its
// pixels filtered across; the same of both fields' pixels weighted as the
// fields apart count (field 1's negative), by the flicker kernel.
struct ColourStepWork {
    std::array<std::uint32_t, FIELD_COUNT * FIELD_LINES * LINE_PIXELS> pixels;
    // Every field line's pixels sorted by slot (field f's line l at
    // f * FIELD_LINES + l): their x, slot by slot, each slot's from its start.
    std::array<std::array<std::uint16_t, LINE_PIXELS>, FIELD_COUNT * FIELD_LINES> bySlot;
    std::array<std::array<std::uint16_t, SLOT_COUNT + 1>, FIELD_COUNT * FIELD_LINES> slotStart;
    std::array<std::array<bool, FIELD_LINES>, FIELD_COUNT> shows;
    std::array<bool, FIELD_LINES> showsApart;
    std::array<std::array<std::int32_t, LINE_PIXELS * FIELD_LINES>, FIELD_COUNT> light, colour;
    std::array<std::int32_t, LINE_PIXELS * FIELD_LINES> flicker;
};

// Every pixel of a field in any of the 512 colours.
using FreePicture = std::array<std::array<ColourCode, LINE_PIXELS>, FIELD_LINES>;

// Both fields' work, and the two fields' lightness errors apart (line j of
// field 0 less line j of field 1) filtered as flicker is seen.
struct PictureRefinement {
    std::array<FieldRefinement, FIELD_COUNT> field;
    std::array<std::int32_t, REFINE_WIDTH * REFINE_LINES> flicker;
    // Per pixel, in 16ths, how much its difference counts: less where the
    // photo's two fields differ there themselves.
    std::array<std::uint8_t, LINE_PIXELS * FIELD_LINES> calm;
    // Per pixel, the difference as it counts: calm times field 0's luma
    // error less field 1's.
    std::array<std::int32_t, LINE_PIXELS * FIELD_LINES> apart;
    std::array<std::int32_t, LINE_PIXELS * FIELD_LINES> flickerAcross;  // apart, half filtered
    ColourStepWork colourStep;
    // Whether the photo's half of the work (derivatives, shadow weights,
    // calm) is that of the picture the next search starts on: the search
    // free of the palette leaves it for the refinement of the same photo.
    bool photoKept = false;
    // Whether the search leaves a pixel that shows the photo's colour
    // exactly as it is (with the colour step: refinePicture).
    bool exactStays = false;
    // Per field line, how many blocks of REFINE_BLOCK pixels the pass in
    // hand has searched: the line below waits on it. Each on a cache line
    // of its own, so that a line's progress does not stall its neighbours'
    // reads.
    // A progress that threads wait on, sleeping in the kernel (never
    // spinning: a spinning wavefront stalled on a loaded machine). Stored
    // and read in the one total order (seq_cst), not merely released and
    // acquired: a waiter counts itself in `sleepers` and then reads the
    // value, the writer stores the value and then reads `sleepers`, so
    // either the waiter sees the new value or the writer sees the waiter
    // and wakes it. A released store may still be on its way when the
    // count is read (x86 lets a load pass an earlier store): the waiter
    // would read the old value and sleep, and after the last store none
    // would wake it. The writer makes the call that wakes (a system call
    // whenever anyone waits on an address that shares the library's table
    // slot) only when someone waits on this one.
    struct alignas(64) Progress {
        std::atomic<int> value{0};
        std::atomic<int> sleepers{0};
        void publish(int to) {
            value.store(to);
            if (sleepers.load() != 0) value.notify_all();
        }
        void countOne() {
            value.fetch_add(1);
            if (sleepers.load() != 0) value.notify_all();
        }
        void waitFor(int atLeast) {
            if (value.load() >= atLeast) return;
            sleepers.fetch_add(1);
            for (int now = value.load(); now < atLeast; now = value.load())
                value.wait(now);
            sleepers.fetch_sub(1);
        }
    };
    std::array<Progress, FIELD_LINES> blocksDone{};
    // Where the set-up of the first pass stands while it follows the plan
    // (refinePicture): the field lines the plan has finished, the photo's
    // lines blurred across and down, whether the photo's half is whole,
    // the lines whose shadow sums are counted; and per line, whether its
    // errors and its filtered columns are there.
    Progress planned, photoAcross, photoDown, photoReady, summed;
    std::array<Progress, FIELD_LINES> errorsReady{}, columnsReady{};
    // The second pass follows the first down the picture: its progress per
    // line, as blocksDone's, and per line whether the first pass's moves
    // there have been handed over to it.
    std::array<Progress, FIELD_LINES> secondBlocksDone{};
    std::array<Progress, FIELD_LINES> handedOver{};
};

// Everything the engine keeps while it converts a picture in display order.
struct FidelityState {
    // Every line of the photo, converted once.
    std::array<TargetLine, SCREEN_LINES> source;
    LineCells cells;      // the line being converted
    LineCells nextCells;  // the field's next line, to look ahead
    Assignment assignment;
    Assignment nextAssignment;  // of the field's next line
    std::array<FieldPalette, FIELD_COUNT> fields{};
    std::array<FieldDiffusion, FIELD_COUNT> diffusion{};
    std::array<TargetLine, FIELD_COUNT> target{};  // the lines under diffusion
    TargetLine wants{};  // what a mapped line's pixels asked for
    // Every field line's palette as the screen holds it, and its mapped
    // pixels: the refinement after the diffusion works on them, and the
    // pixel planes are written from them at the end.
    std::array<std::array<Palette, FIELD_LINES>, FIELD_COUNT> linePalette{};
    std::array<std::array<std::array<std::uint8_t, LINE_PIXELS>, FIELD_LINES>, FIELD_COUNT> slots{};
    // Every field line's change records, as a plan of each field alone
    // chose them.
    std::array<std::array<LineRecords, FIELD_LINES>, FIELD_COUNT> records{};
    PictureRefinement refinement;
    // Both fields as the search makes them from all 512 colours, free of
    // the palette: what the plan chooses line colours for, beside the
    // diffusion's targets; and one line of it as a target.
    std::array<FreePicture, FIELD_COUNT> free{};
    TargetLine freeLine{};
};

}  // namespace linpal7::fidelity
