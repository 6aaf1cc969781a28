#include "engine/classic/convert_picture.hpp"

#include "engine/classic/convert_line.hpp"

namespace linpal7 {

EngineStop convertField(const InputBitmap& bitmap, int field, Conversion& conversion) {
    conversion.field.startField();
    const int fieldLines = bitmap.header.lines / FIELD_COUNT;
    for (int line = 0; line < fieldLines; ++line) {
        const int y = FIELD_COUNT * line + field;
        const EngineStop stop =
            convertLine(y, rowOf(bitmap, y), conversion.engine, conversion.field);
        if (stop != EngineStop::none) return stop;
    }
    writeFieldSections(conversion.container, field, conversion.field);
    return EngineStop::none;
}

EngineStop convertPicture(const InputBitmap& bitmap, Conversion& conversion) {
    writeHeader(conversion.container);
    for (int field = 0; field < FIELD_COUNT; ++field) {
        if (const EngineStop stop = convertField(bitmap, field, conversion);
            stop != EngineStop::none) {
            return stop;
        }
    }
    return EngineStop::none;
}

}  // namespace linpal7
