// What must hold for any picture, checked line by line on a photo and on
// random bytes: the stream and planes that the converter writes show on
// screen exactly the colours that the engine chose.
#include <gtest/gtest.h>

#include "engine/classic/convert_picture.hpp"
#include "support/bitmap_builder.hpp"
#include "support/engine_replay.hpp"

namespace linpal7 {
namespace {

using test::Bytes;

void checkLine(const test::LineStep& step, std::span<const std::uint8_t> plane,
               PaletteReplay& screen) {
    const SlotTable& before = step.before;
    const SlotTable& after = step.state.slots;
    SCOPED_TRACE("line " + std::to_string(step.y));

    EXPECT_EQ(after.colour[0], 0);
    EXPECT_EQ(after.inUse[0], 1);

    if (step.line >= 1) {
        std::vector<int> taken, free;
        for (int s = 0; s < SLOT_COUNT; ++s) {
            if (after.inUse[s] != 0 && before.inUse[s] != 0) {
                // A slot the previous line showed never takes a new colour.
                EXPECT_EQ(after.colour[s], before.colour[s]) << "slot " << s;
            }
            if (after.inUse[s] != 0 && before.inUse[s] == 0) taken.push_back(s);
            if (after.inUse[s] == 0 && before.inUse[s] == 0) free.push_back(s);
        }
        EXPECT_LE(taken.size(), 2u);
        if (step.line >= 2) {
            // The records name the newly taken slots in slot order, then
            // fillers for a slot neither line shows.
            const std::uint8_t* record = &step.buffers.paletteStream()[step.paletteDataAt];
            for (std::size_t r = 0; r < 2; ++r, record += 3) {
                if (r < taken.size()) {
                    const PaletteEntry e = encodeEntry(after.colour[taken[r]]);
                    EXPECT_EQ(record[0], taken[r]);
                    EXPECT_EQ(record[1], e.a);
                    EXPECT_EQ(record[2], e.b);
                } else {
                    ASSERT_FALSE(free.empty());
                    EXPECT_EQ(record[0], free[0]);
                    EXPECT_EQ(record[1], 0x77);
                    EXPECT_EQ(record[2], 0x07);
                }
            }
        }
    }

    // The screen, replayed from the file, shows every pixel in the colour the
    // engine mapped it to, the field's first line too.
    const auto& palette = screen.paletteOfLine(step.line);
    for (int x = 0; x < LINE_PIXELS; ++x) {
        ASSERT_EQ(palette[slotOfPixel(plane, step.line, x)], step.state.mapped[x]) << "x " << x;
    }
}

void checkPicture(const Bytes& bmp) {
    InputBitmap bitmap;
    ASSERT_TRUE(readBitmap(bmp, bitmap).ok());
    const auto conversion = std::make_unique<Conversion>();
    ASSERT_EQ(convertPicture(bitmap, *conversion), Result{});
    const KivFile& file = conversion->container;
    ASSERT_TRUE(isKivContainer(file));
    for (int field = 0; field < 2; ++field) {
        SCOPED_TRACE("field " + std::to_string(field));
        PaletteReplay screen(paletteStreamOf(file, field));
        const auto plane = pixelPlaneOf(file, field);
        test::forEachLine(bitmap, field, [&](const test::LineStep& step) {
            checkLine(step, plane, screen);
            if (step.line == bitmap.header.lines / 2 - 1) {
                // The field written is the one just replayed.
                EXPECT_TRUE(std::equal(step.buffers.pixelPlane().begin(),
                                       step.buffers.pixelPlane().end(), plane.begin()));
                EXPECT_TRUE(std::equal(step.buffers.paletteStream().begin(),
                                       step.buffers.paletteStream().end(),
                                       paletteStreamOf(file, field).begin()));
            }
        });
    }
}

TEST(FieldProperties, HoldOnThePhoto) {
    checkPicture(test::readFile(LINPAL7_EXAMPLE));
}

TEST(FieldProperties, HoldOnRandomBytes) {
    checkPicture(test::makeBitmap(424, test::randomPixels(99)));
}

TEST(FieldProperties, HoldOnFewColourPictures) {
    // Bands of eight colours that drift by one level every few lines: many
    // lines keep, some bring in one or two, none needs a merge.
    checkPicture(test::makeBitmap(424, [](int x, int y) {
        const int band = (x / 64 + y / 5) % 8;
        return test::Bgr{static_cast<std::uint8_t>(band * 32),
                         static_cast<std::uint8_t>(y % 8 * 32),
                         static_cast<std::uint8_t>((7 - band) * 32)};
    }));
}

}  // namespace
}  // namespace linpal7
