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
    putLittle(h, 8, LINE_PIXELS, 2);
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
    const ColourCode code = c < 0 ? codeOf(7, 7, 7) : c;
    return {static_cast<std::uint8_t>(redOf(code) << 4 | blueOf(code)),
            static_cast<std::uint8_t>(greenOf(code))};
}

ColourCode decodeEntry(PaletteEntry e) {
    return codeOf(e.a & 7, e.b & 7, (e.a >> 4) & 7);
}

void writeHeader(KivFile& file) {
    std::copy(HEADER.begin(), HEADER.end(), file.begin());
}

void writeFieldSections(KivFile& file, int field,
                        std::span<const std::uint8_t, KIV_PALETTE_STREAM_SIZE> paletteStream,
                        std::span<const std::uint8_t, KIV_PIXEL_PLANE_SIZE> pixelPlane) {
    std::copy(paletteStream.begin(), paletteStream.end(),
              file.begin() + KIV_PALETTE_STREAM_OFFSET[field]);
    std::copy(pixelPlane.begin(), pixelPlane.end(), file.begin() + KIV_PIXEL_PLANE_OFFSET[field]);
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

}  // namespace linpal7
