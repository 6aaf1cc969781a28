#include "engine/line_census.hpp"

#include <algorithm>
#include <functional>

namespace linpal7 {

namespace {

// The level of a component byte, already shifted to its place in the code:
// [roundUp][byte]. Rounding up adds a level when the dropped five bits are 16
// or more, except from the top level.
struct LevelTable {
    std::array<std::array<ColourCode, 256>, 2> at{};
};

constexpr LevelTable makeLevels(int shift) {
    LevelTable t;
    for (int roundUp = 0; roundUp < 2; ++roundUp) {
        for (int byte = 0; byte < 256; ++byte) {
            int q = byte & 0xE0;
            if (roundUp == 1 && (byte & 0x10) != 0 && q <= 192) q += 32;
            t.at[roundUp][byte] = static_cast<ColourCode>((q >> 5) << shift);
        }
    }
    return t;
}

constexpr LevelTable BLUE = makeLevels(6), GREEN = makeLevels(3), RED = makeLevels(0);

// Counts the pixel's code; notes the code when it is new on the line.
inline void countPixel(const std::uint8_t* px, int roundUp, int x, LineState& state) {
    const ColourCode code = static_cast<ColourCode>(
        BLUE.at[roundUp][px[0]] | GREEN.at[roundUp][px[1]] | RED.at[roundUp][px[2]]);
    state.quantised[x] = code;
    LineCensus& census = state.census;
    if (census.histogram[code]++ == 0) census.appearanceOrder[census.distinct++] = code;
}

}  // namespace

void readLineCensus(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, int y, LineState& state) {
    LineCensus& census = state.census;
    census.histogram.fill(0);
    census.distinct = 0;

    // Pixels where x + y is odd round up: for even y the odd columns, for odd
    // y the even ones. Two pixels per step, one of each parity.
    const int evenRoundsUp = DITHER_ENABLED == 1 ? (y & 1) : 0;
    const int oddRoundsUp = DITHER_ENABLED == 1 ? 1 - evenRoundsUp : 0;
    for (int x = 0; x < LINE_WIDTH; x += 2) {
        countPixel(&row[3 * x], evenRoundsUp, x, state);
        countPixel(&row[3 * x + 3], oddRoundsUp, x + 1, state);
    }

    census.maxCount = 1;
    for (int i = 0; i < census.distinct; ++i) {
        census.maxCount =
            std::max<int>(census.maxCount, census.histogram[census.appearanceOrder[i]]);
    }

    // Black ranks first whether or not it occurs: it is the one colour that
    // every palette of the field holds, in slot 0.
    census.histogram[0] = static_cast<std::int16_t>(census.maxCount + 1);

    // The other codes by count, most frequent first, equal counts in
    // ascending code order. Keys of count and inverted code are unique, so
    // one descending sort gives exactly that order.
    std::array<std::uint32_t, CODE_COUNT> keys;
    int k = 0;
    for (int i = 0; i < census.distinct; ++i) {
        const ColourCode code = census.appearanceOrder[i];
        if (code != 0) {
            keys[k++] = static_cast<std::uint32_t>(census.histogram[code]) << 9 |
                        static_cast<std::uint32_t>(CODE_COUNT - 1 - code);
        }
    }
    std::sort(keys.begin(), keys.begin() + k, std::greater<>());
    census.frequencyList[0] = 0;
    for (int i = 0; i < k; ++i) {
        census.frequencyList[i + 1] = static_cast<ColourCode>(CODE_COUNT - 1 - (keys[i] & 511));
    }
    census.n = k + 1;
}

}  // namespace linpal7
