#include "engine/fidelity/candidates.hpp"

#include <algorithm>

#include "engine/fidelity/line_cells.hpp"
#include "engine/fidelity/wide_paths.hpp"

namespace linpal7::fidelity {

namespace {

// Four lanes of doubles: a candidate's error over four cells at once, in
// vector registers on every target. Every term is an integer below 2^53,
// so doubles hold each exactly, in any order of adding.
using Doubles4 = double __attribute__((vector_size(32)));
constexpr int LANES = 4;
constexpr int CELL_VECTORS = (CODE_COUNT + LANES - 1) / LANES;

// The cells' sums (times two), counts, sums of squares and errors so far,
// four cells to a vector; the places past the last cell are all nought, and
// add nothing.
struct CellColumns {
    int vectors = 0;
    Doubles4 sum[3][CELL_VECTORS];
    Doubles4 squares[CELL_VECTORS];
    Doubles4 pixels[CELL_VECTORS];
    Doubles4 error[CELL_VECTORS];
};

void fillColumns(const LineCells& cells, const std::array<std::int64_t, CODE_COUNT>& error,
                 CellColumns& columns) {
    columns.vectors = (cells.count + LANES - 1) / LANES;
    for (int k = 0; k < columns.vectors * LANES; ++k) {
        const int v = k / LANES, lane = k % LANES;
        const bool cell = k < cells.count;
        for (int i = 0; i < 3; ++i)
            columns.sum[i][v][lane] = cell ? 2.0 * cells.sum[k][i] : 0;
        columns.squares[v][lane] = cell ? static_cast<double>(cells.squares[k]) : 0;
        columns.pixels[v][lane] = cell ? cells.pixels[k] : 0;
        // An error of "none" (the largest int64) is still larger than any
        // cell's error in a colour.
        columns.error[v][lane] = cell ? static_cast<double>(error[k]) : 0;
    }
}

}  // namespace

LINPAL7_WIDE_PATHS
Candidate bestCandidate(const LineCells& cells, const std::array<std::int64_t, CODE_COUNT>& error,
                        const Palette& palette, int replacing) {
    // The cells served worst, largest error first; ties by cell order, so
    // that every run picks the same.
    std::array<std::int16_t, CODE_COUNT> order;
    for (int k = 0; k < cells.count; ++k)
        order[k] = static_cast<std::int16_t>(k);
    const int tried = std::min(cells.count, CANDIDATE_CELLS);
    std::partial_sort(
        order.begin(), order.begin() + tried, order.begin() + cells.count,
        [&](int a, int b) { return error[a] != error[b] ? error[a] > error[b] : a < b; });

    std::int64_t before = 0;
    for (int k = 0; k < cells.count; ++k)
        before += error[k];

    CellColumns columns;
    fillColumns(cells, error, columns);
    Candidate best;
    for (int i = 0; i < tried; ++i) {
        const ColourCode c = cells.code[order[i]];
        bool shown = false;
        for (int s = 0; s < SLOT_COUNT; ++s)
            shown = shown || (s != replacing && palette[s] == c);
        if (shown) continue;
        const Lab& v = cells.space->screen[c];
        const double l = v[0], a = v[1], b = v[2];
        const auto sq = static_cast<double>(cells.space->squared[c]);
        const Doubles4 ls = {l, l, l, l}, as = {a, a, a, a}, bs = {b, b, b, b},
                       squared = {sq, sq, sq, sq};
        Doubles4 total = {0, 0, 0, 0};
        for (int k = 0; k < columns.vectors; ++k) {
            const Doubles4 e = columns.squares[k] -
                               (columns.sum[0][k] * ls + columns.sum[1][k] * as +
                                columns.sum[2][k] * bs) +
                               columns.pixels[k] * squared;
            total += columns.error[k] < e ? columns.error[k] : e;
        }
        const auto after = static_cast<std::int64_t>((total[0] + total[1]) + (total[2] + total[3]));
        if (before - after > best.gain) best = {c, before - after};
    }
    return best;
}

void refineColours(const LineCells& cells, Palette& palette, SlotMask movable, SlotMask usable,
                   int rounds, Assignment& assignment) {
    assignCells(cells, palette, usable, assignment);
    for (int round = 0; round < rounds; ++round) {
        std::array<std::array<std::int64_t, 3>, SLOT_COUNT> sum{};
        std::array<std::int64_t, SLOT_COUNT> pixels{};
        SlotMask tinted = 0;  // slots that serve pixels of some colour
        for (int k = 0; k < cells.count; ++k) {
            const int s = assignment.best[k];
            for (int i = 0; i < 3; ++i)
                sum[s][i] += cells.sum[k][i];
            pixels[s] += cells.pixels[k];
            if (!isGrey(cells.code[k])) tinted |= static_cast<SlotMask>(1u << s);
        }
        int moved[SLOT_COUNT];
        int movedCount = 0;
        for (int s = 0; s < SLOT_COUNT; ++s) {
            if (!hasSlot(movable, s) || pixels[s] == 0) continue;
            const bool greys = !cells.tintedGreys && !hasSlot(tinted, s);
            const ColourCode c = bestCodeFor(*cells.space, sum[s], pixels[s], greys);
            if (c == palette[s] || std::find(palette.begin(), palette.end(), c) != palette.end()) {
                continue;
            }
            palette[s] = c;
            moved[movedCount++] = s;
        }
        if (movedCount == 0) break;
        // A few moved colours: only the cells they touch are looked at again.
        if (movedCount <= NEW_COLOURS) {
            for (int i = 0; i < movedCount; ++i)
                reassignSlot(cells, palette, usable, moved[i], assignment);
        } else {
            assignCells(cells, palette, usable, assignment);
        }
    }
}

}  // namespace linpal7::fidelity
