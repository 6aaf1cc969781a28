// The shape of screen 7 in interlace: 512 pixels per line, 424 display lines
// in two fields of 212 (field 0 the even lines, field 1 the odd ones), 16
// palette slots per line.
#pragma once

namespace linpal7 {

inline constexpr int LINE_PIXELS = 512;
inline constexpr int FIELD_LINES = 212;
inline constexpr int FIELD_COUNT = 2;
inline constexpr int SCREEN_LINES = FIELD_COUNT * FIELD_LINES;
inline constexpr int SLOT_COUNT = 16;

// The field that display line y belongs to, and its line within the field.
constexpr int fieldOf(int y) {
    return y % FIELD_COUNT;
}
constexpr int fieldLineOf(int y) {
    return y / FIELD_COUNT;
}
// A field's first line (display line 0 or 1) and its second (2 or 3): the two
// lines that show the field's whole palette.
constexpr bool isFieldFirstLine(int y) {
    return fieldLineOf(y) == 0;
}
constexpr bool isFieldSecondLine(int y) {
    return fieldLineOf(y) == 1;
}

}  // namespace linpal7
