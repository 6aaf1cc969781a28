#include "engine/fidelity/fidelity_picture.hpp"

#include <algorithm>

#include "engine/fidelity/line_cells.hpp"
#include "engine/fidelity/line_choice.hpp"
#include "engine/fidelity/opening_choice.hpp"
#include "engine/fidelity/pixel_mapping.hpp"

namespace linpal7::fidelity {

void convertFidelity(const InputBitmap& bitmap, const FidelityOptions& options,
                     FidelityConversion& conversion) {
    FidelityState& state = conversion.state;
    writeHeader(conversion.container);
    for (int f = 0; f < FIELD_COUNT; ++f) {
        conversion.fields[f].startField();
        state.fields[f] = {};
        state.diffusion[f] = {};
    }
    // The strength in 128ths: 100 % is the whole error.
    const int strength = (std::clamp(options.ditherStrength, 0, 100) * STRENGTH_ONE + 50) / 100;
    const bool diffuse = options.dither == Dither::diffuse && strength > 0;
    const int fieldLines = bitmap.header.lines / FIELD_COUNT;
    // Without dithering every pixel shows its own colour, and hue counts
    // in full.
    const ColourSpace& space = diffuse ? PERCEPTUAL.dithered : PERCEPTUAL.plain;
    state.cells.space = state.nextCells.space = &space;
    for (int y = 0; y < FIELD_COUNT * fieldLines; ++y)
        photoLine(rowOf(bitmap, y), space, state.source[y]);

    for (int y = 0; y < FIELD_COUNT * fieldLines; ++y) {
        const int f = fieldOf(y), line = fieldLineOf(y);
        const bool lastLine = line == fieldLines - 1;
        FieldPalette& field = state.fields[f];
        FieldBuffers& buffers = conversion.fields[f];
        const auto row = rowOf(bitmap, y);
        // What the line aims at: the photo's line, or under diffusion that
        // plus the error carried down from the field's line above.
        if (diffuse) diffusedTarget(row, state.diffusion[f], state.target);
        const TargetLine& target = diffuse ? state.target : state.source[y];
        // The field's next line, as the photo has it: what the dark slots
        // should best not take from.
        clearCells(state.nextCells);
        if (!lastLine) addLineToCells(state.source[y + FIELD_COUNT], state.nextCells);

        SlotMask allowed = ALL_SLOTS;
        if (line == 0) {
            // Lines 0 and 1 share the palette; line 1 has no records before
            // it, so line 0 may show every slot.
            LineCells& both = state.nextCells;
            addLineToCells(target, both);
            chooseOpeningPalette(both, field.palette, state.assignment);
            buffers.appendPalette(field.palette);
        } else {
            clearCells(state.cells);
            addLineToCells(target, state.cells);
            if (line >= KIV_PALETTE_LINES) {
                std::array<ChangeRecord, KIV_RECORDS_PER_LINE> records;
                chooseLineColours(state.cells, state.nextCells,
                                  static_cast<SlotMask>(~field.shownByPrevious), field.palette,
                                  state.assignment, state.nextAssignment, records);
                for (const ChangeRecord& r : records)
                    buffers.appendChangeRecord(r.slot, r.colour);
            }
            if (!lastLine) {
                allowed = chooseShownSlots(state.cells, state.nextCells, field.palette,
                                           state.assignment, state.nextAssignment);
            }
        }

        field.shownByPrevious =
            diffuse ? mapDiffused(row, field.palette, allowed, strength, state.diffusion[f], state.slots)
                    : mapNearest(target, field.palette, allowed, space, state.slots);
        packSlots(state.slots, buffers);
    }
    for (int f = 0; f < FIELD_COUNT; ++f)
        writeFieldSections(conversion.container, f, conversion.fields[f]);
}

}  // namespace linpal7::fidelity
