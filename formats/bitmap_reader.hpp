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
#include <span>

namespace linpal7 {

inline constexpr int BITMAP_WIDTH = 512;
inline constexpr int BITMAP_MAX_LINES = 424;
inline constexpr std::size_t BITMAP_ROW_BYTES = BITMAP_WIDTH * 3;
// File header (14 bytes) and BITMAPINFOHEADER (40 bytes): all the checker reads.
inline constexpr std::size_t BITMAP_HEADER_BYTES = 54;

// The first failure of a file, in the order they are checked.
enum class BitmapCheck {
    ok,
    notBitmap,    // no "BM" signature
    unsupported,  // not 24-bit, uncompressed, 512 wide, at most 424 rows
    truncated,    // the rows the picture needs run past the end of the file
};

struct BitmapHeader {
    std::uint32_t pixelOffset = 0;
    int lines = 0;  // |height|
    bool topDown = false;
};

// Checks the header from the file's first bytes (fewer than 54 if the file is
// that short: missing bytes read as zero) and the file's size.
BitmapCheck checkBitmapHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                              BitmapHeader& header);

// Bytes of the pixel rows that the header calls for.
std::size_t pixelBytes(const BitmapHeader& header);

// A checked picture: its header and the pixelBytes(header) bytes of its rows.
struct InputBitmap {
    BitmapHeader header;
    std::span<const std::uint8_t> rows;
};

// The row of display line y (0 = top), 0 <= y < header.lines.
std::span<const std::uint8_t, BITMAP_ROW_BYTES> rowOf(const InputBitmap& bitmap, int y);

// Checks a whole file held in memory and gives the picture in it.
BitmapCheck readBitmap(std::span<const std::uint8_t> file, InputBitmap& bitmap);

}  // namespace linpal7
