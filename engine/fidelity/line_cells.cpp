#include "engine/fidelity/line_cells.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/fidelity/wide_paths.hpp"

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

static_assert(LINE_PIXELS % LINEAR_LANES == 0, "a line is whole vectors of colours");

LINPAL7_WIDE_PATHS
void photoLine(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, const ColourSpace& space,
               TargetLine& line) {
    const auto& linear = PERCEPTUAL.linearOfByte;
    for (int x = 0; x < LINE_PIXELS; x += LINEAR_LANES) {
        LinearLanes red, green, blue;
        for (int i = 0; i < LINEAR_LANES; ++i) {
            const std::uint8_t* p = &row[static_cast<std::size_t>(3 * (x + i))];
            blue[i] = linear[p[0]];
            green[i] = linear[p[1]];
            red[i] = linear[p[2]];
        }
        labsOfLinear(PERCEPTUAL, space.chroma, red, green, blue, &line.lab[static_cast<std::size_t>(x)]);
    }
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const int b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
        line.code[x] = codeOf(NEAREST_LEVEL[b], NEAREST_LEVEL[g], NEAREST_LEVEL[r]);
    }
}

// Each pixel's three sums added one by one: gcc's vectoriser makes six
// instructions of two of them.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize")))
#endif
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

LINPAL7_WIDE_PATHS
ColourCode bestCodeFor(const ColourSpace& space, const std::array<std::int64_t, 3>& sum,
                       std::int64_t pixels, bool greys) {
    // The code whose colour v minimises pixels * |v|^2 - 2 sum . v, which is
    // the one nearest to the mean.
    if (greys) {
        ColourCode best = 0;
        std::int64_t bestCost = std::numeric_limits<std::int64_t>::max();
        for (int c = 0; c < CODE_COUNT; c += GREY_STEP) {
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
    // All 512 four at a time, in doubles (every term an integer below 2^53),
    // each cost times CODE_COUNT plus its code: the lowest key is the lowest
    // cost and, of equals, the first code.
    using Doubles4 = double __attribute__((vector_size(32)));
    constexpr int LANES = 4;
    const auto& columns = space.columns;
    const double s0 = 2.0 * static_cast<double>(sum[0]), s1 = 2.0 * static_cast<double>(sum[1]),
                 s2 = 2.0 * static_cast<double>(sum[2]), n = static_cast<double>(pixels);
    const Doubles4 sum0 = {s0, s0, s0, s0}, sum1 = {s1, s1, s1, s1}, sum2 = {s2, s2, s2, s2};
    const Doubles4 count = {n, n, n, n};
    Doubles4 place = {0, 1, 2, 3};
    const Doubles4 step = {LANES, LANES, LANES, LANES};
    Doubles4 lowest = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    for (int c = 0; c < CODE_COUNT; c += LANES) {
        Doubles4 l, a, b, squared;
        std::memcpy(&l, &columns.lightness[static_cast<std::size_t>(c)], sizeof l);
        std::memcpy(&a, &columns.a[static_cast<std::size_t>(c)], sizeof a);
        std::memcpy(&b, &columns.b[static_cast<std::size_t>(c)], sizeof b);
        std::memcpy(&squared, &columns.squared[static_cast<std::size_t>(c)], sizeof squared);
        const Doubles4 cost = count * squared - (sum0 * l + sum1 * a + sum2 * b);
        const Doubles4 key = cost * static_cast<double>(CODE_COUNT) + place;
        lowest = key < lowest ? key : lowest;
        place += step;
    }
    const double first = std::min(std::min(lowest[0], lowest[1]), std::min(lowest[2], lowest[3]));
    return static_cast<ColourCode>(static_cast<std::int64_t>(first) & (CODE_COUNT - 1));
}

namespace {

constexpr std::int64_t NONE = std::numeric_limits<std::int64_t>::max();

// Four lanes of doubles: a cell's errors in all sixteen slots at once, in
// vector registers on every target. Every term of an error is an integer
// below 2^53 (sums of a few thousand pixels' squares), so doubles hold each
// exactly, in any order of adding, and compare as the integers do.
using Doubles4 = double __attribute__((vector_size(32)));
constexpr int LANES = 4;
constexpr int SLOT_VECTORS = SLOT_COUNT / LANES;
static_assert(SLOT_COUNT == 16, "a place takes the low four bits of a key");

// The usable slots in order, their colours and squared lengths by place;
// `absent` is infinite at places past `count`, which no cell then takes.
struct SlotColours {
    int count = 0;
    int slot[SLOT_COUNT];
    Doubles4 lightness[SLOT_VECTORS], a[SLOT_VECTORS], b[SLOT_VECTORS], squared[SLOT_VECTORS];
    Doubles4 place[SLOT_VECTORS];
};

SlotColours slotColoursOf(const LineCells& cells, const Palette& palette, SlotMask usable) {
    SlotColours c;
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (hasSlot(usable, s) && palette[s] >= 0) c.slot[c.count++] = s;
    }
    for (int i = 0; i < SLOT_COUNT; ++i) {
        const int v = i / LANES, lane = i % LANES;
        if (i < c.count) {
            const ColourCode code = palette[c.slot[i]];
            const Lab& colour = cells.space->screen[code];
            c.lightness[v][lane] = colour[0];
            c.a[v][lane] = colour[1];
            c.b[v][lane] = colour[2];
            c.squared[v][lane] = static_cast<double>(cells.space->squared[code]);
            c.place[v][lane] = i;
        } else {
            c.lightness[v][lane] = c.a[v][lane] = c.b[v][lane] = c.squared[v][lane] = 0;
            c.place[v][lane] = std::numeric_limits<double>::infinity();
        }
    }
    return c;
}

inline void keepLower(Doubles4& x, const Doubles4& y) {
    x = x < y ? x : y;
}

// The lowest of four vectors' lanes (by reference: a vector passed by value
// would be passed differently by the two builds).
inline double lowest(const Doubles4* keys) {
    Doubles4 k = keys[0];
    for (int v = 1; v < SLOT_VECTORS; ++v)
        keepLower(k, keys[v]);
    keepLower(k, __builtin_shufflevector(k, k, 2, 3, 0, 1));
    keepLower(k, __builtin_shufflevector(k, k, 1, 0, 3, 2));
    return k[0];
}

// Cell k's nearest and second nearest of the slots, afresh: each error
// times 16 plus its place, so that the lowest key is the lowest error and,
// of equals, the first slot.
[[gnu::always_inline]] inline void assignCell(const LineCells& cells, int k,
                                              const SlotColours& slots, Assignment& assignment) {
    const auto& s = cells.sum[k];
    const double s0 = 2.0 * s[0], s1 = 2.0 * s[1], s2 = 2.0 * s[2];
    const double squares = static_cast<double>(cells.squares[k]), pixels = cells.pixels[k];
    const Doubles4 sum0 = {s0, s0, s0, s0}, sum1 = {s1, s1, s1, s1}, sum2 = {s2, s2, s2, s2};
    const Doubles4 own = {squares, squares, squares, squares};
    const Doubles4 count = {pixels, pixels, pixels, pixels};
    Doubles4 key[SLOT_VECTORS];
    for (int v = 0; v < SLOT_VECTORS; ++v) {
        const Doubles4 e = own - (sum0 * slots.lightness[v] + sum1 * slots.a[v] + sum2 * slots.b[v]) +
                           count * slots.squared[v];
        key[v] = e * 16.0 + slots.place[v];
    }
    const double first = lowest(key);
    for (int v = 0; v < SLOT_VECTORS; ++v)
        key[v] = key[v] == first ? std::numeric_limits<double>::infinity() : key[v];
    const double second = lowest(key);
    const auto bestKey = static_cast<std::int64_t>(first);
    assignment.best[k] = static_cast<std::int8_t>(slots.slot[bestKey & (SLOT_COUNT - 1)]);
    assignment.bestError[k] = bestKey >> 4;
    if (second == std::numeric_limits<double>::infinity()) {
        assignment.second[k] = -1;
        assignment.secondError[k] = NONE;
    } else {
        const auto secondKey = static_cast<std::int64_t>(second);
        assignment.second[k] = static_cast<std::int8_t>(slots.slot[secondKey & (SLOT_COUNT - 1)]);
        assignment.secondError[k] = secondKey >> 4;
    }
}

// Whether (e, slot) comes before (other, otherSlot): lower error first,
// equal errors in slot order.
bool before(std::int64_t e, int slot, std::int64_t other, int otherSlot) {
    return e < other || (e == other && (otherSlot < 0 || slot < otherSlot));
}

}  // namespace

LINPAL7_WIDE_PATHS
void assignCells(const LineCells& cells, const Palette& palette, SlotMask usable,
                 Assignment& assignment) {
    const SlotColours slots = slotColoursOf(cells, palette, usable);
    for (int k = 0; k < cells.count; ++k) {
        assignCell(cells, k, slots, assignment);
    }
}

LINPAL7_WIDE_PATHS
void reassignSlot(const LineCells& cells, const Palette& palette, SlotMask usable, int slot,
                  Assignment& assignment) {
    const SlotColours slots = slotColoursOf(cells, palette, usable);
    const bool offered = hasSlot(usable, slot) && palette[slot] >= 0;
    for (int k = 0; k < cells.count; ++k) {
        if (assignment.best[k] == slot || assignment.second[k] == slot) {
            // It lost a colour it held on to: look again.
            assignCell(cells, k, slots, assignment);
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
