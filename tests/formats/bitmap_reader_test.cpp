#include "formats/bitmap_reader.hpp"

#include <gtest/gtest.h>

#include "support/bitmap_builder.hpp"

namespace linpal7 {
namespace {

using test::makeBitmap;
using test::putLe16;
using test::putLe32;

std::vector<std::uint8_t> validBitmap(int lines) {
    return makeBitmap(lines, [](int x, int y) {
        return test::Bgr{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7};
    });
}

TEST(BitmapHeader, ReturnsTheFirstFailure) {
    const struct {
        const char* what;
        std::size_t at;
        int bytes;
        std::uint32_t value;
        Outcome expected;
    } cases[] = {
        {"signature BA", 0, 2, 0x4142, Outcome::notBitmap},
        {"signature bm", 0, 2, 0x6D62, Outcome::notBitmap},
        // A bad signature wins over everything after it.
        {"signature MB", 0, 2, 0x424D, Outcome::notBitmap},
        {"info header 12", 14, 4, 12, Outcome::bitmapUnsupported},
        {"info header 39", 14, 4, 39, Outcome::bitmapUnsupported},
        {"pixel offset 53", 10, 4, 53, Outcome::bitmapUnsupported},
        {"width 511", 18, 4, 511, Outcome::bitmapUnsupported},
        {"width -512", 18, 4, static_cast<std::uint32_t>(-512), Outcome::bitmapUnsupported},
        {"height 425", 22, 4, 425, Outcome::bitmapUnsupported},
        {"height -425", 22, 4, static_cast<std::uint32_t>(-425), Outcome::bitmapUnsupported},
        {"height INT_MIN", 22, 4, 0x80000000u, Outcome::bitmapUnsupported},
        {"8 bits per pixel", 28, 2, 8, Outcome::bitmapUnsupported},
        {"32 bits per pixel", 28, 2, 32, Outcome::bitmapUnsupported},
        {"compression 3", 30, 4, 3, Outcome::bitmapUnsupported},
        // Rows past the end of the file.
        {"height 3 with 2 rows", 22, 4, 3, Outcome::bitmapTruncated},
        {"pixel offset 0xFFFFFFFF", 10, 4, 0xFFFFFFFFu, Outcome::bitmapTruncated},
        {"pixel offset 55", 10, 4, 55, Outcome::bitmapTruncated},
        // Still valid.
        {"height -2 (top-down)", 22, 4, static_cast<std::uint32_t>(-2), Outcome::ok},
        {"height 0", 22, 4, 0, Outcome::ok},
        {"info header 124", 14, 4, 124, Outcome::ok},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> file = validBitmap(2);
        if (c.bytes == 2) {
            putLe16(file, c.at, static_cast<std::uint16_t>(c.value));
        } else {
            putLe32(file, c.at, c.value);
        }
        InputBitmap bitmap;
        EXPECT_EQ(readBitmap(file, bitmap).outcome, c.expected) << c.what;
    }
}

TEST(BitmapHeader, ShortFilesReadAsZeros) {
    const std::vector<std::uint8_t> bm = {'B', 'M'};
    BitmapHeader header;
    EXPECT_EQ(checkBitmapHeader(bm, bm.size(), header).outcome, Outcome::bitmapUnsupported);
    const std::vector<std::uint8_t> b = {'B'};
    EXPECT_EQ(checkBitmapHeader(b, b.size(), header).outcome, Outcome::notBitmap);
    // A complete valid header one byte short of its first row.
    std::vector<std::uint8_t> file = validBitmap(1);
    file.pop_back();
    EXPECT_EQ(checkBitmapHeader(file, file.size(), header).outcome, Outcome::bitmapTruncated);
}

TEST(BitmapRows, DisplayLineZeroIsTheTopOfThePicture) {
    for (const bool topDown : {false, true}) {
        const auto file = makeBitmap(424,
                                     [](int, int y) {
                                         return test::Bgr{static_cast<std::uint8_t>(y), 0, 0};
                                     },
                                     {.topDown = topDown});
        InputBitmap bitmap;
        ASSERT_TRUE(readBitmap(file, bitmap).ok());
        EXPECT_EQ(bitmap.header.lines, 424);
        for (int y : {0, 1, 211, 423}) {
            EXPECT_EQ(rowOf(bitmap, y)[0], static_cast<std::uint8_t>(y)) << "topDown " << topDown;
        }
        // Bottom-up: display line 0 is the last row of the file.
        const std::size_t expectedAt = topDown ? 54 : 54 + 423 * 1536;
        EXPECT_EQ(rowOf(bitmap, 0).data(), file.data() + expectedAt);
    }
}

TEST(BitmapRows, StartAtThePixelDataOffset) {
    const auto file = makeBitmap(4,
                                 [](int x, int y) {
                                     return test::Bgr{static_cast<std::uint8_t>(x + y), 1, 2};
                                 },
                                 {.infoSize = 124});
    InputBitmap bitmap;
    ASSERT_TRUE(readBitmap(file, bitmap).ok());
    EXPECT_EQ(bitmap.header.pixelOffset, 138u);
    EXPECT_EQ(rowOf(bitmap, 3).data(), file.data() + 138);
    EXPECT_EQ(rowOf(bitmap, 2)[3 * 5], 7);
}

}  // namespace
}  // namespace linpal7
