#include "engine/classic/convert_line.hpp"

#include "engine/classic/opening_palette.hpp"
#include "engine/classic/palette_carry.hpp"
#include "engine/classic/pixel_packing.hpp"

namespace linpal7 {

Result convertLine(int y, std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, LineState& state,
                   FieldBuffers& buffers) {
    readLineCensus(row, y, state);
    if (isFieldFirstLine(y)) {
        buildOpeningPalette(state);
    } else if (Result stop = carryPalette(y, state, buffers); !stop.ok()) {
        return stop;
    }
    packLine(state, buffers);
    return {};
}

}  // namespace linpal7
