#include "engine/fidelity/fidelity_picture.hpp"

#include <algorithm>

#include "engine/fidelity/candidates.hpp"
#include "engine/fidelity/field_refinement.hpp"
#include "engine/fidelity/held_colours.hpp"
#include "engine/fidelity/line_cells.hpp"
#include "engine/fidelity/line_choice.hpp"
#include "engine/fidelity/opening_choice.hpp"
#include "engine/fidelity/pixel_mapping.hpp"

namespace linpal7::fidelity {

namespace {

// The photo's lines converted in bands of this many, a band a task: a
// line alone is too little work to hand out.
constexpr int PHOTO_BAND = 16;

// Passes of the search over all 512 colours that guides the plan. A second,
// measured with the guide's lines ahead free of the palette everywhere,
// took butteraugli from 0.951 / 0.920 / 0.806 of fs-512's (the photos tuned
// on, the bench's, 14 more) to 0.964 / 0.919 / 0.792, the mandrill from
// 1.28 to 1.55 of it.
constexpr int FREE_PASSES = 1;

// Guided, the diffusion's targets (and the photo's lines ahead) count
// twice and the picture free of the palette once: counted as much, a
// raft in white water (the Kodak set's 14th, not tuned on) came out at
// 1.38 times fs-512's butteraugli against 1.06 unguided. The free
// picture dithers each component to its own level, so its muddy olive
// water spread over 50 codes where the photo's nearest are 15 (a faint
// pink and a faint green each a tenth of its pixels): the plan gave those
// slots, and the field came out speckled pink. Counted half as much, that
// photo measured 1.06, and the sets 0.959 / 0.914 / 0.801 of fs-512's
// (the photos tuned on, the bench's, 14 more) against 0.956 / 0.921 /
// 0.806.
constexpr int GUIDED_TARGET_WEIGHT = 2;

// The efforts from which, with one plan for both fields, the plan is
// guided by the picture free of the palette (searchFreeColours: about 1.5
// times a conversion's instructions), and from which the refinement steps
// the line colours between its first pass and its second.
constexpr int GUIDED_FROM_EFFORT = 2;
constexpr int COLOUR_STEP_FROM_EFFORT = 3;

// How a conversion runs, worked out once from its options.
struct Run {
    const InputBitmap& bitmap;
    int fieldLines;
    bool diffuse;
    int strength;  // in STRENGTH_ONE units
    const ColourSpace& space;
    bool refine;  // the search follows the diffusion
    bool tintedGreys;  // as LineCells::tintedGreys, after the opening palette
    bool guided = false;  // the plan chooses colours for state.free as well
};

// Line `line` of field f of the picture free of the palette, as a target.
// With `own`, the pixels where the photo is grey, or is not grey, are
// those of `instead` (the photo's own line when none is given).
enum class PhotoOwn { nowhere, greys, colours };
const TargetLine& freeLineOf(const Run& run, FidelityState& state, int f, int line,
                             PhotoOwn own = PhotoOwn::nowhere, const TargetLine* instead = nullptr) {
    const TargetLine& photo = state.source[FIELD_COUNT * line + f];
    const TargetLine& other = instead != nullptr ? *instead : photo;
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const ColourCode c = state.free[f][line][x];
        const bool grey = isGrey(photo.code[x]);
        const bool photoOwn = own == PhotoOwn::greys ? grey : own == PhotoOwn::colours && !grey;
        state.freeLine.code[x] = photoOwn ? other.code[x] : c;
        state.freeLine.lab[x] = photoOwn ? other.lab[x] : run.space.screen[c];
    }
    return state.freeLine;
}

// What line `line` of field f aims at: the photo's line, or under diffusion
// that plus the error carried down from the field's line above.
const TargetLine& targetOf(const Run& run, FidelityState& state, int f, int line) {
    const int y = FIELD_COUNT * line + f;
    if (!run.diffuse) return state.source[y];
    diffusedTarget(rowOf(run.bitmap, y), state.diffusion[f], state.target[f]);
    return state.target[f];
}

// Maps line `line` of field f in the slots `allowed` of its palette; returns
// the slots it shows.
SlotMask mapLine(const Run& run, FidelityState& state, int f, int line, const TargetLine& target,
                 SlotMask allowed) {
    const int y = FIELD_COUNT * line + f;
    const Palette& palette = state.linePalette[f][line];
    auto& slots = state.slots[f][line];
    return run.diffuse ? mapDiffused(rowOf(run.bitmap, y), palette, allowed, run.strength,
                                     state.diffusion[f], slots)
                       : mapNearest(target, palette, allowed, run.space, slots);
}

// The photo's lines that the dark slots of field line `line` should best
// not take from: the next PLAN_AHEAD lines of `fields`, as the photo has
// them.
void gatherAhead(const Run& run, FidelityState& state, int line, int fromField, int toField) {
    clearCells(state.nextCells);
    const int weight = run.guided ? GUIDED_TARGET_WEIGHT : 1;
    for (int k = 1; k <= PLAN_AHEAD && line + k < run.fieldLines; ++k) {
        for (int f = fromField; f < toField; ++f)
            addLineToCells(state.source[FIELD_COUNT * (line + k) + f], state.nextCells, weight);
        // Guided, the lines ahead weigh as the line in hand does: the
        // picture free of the palette too, but where the photo is grey its
        // own pixels (with the free picture's tinted near-greys ahead, a
        // grey ramp's lines came out tinted at one end, each line lacking
        // the tint that balances its neighbour's; with the photo's lines
        // again in their place, butteraugli measured 0.958 / 0.927 / 0.806
        // of fs-512's against 0.956 / 0.921 / 0.806, peppers 1.20 against
        // 1.15).
        if (run.guided) {
            for (int f = fromField; f < toField; ++f)
                addLineToCells(freeLineOf(run, state, f, line + k, PhotoOwn::greys), state.nextCells);
        }
    }
}

// What the dither asks for on field lines 0 and 1 of fields fromField to
// toField - 1 with `palette` (each pixel's colour plus the error that reached it along the
// line and from the line above), gathered into state.cells; the diffusion
// is left as it was.
void gatherOpeningWants(const Run& run, FidelityState& state, const Palette& palette,
                        int fromField, int toField) {
    const std::array<FieldDiffusion, FIELD_COUNT> before = state.diffusion;
    clearCells(state.cells);
    for (int line = 0; line < std::min(run.fieldLines, KIV_PALETTE_LINES); ++line) {
        for (int f = fromField; f < toField; ++f) {
            mapDiffused(rowOf(run.bitmap, FIELD_COUNT * line + f), palette, ALL_SLOTS, run.strength,
                        state.diffusion[f], state.slots[f][line], &state.wants);
            addLineToCells(state.wants, state.cells);
        }
    }
    state.diffusion = before;
}

// Over a busy top the opening palette is full before the dither is asked:
// its colours were chosen for the photo's nearest codes, and the dither of
// the first lines may ask for one they lack (the red of a lighthouse's
// shaded side between a blue sky and a beige one). Then the colour that
// the first lines' dither and the PLAN_AHEAD lines below them (as the
// photo has them: they bring in only two colours each) miss least gives
// way to the one that dither gains most from, if it gains SWAP_MARGIN
// times more: what a colour is missed by counts only the pixels nearest to
// it, not the mixes between colours that it gives the dither. Measured
// over five runs of the planner's noise (CANDIDATE_CELLS 22 to 26) on the
// photos tuned on, the bench's and 14 more: without the swap, the first
// lines' largest excess over the median band was 3.0 to 3.6 (kodim19,
// kodim05) on the first set; with it, at a margin of 8, 2.0 to 2.2, the
// mean excess 0.82-0.99 to 0.64-0.70, butteraugli 0.980 to 0.976 times
// fs-512's in the mean of the runs, the other sets as before (0.942 to
// 0.941, 0.865 to 0.866).
// At a margin of 1, 2.0 as well but the bench's chelsea and example 1.3
// and 1.6 (from -0.6 and 0.6); two or more swaps brought the largest to
// 1.7 in some runs and 3.9 in others. On 15 photos not tuned on it gained
// nothing (two photos' first lines came out less true, 2.4 to 4.0 and 0.1
// to 0.8); it stays for a flat sky, whose first lines, with a flat area's
// whole error passed down, came out 5.8 levels less true than the middle
// without it and within 1.5 with it.
constexpr std::int64_t SWAP_MARGIN = 8;

void swapOpeningColour(const Run& run, FidelityState& state, Palette& palette, int fromField,
                       int toField) {
    clearCells(state.nextCells);
    for (int line = KIV_PALETTE_LINES; line < std::min(run.fieldLines, KIV_PALETTE_LINES + PLAN_AHEAD);
         ++line) {
        for (int f = fromField; f < toField; ++f)
            addLineToCells(state.source[FIELD_COUNT * line + f], state.nextCells);
    }
    gatherOpeningWants(run, state, palette, fromField, toField);
    assignCells(state.cells, palette, ALL_SLOTS, state.assignment);
    auto cost = removalCosts(state.cells, state.assignment);
    if (state.nextCells.count > 0) {
        assignCells(state.nextCells, palette, ALL_SLOTS, state.nextAssignment);
        const auto later = removalCosts(state.nextCells, state.nextAssignment);
        for (int s = 0; s < SLOT_COUNT; ++s)
            cost[s] += later[s];
    }
    int slot = -1;
    for (int s = 1; s < SLOT_COUNT; ++s) {
        if (palette[s] != NO_COLOUR && (slot < 0 || cost[s] < cost[slot])) slot = s;
    }
    if (slot < 0) return;
    std::array<std::int64_t, CODE_COUNT> error{};
    for (int k = 0; k < state.cells.count; ++k) {
        error[k] = state.assignment.best[k] == slot ? state.assignment.secondError[k]
                                                    : state.assignment.bestError[k];
    }
    const Candidate pick = bestCandidate(state.cells, error, palette, slot);
    if (pick.gain > SWAP_MARGIN * cost[slot]) palette[slot] = pick.code;
}

// The opening palette fitted to the dither of the lines it serves alone
// (field lines 0 and 1: display lines 0 to 3). It was chosen for the
// photo's colours, and a flat sky or wall at the top of a photo is served
// by one or two codes, the nearest to its pixels. Its colour lies between
// codes, and the dither reaches it only with the codes around it; later
// lines bring in two colours each, so without them the first lines show a
// flat strip of the nearest codes. The empty slots take the colours the
// dither asks for most, then every colour moves to the best code for what
// the dither asked of it. Only where the search follows: with the
// diffusion alone, a flat shadow at 12 came out 2 levels lighter. Its
// greys stay grey: the lines it serves alone have no records to bring in
// the tints that would balance a tinted grey (a grey photo's first lines
// came out cyan by 9 of 255).
void fitOpeningToDither(const Run& run, FidelityState& state, Palette& palette, int fromField,
                        int toField) {
    state.cells.tintedGreys = false;
    for (int round = 0; round < OPENING_FILL_ROUNDS; ++round) {
        if (std::find(palette.begin(), palette.end(), NO_COLOUR) == palette.end()) break;
        gatherOpeningWants(run, state, palette, fromField, toField);
        std::array<std::int64_t, CODE_COUNT> error{};
        assignCells(state.cells, palette, ALL_SLOTS, state.assignment);
        for (int k = 0; k < state.cells.count; ++k)
            error[k] = state.assignment.bestError[k];
        bool added = false;
        for (int s = 1; s < SLOT_COUNT; ++s) {
            if (palette[s] != NO_COLOUR) continue;
            const Candidate pick = bestCandidate(state.cells, error, palette, -1);
            if (pick.gain <= 0) break;
            palette[s] = pick.code;
            added = true;
            for (int k = 0; k < state.cells.count; ++k)
                error[k] = std::min(error[k], cellError(state.cells, k, pick.code));
        }
        if (!added) break;
    }
    swapOpeningColour(run, state, palette, fromField, toField);
    gatherOpeningWants(run, state, palette, fromField, toField);
    refineColours(state.cells, palette, static_cast<SlotMask>(ALL_SLOTS & ~1u), ALL_SLOTS, 1,
                  state.assignment);
    state.cells.tintedGreys = run.tintedGreys;
}

// Each field its own plan: a field's line chooses its colours for itself.
// Says how far it is to `progress`, when there is one.
void planSeparately(const Run& run, FidelityState& state, std::array<FieldBuffers, FIELD_COUNT>& out,
                    PlanProgress* progress) {
    for (int y = 0; y < FIELD_COUNT * run.fieldLines; ++y) {
        const int f = fieldOf(y), line = fieldLineOf(y);
        if (progress != nullptr && f == 0) progress->linesDone(line);
        const bool lastLine = line == run.fieldLines - 1;
        FieldPalette& field = state.fields[f];
        FieldBuffers& buffers = out[f];
        const TargetLine& target = targetOf(run, state, f, line);
        clearCells(state.nextCells);
        if (!lastLine) addLineToCells(state.source[y + FIELD_COUNT], state.nextCells);

        SlotMask allowed = ALL_SLOTS;
        if (line == 0) {
            // Lines 0 and 1 share the palette; line 1 has no records before
            // it, so line 0 may show every slot.
            LineCells& both = state.nextCells;
            addLineToCells(target, both);
            chooseOpeningPalette(both, field.palette, state.assignment);
            if (run.refine) fitOpeningToDither(run, state, field.palette, f, f + 1);
            buffers.appendPalette(field.palette);
        } else {
            clearCells(state.cells);
            addLineToCells(target, state.cells);
            // Without dithering, a new colour is chosen for the field's
            // next lines too: it stays in its slot for them, and a colour
            // that serves them as well streaks less.
            if (!run.diffuse) {
                for (int k = 1; k <= PLAIN_AHEAD && line + k < run.fieldLines; ++k)
                    addLineToCells(state.source[y + FIELD_COUNT * k], state.cells);
            }
            if (line >= KIV_PALETTE_LINES) {
                std::array<ChangeRecord, KIV_RECORDS_PER_LINE> records;
                chooseLineColours(state.cells, state.nextCells,
                                  static_cast<SlotMask>(~field.shownByPrevious), field.palette,
                                  state.assignment, state.nextAssignment, records);
                for (const ChangeRecord& r : records)
                    buffers.appendChangeRecord(r.slot, r.colour);
                state.records[f][line] = records;
            }
            if (!run.diffuse) {
                clearCells(state.cells);
                addLineToCells(target, state.cells);
            }
            if (!lastLine) {
                allowed = chooseShownSlots(state.cells, state.nextCells, field.palette,
                                           state.assignment, state.nextAssignment);
            }
        }
        state.linePalette[f][line] = field.palette;
        field.shownByPrevious = mapLine(run, state, f, line, target, allowed);
    }
}

// A later line's records, in both fields alike, with the colours the
// palette holds now.
void appendRecords(const std::array<ChangeRecord, KIV_RECORDS_PER_LINE>& records,
                   const Palette& palette, std::array<FieldBuffers, FIELD_COUNT>& out,
                   bool anyRecords = true) {
    if (!anyRecords) return;
    for (FieldBuffers& buffers : out) {
        for (const ChangeRecord& r : records)
            buffers.appendChangeRecord(r.slot, r.slot == 0 ? r.colour : palette[r.slot]);
    }
}

// One plan for both fields: field line j of both fields (display lines 2j
// and 2j + 1) choose their colours together, from the pixels of both, and
// leave the same slots dark, chosen for the next PLAN_AHEAD lines of both.
// The two fields then show the same colours where the photo is the same,
// instead of each streaking at lines of its own. Says how far it is to
// `progress`, when there is one.
void planTogether(const Run& run, FidelityState& state, std::array<FieldBuffers, FIELD_COUNT>& out,
                  PlanProgress* progress) {
    FieldPalette& shared = state.fields[0];
    for (int line = 0; line < run.fieldLines; ++line) {
        // The lines above are final (line 0 maps line 1 for its palette's
        // fit, which line 1 maps again).
        if (progress != nullptr) progress->linesDone(line);
        const bool lastLine = line == run.fieldLines - 1;
        std::array<const TargetLine*, FIELD_COUNT> targets;
        for (int f = 0; f < FIELD_COUNT; ++f)
            targets[f] = &targetOf(run, state, f, line);

        SlotMask allowed = ALL_SLOTS;
        // The lines of the opening palette unguided: chosen for the free
        // picture too, a flat sky over a textured ground came out with its
        // first lines 2.8 to 3.0 levels less true than the median band.
        const bool guided = run.guided;
        clearCells(state.cells);
        for (int f = 0; f < FIELD_COUNT; ++f)
            addLineToCells(*targets[f], state.cells, guided ? GUIDED_TARGET_WEIGHT : 1);
        // The colours the search asks for, free of the palette, count
        // half as much as the diffusion's targets (GUIDED_TARGET_WEIGHT).
        // For the opening palette, only where the photo is grey (the free
        // picture's near-greys balance a grey ramp's ends), elsewhere the
        // targets again: with the free picture's colours there, a flat sky
        // over a textured ground came out with its first lines 2.8 levels
        // less true than the median band, 1.5 allowed (the dither keeps a
        // flat area's light, and the free picture's mix of codes pulled the
        // opening palette off the sky's own).
        if (guided) {
            for (int f = 0; f < FIELD_COUNT; ++f)
                addLineToCells(freeLineOf(run, state, f, line,
                                          line < KIV_PALETTE_LINES ? PhotoOwn::colours : PhotoOwn::nowhere, targets[f]), state.cells);
        }
        if (line == 0) {
            // Lines 0 and 1 share the palette, chosen for both.
            if (!lastLine) {
                for (int f = 0; f < FIELD_COUNT; ++f)
                    addLineToCells(state.source[FIELD_COUNT + f], state.cells);
            }
            chooseOpeningPalette(state.cells, shared.palette, state.assignment);
            if (run.refine) fitOpeningToDither(run, state, shared.palette, 0, FIELD_COUNT);
            for (FieldBuffers& buffers : out)
                buffers.appendPalette(shared.palette);
        } else {
            gatherAhead(run, state, line, 0, FIELD_COUNT);
            std::array<ChangeRecord, KIV_RECORDS_PER_LINE> records{};
            SlotMask changed = 0;
            if (line >= KIV_PALETTE_LINES) {
                chooseLineColours(state.cells, state.nextCells,
                                  static_cast<SlotMask>(~shared.shownByPrevious), shared.palette,
                                  state.assignment, state.nextAssignment, records);
                for (const ChangeRecord& r : records)
                    changed |= static_cast<SlotMask>(r.slot == 0 ? 0 : 1u << r.slot);
            }
            if (!lastLine) {
                allowed = chooseShownSlots(state.cells, state.nextCells, shared.palette,
                                           state.assignment, state.nextAssignment);
            }
            if (run.diffuse && changed != 0) {
                // The new colours chosen again for what the pixels asked
                // for once the error along the line reached them, and the
                // line mapped again with them.
                const std::array<FieldDiffusion, FIELD_COUNT> before = state.diffusion;
                clearCells(state.cells);
                for (int f = 0; f < FIELD_COUNT; ++f) {
                    const int y = FIELD_COUNT * line + f;
                    mapDiffused(rowOf(run.bitmap, y), shared.palette, allowed, run.strength,
                                state.diffusion[f], state.slots[f][line], &state.wants);
                    addLineToCells(state.wants, state.cells);
                }
                const Palette chosen = shared.palette;
                refineColours(state.cells, shared.palette, changed, allowed, 1, state.assignment);
                if (shared.palette != chosen) {
                    state.diffusion = before;
                } else {
                    state.linePalette[0][line] = state.linePalette[1][line] = shared.palette;
                    shared.shownByPrevious = 0;
                    for (int f = 0; f < FIELD_COUNT; ++f) {
                        const auto& slots = state.slots[f][line];
                        for (int x = 0; x < LINE_PIXELS; ++x)
                            shared.shownByPrevious |= static_cast<SlotMask>(1u << slots[x]);
                    }
                    appendRecords(records, shared.palette, out, line >= KIV_PALETTE_LINES);
                    continue;
                }
            }
            appendRecords(records, shared.palette, out, line >= KIV_PALETTE_LINES);
        }
        shared.shownByPrevious = 0;
        for (int f = 0; f < FIELD_COUNT; ++f) {
            state.linePalette[f][line] = shared.palette;
            shared.shownByPrevious |= mapLine(run, state, f, line, *targets[f], allowed);
        }
    }
}

// The field's palette stream written again with the colours its lines
// hold once the refinement (or, without dithering, the held colours'
// refinement) may have moved a colour over its life:
// the opening palette, and each later line's records on the slots the plan
// gave them.
void rewriteRecords(const std::array<Palette, FIELD_LINES>& palettes, int lines, FieldBuffers& buffers) {
    const auto written = buffers.paletteStream();
    std::array<std::uint8_t, KIV_PALETTE_STREAM_SIZE> stream;
    std::copy(written.begin(), written.end(), stream.begin());
    const FieldBuffers::Mark end = buffers.mark();
    buffers.rewind({0, end.pixelBytes});
    if (lines == 0) return;
    buffers.appendPalette(palettes[0]);
    std::size_t at = KIV_PALETTE_BYTES;
    for (int line = KIV_PALETTE_LINES; line < lines; ++line) {
        for (std::size_t r = 0; r < KIV_RECORDS_PER_LINE; ++r, at += KIV_CHANGE_RECORD_BYTES) {
            const int slot = stream[at];
            buffers.appendChangeRecord(slot, palettes[line][slot]);
        }
    }
}

// The plan as the refinement runs it, following it line by line.
class PlanOfFields final : public FieldPlan {
public:
    PlanOfFields(const Run& run, FidelityState& state, std::array<FieldBuffers, FIELD_COUNT>& out,
                 bool together)
        : run_(run), state_(state), out_(out), together_(together) {}
    void planLines(PlanProgress& progress) override {
        if (together_) {
            planTogether(run_, state_, out_, &progress);
        } else {
            planSeparately(run_, state_, out_, &progress);
        }
    }

private:
    const Run& run_;
    FidelityState& state_;
    std::array<FieldBuffers, FIELD_COUNT>& out_;
    bool together_;
};

}  // namespace

