// The KIV container: one screen-7 interlaced picture of the MSX2, two fields
// of up to 212 lines each, every line with its own 16-colour palette.
//
// File layout (all multi-byte values little-endian, 111160 bytes in all):
//
//   offset  size   content
//        0     32  header, constant (below)
//       32   1292  palette stream of field 0 (the even display lines)
//     1324   1292  palette stream of field 1 (the odd display lines)
//     2616  54272  pixel plane of field 0
//    56888  54272  pixel plane of field 1
//
// Header:
//
//   offset  size  value
//        0     3  "KIV"
//        3     1  0x01
//        4     1  0x20
//        5     1  0x00
//        6     1  0x07   (screen 7)
//        7     1  0x01
//        8     2  512     pixels per line
//       10     2  212     lines per field
//       12     4  111160  total size of the file
//       16     4  32      offset of field 0's palette stream
//       20     4  1324    offset of field 1's palette stream
//       24     4  2616    offset of field 0's pixel plane
//       28     4  56888   offset of field 1's pixel plane
//
// Palette stream of a field (formats/field_stream), in the order of its lines:
//   - one whole palette, 16 entries, slot 0 first: on screen for the field's
//     lines 0 and 1 (the video chip takes it during vertical blanking);
//   - for every later line two change records of three bytes each, slot
//     number 0-15, then the slot's new palette entry, applied before the
//     line shows. The viewer writes them while the previous line is on
//     screen, so a record only ever names a slot that line does not show.
//   32 + 210 * 6 = 1292 bytes for a full field; unused bytes stay zero.
//
// Palette entry: the MSX2 video chip's two-byte palette register format,
// three bits per component:
//   byte A = red << 4 | blue     (red in bits 6-4, blue in bits 2-0)
//   byte B = green               (green in bits 2-0)
// "No colour" is written as white, 0x77 0x07.
//
// Pixel plane of a field: 256 bytes per line, top line first; each byte holds
// two 4-bit slot numbers, the left pixel in the high nibble.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/colour_code.hpp"
#include "formats/screen_geometry.hpp"

namespace linpal7 {

inline constexpr std::size_t KIV_FIELD_LINES = FIELD_LINES;
inline constexpr std::size_t KIV_LINE_BYTES = LINE_PIXELS / 2;  // two 4-bit slots a byte
inline constexpr std::size_t KIV_PALETTE_BYTES = 2 * SLOT_COUNT;
inline constexpr std::size_t KIV_CHANGE_RECORD_BYTES = 3;
inline constexpr std::size_t KIV_RECORDS_PER_LINE = 2;
// Lines of a field that show the whole palette before the first records.
inline constexpr int KIV_PALETTE_LINES = 2;

inline constexpr std::size_t KIV_HEADER_SIZE = 32;
inline constexpr std::size_t KIV_PALETTE_STREAM_SIZE =
    KIV_PALETTE_BYTES +
    (KIV_FIELD_LINES - KIV_PALETTE_LINES) * KIV_RECORDS_PER_LINE * KIV_CHANGE_RECORD_BYTES;
inline constexpr std::size_t KIV_PIXEL_PLANE_SIZE = KIV_FIELD_LINES * KIV_LINE_BYTES;

inline constexpr std::size_t KIV_PALETTE_STREAM_OFFSET[FIELD_COUNT] = {
    KIV_HEADER_SIZE, KIV_HEADER_SIZE + KIV_PALETTE_STREAM_SIZE};
inline constexpr std::size_t KIV_PIXEL_PLANE_OFFSET[FIELD_COUNT] = {
    KIV_HEADER_SIZE + 2 * KIV_PALETTE_STREAM_SIZE,
    KIV_HEADER_SIZE + 2 * KIV_PALETTE_STREAM_SIZE + KIV_PIXEL_PLANE_SIZE};
inline constexpr std::size_t KIV_FILE_SIZE = KIV_PIXEL_PLANE_OFFSET[1] + KIV_PIXEL_PLANE_SIZE;

static_assert(KIV_PALETTE_STREAM_SIZE == 1292);
static_assert(KIV_PIXEL_PLANE_SIZE == 54272);
static_assert(KIV_PALETTE_STREAM_OFFSET[1] == 1324);
static_assert(KIV_PIXEL_PLANE_OFFSET[0] == 2616 && KIV_PIXEL_PLANE_OFFSET[1] == 56888);
static_assert(KIV_FILE_SIZE == 111160);

using KivHeader = std::array<std::uint8_t, KIV_HEADER_SIZE>;
using KivFile = std::array<std::uint8_t, KIV_FILE_SIZE>;

// The constant 32 header bytes.
const KivHeader& kivHeader();

struct PaletteEntry {
    std::uint8_t a;  // red << 4 | blue
    std::uint8_t b;  // green
};

// The palette entry of a colour code; NO_COLOUR gives white (0x77, 0x07).
PaletteEntry encodeEntry(ColourCode c);
// The colour code of a palette entry (bits outside the three levels ignored).
ColourCode decodeEntry(PaletteEntry e);

// Copies the constant header to offset 0 of the container.
void writeHeader(KivFile& file);
// Copies a field's palette stream and pixel plane whole to their offsets.
void writeFieldSections(KivFile& file, int field,
                        std::span<const std::uint8_t, KIV_PALETTE_STREAM_SIZE> paletteStream,
                        std::span<const std::uint8_t, KIV_PIXEL_PLANE_SIZE> pixelPlane);

// Checks that bytes are a KIV container this converter writes (its exact size
// and header) and, if so, gives views of one field's two sections.
bool isKivContainer(std::span<const std::uint8_t> bytes);
std::span<const std::uint8_t> paletteStreamOf(std::span<const std::uint8_t> file, int field);
std::span<const std::uint8_t> pixelPlaneOf(std::span<const std::uint8_t> file, int field);

}  // namespace linpal7
