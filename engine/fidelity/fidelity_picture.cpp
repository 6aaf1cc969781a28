#include "engine/fidelity/fidelity_picture.hpp"

#include <algorithm>

#include "engine/fidelity/line_cells.hpp"
#include "engine/fidelity/line_choice.hpp"
#include "engine/fidelity/opening_choice.hpp"
#include "engine/fidelity/pixel_mapping.hpp"

namespace linpal7::fidelity {

namespace {

void copyRow(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, TargetRow& target) {
    std::copy(row.begin(), row.end(), target.begin());
}

}  // namespace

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
        if (diffuse) {
            diffusedTarget(row, state, state.target);
        } else {
            copyRow(row, state.target);
        }
        // The field's next line, as the photo has it: what the dark slots
        // should best not take from.
        clearCells(state.nextCells);
        if (!lastLine) {
            copyRow(rowOf(bitmap, y + FIELD_COUNT), state.nextTarget);
            addRowToCells(state.nextTarget, state.nextCells);
        }

        clearCells(state.cells);
        addRowToCells(state.target, state.cells);
        SlotMask allowed = ALL_SLOTS;
        if (line == 0) {
            // Lines 0 and 1 share the palette; line 1 has no records before
            // it, so line 0 may show every slot.
            LineCells& both = state.nextCells;
            addRowToCells(state.target, both);
            chooseOpeningPalette(both, field.palette, state.assignment);
            buffers.appendPalette(field.palette);
        } else {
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

        field.shownByPrevious = diffuse
                                    ? mapDiffused(row, y, field.palette, allowed, state)
                                    : mapNearest(state.target, field.palette, allowed, state.slots);
        packSlots(state.slots, buffers);
    }
    for (int f = 0; f < FIELD_COUNT; ++f)
        writeFieldSections(conversion.container, f, conversion.fields[f]);
}

}  // namespace linpal7::fidelity
