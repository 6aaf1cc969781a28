#include "formats/bitmap_decoder.hpp"

namespace linpal7 {

namespace {

constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;
constexpr std::size_t MASKS_END = 66;  // three 4-byte masks from offset 54

std::int64_t heightOf(const BitmapHeader& h) {
    return h.height < 0 ? -std::int64_t{h.height} : h.height;
}

std::string size(const BitmapHeader& h) {
    return std::to_string(h.width) + " \u00d7 " + std::to_string(heightOf(h)) + " pixels";
}

}  // namespace

bool looksLikeBitmap(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
}

namespace {

BitmapDecode decodeInto(std::span<const std::uint8_t> file, DecodedBitmap& out) {
    BitmapHeader& h = out.header;
    if (!parseBitmapHeader(file, file.size(), h).ok()) return BitmapDecode::notBitmap;
    if (file.size() < BITMAP_HEADER_BYTES) return BitmapDecode::headerTruncated;
    if (h.infoHeaderSize < 40) return BitmapDecode::os2Header;
    if (h.bitsPerPixel <= 8) return BitmapDecode::palette;
    if (h.compression == BI_RLE8 || h.compression == BI_RLE4) return BitmapDecode::rle;
    if (h.bitsPerPixel != 24 && h.bitsPerPixel != 32) return BitmapDecode::otherDepth;
    const bool masked = h.bitsPerPixel == 32 && h.compression == BI_BITFIELDS;
    if (h.compression != BI_RGB && !masked) return BitmapDecode::otherCompression;
    if (masked) {
        if (file.size() < MASKS_END) return BitmapDecode::masksTruncated;
        if (littleEndian(file, 54, 4) != 0x00FF0000u || littleEndian(file, 58, 4) != 0x0000FF00u ||
            littleEndian(file, 62, 4) != 0x000000FFu) {
            return BitmapDecode::unusualMasks;
        }
    }
    const std::int64_t w = h.width, rows = heightOf(h);
    if (w < 1 || rows < 1) return BitmapDecode::noPixels;
    if (w * rows > BITMAP_MAX_PIXELS) return BitmapDecode::tooManyPixels;
    const std::int64_t bytesPerPixel = h.bitsPerPixel / 8;
    const std::int64_t stride = (w * bytesPerPixel + 3) / 4 * 4;
    if (h.pixelOffset < BITMAP_HEADER_BYTES ||
        std::int64_t{h.pixelOffset} + stride * rows > static_cast<std::int64_t>(file.size())) {
        return BitmapDecode::rowsTruncated;
    }
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(rows);
    out.bgr.resize(static_cast<std::size_t>(w * rows * 3));
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::int64_t row = h.topDown ? y : rows - 1 - y;
        const std::uint8_t* in = &file[static_cast<std::size_t>(h.pixelOffset + row * stride)];
        std::uint8_t* o = &out.bgr[static_cast<std::size_t>(y * w * 3)];
        for (std::int64_t x = 0; x < w; ++x, in += bytesPerPixel, o += 3) {
            o[0] = in[0];
            o[1] = in[1];
            o[2] = in[2];
        }
    }
    return BitmapDecode::ok;
}

std::string problemWords(BitmapDecode problem, const BitmapHeader& h) {
    switch (problem) {
        case BitmapDecode::ok:
            return "ok";
        case BitmapDecode::notBitmap:
            return "not a Windows bitmap";
        case BitmapDecode::headerTruncated:
            return "the bitmap ends inside its header";
        case BitmapDecode::os2Header:
            return "an OS/2 bitmap (info header of " + std::to_string(h.infoHeaderSize) + " bytes)";
        case BitmapDecode::palette:
            return "a palette bitmap (" + std::to_string(h.bitsPerPixel) + " bits per pixel)";
        case BitmapDecode::rle:
            return "an RLE-compressed bitmap";
        case BitmapDecode::otherDepth:
            return "a " + std::to_string(h.bitsPerPixel) + "-bit bitmap";
        case BitmapDecode::otherCompression:
            return "a bitmap of compression method " + std::to_string(h.compression);
        case BitmapDecode::masksTruncated:
            return "the bitmap ends inside its colour masks";
        case BitmapDecode::unusualMasks:
            return "a 32-bit bitmap with unusual colour masks";
        case BitmapDecode::noPixels:
            return "a bitmap of " + size(h);
        case BitmapDecode::tooManyPixels:
            return "a bitmap of " + size(h) + " (at most " + std::to_string(BITMAP_MAX_PIXELS) +
                   " are read)";
        case BitmapDecode::rowsTruncated:
            return "the bitmap ends before its last row";
    }
    return "an unreadable bitmap";
}

}  // namespace

Result decodeBitmap(std::span<const std::uint8_t> file, DecodedBitmap& out) {
    out = {};
    out.problem = decodeInto(file, out);
    switch (out.problem) {
        case BitmapDecode::ok:
            return {};
        case BitmapDecode::notBitmap:
            return {Outcome::notBitmap};
        case BitmapDecode::headerTruncated:
        case BitmapDecode::masksTruncated:
        case BitmapDecode::rowsTruncated:
            return {Outcome::bitmapTruncated, 0, problemWords(out.problem, out.header)};
        default:
            return {Outcome::bitmapUnsupported, 0, problemWords(out.problem, out.header)};
    }
}

}  // namespace linpal7
