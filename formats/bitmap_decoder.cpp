#include "formats/bitmap_decoder.hpp"

namespace linpal7 {

namespace {

std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b[at + i];
    return v;
}

constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;

}  // namespace

bool looksLikeBitmap(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
}

std::string decodeBitmap(std::span<const std::uint8_t> file, DecodedBitmap& out) {
    out = {};
    if (!looksLikeBitmap(file)) return "not a Windows bitmap";
    if (file.size() < 54) return "the bitmap ends inside its header";
    const std::uint32_t offset = le(file, 10, 4), infoSize = le(file, 14, 4);
    if (infoSize < 40) {
        return "an OS/2 bitmap (info header of " + std::to_string(infoSize) +
               " bytes): save it as PNG or as a Windows bitmap";
    }
    const auto width = static_cast<std::int32_t>(le(file, 18, 4));
    const auto height = static_cast<std::int32_t>(le(file, 22, 4));
    const std::uint32_t bits = le(file, 28, 2), compression = le(file, 30, 4);
    if (bits <= 8) {
        return "a palette bitmap (" + std::to_string(bits) +
               " bits per pixel): img2kiv reads 24- and 32-bit bitmaps; save it as PNG";
    }
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        return "an RLE-compressed bitmap: img2kiv reads uncompressed ones; save it as PNG";
    }
    if (bits != 24 && bits != 32) {
        return "a " + std::to_string(bits) +
               "-bit bitmap: img2kiv reads 24- and 32-bit bitmaps; save it as PNG";
    }
    const bool masked = bits == 32 && compression == BI_BITFIELDS;
    if (compression != BI_RGB && !masked) {
        return "a bitmap of compression method " + std::to_string(compression) +
               ": img2kiv reads uncompressed ones; save it as PNG";
    }
    if (masked) {
        if (file.size() < 66) return "the bitmap ends inside its colour masks";
        if (le(file, 54, 4) != 0x00FF0000u || le(file, 58, 4) != 0x0000FF00u ||
            le(file, 62, 4) != 0x000000FFu) {
            return "a 32-bit bitmap with unusual colour masks; save it as PNG";
        }
    }
    const std::int64_t w = width, h = height < 0 ? -std::int64_t{height} : height;
    if (w < 1 || h < 1) {
        return "a bitmap of " + std::to_string(w) + " \u00d7 " + std::to_string(h) + " pixels";
    }
    if (w * h > BITMAP_MAX_PIXELS) {
        return "a bitmap of " + std::to_string(w) + " \u00d7 " + std::to_string(h) +
               " pixels, more than img2kiv takes (" + std::to_string(BITMAP_MAX_PIXELS) + ")";
    }
    const std::int64_t bytesPerPixel = bits / 8;
    const std::int64_t stride = (w * bytesPerPixel + 3) / 4 * 4;
    if (offset < 54 || std::int64_t{offset} + stride * h > static_cast<std::int64_t>(file.size())) {
        return "the bitmap ends before its last row";
    }
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.bgr.resize(static_cast<std::size_t>(w * h * 3));
    for (std::int64_t y = 0; y < h; ++y) {
        const std::int64_t row = height < 0 ? y : h - 1 - y;
        const std::uint8_t* in = &file[static_cast<std::size_t>(offset + row * stride)];
        std::uint8_t* o = &out.bgr[static_cast<std::size_t>(y * w * 3)];
        for (std::int64_t x = 0; x < w; ++x, in += bytesPerPixel, o += 3) {
            o[0] = in[0];
            o[1] = in[1];
            o[2] = in[2];
        }
    }
    return {};
}

}  // namespace linpal7
