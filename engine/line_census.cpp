#include "engine/line_census.hpp"

namespace linpal7 {

namespace {

int roundComponent(std::uint8_t byte, bool roundUp) {
    int q = byte & 0xE0;
    if (roundUp && (byte & 0x10) != 0 && q <= 192) q += 32;
    return q >> 5;
}

}  // namespace

void readLineCensus(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, int y, LineState& state) {
    LineCensus& census = state.census;
    census.histogram.fill(0);
    census.maxCount = 1;

    for (int x = 0; x < LINE_WIDTH; ++x) {
        const bool roundUp = DITHER_ENABLED == 1 && ((x ^ y) & 1) == 1;
        const std::uint8_t* px = &row[3 * x];
        const ColourCode code =
            codeOf(roundComponent(px[0], roundUp), roundComponent(px[1], roundUp),
                   roundComponent(px[2], roundUp));
        state.quantised[x] = code;
        const int count = ++census.histogram[code];
        if (count > census.maxCount) census.maxCount = count;
    }

    // Black ranks first whether or not it occurs: it is the one colour that
    // every palette of the field holds, in slot 0.
    census.frequencyList[0] = 0;
    census.n = 1;
    census.histogram[0] = static_cast<std::int16_t>(census.maxCount + 1);
    for (int count = census.maxCount; count >= 1; --count) {
        for (int code = 1; code < CODE_COUNT; ++code) {
            if (census.histogram[code] == count) {
                census.frequencyList[census.n++] = static_cast<ColourCode>(code);
            }
        }
    }
}

}  // namespace linpal7
