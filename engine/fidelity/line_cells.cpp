#include "engine/fidelity/line_cells.hpp"

#include <algorithm>
#include <limits>

namespace linpal7::fidelity {

namespace {

// Level of every 8-bit value: the nearest of the shown levels.
constexpr std::array<std::uint8_t, 256> makeNearestLevels() {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        int best = 0;
        for (int l = 1; l < LEVEL_COUNT; ++l) {
            const int d = v - levelTo8Bit(l), e = v - levelTo8Bit(best);
            if (d * d < e * e) best = l;
        }
        t[v] = static_cast<std::uint8_t>(best);
    }
    return t;
}

}  // namespace

constexpr std::array<std::uint8_t, 256> NEAREST_LEVEL = makeNearestLevels();

void clearCells(LineCells& cells) {
    for (int k = 0; k < cells.count; ++k)
        cells.cellOf[cells.code[k]] = -1;
    cells.count = 0;
}

void photoLine(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, const ColourSpace& space,
               TargetLine& line) {
    const auto& linear = PERCEPTUAL.linearOfByte;
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const int b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
        line.lab[x] = labOfLinear(PERCEPTUAL, space.chroma, linear[r], linear[g], linear[b]);
        line.code[x] = codeOf(NEAREST_LEVEL[b], NEAREST_LEVEL[g], NEAREST_LEVEL[r]);
    }
}

void addLineToCells(const TargetLine& line, LineCells& cells, int weight) {
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const ColourCode c = line.code[x];
        int k = cells.cellOf[c];
        if (k < 0) {
            k = cells.count++;
            cells.cellOf[c] = static_cast<std::int16_t>(k);
            cells.code[k] = c;
            cells.pixels[k] = 0;
            cells.sum[k] = {0, 0, 0};
            cells.squares[k] = 0;
        }
        const int l = line.lab[x][0], a = line.lab[x][1], b = line.lab[x][2];
        cells.pixels[k] += weight;
        cells.sum[k][0] += weight * l;
        cells.sum[k][1] += weight * a;
        cells.sum[k][2] += weight * b;
        cells.squares[k] += std::int64_t{weight} * (l * l + a * a + b * b);
    }
}

ColourCode bestCodeFor(const ColourSpace& space, const std::array<std::int64_t, 3>& sum,
                       std::int64_t pixels, bool greys) {
    // The code whose colour v minimises pixels * |v|^2 - 2 sum . v, which is
    // the one nearest to the mean.
    ColourCode best = 0;
    std::int64_t bestCost = std::numeric_limits<std::int64_t>::max();
    const int step = greys ? GREY_STEP : 1;
    for (int c = 0; c < CODE_COUNT; c += step) {
        const Lab& v = space.screen[c];
        const std::int64_t cost = pixels * space.squared[c] -
                                  2 * (sum[0] * v[0] + sum[1] * v[1] + sum[2] * v[2]);
        if (cost < bestCost) {
            bestCost = cost;
            best = static_cast<ColourCode>(c);
        }
    }
    return best;
}

namespace {

constexpr std::int64_t NONE = std::numeric_limits<std::int64_t>::max();

// Cell k's nearest and second nearest of `slots`, afresh.
void assignCell(const LineCells& cells, int k, const Palette& palette, const int* slots,
                int slotCount, Assignment& assignment) {
    std::int64_t best = NONE, second = NONE;
    int bestSlot = slots[0], secondSlot = -1;
    for (int i = 0; i < slotCount; ++i) {
        const std::int64_t e = cellError(cells, k, palette[slots[i]]);
        if (e < best) {
            second = best;
            secondSlot = best == NONE ? -1 : bestSlot;
            best = e;
            bestSlot = slots[i];
        } else if (e < second) {
            second = e;
            secondSlot = slots[i];
        }
    }
    assignment.best[k] = static_cast<std::int8_t>(bestSlot);
    assignment.second[k] = static_cast<std::int8_t>(secondSlot);
    assignment.bestError[k] = best;
    assignment.secondError[k] = second;
}

int usableSlots(const Palette& palette, SlotMask usable, int* slots) {
    int count = 0;
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (hasSlot(usable, s) && palette[s] >= 0) slots[count++] = s;
    }
    return count;
}

// Whether (e, slot) comes before (other, otherSlot): lower error first,
// equal errors in slot order.
bool before(std::int64_t e, int slot, std::int64_t other, int otherSlot) {
    return e < other || (e == other && (otherSlot < 0 || slot < otherSlot));
}

}  // namespace

void assignCells(const LineCells& cells, const Palette& palette, SlotMask usable,
                 Assignment& assignment) {
    int slots[SLOT_COUNT];
    const int slotCount = usableSlots(palette, usable, slots);
    for (int k = 0; k < cells.count; ++k) {
        assignCell(cells, k, palette, slots, slotCount, assignment);
    }
}

void reassignSlot(const LineCells& cells, const Palette& palette, SlotMask usable, int slot,
                  Assignment& assignment) {
    int slots[SLOT_COUNT];
    const int slotCount = usableSlots(palette, usable, slots);
    const bool offered = hasSlot(usable, slot) && palette[slot] >= 0;
    for (int k = 0; k < cells.count; ++k) {
        if (assignment.best[k] == slot || assignment.second[k] == slot) {
            // It lost a colour it held on to: look again.
            assignCell(cells, k, palette, slots, slotCount, assignment);
        } else if (offered) {
            const std::int64_t e = cellError(cells, k, palette[slot]);
            if (before(e, slot, assignment.bestError[k], assignment.best[k])) {
                assignment.second[k] = assignment.best[k];
                assignment.secondError[k] = assignment.bestError[k];
                assignment.best[k] = static_cast<std::int8_t>(slot);
                assignment.bestError[k] = e;
            } else if (before(e, slot, assignment.secondError[k], assignment.second[k])) {
                assignment.second[k] = static_cast<std::int8_t>(slot);
                assignment.secondError[k] = e;
            }
        }
    }
}

std::array<std::int64_t, SLOT_COUNT> removalCosts(const LineCells& cells,
                                                  const Assignment& assignment) {
    std::array<std::int64_t, SLOT_COUNT> cost{};
    for (int k = 0; k < cells.count; ++k) {
        const std::int64_t second = assignment.secondError[k];
        // A cell with no second slot could not lose its only one.
        cost[assignment.best[k]] += second == NONE ? std::numeric_limits<std::int32_t>::max()
                                                   : second - assignment.bestError[k];
    }
    return cost;
}

}  // namespace linpal7::fidelity
