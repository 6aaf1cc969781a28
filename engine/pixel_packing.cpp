#include "engine/pixel_packing.hpp"

namespace linpal7 {

void packLine(const LineState& state, FieldBuffers& buffers) {
    // Slot per code: the first in-use slot holding it (filled from the last
    // slot down, so the first wins), slot 0 for a code in none.
    std::array<std::uint8_t, CODE_COUNT> slotOf{};
    for (int s = SLOT_COUNT - 1; s >= 0; --s) {
        if (state.slots.inUse[s] == 1 && state.slots.colour[s] >= 0) {
            slotOf[state.slots.colour[s]] = static_cast<std::uint8_t>(s);
        }
    }
    std::uint8_t* out = &buffers.pixelPlane[buffers.pixelWritePos];
    for (int x = 0; x < LINE_WIDTH; x += 2) {
        const int left = slotOf[state.mapped[x]];
        const int right = slotOf[state.mapped[x + 1]];
        *out++ = static_cast<std::uint8_t>(left << 4 | right);
    }
    buffers.pixelWritePos += KIV_LINE_BYTES;
}

}  // namespace linpal7
