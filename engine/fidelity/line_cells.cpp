#include "engine/fidelity/line_cells.hpp"

#include <algorithm>
#include <limits>

namespace linpal7::fidelity {

namespace {

constexpr ShownColours makeShownColours() {
    ShownColours t{};
    for (int c = 0; c < CODE_COUNT; ++c) {
        const auto code = static_cast<ColourCode>(c);
        t.bgr[c] = {levelTo8Bit(blueOf(code)), levelTo8Bit(greenOf(code)),
                    levelTo8Bit(redOf(code))};
        t.squaredLength[c] =
            t.bgr[c][0] * t.bgr[c][0] + t.bgr[c][1] * t.bgr[c][1] + t.bgr[c][2] * t.bgr[c][2];
    }
    return t;
}

constexpr ShownColours SHOWN = makeShownColours();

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

constexpr std::array<std::uint8_t, 256> NEAREST_LEVEL = makeNearestLevels();

}  // namespace

const ShownColours& shownColours() {
    return SHOWN;
}

int nearestLevel(int value) {
    return NEAREST_LEVEL[static_cast<std::size_t>(std::clamp(value, 0, 255))];
}

void clearCells(LineCells& cells) {
    for (int k = 0; k < cells.count; ++k)
        cells.cellOf[cells.code[k]] = -1;
    cells.count = 0;
}

void addRowToCells(const TargetRow& row, LineCells& cells) {
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const int b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
        const ColourCode c = codeOf(NEAREST_LEVEL[b], NEAREST_LEVEL[g], NEAREST_LEVEL[r]);
        int k = cells.cellOf[c];
        if (k < 0) {
            k = cells.count++;
            cells.cellOf[c] = static_cast<std::int16_t>(k);
            cells.code[k] = c;
            cells.pixels[k] = 0;
            cells.sum[k] = {0, 0, 0};
            cells.squares[k] = 0;
        }
        cells.pixels[k] += 1;
        cells.sum[k][0] += b;
        cells.sum[k][1] += g;
        cells.sum[k][2] += r;
        cells.squares[k] += b * b + g * g + r * r;
    }
}

ColourCode bestCodeFor(const std::array<std::int64_t, 3>& sum, std::int64_t pixels) {
    int level[3];
    for (int i = 0; i < 3; ++i) {
        // The level whose shown value v minimises pixels * v^2 - 2 * sum * v,
        // which is the one nearest to the mean.
        int best = 0;
        std::int64_t bestCost = std::numeric_limits<std::int64_t>::max();
        for (int l = 0; l < LEVEL_COUNT; ++l) {
            const std::int64_t v = levelTo8Bit(l);
            const std::int64_t cost = pixels * v * v - 2 * sum[i] * v;
            if (cost < bestCost) {
                bestCost = cost;
                best = l;
            }
        }
        level[i] = best;
    }
    return codeOf(level[0], level[1], level[2]);
}

void assignCells(const LineCells& cells, const Palette& palette, SlotMask usable,
                 Assignment& assignment) {
    int slots[SLOT_COUNT];
    int slotCount = 0;
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (hasSlot(usable, s) && palette[s] >= 0) slots[slotCount++] = s;
    }
    assignment.total = 0;
    for (int k = 0; k < cells.count; ++k) {
        std::int64_t best = std::numeric_limits<std::int64_t>::max(), second = best;
        int bestSlot = slots[0];
        for (int i = 0; i < slotCount; ++i) {
            const std::int64_t e = cellError(cells, k, palette[slots[i]]);
            if (e < best) {
                second = best;
                best = e;
                bestSlot = slots[i];
            } else if (e < second) {
                second = e;
            }
        }
        assignment.best[k] = static_cast<std::int8_t>(bestSlot);
        assignment.bestError[k] = best;
        assignment.secondError[k] = second;
        assignment.total += best;
    }
}

std::array<std::int64_t, SLOT_COUNT> removalCosts(const LineCells& cells,
                                                  const Assignment& assignment) {
    std::array<std::int64_t, SLOT_COUNT> cost{};
    for (int k = 0; k < cells.count; ++k) {
        const std::int64_t second = assignment.secondError[k];
        // A cell with no second slot could not lose its only one.
        cost[assignment.best[k]] += second == std::numeric_limits<std::int64_t>::max()
                                        ? std::numeric_limits<std::int32_t>::max()
                                        : second - assignment.bestError[k];
    }
    return cost;
}

}  // namespace linpal7::fidelity
