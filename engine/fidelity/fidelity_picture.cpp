#include "engine/fidelity/fidelity_picture.hpp"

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
    }
    state.errorBelow.fill(0);
    const bool diffuse = options.dither == Dither::diffuse;
    const int fieldLines = bitmap.header.lines / FIELD_COUNT;

    for (int y = 0; y < FIELD_COUNT * fieldLines; ++y) {
        const int f = fieldOf(y), line = fieldLineOf(y);
        const bool lastLine = line == fieldLines - 1;
        FieldPalette& field = state.fields[f];
        FieldBuffers& buffers = conversion.fields[f];
        const auto row = rowOf(bitmap, y);
        // What the line aims at: the photo's line, or under diffusion that
        // plus the error carried down from the line above.
        if (diffuse) diffusedTarget(row, state, state.target);
        const std::span<const std::uint8_t, BITMAP_ROW_BYTES> target =
            diffuse ? std::span<const std::uint8_t, BITMAP_ROW_BYTES>(state.target) : row;
        // The field's next line, as the photo has it: what the dark slots
        // should best not take from.
        clearCells(state.nextCells);
        if (!lastLine) addRowToCells(rowOf(bitmap, y + FIELD_COUNT), state.nextCells);

        SlotMask allowed = ALL_SLOTS;
        if (line == 0) {
            // Lines 0 and 1 share the palette; line 1 has no records before
            // it, so line 0 may show every slot.
            LineCells& both = state.nextCells;
            addRowToCells(target, both);
            chooseOpeningPalette(both, field.palette, state.assignment);
            buffers.appendPalette(field.palette);
        } else {
            clearCells(state.cells);
            addRowToCells(target, state.cells);
            if (line >= KIV_PALETTE_LINES) {
                std::array<ChangeRecord, KIV_RECORDS_PER_LINE> records;
                chooseLineColours(state.cells, static_cast<SlotMask>(~field.shownByPrevious),
                                  field.palette, state.assignment, records);
                for (const ChangeRecord& r : records)
                    buffers.appendChangeRecord(r.slot, r.colour);
            }
            if (!lastLine) {
                allowed = chooseShownSlots(state.cells, state.nextCells, field.palette,
                                           state.assignment, state.nextAssignment);
            }
        }

        field.shownByPrevious = diffuse ? mapDiffused(row, y, field.palette, allowed, state)
                                        : mapNearest(target, field.palette, allowed, state.slots);
        packSlots(state.slots, buffers);
    }
    for (int f = 0; f < FIELD_COUNT; ++f)
        writeFieldSections(conversion.container, f, conversion.fields[f]);
}

}  // namespace linpal7::fidelity
