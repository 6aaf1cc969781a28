#include "formats/bitmap_reader.hpp"

#include <algorithm>
#include <array>

namespace linpal7 {

namespace {

constexpr std::uint16_t SIGNATURE = 0x4D42;  // "BM"
constexpr std::uint32_t MIN_INFO_HEADER_SIZE = 40;
constexpr std::uint16_t BITS_PER_PIXEL = 24;
constexpr std::uint32_t NO_COMPRESSION = 0;

std::uint32_t little(const std::array<std::uint8_t, BITMAP_HEADER_BYTES>& h, std::size_t at,
                     int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | h[at + i];
    return v;
}

}  // namespace

BitmapCheck checkBitmapHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                              BitmapHeader& header) {
    std::array<std::uint8_t, BITMAP_HEADER_BYTES> h{};
    std::copy_n(head.begin(), std::min(head.size(), h.size()), h.begin());

    if (little(h, 0, 2) != SIGNATURE) return BitmapCheck::notBitmap;

    const std::uint32_t pixelOffset = little(h, 10, 4);
    const std::uint32_t infoSize = little(h, 14, 4);
    const auto width = static_cast<std::int32_t>(little(h, 18, 4));
    const auto height = static_cast<std::int32_t>(little(h, 22, 4));
    const std::uint32_t bitsPerPixel = little(h, 28, 2);
    const std::uint32_t compression = little(h, 30, 4);
    // In 64 bits, so that -2147483648 has an absolute value.
    const std::int64_t lines = height < 0 ? -static_cast<std::int64_t>(height) : height;

    if (infoSize < MIN_INFO_HEADER_SIZE || pixelOffset < BITMAP_HEADER_BYTES ||
        width != BITMAP_WIDTH || bitsPerPixel != BITS_PER_PIXEL || compression != NO_COMPRESSION ||
        lines > BITMAP_MAX_LINES) {
        return BitmapCheck::unsupported;
    }

    header.pixelOffset = pixelOffset;
    header.lines = static_cast<int>(lines);
    header.topDown = height < 0;
    // Both terms are below 2^32, so the sum cannot overflow 64 bits.
    if (std::uint64_t{pixelOffset} + pixelBytes(header) > fileSize) return BitmapCheck::truncated;
    return BitmapCheck::ok;
}

std::size_t pixelBytes(const BitmapHeader& header) {
    return static_cast<std::size_t>(header.lines) * BITMAP_ROW_BYTES;
}

std::span<const std::uint8_t, BITMAP_ROW_BYTES> rowOf(const InputBitmap& bitmap, int y) {
    const int row = bitmap.header.topDown ? y : bitmap.header.lines - 1 - y;
    return bitmap.rows.subspan(static_cast<std::size_t>(row) * BITMAP_ROW_BYTES)
        .first<BITMAP_ROW_BYTES>();
}

BitmapCheck readBitmap(std::span<const std::uint8_t> file, InputBitmap& bitmap) {
    const BitmapCheck check = checkBitmapHeader(file, file.size(), bitmap.header);
    if (check == BitmapCheck::ok) {
        bitmap.rows = file.subspan(bitmap.header.pixelOffset, pixelBytes(bitmap.header));
    }
    return check;
}

}  // namespace linpal7
