#include "engine/classic/line_census.hpp"

#include <algorithm>
#include <bit>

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
    const int evenRoundsUp = y & 1;
    const int oddRoundsUp = 1 - evenRoundsUp;
    for (int x = 0; x < LINE_PIXELS; x += 2) {
        countPixel(&row[3 * x], evenRoundsUp, x, state);
        countPixel(&row[3 * x + 3], oddRoundsUp, x + 1, state);
    }

    // One walk over the line's codes: the largest count, a bit set of the
    // codes present and how many codes have each count.
    std::array<std::uint64_t, CODE_COUNT / 64> present{};
    std::array<std::int16_t, LINE_PIXELS + 1> placeOfCount{};  // counts reach LINE_PIXELS
    census.maxCount = 1;
    int k = 0;
    for (int i = 0; i < census.distinct; ++i) {
        const ColourCode code = census.appearanceOrder[i];
        const int count = census.histogram[code];
        census.maxCount = std::max(census.maxCount, count);
        if (code != 0) {
            present[code >> 6] |= std::uint64_t{1} << (code & 63);
            ++placeOfCount[count];
            ++k;
        }
    }

    // Black ranks first whether or not it occurs: it is the one colour that
    // every palette of the field holds, in slot 0.
    census.histogram[0] = static_cast<std::int16_t>(census.maxCount + 1);

    // The other codes by count, most frequent first, equal counts in
    // ascending code order: a counting sort by count, fed the codes in
    // ascending order (read off the bit set), which keeps equal counts in
    // code order.
    int next = 1;  // after black
    for (int count = census.maxCount; count >= 1; --count) {
        const int codes = placeOfCount[count];
        placeOfCount[count] = static_cast<std::int16_t>(next);
        next += codes;
    }
    census.frequencyList[0] = 0;
    for (int word = 0; word < CODE_COUNT / 64; ++word) {
        for (std::uint64_t bits = present[word]; bits != 0; bits &= bits - 1) {
            const auto code = static_cast<ColourCode>(word * 64 + std::countr_zero(bits));
            census.frequencyList[placeOfCount[census.histogram[code]]++] = code;
        }
    }
    census.n = k + 1;
}

}  // namespace linpal7
