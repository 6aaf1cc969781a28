#include "formats/kiv_container.hpp"

#include <algorithm>

namespace linpal7 {

namespace {

constexpr void putLittle(KivHeader& h, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        h[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr KivHeader makeHeader() {
    KivHeader h{'K', 'I', 'V', 0x01, 0x20, 0x00, 0x07, 0x01};
    putLittle(h, 8, KIV_LINE_PIXELS, 2);
    putLittle(h, 10, KIV_FIELD_LINES, 2);
    putLittle(h, 12, KIV_FILE_SIZE, 4);
    putLittle(h, 16, KIV_PALETTE_STREAM_OFFSET[0], 4);
    putLittle(h, 20, KIV_PALETTE_STREAM_OFFSET[1], 4);
    putLittle(h, 24, KIV_PIXEL_PLANE_OFFSET[0], 4);
    putLittle(h, 28, KIV_PIXEL_PLANE_OFFSET[1], 4);
    return h;
}

constexpr KivHeader HEADER = makeHeader();

}  // namespace

const KivHeader& kivHeader() {
    return HEADER;
}

PaletteEntry encodeEntry(ColourCode c) {
    // "No colour" has every level at 7, as if it were code 511.
    const int code = c < 0 ? 511 : c;
    const int b = (code >> 6) & 7, g = (code >> 3) & 7, r = code & 7;
    return {static_cast<std::uint8_t>(r * 16 + b), static_cast<std::uint8_t>(g)};
}

ColourCode decodeEntry(PaletteEntry e) {
    const int r = (e.a >> 4) & 7, b = e.a & 7, g = e.b & 7;
    return static_cast<ColourCode>(b << 6 | g << 3 | r);
}

void writeHeader(KivFile& file) {
    std::copy(HEADER.begin(), HEADER.end(), file.begin());
}

void writeFieldSections(KivFile& file, int field, const FieldBuffers& buffers) {
    std::copy(buffers.paletteStream.begin(), buffers.paletteStream.end(),
              file.begin() + KIV_PALETTE_STREAM_OFFSET[field]);
    std::copy(buffers.pixelPlane.begin(), buffers.pixelPlane.end(),
              file.begin() + KIV_PIXEL_PLANE_OFFSET[field]);
}

bool isKivContainer(std::span<const std::uint8_t> bytes) {
    return bytes.size() == KIV_FILE_SIZE && std::equal(HEADER.begin(), HEADER.end(), bytes.begin());
}

std::span<const std::uint8_t> paletteStreamOf(std::span<const std::uint8_t> file, int field) {
    return file.subspan(KIV_PALETTE_STREAM_OFFSET[field], KIV_PALETTE_STREAM_SIZE);
}

std::span<const std::uint8_t> pixelPlaneOf(std::span<const std::uint8_t> file, int field) {
    return file.subspan(KIV_PIXEL_PLANE_OFFSET[field], KIV_PIXEL_PLANE_SIZE);
}

PaletteReplay::PaletteReplay(std::span<const std::uint8_t> paletteStream) : stream_(paletteStream) {
    for (std::size_t slot = 0; slot < palette_.size(); ++slot) {
        palette_[slot] = decodeEntry({stream_[2 * slot], stream_[2 * slot + 1]});
    }
    readPos_ = KIV_PALETTE_BYTES;
}

const std::array<ColourCode, 16>& PaletteReplay::paletteOfLine(int line) {
    if (line >= 2) {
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
