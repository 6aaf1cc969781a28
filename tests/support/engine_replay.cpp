#include "support/engine_replay.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace linpal7::test {

void forEachLine(const InputBitmap& bitmap, int field,
                 const std::function<void(const LineStep&)>& visit) {
    const auto state = std::make_unique<LineState>();
    const auto buffers = std::make_unique<FieldBuffers>();
    for (int line = 0; line < bitmap.header.lines / 2; ++line) {
        const int y = 2 * line + field;
        const SlotTable before = state->slots;
        const std::size_t at = buffers->paletteBytes();
        ASSERT_EQ(convertLine(y, rowOf(bitmap, y), *state, *buffers), Result{}) << "line " << y;
        visit({line, y, before, *state, *buffers, at});
    }
}

}  // namespace linpal7::test
