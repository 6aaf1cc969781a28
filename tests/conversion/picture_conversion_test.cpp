// One picture through the conversion that img2kiv and the page share.
#include "conversion/picture_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "formats/bitmap_reader.hpp"
#include "formats/screen_geometry.hpp"
#include "support/bitmap_builder.hpp"
#include "support/example_digests.hpp"
#include "support/sha256.hpp"

namespace linpal7 {
namespace {

using test::Bytes;

// A fitted picture as the programs hold one: its rows, and the bitmap that
// views them.
struct Fitted {
    explicit Fitted(const Bytes& bmp) {
        InputBitmap read;
        EXPECT_TRUE(readBitmap(bmp, read).ok());
        rows.assign(read.rows.begin(), read.rows.end());
        bitmap = read;
        bitmap.rows = rows;
    }
    std::vector<std::uint8_t> rows;
    InputBitmap bitmap;
};

Result convert(Fitted& picture, const ConversionOptions& options, KivFile& kiv) {
    return convertScreenPicture(picture.rows, picture.bitmap, options, kiv);
}

ConversionOptions withEngine(Engine engine, fidelity::Dither dither = fidelity::Dither::diffuse) {
    ConversionOptions options;
    options.engine = engine;
    options.fidelity.dither = dither;
    return options;
}

TEST(Conversion, BothEnginesGiveTheirPinnedBytes) {
    // The example photo as linpal7 writes it (the classic engine), and as
    // the fidelity engine makes it with and without its dither: the digests
    // that the programs' own tests pin.
    const struct {
        const char* what;
        ConversionOptions options;
        const char* digest;
    } cases[] = {
        {"classic", withEngine(Engine::classic), test::EXAMPLE_CLASSIC_DIGEST},
        {"fidelity, no dither", withEngine(Engine::fidelity, fidelity::Dither::none),
         test::EXAMPLE_FIDELITY_PLAIN_DIGEST},
        {"fidelity, diffused", withEngine(Engine::fidelity), test::EXAMPLE_FIDELITY_DIFFUSED_DIGEST},
    };
    const Bytes photo = test::readFile(LINPAL7_EXAMPLE);
    for (const auto& c : cases) {
        Fitted picture(photo);
        KivFile kiv{};
        const Result result = convert(picture, c.options, kiv);
        ASSERT_TRUE(result.ok()) << c.what << ": " << describe(result);
        EXPECT_EQ(test::sha256Hex(kiv), c.digest) << c.what;
    }
}

TEST(Conversion, TheControlsShapeThePictureTheEngineAimsAt) {
    // With no saturation the rows are grey once converted, the screen is
    // grey, and the figures are against that grey picture: the controls
    // are applied before the engine, in the rows the figures read.
    for (const Engine engine : {Engine::classic, Engine::fidelity}) {
        Fitted picture(test::makeBitmap(40, test::gradientPixels()));
        ConversionOptions options = withEngine(engine);
        options.controls.saturation = 0;
        KivFile kiv{};
        ASSERT_TRUE(convert(picture, options, kiv).ok());
        for (std::size_t p = 0; p < picture.rows.size(); p += 3) {
            ASSERT_TRUE(picture.rows[p] == picture.rows[p + 1] &&
                        picture.rows[p] == picture.rows[p + 2])
                << "pixel " << p / 3;
        }
        // A picture made black and white is shown in greys alone, by
        // either engine (the fidelity engine's tinted near-greys included).
        const Screen shown = drawScreen(kiv);
        for (std::size_t p = 0; p < shown.size(); p += 3) {
            ASSERT_TRUE(shown[p] == shown[p + 1] && shown[p] == shown[p + 2])
                << "screen pixel " << p / 3;
        }
        const std::string figures = conversionFigures(shown, picture.bitmap, "x: ");
        EXPECT_EQ(figures.rfind("x: psnr ", 0), 0u) << figures;
    }
}

TEST(Conversion, OptionsOutOfRangeAreRefusedBeforeAnythingIsConverted) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto with = [](auto change) {
        ConversionOptions options;
        change(options);
        return options;
    };
    const struct {
        const char* what;
        ConversionOptions options;
        const char* words;  // what the refusal says
    } cases[] = {
        {"strength -1", with([](auto& o) { o.fidelity.ditherStrength = -1; }),
         "the dither strength, -1, is not a percentage from 0 to 100"},
        {"strength 101", with([](auto& o) { o.fidelity.ditherStrength = 101; }),
         "the dither strength, 101, is not a percentage from 0 to 100"},
        {"effort 5", with([](auto& o) { o.fidelity.effort = 5; }),
         "the effort, 5, is not a whole number from 0 to 4"},
        {"effort -1", with([](auto& o) { o.fidelity.effort = -1; }),
         "the effort, -1, is not a whole number from 0 to 4"},
        {"brightness 100.5", with([](auto& o) { o.controls.brightness = 100.5; }),
         "the brightness, 100.5, is not a percentage from -100 to 100"},
        {"contrast -1", with([](auto& o) { o.controls.contrast = -1; }),
         "the contrast, -1, is not a percentage from 0 to 400"},
        {"gamma 0.05", with([](auto& o) { o.controls.gamma = 0.05; }),
         "the gamma, 0.05, is not a gamma from 0.1 to 10"},
        {"gamma not a number", with([&](auto& o) { o.controls.gamma = nan; }),
         "the gamma, nan, is not a gamma from 0.1 to 10"},
        {"saturation 401", with([](auto& o) { o.controls.saturation = 401; }),
         "the saturation, 401, is not a percentage from 0 to 400"},
        {"classic engine, strength 101", with([](auto& o) {
             o.engine = Engine::classic;
             o.fidelity.ditherStrength = 101;
         }),
         "the dither strength, 101, is not a percentage from 0 to 100"},
    };
    const Bytes bmp = test::makeBitmap(4, test::randomPixels(3));
    for (const auto& c : cases) {
        Fitted picture(bmp);
        const std::vector<std::uint8_t> before = picture.rows;
        KivFile kiv;
        kiv.fill(0xAA);
        const Result result = convert(picture, c.options, kiv);
        EXPECT_EQ(result.outcome, Outcome::optionOutOfRange) << c.what;
        EXPECT_EQ(describe(result), c.words) << c.what;
        EXPECT_EQ(checkOptions(c.options), result) << c.what;
        EXPECT_EQ(picture.rows, before) << c.what << ": the picture was changed";
        EXPECT_EQ(kiv[0], 0xAA) << c.what << ": a KIV file was made";
    }
}

TEST(Conversion, TheEdgesOfEveryRangeAreTaken) {
    const struct {
        const char* what;
        int strength, effort;
        PictureControls controls;
    } cases[] = {
        {"lowest", 0, 0, {-100, 0, 0.1, 0}},
        {"highest", 100, fidelity::MAX_EFFORT, {100, 400, 10, 400}},
    };
    const Bytes bmp = test::makeBitmap(4, test::randomPixels(3));
    for (const auto& c : cases) {
        Fitted picture(bmp);
        ConversionOptions options;
        options.fidelity.ditherStrength = c.strength;
        options.fidelity.effort = c.effort;
        options.controls = c.controls;
        KivFile kiv{};
        const Result result = convert(picture, options, kiv);
        EXPECT_TRUE(result.ok()) << c.what << ": " << describe(result);
    }
}

TEST(Conversion, APictureTallerThanTheScreenIsRefused) {
    // The fit never gives one; a caller that did would have the engines
    // read past the screen.
    std::vector<std::uint8_t> rows(std::size_t(SCREEN_LINES + 1) * BITMAP_ROW_BYTES, 0);
    InputBitmap bitmap;
    bitmap.header.lines = SCREEN_LINES + 1;
    bitmap.header.topDown = true;
    bitmap.rows = rows;
    KivFile kiv{};
    const Result result = convertScreenPicture(rows, bitmap, {}, kiv);
    EXPECT_EQ(result.outcome, Outcome::pictureTooTall);
    EXPECT_EQ(describe(result), "the picture has more lines than the screen shows");
}

TEST(Conversion, EachFailureHasItsOwnWords) {
    // The words img2kiv prints after the picture's name and the page shows
    // beside it; a breach of the rules names the breach.
    const struct {
        Result result;
        const char* words;
    } cases[] = {
        {{Outcome::noPictureLines}, "the picture has no lines to show"},
        {{Outcome::pictureTooTall}, "the picture has more lines than the screen shows"},
        {{Outcome::noSlotForColour},
         "an internal check of the classic engine failed; please report it"},
        {{Outcome::noSlotForFiller},
         "an internal check of the classic engine failed; please report it"},
        {{Outcome::rulesBroken, 0,
          "field 1, line 7, slot 3: a slot the previous line shows is changed"},
         "the converted picture breaks a rule of the format (field 1, line 7, slot 3: a slot the "
         "previous line shows is changed); please report it"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(c.result), c.words);
}

}  // namespace
}  // namespace linpal7
