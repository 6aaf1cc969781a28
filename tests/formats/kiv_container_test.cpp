#include "formats/kiv_container.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace linpal7 {
namespace {

TEST(KivContainer, HeaderIsTheConstantScreen7Header) {
    const std::vector<std::uint8_t> expected = {'K',  'I',  'V',  0x01, 0x20, 0x00, 0x07, 0x01,
                                                0x00, 0x02, 0xD4, 0x00, 0x38, 0xB2, 0x01, 0x00,
                                                0x20, 0x00, 0x00, 0x00, 0x2C, 0x05, 0x00, 0x00,
                                                0x38, 0x0A, 0x00, 0x00, 0x38, 0xDE, 0x00, 0x00};
    const KivHeader& h = kivHeader();
    EXPECT_EQ(std::vector<std::uint8_t>(h.begin(), h.end()), expected);
}

TEST(KivContainer, EncodesPaletteEntriesAsTheVideoChipReadsThem) {
    const struct {
        ColourCode code;
        std::uint8_t a, b;
    } cases[] = {
        {0, 0x00, 0x00},         {511, 0x77, 0x07}, {83, 0x31, 0x02},  // b 1, g 2, r 3
        {NO_COLOUR, 0x77, 0x07}, {1, 0x10, 0x00},   {64, 0x01, 0x00}, {8, 0x00, 0x01},
    };
    for (const auto& c : cases) {
        const PaletteEntry e = encodeEntry(c.code);
        EXPECT_EQ(e.a, c.a) << "code " << c.code;
        EXPECT_EQ(e.b, c.b) << "code " << c.code;
        if (c.code >= 0) {
            EXPECT_EQ(decodeEntry(e), c.code);
        }
    }
}

TEST(KivContainer, FieldSectionsLandWholeAtTheirOffsets) {
    KivFile file{};
    writeHeader(file);
    for (int field = 0; field < 2; ++field) {
        std::array<std::uint8_t, KIV_PALETTE_STREAM_SIZE> stream;
        std::array<std::uint8_t, KIV_PIXEL_PLANE_SIZE> plane;
        stream.fill(static_cast<std::uint8_t>(0x10 + field));
        plane.fill(static_cast<std::uint8_t>(0x20 + field));
        writeFieldSections(file, field, stream, plane);
    }
    auto countOf = [&](std::size_t from, std::size_t to, std::uint8_t v) {
        return std::count(file.begin() + from, file.begin() + to, v);
    };
    EXPECT_EQ(countOf(32, 1324, 0x10), 1292);
    EXPECT_EQ(countOf(1324, 2616, 0x11), 1292);
    EXPECT_EQ(countOf(2616, 56888, 0x20), 54272);
    EXPECT_EQ(countOf(56888, 111160, 0x21), 54272);
    EXPECT_TRUE(isKivContainer(file));
    EXPECT_EQ(paletteStreamOf(file, 1)[0], 0x11);
    EXPECT_EQ(pixelPlaneOf(file, 0)[0], 0x20);
}

}  // namespace
}  // namespace linpal7
