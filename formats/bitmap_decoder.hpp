// Decoding the bitmaps that img2kiv takes besides linpal7's: 24- and 32-bit
// uncompressed Windows bitmaps of any size (32-bit with or without the
// standard BI_BITFIELDS masks). Other kinds are named in the refusal: a
// palette bitmap, an RLE-compressed one, a 16-bit one, an OS/2 one.
//
//   offset  size  field
//        0     2  "BM"
//       10     4  offset of the pixel rows
//       14     4  info header size: 40 (BITMAPINFOHEADER), 52, 56, 108 or 124
//       18     4  width, 1 or more
//       22     4  height: negative for top-down rows
//       28     2  bits per pixel: 24 or 32
//       30     4  compression: 0 (none), or 3 (BI_BITFIELDS) for 32 bits with
//                 the masks (at 54, or in the info header from 52 bytes on)
//                 red 00FF0000, green 0000FF00, blue 000000FF
//
// Rows are padded to a multiple of four bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace linpal7 {

// Width and height the decoder takes at most: the picture is then shrunk
// to the screen, and beyond this a bitmap is more likely broken than a photo.
inline constexpr std::int64_t BITMAP_MAX_PIXELS = 100'000'000;

struct DecodedBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;  // top line first, three bytes a pixel
};

// Decodes a whole bitmap file held in memory; on failure returns the reason
// ("a palette bitmap (8 bits per pixel): ...") and leaves `out` empty.
std::string decodeBitmap(std::span<const std::uint8_t> file, DecodedBitmap& out);

// Whether the bytes start like a Windows bitmap.
bool looksLikeBitmap(std::span<const std::uint8_t> head);

}  // namespace linpal7
