#include "formats/bitmap_reader.hpp"

#include <algorithm>
#include <array>

namespace linpal7 {

namespace {

constexpr std::uint16_t SIGNATURE = 0x4D42;  // "BM"
constexpr std::uint32_t MIN_INFO_HEADER_SIZE = 40;
constexpr std::uint16_t BITS_PER_PIXEL = 24;
constexpr std::uint32_t NO_COMPRESSION = 0;

}  // namespace

std::uint32_t littleEndian(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | (at + i < b.size() ? b[at + i] : 0u);
    return v;
}

Result parseBitmapHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                         BitmapHeader& header) {
    header = {};
    header.fileSize = fileSize;
    if (littleEndian(head, 0, 2) != SIGNATURE) return {Outcome::notBitmap};
    header.pixelOffset = littleEndian(head, 10, 4);
    header.infoHeaderSize = littleEndian(head, 14, 4);
    header.width = static_cast<std::int32_t>(littleEndian(head, 18, 4));
    header.height = static_cast<std::int32_t>(littleEndian(head, 22, 4));
    header.bitsPerPixel = littleEndian(head, 28, 2);
    header.compression = littleEndian(head, 30, 4);
    header.topDown = header.height < 0;
    return {};
}

namespace {

std::string shape(const BitmapHeader& h) {
    const std::int64_t height = h.height < 0 ? -std::int64_t{h.height} : h.height;
    return std::to_string(h.width) + " \u00d7 " + std::to_string(height) + ", " +
           std::to_string(h.bitsPerPixel) + " bits per pixel";
}

std::string unsupportedReason(const BitmapHeader& h) {
    switch (h.unsupported) {
        case BitmapField::infoHeaderSize:
            return "an info header of " + std::to_string(h.infoHeaderSize) +
                   " bytes: only bitmaps with the 40-byte info header or a later one are read";
        case BitmapField::pixelOffset:
            return "its pixel data would start at byte " + std::to_string(h.pixelOffset) +
                   ", inside its header";
        case BitmapField::width:
            return shape(h) + ": the width must be " + std::to_string(LINE_PIXELS);
        case BitmapField::bitsPerPixel:
            return shape(h) + ": it must have 24 bits per pixel";
        case BitmapField::compression:
            return shape(h) + ", compression method " + std::to_string(h.compression) +
                   ": it must be uncompressed";
        case BitmapField::height:
            return shape(h) + ": it may have at most " + std::to_string(SCREEN_LINES) + " lines";
        case BitmapField::none:
            break;
    }
    return "not a bitmap this converter reads";
}

}  // namespace

Result checkBitmapHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                         BitmapHeader& header) {
    if (const Result parsed = parseBitmapHeader(head, fileSize, header); !parsed.ok())
        return parsed;
    const std::uint32_t pixelOffset = header.pixelOffset;
    const std::uint32_t infoSize = header.infoHeaderSize;
    const std::int32_t width = header.width;
    const std::uint32_t bitsPerPixel = header.bitsPerPixel;
    const std::uint32_t compression = header.compression;
    // In 64 bits, so that -2147483648 has an absolute value.
    const std::int64_t lines =
        header.height < 0 ? -static_cast<std::int64_t>(header.height) : header.height;
    header.unsupported = infoSize < MIN_INFO_HEADER_SIZE     ? BitmapField::infoHeaderSize
                         : pixelOffset < BITMAP_HEADER_BYTES ? BitmapField::pixelOffset
                         : width != LINE_PIXELS              ? BitmapField::width
                         : bitsPerPixel != BITS_PER_PIXEL    ? BitmapField::bitsPerPixel
                         : compression != NO_COMPRESSION     ? BitmapField::compression
                         : lines > SCREEN_LINES              ? BitmapField::height
                                                             : BitmapField::none;
    if (header.unsupported != BitmapField::none) {
        return {Outcome::bitmapUnsupported, 0, unsupportedReason(header)};
    }

    header.lines = static_cast<int>(lines);
    // Both terms are below 2^32, so the sum cannot overflow 64 bits.
    const std::uint64_t end = std::uint64_t{pixelOffset} + pixelBytes(header);
    if (end > fileSize) {
        return {Outcome::bitmapTruncated, 0,
                "the file has " + std::to_string(fileSize) + " bytes, but its " +
                    std::to_string(header.lines) + " rows end at byte " + std::to_string(end)};
    }
    return {};
}

std::size_t pixelBytes(const BitmapHeader& header) {
    return static_cast<std::size_t>(header.lines) * BITMAP_ROW_BYTES;
}

std::span<const std::uint8_t, BITMAP_ROW_BYTES> rowOf(const InputBitmap& bitmap, int y) {
    const int row = bitmap.header.topDown ? y : bitmap.header.lines - 1 - y;
    return bitmap.rows.subspan(static_cast<std::size_t>(row) * BITMAP_ROW_BYTES)
        .first<BITMAP_ROW_BYTES>();
}

Result readBitmap(std::span<const std::uint8_t> file, InputBitmap& bitmap) {
    const Result check = checkBitmapHeader(file, file.size(), bitmap.header);
    if (check.ok()) {
        bitmap.rows = file.subspan(bitmap.header.pixelOffset, pixelBytes(bitmap.header));
    }
    return check;
}

}  // namespace linpal7
