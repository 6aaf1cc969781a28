// Working tables of the colour merge, owned by the run with the rest of the
// engine state so that no merge has to build them afresh.
#pragma once

#include <array>
#include <cstdint>

#include "formats/colour_code.hpp"

namespace linpal7 {

// The colour cube with a margin of 7 levels on every side, so that a code
// plus any level offset lands inside it and needs no bounds check.
inline constexpr int CUBE_MARGIN = 7;
inline constexpr int CUBE_SIDE = 8 + 2 * CUBE_MARGIN;
inline constexpr int CUBE_CELLS = CUBE_SIDE * CUBE_SIDE * CUBE_SIDE;
inline constexpr std::uint16_t NOT_LISTED = 0xFFFF;

struct MergeWork {
    MergeWork() { positionAt.fill(NOT_LISTED); }

    // List position of the code in each cell (at most its true position
    // within a pass), NOT_LISTED elsewhere; every merge leaves it as it
    // found it.
    std::array<std::uint16_t, CUBE_CELLS> positionAt;
    // Per list position, a lower bound of the distance of its colour to the
    // colours before it.
    std::array<std::uint8_t, CODE_COUNT> nearestBound{};
    // Codes in the order they were folded.
    std::array<ColourCode, CODE_COUNT> folded{};
    int foldedCount = 0;
    // Positions removed during the current pass; all false between passes.
    std::array<bool, CODE_COUNT> removedAt{};
};

}  // namespace linpal7
