#include "engine/classic/colour_merge.hpp"

#include <algorithm>

namespace linpal7 {

MergeVariant openingMerge() {
    return {.protectedPrefix = 1,
            .moveUpFloor = 1,
            .equalCountMovesAhead = true,
            .stopLength = OPENING_COLOUR_LIMIT};
}

MergeVariant carryOverMerge(int m, int limit) {
    return {.protectedPrefix = m,
            .moveUpFloor = m + 1,
            .equalCountMovesAhead = false,
            .stopLength = m + limit};
}

// How the merge finds, fast, what the procedure defines:
//
// 1. The first earlier colour closer than the threshold. While the threshold
//    is small, the codes within it are fewer than the colours before c, so
//    the merge looks those codes up in a table of list positions and takes
//    the lowest position below c's; otherwise it scans the list. Both give
//    the first such position. The table is not updated when colours shift
//    one place back behind a grown colour, so a position it holds may be
//    too low, never too high: a code it names below c's position is looked
//    for in the list from there and its position corrected.
// 2. Distances by table (see DistanceTables), equal to colourDistance.
// 3. Passes that fold nothing. Such a pass changes nothing, so the merge skips
//    it: it keeps, per listed colour, a lower bound of the distance to the
//    nearest colour before it and jumps the threshold to the smallest
//    bound + 1. Bounds stay valid as colours are removed (a colour's
//    predecessors only get fewer); the one event that adds a predecessor, a
//    grown colour moving up past others, resets their bounds to 0, so that
//    they are searched again. A colour whose bound is not below the
//    threshold cannot fold, so it is passed over without a search. Bounds are
//    kept by list position, so that resetting those of the colours passed
//    is one fill.
// 4. The move up. The part of the list a grown colour moves through is
//    ordered by count, highest first (the frequency order, which every fold
//    and move keeps), so its new place is found by binary search.
// 5. The remap table. Folds are recorded as parent links and resolved at the
//    end, newest first, which gives every folded code the representative that
//    rewriting all entries equal to c at each fold would give.
// 6. Removal. A removed position lies behind the pass, where no search looks
//    for colours before c and no colour moves, so removed positions are
//    dropped when the pass ends, not one by one.

namespace {

// A code's levels spread into three 4-bit fields (blue << 8 | green << 4 |
// red); adding 0x888 to one and subtracting the other leaves 8 + the level
// difference in each field, 1 to 15, with no carry or borrow between fields.
// One table of 4096 sums of squares then gives the distance of any two codes.
struct DistanceTables {
    std::array<std::uint16_t, CODE_COUNT> spread{};
    std::array<std::uint8_t, 4096> ofDifference{};
};

constexpr DistanceTables makeDistanceTables() {
    DistanceTables t;
    for (int c = 0; c < CODE_COUNT; ++c) {
        const auto code = static_cast<ColourCode>(c);
        t.spread[c] =
            static_cast<std::uint16_t>(blueOf(code) << 8 | greenOf(code) << 4 | redOf(code));
    }
    for (int d = 0; d < 4096; ++d) {
        const int db = (d >> 8 & 15) - 8, dg = (d >> 4 & 15) - 8, dr = (d & 15) - 8;
        t.ofDifference[d] = static_cast<std::uint8_t>(db * db + dg * dg + dr * dr);
    }
    return t;
}

constexpr DistanceTables DISTANCE = makeDistanceTables();

static_assert(DISTANCE.ofDifference[DISTANCE.spread[511] + 0x888 - DISTANCE.spread[0]] == 147);
static_assert(DISTANCE.ofDifference[DISTANCE.spread[83] + 0x888 - DISTANCE.spread[146]] ==
              colourDistance(83, 146));

inline int distance(std::uint16_t spreadA, ColourCode b) {
    return DISTANCE.ofDifference[spreadA + 0x888 - DISTANCE.spread[b]];
}

constexpr int MARGIN = CUBE_MARGIN;
constexpr int SIDE = CUBE_SIDE;

struct CellTable {
    std::array<std::int16_t, CODE_COUNT> of{};
};

constexpr CellTable makeCells() {
    CellTable t;
    for (int c = 0; c < CODE_COUNT; ++c) {
        const auto code = static_cast<ColourCode>(c);
        t.of[c] = static_cast<std::int16_t>(
            ((blueOf(code) + MARGIN) * SIDE + greenOf(code) + MARGIN) * SIDE + redOf(code) +
            MARGIN);
    }
    return t;
}

constexpr CellTable CELL = makeCells();

// A level offset: how far it moves in the cube and in code, and the
// distance it spans (its squared length).
struct Offset {
    std::int16_t cellDelta;
    std::int16_t codeDelta;
    std::uint8_t length;
};

constexpr int OFFSET_COUNT = 15 * 15 * 15 - 1;
constexpr int MAX_THRESHOLD = 148;  // beyond every distance

// Every level offset but zero, nearest first; the cell moves also on their
// own, for the lookup loop.
struct OffsetTables {
    std::array<Offset, OFFSET_COUNT> nearestFirst{};
    std::array<std::int16_t, OFFSET_COUNT> cellDelta{};
    // below[t]: how many offsets are shorter than t.
    std::array<std::int16_t, MAX_THRESHOLD + 1> below{};
};

constexpr OffsetTables makeOffsetTables() {
    OffsetTables t;
    int k = 0;
    for (int db = -7; db <= 7; ++db) {
        for (int dg = -7; dg <= 7; ++dg) {
            for (int dr = -7; dr <= 7; ++dr) {
                if (db == 0 && dg == 0 && dr == 0) continue;
                t.nearestFirst[k++] = {static_cast<std::int16_t>((db * SIDE + dg) * SIDE + dr),
                                       static_cast<std::int16_t>(db * 64 + dg * 8 + dr),
                                       static_cast<std::uint8_t>(db * db + dg * dg + dr * dr)};
            }
        }
    }
    std::sort(t.nearestFirst.begin(), t.nearestFirst.end(),
              [](const Offset& a, const Offset& b) { return a.length < b.length; });
    for (int i = 0; i < OFFSET_COUNT; ++i)
        t.cellDelta[i] = t.nearestFirst[i].cellDelta;
    int shorter = 0;
    for (int threshold = 0; threshold <= MAX_THRESHOLD; ++threshold) {
        while (shorter < OFFSET_COUNT && t.nearestFirst[shorter].length < threshold)
            ++shorter;
        t.below[threshold] = static_cast<std::int16_t>(shorter);
    }
    return t;
}

constexpr OffsetTables OFFSETS = makeOffsetTables();

static_assert(OFFSETS.below[2] == 6 && OFFSETS.below[3] == 18 && OFFSETS.below[4] == 26);

void placeAll(const std::array<ColourCode, CODE_COUNT>& list, int length, MergeWork& work) {
    for (int i = 0; i < length; ++i)
        work.positionAt[CELL.of[list[i]]] = static_cast<std::uint16_t>(i);
}

// The first position in [from, to) whose colour has fewer than passesBelow
// pixels, or `to`: where a grown colour lands. The counts fall along that
// part of the list, so a binary search finds it.
int firstPassed(const std::array<ColourCode, CODE_COUNT>& list,
                const std::array<std::int16_t, CODE_COUNT>& histogram, int from, int to,
                int passesBelow) {
    int first = from;
    int length = to - from;
    while (length > 0) {
        const int half = length / 2;
        if (histogram[list[first + half]] >= passesBelow) {
            first += half + 1;
            length -= half + 1;
        } else {
            length = half;
        }
    }
    return first;
}

// Moves up to this long are copied in place rather than by a library call.
constexpr int SHORT_MOVE = 8;

// Drops the positions removed in the pass, the lowest of which is `from`,
// and sets the positions of the colours that move down (the others may
// still be low, which the lookups allow for).
int compact(std::array<ColourCode, CODE_COUNT>& list, int length, int from, MergeWork& work) {
    int kept = from;
    for (int i = from; i < length; ++i) {
        if (!work.removedAt[i]) {
            work.nearestBound[kept] = work.nearestBound[i];
            list[kept] = list[i];
            work.positionAt[CELL.of[list[kept]]] = static_cast<std::uint16_t>(kept);
            ++kept;
        }
        work.removedAt[i] = false;
    }
    return kept;
}

// Resolves the parent links and leaves the work tables as they were.
void finish(const std::array<ColourCode, CODE_COUNT>& list, int length, RemapTable& remap,
            MergeWork& work) {
    for (int i = 0; i < length; ++i)
        work.positionAt[CELL.of[list[i]]] = NOT_LISTED;
    for (int k = work.foldedCount - 1; k >= 0; --k) {
        const ColourCode c = work.folded[k];
        remap.entry[c] = remap.entry[remap.entry[c]];
    }
}

// The first position before i whose colour is closer to c than the
// threshold, or i if there is none; when none, bound gets a lower bound of
// c's distance to every colour before it.
int firstCloser(const std::array<ColourCode, CODE_COUNT>& list, int i, ColourCode c, int threshold,
                MergeWork& work, int& bound) {
    const int within = OFFSETS.below[threshold];
    if (within < i) {
        std::uint16_t* around = &work.positionAt[CELL.of[c]];
        int first = i;
        for (int k = 0; k < within; ++k) {
            int p = around[OFFSETS.cellDelta[k]];
            if (p < first) {
                const Offset& o = OFFSETS.nearestFirst[k];
                const auto e = static_cast<ColourCode>(c + o.codeDelta);
                while (list[p] != e)
                    ++p;
                around[o.cellDelta] = static_cast<std::uint16_t>(p);
                first = std::min(first, p);
            }
        }
        if (first < i) return first;
        // None closer: every code nearer than the next offset length out
        // has been looked up.
        bound = within < OFFSET_COUNT ? OFFSETS.nearestFirst[within].length : MAX_THRESHOLD;
        return i;
    }
    const std::uint16_t spread = DISTANCE.spread[c];
    int nearest = MAX_THRESHOLD;
    for (int j = 0; j < i; ++j) {
        const int d = distance(spread, list[j]);
        if (d < threshold) return j;
        nearest = std::min(nearest, d);
    }
    bound = nearest;
    return i;
}

}  // namespace

int mergeColours(std::array<ColourCode, CODE_COUNT>& list, int n, const MergeVariant& variant,
                 std::array<std::int16_t, CODE_COUNT>& histogram, RemapTable& remap,
                 MergeWork& work) {
    work.foldedCount = 0;
    std::fill_n(work.nearestBound.begin(), n, std::uint8_t{0});
    placeAll(list, n, work);

    int length = n;  // entries in the list, removed ones included, until the pass ends
    for (int threshold = 2;;) {
        int nextThreshold = MAX_THRESHOLD;
        int lowestRemoved = length;
        for (int i = length - 1; i >= variant.protectedPrefix; --i) {
            const ColourCode c = list[i];
            int bound = work.nearestBound[i];
            int j = i;
            if (bound < threshold) {
                j = firstCloser(list, i, c, threshold, work, bound);
                work.nearestBound[i] = static_cast<std::uint8_t>(bound);
            }
            if (j == i) {
                nextThreshold = std::min(nextThreshold, bound + 1);
                continue;
            }

            // Fold c into t.
            const ColourCode t = list[j];
            remap.entry[c] = t;
            work.folded[work.foldedCount++] = c;
            histogram[t] = static_cast<std::int16_t>(histogram[t] + histogram[c]);

            // t moves up past the colours it now outnumbers, which all get t
            // as a new predecessor.
            if (j >= variant.moveUpFloor) {
                // t moves ahead of the colours with fewer pixels than it, or
                // with no more when equal counts move ahead.
                const int passesBelow = histogram[t] + (variant.equalCountMovesAhead ? 1 : 0);
                const int to =
                    firstPassed(list, histogram, variant.moveUpFloor - 1, j, passesBelow);
                if (to < j) {
                    // t's bound still holds (it has fewer predecessors now);
                    // the colours it passed have t before them and are
                    // searched again.
                    const std::uint8_t boundT = work.nearestBound[j];
                    if (j - to <= SHORT_MOVE) {
                        for (int k = j; k > to; --k) {
                            list[k] = list[k - 1];
                            work.nearestBound[k] = 0;
                            work.positionAt[CELL.of[list[k]]] = static_cast<std::uint16_t>(k);
                        }
                    } else {
                        std::copy_backward(list.begin() + to, list.begin() + j,
                                           list.begin() + j + 1);
                        std::fill(work.nearestBound.begin() + to + 1,
                                  work.nearestBound.begin() + j + 1, std::uint8_t{0});
                    }
                    list[to] = t;
                    work.nearestBound[to] = boundT;
                    work.positionAt[CELL.of[t]] = static_cast<std::uint16_t>(to);
                }
            }

            --n;
            if (n <= variant.stopLength) {
                finish(list, compact(list, length, lowestRemoved, work), remap, work);
                return n;
            }
            work.removedAt[i] = true;
            lowestRemoved = i;
            work.positionAt[CELL.of[c]] = NOT_LISTED;
        }
        length = compact(list, length, lowestRemoved, work);
        // Passes below the smallest bound would fold nothing.
        threshold = std::max(threshold + 1, nextThreshold);
        if (threshold > MAX_THRESHOLD) {
            // Every distance has been accepted and nothing is left that can
            // fold: only a list whose protected part is empty (no kept colour,
            // which a field never has, as black stays in slot 0) gets here.
            finish(list, length, remap, work);
            return n;
        }
    }
}

}  // namespace linpal7
