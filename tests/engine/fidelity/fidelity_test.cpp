// The fidelity engine on pictures of every kind: its files keep every rule
// of the format, it never shows a picture worse than the classic engine, and
// the same picture always gives the same bytes.
#include "engine/fidelity/fidelity_picture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/classic/convert_picture.hpp"
#include "engine/fidelity/line_cells.hpp"
#include "formats/kiv_rules.hpp"
#include "formats/screen_model.hpp"
#include "support/bitmap_builder.hpp"
#include "support/sha256.hpp"
#include "formats/screen_metrics.hpp"

namespace linpal7::fidelity {
namespace {

using test::Bytes;

struct Picture {
    const char* what;
    Bytes bmp;
};

std::vector<Picture> pictures() {
    return {
        {"photo", test::readFile(LINPAL7_EXAMPLE)},
        {"random bytes", test::makeBitmap(424, test::randomPixels(5))},
        {"gradients", test::makeBitmap(424, test::gradientPixels())},
        {"few colours", test::makeBitmap(424,
                                         [](int x, int y) {
                                             const int band = (x / 64 + y / 5) % 4;
                                             return test::Bgr{
                                                 static_cast<std::uint8_t>(band * 80), 40,
                                                 static_cast<std::uint8_t>(255 - band * 80)};
                                         })},
        {"height 0", test::makeBitmap(0, test::randomPixels(1))},
        {"height 3", test::makeBitmap(3, test::randomPixels(2))},
        {"height 423", test::makeBitmap(423, test::randomPixels(3))},
    };
}

KivFile convert(const InputBitmap& bitmap, Dither dither) {
    const auto conversion = std::make_unique<FidelityConversion>();
    convertFidelity(bitmap, {dither}, *conversion);
    return conversion->container;
}

TEST(Fidelity, EveryFileKeepsTheRulesOfTheFormat) {
    for (const Picture& p : pictures()) {
        InputBitmap bitmap;
        ASSERT_EQ(readBitmap(p.bmp, bitmap), BitmapCheck::ok) << p.what;
        for (const Dither dither : {Dither::none, Dither::diffuse}) {
            const KivFile file = convert(bitmap, dither);
            const auto breach = checkKivRules(file);
            EXPECT_FALSE(breach.has_value())
                << p.what << (dither == Dither::none ? "" : ", diffused") << ": "
                << (breach ? describeBreach(*breach) : "");
        }
    }
}

TEST(Fidelity, NeverShowsAPictureWorseThanTheLineEngine) {
    for (const Picture& p : pictures()) {
        InputBitmap bitmap;
        ASSERT_EQ(readBitmap(p.bmp, bitmap), BitmapCheck::ok);
        if (bitmap.header.lines < 2) continue;
        const auto classic = std::make_unique<Conversion>();
        ASSERT_EQ(convertPicture(bitmap, *classic), EngineStop::none);
        const double line = *screenPsnr(drawScreen(classic->container), bitmap);
        const double best = *screenPsnr(drawScreen(convert(bitmap, Dither::none)), bitmap);
        EXPECT_GT(best, line) << p.what;
        // Diffusion trades pixel-for-pixel error for the blurred figure.
        const Screen diffused = drawScreen(convert(bitmap, Dither::diffuse));
        EXPECT_GT(*blurredPsnr(diffused, bitmap),
                  *blurredPsnr(drawScreen(classic->container), bitmap))
            << p.what;
    }
}

TEST(Fidelity, FewColourPicturesShowExactly) {
    // Up to 14 colours on the screen's own levels fit every line's palette:
    // with or without diffusion, the screen shows the picture itself.
    const Bytes bmp = test::makeBitmap(424, [](int x, int y) {
        const int k = (x / 24 + y / 16) % 13;
        const ColourCode c = static_cast<ColourCode>(k * 37 % 511 + 1);
        return test::Bgr{levelTo8Bit(blueOf(c)), levelTo8Bit(greenOf(c)), levelTo8Bit(redOf(c))};
    });
    InputBitmap bitmap;
    ASSERT_EQ(readBitmap(bmp, bitmap), BitmapCheck::ok);
    for (const Dither dither : {Dither::none, Dither::diffuse}) {
        EXPECT_TRUE(std::isinf(*screenPsnr(drawScreen(convert(bitmap, dither)), bitmap)));
    }
}

TEST(Fidelity, SamePictureSameBytes) {
    // Pinned: a change here changes what users' machines show.
    InputBitmap photo, noise;
    const Bytes photoBmp = test::readFile(LINPAL7_EXAMPLE);
    const Bytes noiseBmp = test::makeBitmap(424, test::randomPixels(2024));
    ASSERT_EQ(readBitmap(photoBmp, photo), BitmapCheck::ok);
    ASSERT_EQ(readBitmap(noiseBmp, noise), BitmapCheck::ok);
    const struct {
        const char* what;
        const InputBitmap& bitmap;
        Dither dither;
        const char* digest;
    } cases[] = {
        {"photo", photo, Dither::none,
         "93e4dd2c5da992409611939e29c4d7fc1946789786e5af6abc88fb15e39f6da3"},
        {"photo, diffused", photo, Dither::diffuse,
         "542e161b09a4bd2c97566db0f91d9ff1b600e0510533f42f3d0cc97634b8bb31"},
        {"random bytes", noise, Dither::none,
         "440a99d614c59ced72d7203f1c4a85844df17c55c8deb1bd0e361fe009933fd4"},
        {"random bytes, diffused", noise, Dither::diffuse,
         "3e4fdfe82f5ff94880c6706a3773907332a16b88e7a808fda8ae172a7c3efcdd"},
    };
    for (const auto& c : cases) {
        const KivFile first = convert(c.bitmap, c.dither);
        EXPECT_EQ(convert(c.bitmap, c.dither), first) << c.what;
        EXPECT_EQ(test::sha256Hex(first), c.digest) << c.what;
    }
}

TEST(FidelityCells, ErrorsOfACellAreExact) {
    // The error of a cell in a colour, from its counts and sums, equals the
    // error summed pixel by pixel; the best code for pixels is per component
    // the shown level nearest to their mean.
    TargetRow row{};
    for (int x = 0; x < LINE_PIXELS; ++x) {
        row[3 * x] = static_cast<std::uint8_t>(x % 7 * 3);
        row[3 * x + 1] = static_cast<std::uint8_t>(200 + x % 5);
        row[3 * x + 2] = static_cast<std::uint8_t>(90 + x % 30);
    }
    const auto cells = std::make_unique<LineCells>();
    addRowToCells(row, *cells);
    for (const ColourCode c : {ColourCode{0}, ColourCode{511}, codeOf(1, 6, 2), codeOf(0, 5, 3)}) {
        std::int64_t summed = 0;
        for (int k = 0; k < cells->count; ++k)
            summed += cellError(*cells, k, c);
        std::int64_t direct = 0;
        for (int i = 0; i < LINE_PIXELS * 3; ++i) {
            const int shown = shownColours().bgr[c][i % 3];
            direct += (row[i] - shown) * (row[i] - shown);
        }
        EXPECT_EQ(summed, direct) << "code " << c;
    }
    EXPECT_EQ(bestCodeFor({36 * 10, 110 * 10, 250 * 10}, 10), codeOf(1, 3, 7));
    EXPECT_EQ(nearestLevel(-5), 0);
    EXPECT_EQ(nearestLevel(18), 0);
    EXPECT_EQ(nearestLevel(19), 1);
    EXPECT_EQ(nearestLevel(300), 7);
}

}  // namespace
}  // namespace linpal7::fidelity
