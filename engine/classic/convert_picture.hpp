// The classic engine's interface: a whole picture into a KIV container.
#pragma once

#include "engine/classic/line_state.hpp"
#include "formats/bitmap_reader.hpp"
#include "formats/field_stream.hpp"
#include "formats/kiv_container.hpp"

namespace linpal7 {

// Everything one conversion works with: created once, zeroed once (but for
// the container, which the conversion writes whole).
struct Conversion {
    LineState engine;
    FieldBuffers field;
    KivFile container;
};

// Converts one field (0: the even display lines, 1: the odd ones) and copies
// its sections into the container. Both fields get floor(lines / 2) lines;
// an odd bottom line is dropped.
Result convertField(const InputBitmap& bitmap, int field, Conversion& conversion);

// The header and both fields, in order: the whole container.
Result convertPicture(const InputBitmap& bitmap, Conversion& conversion);

}  // namespace linpal7
