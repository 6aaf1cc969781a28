#include "engine/classic/convert_picture.hpp"

#include "engine/classic/convert_line.hpp"

namespace linpal7 {

Result convertField(const InputBitmap& bitmap, int field, Conversion& conversion) {
    conversion.field.startField();
    const int fieldLines = bitmap.header.lines / FIELD_COUNT;
    for (int line = 0; line < fieldLines; ++line) {
        const int y = FIELD_COUNT * line + field;
        if (Result stop = convertLine(y, rowOf(bitmap, y), conversion.engine, conversion.field);
            !stop.ok()) {
            return stop;
        }
    }
    writeFieldSections(conversion.container, field, conversion.field);
    return {};
}

Result convertPicture(const InputBitmap& bitmap, Conversion& conversion) {
    writeHeader(conversion.container);
    for (int field = 0; field < FIELD_COUNT; ++field) {
        if (Result stop = convertField(bitmap, field, conversion); !stop.ok()) {
            return stop;
        }
    }
    return {};
}

}  // namespace linpal7
