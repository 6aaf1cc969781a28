#include "engine/pixel_packing.hpp"

namespace linpal7 {

namespace {

int slotOf(const SlotTable& slots, ColourCode c) {
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (slots.inUse[s] == 1 && slots.colour[s] == c) return s;
    }
    return 0;
}

}  // namespace

void packLine(const LineState& state, FieldBuffers& buffers) {
    for (int x = 0; x < LINE_WIDTH; x += 2) {
        const int left = slotOf(state.slots, state.mapped[x]);
        const int right = slotOf(state.slots, state.mapped[x + 1]);
        buffers.pixelPlane[buffers.pixelWritePos++] = static_cast<std::uint8_t>(left << 4 | right);
    }
}

}  // namespace linpal7
