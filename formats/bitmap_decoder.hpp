// Decoding the Windows bitmaps of any size that a converter may take besides
// the 512-wide ones: 24- and 32-bit uncompressed (32-bit with or without the
// standard BI_BITFIELDS masks). The header is read by the bitmap reader's
// parser; the fields that matter here:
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

#include "formats/bitmap_reader.hpp"

namespace linpal7 {

// Width times height the decoder takes at most: the picture is then shrunk
// to the screen, and beyond this a bitmap is more likely broken than a photo.
inline constexpr std::int64_t BITMAP_MAX_PIXELS = 100'000'000;

// What the decoder could not take, the first problem found in this order:
// a program's advice follows it (save a palette bitmap as PNG, say).
enum class BitmapDecode {
    ok,
    notBitmap,         // no "BM" signature
    headerTruncated,   // the file ends inside its 54-byte header
    os2Header,         // an info header shorter than 40 bytes (OS/2)
    palette,           // 1, 4 or 8 bits per pixel
    rle,               // RLE-compressed (methods 1 and 2)
    otherDepth,        // neither 24 nor 32 bits per pixel (16, say)
    otherCompression,  // a compression method other than none or the masks
    masksTruncated,    // the file ends inside its colour masks
    unusualMasks,      // 32-bit masks other than 00FF0000, 0000FF00, 000000FF
    noPixels,          // a width or height of 0 or less
    tooManyPixels,     // more than BITMAP_MAX_PIXELS
    rowsTruncated,     // the file ends before the last row
};

struct DecodedBitmap {
    BitmapHeader header;  // as the file gives it, also on failure
    BitmapDecode problem = BitmapDecode::ok;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;  // top line first, three bytes a pixel
};

// Decodes a whole bitmap file held in memory; on failure leaves `out`'s
// pixels empty, its header filled as far as it was read and its problem
// set, and gives Outcome::notBitmap, Outcome::bitmapTruncated ("the bitmap
// ends inside its header") or Outcome::bitmapUnsupported ("a palette bitmap
// (8 bits per pixel)"): the problem in the file's own terms, for a line
// that names the file; the program adds what the user can do about it.
Result decodeBitmap(std::span<const std::uint8_t> file, DecodedBitmap& out);

// Whether the bytes start like a Windows bitmap.
bool looksLikeBitmap(std::span<const std::uint8_t> head);

}  // namespace linpal7
