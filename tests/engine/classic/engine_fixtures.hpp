// Lines and states built by hand for the engine's stage tests.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "engine/classic/line_census.hpp"
#include "engine/classic/line_state.hpp"

namespace linpal7::test {

using Row = std::array<std::uint8_t, BITMAP_ROW_BYTES>;

// A row whose pixels are given by colour code, every byte a multiple of 32 so
// that the checkerboard rounding changes nothing.
inline Row rowOfCodes(const LineCodes& codes) {
    Row row{};
    for (int x = 0; x < LINE_PIXELS; ++x) {
        row[3 * x] = static_cast<std::uint8_t>(blueOf(codes[x]) * 32);
        row[3 * x + 1] = static_cast<std::uint8_t>(greenOf(codes[x]) * 32);
        row[3 * x + 2] = static_cast<std::uint8_t>(redOf(codes[x]) * 32);
    }
    return row;
}

// A line made of runs: (code, pixel count) from the left, black after them.
inline LineCodes lineOfRuns(std::initializer_list<std::pair<int, int>> runs) {
    LineCodes codes{};
    int x = 0;
    for (const auto& [code, count] : runs) {
        for (int i = 0; i < count; ++i)
            codes.at(x++) = static_cast<ColourCode>(code);
    }
    return codes;
}

// Runs the census on a line given by codes.
inline void censusOf(const LineCodes& codes, int y, LineState& state) {
    const Row row = rowOfCodes(codes);
    readLineCensus(row, y, state);
}

inline std::vector<ColourCode> frequencyListOf(const LineState& state) {
    return {state.census.frequencyList.begin(),
            state.census.frequencyList.begin() + state.census.n};
}

}  // namespace linpal7::test

namespace linpal7::test {

// The picture of a field's first line whose merge folds black away: 40 black
// pixels, 150 of code 1, 10 of code 2 and thirteen colours far from these and
// from one another, with 30, 29, ..., 18 pixels. Code 2 folds into code 1
// (160 pixels, ahead of black's 151), then black folds into code 1.
inline LineCodes blackFoldingLine() {
    LineCodes codes{};
    int x = 0;
    auto run = [&](int code, int count) {
        for (int i = 0; i < count; ++i)
            codes.at(x++) = static_cast<ColourCode>(code);
    };
    run(0, 40);
    run(1, 150);
    run(2, 10);
    // Levels in {0, 2, 4, 6} are 4 or more apart; blue 4 or 6 keeps them far
    // from black and from codes 1 and 2.
    for (int k = 0; k < 13; ++k)
        run(codeOf(4 + 2 * (k / 8), 2 * ((k / 4) % 2), 2 * (k % 4)), 30 - k);
    return codes;
}

}  // namespace linpal7::test
