// The refinement of the two fields after their error diffusion: direct
// binary search (Analoui and Allebach's), pixel by pixel, for the slot of
// the line's palette that brings the picture, as the eye sees it on a CRT,
// closest to the photo.
//
// The error of a field is the photo's linear light against the screen's,
// pixel by pixel, taken into OKLab through its derivative at the photo's
// colour round the pixel (so that light still adds up, and a shadow
// dithered from black and the first level keeps the photo's mean light),
// blurred as the eye blurs
// a field (lightness less than colour; down a field's lines, which lie two
// screen lines apart, half as far as across), and squared; plus a little
// of each pixel's own error, so that among pictures that blur alike the
// calmer one wins; plus, in the photo's shadows, the lightness error
// summed over blocks, so that a dark patch keeps its mean light. The two
// fields are searched together, line j of each in turn, and their
// difference counts as well: blurred as flicker is seen, how far field 0's
// luma error is from field 1's. Everything is integers, so the same
// picture comes out on every machine.
#pragma once

#include "engine/fidelity/fidelity_state.hpp"
#include "engine/fidelity/worker_pool.hpp"

namespace linpal7::fidelity {

// One field as the refinement sees it: the photo's lines of the field
// (`lines` of them, each BITMAP_ROW_BYTES of blue, green, red), every line's
// palette and its mapped pixels, which the refinement changes.
struct FieldPicture {
    const InputBitmap* bitmap = nullptr;
    int field = 0;
    int lines = 0;
    const std::array<Palette, FIELD_LINES>* palette = nullptr;
    std::array<std::array<std::uint8_t, LINE_PIXELS>, FIELD_LINES>* slots = nullptr;
    // Or, for a picture free of the palette's limit, every pixel's colour.
    const FreePicture* codes = nullptr;
};

// Both fields of a conversion's state as the refinement sees them.
inline std::array<FieldPicture, FIELD_COUNT> fieldPictures(const InputBitmap& bitmap, int lines,
                                                           FidelityState& state) {
    std::array<FieldPicture, FIELD_COUNT> fields;
    for (int f = 0; f < FIELD_COUNT; ++f)
        fields[f] = {&bitmap, f, lines, &state.linePalette[f], &state.slots[f]};
    return fields;
}

// The slots line `line` may show: those with a colour, but none that the
// next line's records change.
SlotMask slotsLineMayShow(const std::array<Palette, FIELD_LINES>& palette, int lines, int line);

// The two fields apart: each field's luma error (the screen's luma less the
// photo's, of the 8-bit values, as the flicker is told), line j of field 0
// less line j of field 1, blurred as the flicker is seen (sigma 2 pixels
// across and 1 field line down), counts FLICKER_WEIGHT sixteenths against a
// field's own error. Two fields that each match the photo but differ in
// patches swap those patches 30 times a second; the search then prefers,
// among moves that serve a field alike, those that bring the other field's
// line along.
inline constexpr int FLICKER_WEIGHT = 16;

// The error of the two fields together: each field's own, and how far their
// luma errors are apart line by line, blurred as flicker is seen.
std::int64_t pictureError(const std::array<FieldPicture, FIELD_COUNT>& picture, PictureRefinement& work,
                          WorkerPool* pool = nullptr);

// The order of a pass's lines. inTurn: on a pool, each line as soon as the
// line above leads it by enough; on one thread, one line after another.
// tightest: on the caller's thread, each line's every stretch as soon as
// the line above leads it by just enough, the lowest line first: the
// closest any pool may ever run two lines, which the tests compare with
// inTurn. Both give the same bytes.
enum class LineOrder { inTurn, tightest };

// How far a plan has come, as the refinement following it sees it: the
// field lines of both fields whose palettes and slots are final.
class PlanProgress {
public:
    explicit PlanProgress(PictureRefinement::Progress& lines) : lines_(lines) {}
    // Lines 0 to lines - 1 are final and stay as they are.
    void linesDone(int lines) { lines_.publish(lines); }

private:
    PictureRefinement::Progress& lines_;
};

// The plan that gives the fields their palettes and slots, line after
// line, for the refinement to follow.
class FieldPlan {
public:
    // Plans every field line in order, saying after each how many are done
    // (at the latest, at the end, all of them).
    virtual void planLines(PlanProgress& progress) = 0;

protected:
    ~FieldPlan() = default;
};

// The line colours the refinement may move between its passes: every
// field line's palette (those the FieldPicture's point to) and whether a
// grey colour stays grey.
struct ColourStep {
    std::array<std::array<Palette, FIELD_LINES>, FIELD_COUNT>* palettes = nullptr;
    bool greysStayGrey = false;
    // Off, the colours stay; a pixel that shows the photo's own colour
    // exactly stays either way.
    bool step = true;
};

// Up to `passes` passes over the two fields, line by line and along each
// line pixel by pixel, field 0's pixel then field 1's, each pixel moved to
// the allowed slot that lowers the picture's error (with the fields apart
// counted `flickerWeight` sixteenths) most; stops when a pass moves
// nothing. That error never grows. With a pool, its threads share the
// work (each line a little behind the one above); the result is the same
// whatever the number of threads, and in either order. With `colours`,
// after the first of two passes or more every colour a later line brings
// in steps, over its life (the lines until its slot's next record), to the
// code that lowers the error most with its pixels where they are, and the
// next pass looks again round the pixels whose colour moved.
// With a `plan`, the fields' palettes and slots are not there yet: the
// refinement runs the plan itself (on the caller's thread or one of the
// pool's) and, while it plans, the other threads make the photo's half of
// the set-up, then follow the plan line by line, each line's set-up and
// first pass as soon as the plan has finished every line they read (and,
// on a pool or not, the second pass follows the first likewise, unless the
// colours step between them: then the step waits for the whole first
// pass, and the second for the step). The bytes are those of the plan run first and the refinement after it.
void refinePicture(const std::array<FieldPicture, FIELD_COUNT>& picture, int passes,
                   PictureRefinement& work, int flickerWeight = FLICKER_WEIGHT,
                   WorkerPool* pool = nullptr, LineOrder order = LineOrder::inTurn,
                   FieldPlan* plan = nullptr, const ColourStep* colours = nullptr);

// Both fields of every pixel in any of the 512 colours, with no palette:
// each field diffused alone (Floyd and Steinberg's weights, serpentine, in
// linear light, each component to its nearest level), then `passes` passes
// of the search, each pixel trying its nearest code and the codes one
// level from its own on each component. What the search asks of the line's colours, free of
// their limit: the plan chooses them for it (engine/fidelity/
// fidelity_picture). `pictures` are the fields with `codes` pointing at
// the same planes. No code is more than one level more tinted than the
// pixel's nearest code, and with tintedGreys false none is more tinted at
// all (a grey stays grey; see LineCells::tintedGreys).
void searchFreeColours(const std::array<FieldPicture, FIELD_COUNT>& pictures,
                       std::array<FreePicture, FIELD_COUNT>& codes, int passes, bool tintedGreys,
                       PictureRefinement& work, int flickerWeight = FLICKER_WEIGHT,
                       WorkerPool* pool = nullptr);

}  // namespace linpal7::fidelity
