// Shrinking a line's colour list by folding colours into near neighbours.
//
// A pass walks the list from its end and folds every colour into the first
// earlier colour closer than the threshold; each pass that does not reach the
// target length accepts distances one larger. Rare colours thus go first, and
// into the most frequent of their near neighbours. Every fold is recorded in
// the remap table, so each code of the line can then be looked up to find
// its surviving representative.
#pragma once

#include <array>

#include "engine/classic/line_state.hpp"

namespace linpal7 {

// The four points in which the merge of a field's first line and that of a
// later line differ.
struct MergeVariant {
    // Positions 0 .. protectedPrefix - 1 are never folded.
    int protectedPrefix;
    // A grown colour moves up the list only while it stands at or after this.
    int moveUpFloor;
    // Whether a grown colour moves ahead of one with an equal count.
    bool equalCountMovesAhead;
    // The merge ends as soon as the list has this many colours.
    int stopLength;
};

// First line of a field: black's first place is protected, but a grown
// colour may overtake it, after which black can be folded too.
MergeVariant openingMerge();
// Later line: the m kept colours are never folded nor overtaken; at most
// `limit` other colours remain.
MergeVariant carryOverMerge(int m, int limit);

// Folds colours of list[0 .. n-1] until at most variant.stopLength remain and
// returns how many remain. The outputs are the remap table (the caller has
// set it to the identity; afterwards every code of the list maps to its
// surviving representative) and the counts in histogram (a folded colour's
// count moves to its representative). The list itself is working space:
// when the merge stops early a folded code can still stand in
// list[0 .. n-1], so callers read representatives through remap only. Call
// only when n > variant.stopLength. The first position never folds, so at
// least one colour remains.
int mergeColours(std::array<ColourCode, CODE_COUNT>& list, int n, const MergeVariant& variant,
                 std::array<std::int16_t, CODE_COUNT>& histogram, RemapTable& remap,
                 MergeWork& work);

}  // namespace linpal7
