#include "engine/classic/pixel_packing.hpp"

#include <gtest/gtest.h>

namespace linpal7 {
namespace {

TEST(PixelPacking, TwoSlotsPerByteLeftPixelHigh) {
    LineState state;
    state.slots.colour.fill(NO_COLOUR);
    state.slots.colour[0] = 0;
    state.slots.inUse[0] = 1;
    state.slots.colour[3] = 77;
    state.slots.inUse[3] = 1;
    state.slots.colour[12] = 99;
    state.slots.inUse[12] = 1;
    state.slots.colour[5] = 123;  // holds a colour, but the line does not use it
    state.mapped[0] = 77;
    state.mapped[1] = 99;
    state.mapped[2] = 99;
    state.mapped[3] = 123;  // in no in-use slot: slot 0
    state.mapped[511] = 77;
    FieldBuffers buffers;
    buffers.appendLine();  // the field's first line
    packLine(state, buffers);
    EXPECT_EQ(buffers.mark().pixelBytes, 512u);
    EXPECT_EQ(buffers.pixelPlane()[256], 0x3C);
    EXPECT_EQ(buffers.pixelPlane()[257], 0xC0);
    EXPECT_EQ(buffers.pixelPlane()[258], 0x00);
    EXPECT_EQ(buffers.pixelPlane()[511], 0x03);
}

TEST(PixelPacking, FirstMatchingSlotWins) {
    LineState state;
    state.slots.colour.fill(40);
    state.slots.inUse.fill(1);
    state.slots.inUse[0] = 0;
    state.mapped.fill(40);
    FieldBuffers buffers;
    packLine(state, buffers);
    EXPECT_EQ(buffers.pixelPlane()[0], 0x11);
}

}  // namespace
}  // namespace linpal7
