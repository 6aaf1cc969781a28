// Runs the engine over one field of a picture line by line, as the
// converter does, so that tests can look at its state after every line.
#pragma once

#include <functional>

#include "engine/classic/convert_line.hpp"
#include "formats/bitmap_reader.hpp"

namespace linpal7::test {

struct LineStep {
    int line;                     // within the field
    int y;                        // display line
    SlotTable before;             // the previous line's palette
    const LineState& state;       // after the line: its palette and mapped colours
    const FieldBuffers& buffers;  // after the line
    std::size_t paletteDataAt;    // where the line's palette data starts
};

// Calls visit after every line of the field; fails the test on an engine stop.
void forEachLine(const InputBitmap& bitmap, int field,
                 const std::function<void(const LineStep&)>& visit);

}  // namespace linpal7::test
