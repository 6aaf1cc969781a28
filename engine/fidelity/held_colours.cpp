#include "engine/fidelity/held_colours.hpp"

#include "engine/fidelity/line_cells.hpp"
#include "engine/fidelity/pixel_mapping.hpp"

namespace linpal7::fidelity {

namespace {

// A colour held from one record (or the opening palette) to the next.
constexpr int MAX_RUNS = SLOT_COUNT + KIV_RECORDS_PER_LINE * FIELD_LINES;

// The slots the records of a line change (slot 0, black, never changes).
SlotMask changedBy(const LineRecords& records) {
    SlotMask changed = 0;
    for (const ChangeRecord& r : records) {
        if (r.slot != 0) changed |= static_cast<SlotMask>(1u << r.slot);
    }
    return changed;
}

}  // namespace

void refineHeldColours(const std::array<TargetLine, SCREEN_LINES>& source, int f, int fieldLines,
                       const ColourSpace& space,
                       const std::array<LineRecords, FIELD_LINES>& records,
                       std::array<Palette, FIELD_LINES>& linePalette,
                       std::array<std::array<std::uint8_t, LINE_PIXELS>, FIELD_LINES>& slots,
                       int rounds) {
    // Each line's run of every slot, and what each line may show.
    std::array<std::array<std::int16_t, SLOT_COUNT>, FIELD_LINES> runOf;
    std::array<SlotMask, FIELD_LINES> allowed;
    std::array<std::int8_t, MAX_RUNS> slotOf;
    int runs = 0;
    for (int line = 0; line < fieldLines; ++line) {
        const SlotMask changed = line >= KIV_PALETTE_LINES ? changedBy(records[line]) : 0;
        for (int s = 0; s < SLOT_COUNT; ++s) {
            if (line == 0 || hasSlot(changed, s)) {
                slotOf[runs] = static_cast<std::int8_t>(s);
                runOf[line][s] = static_cast<std::int16_t>(runs++);
            } else {
                runOf[line][s] = runOf[line - 1][s];
            }
        }
        allowed[line] = ALL_SLOTS;
        if (line + 1 < fieldLines && line + 1 >= KIV_PALETTE_LINES)
            allowed[line] = static_cast<SlotMask>(~changedBy(records[line + 1]));
    }

    std::array<std::array<std::int64_t, 3>, MAX_RUNS> sum;
    std::array<std::int64_t, MAX_RUNS> pixels;
    std::array<bool, MAX_RUNS> tinted;  // serves a pixel of some colour
    std::array<ColourCode, MAX_RUNS> colour;
    for (int round = 0; round < rounds; ++round) {
        for (int r = 0; r < runs; ++r) {
            sum[r] = {0, 0, 0};
            pixels[r] = 0;
            tinted[r] = false;
        }
        for (int line = 0; line < fieldLines; ++line) {
            const TargetLine& target = source[FIELD_COUNT * line + f];
            for (int x = 0; x < LINE_PIXELS; ++x) {
                const int s = slots[line][x];
                const int r = runOf[line][s];
                colour[r] = linePalette[line][s];
                for (int i = 0; i < 3; ++i)
                    sum[r][i] += target.lab[x][i];
                pixels[r] += 1;
                tinted[r] = tinted[r] || !isGrey(target.code[x]);
            }
        }
        bool moved = false;
        for (int r = 0; r < runs; ++r) {
            // Black stays in slot 0.
            if (pixels[r] == 0 || slotOf[r] == 0) continue;
            const ColourCode c = bestCodeFor(space, sum[r], pixels[r], !tinted[r]);
            moved = moved || c != colour[r];
            colour[r] = c;
        }
        // Mapped again at least once: a slot that a line left dark for a
        // record the next line did not write serves the line after all.
        if (!moved && round > 0) break;
        for (int line = 0; line < fieldLines; ++line) {
            for (int s = 1; s < SLOT_COUNT; ++s) {
                const int r = runOf[line][s];
                if (pixels[r] != 0) linePalette[line][s] = colour[r];
            }
            mapNearest(source[FIELD_COUNT * line + f], linePalette[line], allowed[line], space,
                       slots[line]);
        }
    }
}

}  // namespace linpal7::fidelity