void convertFidelity(const InputBitmap& bitmap, const FidelityOptions& options,
                     FidelityConversion& conversion, WorkerPool* pool) {
    FidelityState& state = conversion.state;
    // A conversion may serve picture after picture: nothing of the last one
    // stays (a shorter picture leaves its lower lines' bytes as a new
    // conversion has them).
    conversion.container.fill(0);
    writeHeader(conversion.container);
    for (int f = 0; f < FIELD_COUNT; ++f) {
        conversion.fields[f] = FieldBuffers{};
        state.fields[f] = {};
        state.diffusion[f] = {};
    }
    // The strength in 128ths: 100 % is the whole error.
    const int strength = (options.ditherStrength * STRENGTH_ONE + 50) / 100;
    const bool diffuse = options.dither == Dither::diffuse && strength > 0;
    // Without dithering every pixel shows its own colour, and hue counts
    // more than beside a dither.
    const ColourSpace& space = diffuse ? PERCEPTUAL.dithered : PERCEPTUAL.plain;
    const int passes = refinePassesAt(options.effort);
    Run run{bitmap, bitmap.header.lines / FIELD_COUNT, diffuse, strength, space,
            diffuse && passes > 0,
            options.tintedGreys && diffuse && passes > 0 && strength == STRENGTH_ONE};
    state.cells.space = state.nextCells.space = &space;
    // Tinted greys where the dither is whole and the search follows it (at
    // effort 0 the diffusion alone left a cast of most of a level in a
    // corner of a grey ramp).
    state.cells.tintedGreys = state.nextCells.tintedGreys = run.tintedGreys;
    // The photo's lines, each on its own, in bands on the pool.
    const int rows = FIELD_COUNT * run.fieldLines;
    runTasks(pool, (rows + PHOTO_BAND - 1) / PHOTO_BAND, [&](int band) {
        for (int y = band * PHOTO_BAND; y < std::min(rows, (band + 1) * PHOTO_BAND); ++y)
            photoLine(rowOf(bitmap, y), space, state.source[y]);
    });

    // Without dithering each line shows its nearest colours, which a plan
    // for two lines' pixels serves worse than its own.
    const bool together = diffuse && options.plan == Plan::together;
    // Where the search follows, the plan chooses each line's colours for
    // what the search asks of the picture free of the palette as well as
    // for the diffusion's targets: the diffusion aims at the photo, the
    // search at the photo as the eye sees it, and the search can only use
    // the colours the plan gave it. The free picture is made whole first,
    // on the pool, and leaves the photo's half of the search's set-up to
    // the refinement.
    if (together && run.refine && options.effort >= GUIDED_FROM_EFFORT) {
        auto free = fieldPictures(bitmap, run.fieldLines, state);
        for (int f = 0; f < FIELD_COUNT; ++f)
            free[f].codes = &state.free[f];
        searchFreeColours(free, state.free, FREE_PASSES, run.tintedGreys, state.refinement, FLICKER_WEIGHT,
                          pool);
        run.guided = true;
    }
    if (run.refine) {
        // The refinement runs the plan: while it plans, the pool makes the
        // photo's half of the search's set-up, then follows it line by line.
        // One plan for both fields: the refinement also steps each colour
        // of a later line to what the pixels it serves ask for. (Each
        // field's own plan keeps its colours: stepped, a flat sky's first
        // lines came out less true than the rest, against the middle of a
        // picture that the step brings closer.)
        PlanOfFields plan(run, state, conversion.fields, together);
        const bool step = together && options.effort >= COLOUR_STEP_FROM_EFFORT;
        const ColourStep colours{&state.linePalette, !run.tintedGreys, step};
        refinePicture(fieldPictures(bitmap, run.fieldLines, state), passes, state.refinement,
                      FLICKER_WEIGHT, pool, LineOrder::inTurn, &plan,
                      step || run.guided ? &colours : nullptr);
        if (step) {
            for (int f = 0; f < FIELD_COUNT; ++f)
                rewriteRecords(state.linePalette[f], run.fieldLines, conversion.fields[f]);
        }
    } else if (together) {
        planTogether(run, state, conversion.fields, nullptr);
    } else {
        planSeparately(run, state, conversion.fields, nullptr);
    }
    if (!diffuse) {
        for (int f = 0; f < FIELD_COUNT; ++f) {
            refineHeldColours(state.source, f, run.fieldLines, space, state.records[f],
                              state.linePalette[f], state.slots[f], HELD_ROUNDS);
            rewriteRecords(state.linePalette[f], run.fieldLines, conversion.fields[f]);
        }
    }
    for (int f = 0; f < FIELD_COUNT; ++f) {
        for (int line = 0; line < run.fieldLines; ++line)
            packSlots(state.slots[f][line], conversion.fields[f]);
        writeFieldSections(conversion.container, f, conversion.fields[f]);
    }
}

}  // namespace linpal7::fidelity
