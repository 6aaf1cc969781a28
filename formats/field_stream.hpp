// A field's two sections of the KIV container (layout in kiv_container.hpp):
// its palette stream and its pixel plane. FieldBuffers is the one writer of
// them, PaletteReplay and slotOfPixel the one reader: the engines append a
// field line by line, and everything that draws or checks a file replays it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "formats/kiv_container.hpp"

namespace linpal7 {

using Palette = std::array<ColourCode, SLOT_COUNT>;

// One field's sections as an engine fills them, in the order of its lines.
class FieldBuffers {
public:
    // Where the writer stands, to come back to (a benchmark converting the
    // same line again).
    struct Mark {
        std::size_t paletteBytes = 0;
        std::size_t pixelBytes = 0;
    };

    // Starts a new field. The bytes stay as they are: a field of the same
    // number of lines overwrites exactly what the last one wrote.
    void startField() { rewind({}); }
    Mark mark() const { return {paletteWritePos_, pixelWritePos_}; }
    void rewind(Mark at) {
        paletteWritePos_ = at.paletteBytes;
        pixelWritePos_ = at.pixelBytes;
    }

    // The whole palette of the field's lines 0 and 1, slot 0 first.
    void appendPalette(const Palette& palette);
    // One change record of a later line.
    void appendChangeRecord(int slot, ColourCode colour);
    // The next line's 256 bytes of pixel pairs, for the caller to fill.
    std::span<std::uint8_t, KIV_LINE_BYTES> appendLine();

    // Bytes of palette data written so far in this field.
    std::size_t paletteBytes() const { return paletteWritePos_; }
    std::span<const std::uint8_t, KIV_PALETTE_STREAM_SIZE> paletteStream() const {
        return paletteStream_;
    }
    std::span<const std::uint8_t, KIV_PIXEL_PLANE_SIZE> pixelPlane() const { return pixelPlane_; }

private:
    void appendEntry(ColourCode colour);

    std::array<std::uint8_t, KIV_PALETTE_STREAM_SIZE> paletteStream_{};
    std::size_t paletteWritePos_ = 0;
    std::array<std::uint8_t, KIV_PIXEL_PLANE_SIZE> pixelPlane_{};
    std::size_t pixelWritePos_ = 0;
};

// Copies both sections of a field whole to their fixed offsets.
void writeFieldSections(KivFile& file, int field, const FieldBuffers& buffers);

// One change record.
struct ChangeRecord {
    int slot;
    ColourCode colour;
};

// The palette a field shows, replayed from its stream line by line: the
// whole palette on lines 0 and 1, then before each later line its two
// change records in order.
class PaletteReplay {
public:
    explicit PaletteReplay(std::span<const std::uint8_t> paletteStream);
    // The palette of the field's line `line`; call with 0, 1, 2, ... in order.
    const Palette& paletteOfLine(int line);

private:
    std::span<const std::uint8_t> stream_;
    std::size_t readPos_ = 0;
    Palette palette_{};
};

// Slot number of pixel x of the field's line `line` in its pixel plane.
int slotOfPixel(std::span<const std::uint8_t> pixelPlane, int line, int x);

// The pair of slots of pixels x and x + 1 (x even) as one byte.
constexpr std::uint8_t packPixelPair(int leftSlot, int rightSlot) {
    return static_cast<std::uint8_t>(leftSlot << 4 | rightSlot);
}

}  // namespace linpal7
