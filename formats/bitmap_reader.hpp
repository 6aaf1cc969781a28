// Reading the pictures the converter accepts: Windows bitmaps ("BM"), 24 bits
// per pixel, uncompressed, 512 pixels wide and at most 424 rows, bottom-up
// (positive height) or top-down (negative height).
//
// Header fields read (little-endian):
//
//   offset  size  field
//        0     2  signature "BM"
//       10     4  offset of the pixel rows (unsigned), at least 54
//       14     4  size of the info header, at least 40 (BITMAPINFOHEADER or later)
//       18     4  width (signed), must be 512
//       22     4  height (signed): rows; negative for top-down, |height| <= 424
//       28     2  bits per pixel, must be 24
//       30     4  compression, must be 0 (none)
//
// A row is 512 pixels of three bytes, blue, green, red: 1536 bytes, which is
// a multiple of four, so rows carry no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "formats/outcome.hpp"
#include "formats/screen_geometry.hpp"

namespace linpal7 {

inline constexpr std::size_t BITMAP_ROW_BYTES = LINE_PIXELS * 3;
// File header (14 bytes) and BITMAPINFOHEADER (40 bytes): all the checker reads.
inline constexpr std::size_t BITMAP_HEADER_BYTES = 54;

// Which field made a bitmap unsupported, the first in the order checked.
enum class BitmapField {
    none,
    infoHeaderSize,
    pixelOffset,
    width,
    bitsPerPixel,
    compression,
    height
};

struct BitmapHeader {
    std::uint32_t pixelOffset = 0;
    int lines = 0;  // |height|
    bool topDown = false;
    // As the file gives them, for telling the user what it holds.
    std::uint32_t infoHeaderSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint64_t fileSize = 0;
    BitmapField unsupported = BitmapField::none;
};

// The header fields as the file gives them, whatever kind of bitmap it is:
// the one place that reads a bitmap's header. head holds the file's first
// bytes (fewer than 54 if the file is that short: missing bytes read as
// zero). Fills the "as the file gives them" fields, pixelOffset, topDown
// and fileSize; Outcome::notBitmap if the file does not start with "BM".
Result parseBitmapHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                         BitmapHeader& header);

// Little-endian unsigned value of `bytes` bytes at `at`; zero for bytes past
// the end of b.
std::uint32_t littleEndian(std::span<const std::uint8_t> b, std::size_t at, int bytes);

// Checks the header from the file's first bytes (fewer than 54 if the file is
// that short: missing bytes read as zero) and the file's size: the first
// failure in this order, Outcome::notBitmap, Outcome::bitmapUnsupported (not
// 24-bit, uncompressed, 512 wide, at most 424 rows; the field in detail,
// "640 × 480, 24 bits per pixel: the width must be 512"),
// Outcome::bitmapTruncated (the rows the picture needs run past the end of
// the file).
Result checkBitmapHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                         BitmapHeader& header);

// Bytes of the pixel rows that the header calls for.
std::size_t pixelBytes(const BitmapHeader& header);

// A checked picture: its header and the pixelBytes(header) bytes of its rows.
// Both engines take their picture in this form, whatever it was read from.
struct InputBitmap {
    BitmapHeader header;
    std::span<const std::uint8_t> rows;
};

// The row of display line y (0 = top), 0 <= y < header.lines.
std::span<const std::uint8_t, BITMAP_ROW_BYTES> rowOf(const InputBitmap& bitmap, int y);

// Checks a whole file held in memory and gives the picture in it.
Result readBitmap(std::span<const std::uint8_t> file, InputBitmap& bitmap);

// The pixel rows of a picture as read from its file.
using RowStorage = std::unique_ptr<std::uint8_t[]>;

}  // namespace linpal7
