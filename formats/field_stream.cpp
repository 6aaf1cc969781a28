#include "formats/field_stream.hpp"

namespace linpal7 {

void FieldBuffers::appendEntry(ColourCode colour) {
    const PaletteEntry e = encodeEntry(colour);
    paletteStream_[paletteWritePos_++] = e.a;
    paletteStream_[paletteWritePos_++] = e.b;
}

void FieldBuffers::appendPalette(const Palette& palette) {
    for (const ColourCode c : palette)
        appendEntry(c);
}

void FieldBuffers::appendChangeRecord(int slot, ColourCode colour) {
    paletteStream_[paletteWritePos_++] = static_cast<std::uint8_t>(slot);
    appendEntry(colour);
}

std::span<std::uint8_t, KIV_LINE_BYTES> FieldBuffers::appendLine() {
    const std::span<std::uint8_t, KIV_LINE_BYTES> line(&pixelPlane_[pixelWritePos_],
                                                       KIV_LINE_BYTES);
    pixelWritePos_ += KIV_LINE_BYTES;
    return line;
}

void writeFieldSections(KivFile& file, int field, const FieldBuffers& buffers) {
    writeFieldSections(file, field, buffers.paletteStream(), buffers.pixelPlane());
}

PaletteReplay::PaletteReplay(std::span<const std::uint8_t> paletteStream) : stream_(paletteStream) {
    for (std::size_t slot = 0; slot < palette_.size(); ++slot) {
        palette_[slot] = decodeEntry({stream_[2 * slot], stream_[2 * slot + 1]});
    }
    readPos_ = KIV_PALETTE_BYTES;
}

const Palette& PaletteReplay::paletteOfLine(int line) {
    if (line >= KIV_PALETTE_LINES) {
        for (std::size_t r = 0; r < KIV_RECORDS_PER_LINE; ++r) {
            const std::uint8_t* record = &stream_[readPos_];
            palette_[record[0] & 0x0F] = decodeEntry({record[1], record[2]});
            readPos_ += KIV_CHANGE_RECORD_BYTES;
        }
    }
    return palette_;
}

int slotOfPixel(std::span<const std::uint8_t> pixelPlane, int line, int x) {
    const std::uint8_t pair = pixelPlane[static_cast<std::size_t>(line) * KIV_LINE_BYTES + x / 2];
    return x % 2 == 0 ? pair >> 4 : pair & 0x0F;
}

}  // namespace linpal7
