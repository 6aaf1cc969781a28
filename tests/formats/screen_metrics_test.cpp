// The figures that judge a screen as a CRT shows it, one field at a time:
// worked out by hand on pictures whose fields are each one flat colour, and
// on textured pictures against values worked out independently with NumPy
// (screen_figures_reference.py beside this file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "formats/screen_metrics.hpp"
#include "support/bitmap_builder.hpp"

namespace linpal7 {
namespace {

using test::Bgr;

// A screen whose every pixel of field 0's lines is `even` and of field 1's
// lines is `odd`.
Screen twoFieldScreen(Bgr even, Bgr odd) {
    Screen screen(SCREEN_BYTES);
    for (int y = 0; y < SCREEN_LINES; ++y) {
        const Bgr c = y % 2 == 0 ? even : odd;
        for (int x = 0; x < LINE_PIXELS; ++x) {
            std::uint8_t* p = &screen[(static_cast<std::size_t>(y) * LINE_PIXELS + x) * 3];
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    }
    return screen;
}

struct Source {
    std::vector<std::uint8_t> file;
    InputBitmap bitmap;
};

void makeSource(int lines, Bgr even, Bgr odd, Source& source) {
    source.file = test::makeBitmap(lines, [&](int, int y) { return y % 2 == 0 ? even : odd; });
    ASSERT_TRUE(readBitmap(source.file, source.bitmap).ok());
}

double luma(Bgr c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

constexpr Bgr RED{0, 0, 255}, BLUE{255, 0, 0}, PURPLE{127, 0, 127};
constexpr Bgr WHITE{255, 255, 255}, BLACK{0, 0, 0}, GREY{128, 128, 128};

TEST(ScreenFigures, FieldsThatSwapColoursFlickerByTheirLumaApart) {
    // Red on one field and blue on the other mix to the purple of the
    // source in the merged frame, but swap 30 times a second on a CRT.
    Source source;
    makeSource(SCREEN_LINES, PURPLE, PURPLE, source);
    const Screen screen = twoFieldScreen(RED, BLUE);
    EXPECT_NEAR(*flicker(screen, source.bitmap), luma(RED) - luma(BLUE), 1e-9);
    // Each field alone is as far from purple as red is; in the frame the
    // blur mixes the two lines and hides it.
    const double perChannel = (3 * 0.0 + 128.0 * 128.0 + 127.0 * 127.0) / 3;
    const double redAlone = 10 * std::log10(255.0 * 255.0 / perChannel);
    const double blueAlone = 10 * std::log10(255.0 * 255.0 / ((128.0 * 128.0 + 127.0 * 127.0) / 3));
    EXPECT_NEAR(*fieldPsnr(screen, source.bitmap), (redAlone + blueAlone) / 2, 1e-9);
    EXPECT_GT(*blurredPsnr(screen, source.bitmap), *fieldPsnr(screen, source.bitmap) + 10);
}

TEST(ScreenFigures, FieldsThatAgreeDoNotFlicker) {
    Source source;
    makeSource(2, GREY, GREY, source);
    EXPECT_DOUBLE_EQ(*flicker(twoFieldScreen(GREY, GREY), source.bitmap), 0.0);
    EXPECT_TRUE(std::isinf(*fieldPsnr(twoFieldScreen(GREY, GREY), source.bitmap)));
    // White on one field and black on the other where the source has the
    // same lines: the picture's own difference is not the screen's flicker.
    Source lines;
    makeSource(2, WHITE, BLACK, lines);
    EXPECT_NEAR(*flicker(twoFieldScreen(WHITE, BLACK), lines.bitmap), 0.0, 1e-9);
    // The other way round, it is the whole difference, twice over.
    EXPECT_NEAR(*flicker(twoFieldScreen(WHITE, BLACK), source.bitmap), 255.0, 1e-9);
}

// The textured fixtures of screen_figures_reference.py: every pixel differs
// from its neighbours across and down, the screen's error differs between
// the fields and along the line, and the edges differ from what lies beyond
// the opposite edge, so a blur along the wrong axis, of the wrong width, or
// wrapped round the edges, or a field compared with the other, all move the
// figures.
Bgr texturedSource(int x, int y) {
    return {static_cast<std::uint8_t>((7 * x + 3 * y + x * y % 29) % 256),
            static_cast<std::uint8_t>((5 * x + 11 * y + x * x % 37) % 256),
            static_cast<std::uint8_t>((3 * x + 17 * y + (x + y) * (x + y) % 41) % 256)};
}

Screen texturedScreen() {
    Screen screen(SCREEN_BYTES);
    for (int y = 0; y < SCREEN_LINES; ++y) {
        for (int x = 0; x < LINE_PIXELS; ++x) {
            const Bgr s = texturedSource(x, y);
            const int e = ((13 * x + 7 * y) % 9 - 4) * (y % 2 == 0 ? 3 : -5);
            std::uint8_t* p = &screen[(static_cast<std::size_t>(y) * LINE_PIXELS + x) * 3];
            const std::uint8_t channels[] = {s.b, s.g, s.r};
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(std::clamp(channels[c] + e + 2 * c, 0, 255));
        }
    }
    return screen;
}

TEST(ScreenFigures, TexturedPicturesGiveTheFiguresWorkedOutApart) {
    // Printed by screen_figures_reference.py: the whole screen, and a
    // picture of 151 lines (its last line not converted).
    const struct {
        int lines;
        double psnr, blurred, field, flicker;
    } cases[] = {
        {424, 27.526936965411, 36.019745719071, 35.765755929523, -0.017771505688},
        {151, 27.528352940556, 36.020263692984, 35.765754937201, -0.016731552163},
    };
    const Screen screen = texturedScreen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const auto file = test::makeBitmap(c.lines, texturedSource);
        InputBitmap source;
        ASSERT_TRUE(readBitmap(file, source).ok());
        const ScreenFigures figures = measureScreen(screen, source);
        EXPECT_NEAR(*figures.psnr, c.psnr, 1e-9);
        EXPECT_NEAR(*figures.blurredPsnr, c.blurred, 1e-9);
        EXPECT_NEAR(*figures.fieldPsnr, c.field, 1e-9);
        EXPECT_NEAR(*figures.flicker, c.flicker, 1e-9);
    }
}

TEST(ScreenFigures, ABandsColourErrorIsItsBlocksLargestChannelOff) {
    // A grey picture; the screen has its first four lines' left half 12
    // too red and 6 too blue, and one pixel of line 8 off by 64 in green:
    // the first band's blocks are off by 12 (the largest channel) in half
    // of them, the third band by 64 / 128 in one block of 16.
    Source source;
    makeSource(SCREEN_LINES, GREY, GREY, source);
    Screen screen = twoFieldScreen(GREY, GREY);
    for (int y = 0; y < BAND_LINES; ++y) {
        for (int x = 0; x < LINE_PIXELS / 2; ++x) {
            screen[(std::size_t(y) * LINE_PIXELS + x) * 3 + 2] += 12;
            screen[(std::size_t(y) * LINE_PIXELS + x) * 3 + 0] += 6;
        }
    }
    screen[std::size_t(2 * BAND_LINES) * LINE_PIXELS * 3 + 1] += 64;
    const std::vector<double> errors = bandColourErrors(screen, source.bitmap);
    ASSERT_EQ(errors.size(), std::size_t(SCREEN_LINES / BAND_LINES));
    EXPECT_DOUBLE_EQ(errors[0], 6.0);
    EXPECT_DOUBLE_EQ(errors[1], 0.0);
    EXPECT_DOUBLE_EQ(errors[2], 64.0 / (BAND_LINES * BAND_BLOCK) / (LINE_PIXELS / BAND_BLOCK));
    EXPECT_DOUBLE_EQ(*firstLinesExcess(screen, source.bitmap), 6.0);
}

TEST(ScreenFigures, APictureOfNoLinesHasNoFigures) {
    Source source;
    makeSource(1, GREY, GREY, source);  // the odd bottom line is not converted
    const auto figures = measureScreen(twoFieldScreen(GREY, GREY), source.bitmap);
    EXPECT_FALSE(figures.psnr || figures.blurredPsnr || figures.fieldPsnr || figures.flicker);
    EXPECT_EQ(figureLines(figures), "");
    EXPECT_FALSE(firstLinesExcess(twoFieldScreen(GREY, GREY), source.bitmap));
}

TEST(ScreenFigures, LinesNameEachFigure) {
    const ScreenFigures figures{27.081, std::numeric_limits<double>::infinity(), 30.5, 0.214};
    EXPECT_EQ(figureLines(figures, "a.jpg: "),
              "a.jpg: psnr 27.08 dB\na.jpg: blurred psnr inf dB\n"
              "a.jpg: field psnr 30.50 dB\na.jpg: flicker 0.21\n");
}

}  // namespace
}  // namespace linpal7
