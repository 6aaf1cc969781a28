#include "engine/colour_merge.hpp"

#include <utility>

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

namespace {

// Every code that stands for c (c itself and all folded into it) now stands for t.
void foldInto(RemapTable& remap, ColourCode c, ColourCode t) {
    for (ColourCode& e : remap.entry) {
        if (e == c) e = t;
    }
}

bool movesAhead(int grown, int ahead, bool equalMoves) {
    return equalMoves ? grown >= ahead : grown > ahead;
}

}  // namespace

int mergeColours(std::array<ColourCode, CODE_COUNT>& list, int n, const MergeVariant& variant,
                 std::array<std::int16_t, CODE_COUNT>& histogram, RemapTable& remap) {
    for (int threshold = 2;; ++threshold) {
        for (int i = n - 1; i >= variant.protectedPrefix; --i) {
            const ColourCode c = list[i];
            int j = 0;
            while (j < i && colourDistance(list[j], c) >= threshold)
                ++j;
            if (j == i) continue;

            const ColourCode t = list[j];
            foldInto(remap, c, t);
            histogram[t] = static_cast<std::int16_t>(histogram[t] + histogram[c]);
            while (j >= variant.moveUpFloor &&
                   movesAhead(histogram[t], histogram[list[j - 1]], variant.equalCountMovesAhead)) {
                std::swap(list[j - 1], list[j]);
                --j;
            }

            --n;
            if (n <= variant.stopLength) return n;
            for (int k = i; k < n; ++k)
                list[k] = list[k + 1];
        }
    }
}

}  // namespace linpal7
