#include "formats/picture_fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "formats/screen_geometry.hpp"

namespace linpal7 {
namespace {

constexpr double ASPECT = 8.0 / 7.0;
constexpr double SQUARE_WIDTH = LINE_PIXELS * ASPECT;  // 585.14

const char* nameOf(Fit fit) {
    return fit == Fit::crop ? "crop" : fit == Fit::pad ? "pad" : "stretch";
}
const char* nameOf(CropAt at) {
    switch (at) {
        case CropAt::centre: return "centre";
        case CropAt::attention: return "attention";
        case CropAt::entropy: return "entropy";
        case CropAt::top: return "top";
        case CropAt::bottom: return "bottom";
        case CropAt::left: return "left";
        case CropAt::right: return "right";
    }
    return "?";
}
const char* nameOf(PictureKind kind) {
    switch (kind) {
        case PictureKind::other: return "other";
        case PictureKind::jpeg: return "JPEG";
        case PictureKind::webp: return "WebP";
        case PictureKind::decoded: return "decoded";
    }
    return "?";
}

// Picture sizes x fits x crop places x kinds: what every fit keeps,
// whatever the numbers.
TEST(PictureFit, EveryFitKeepsItsShapeInTheWindowItsTargetAndItsShrink) {
    const struct {
        int w, h;
    } sizes[] = {{4000, 3000}, {1920, 1080}, {1280, 530}, {530, 1280}, {636, 1536},
                 {300, 200},   {512, 424},   {512, 300},  {1000, 80},  {60, 300},
                 {585, 424},   {100000, 9000}, {7, 5}};
    const Fit fits[] = {Fit::crop, Fit::pad, Fit::stretch};
    const CropAt places[] = {CropAt::centre, CropAt::top,       CropAt::bottom, CropAt::left,
                             CropAt::right,  CropAt::attention, CropAt::entropy};
    const PictureKind kinds[] = {PictureKind::other, PictureKind::jpeg, PictureKind::webp};
    for (const auto& size : sizes) {
        for (const Fit fit : fits) {
            for (const CropAt at : places) {
                if (fit != Fit::crop && at != CropAt::centre) continue;
                for (const PictureKind kind : kinds) {
                    SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h) + " " +
                                 nameOf(fit) + " at " + nameOf(at) + ", " + nameOf(kind));
                    const FitOptions options{fit, true, at, ASPECT};
                    const PictureFit f = fitPicture(size.w, size.h, kind, options);
                    ASSERT_TRUE(f.refusal.ok());
                    EXPECT_FALSE(f.asItIs);  // a fit was given
                    EXPECT_EQ(f.lines, SCREEN_LINES);

                    // The shrink on decode: only the decoders that can, and
                    // as far as leaves every pixel the screen needs.
                    const double wanted = fitPicture(size.w, size.h, PictureKind::decoded, options).scale;
                    const int shortSide = std::min(size.w, size.h);
                    if (kind == PictureKind::jpeg) {
                        int expected = 1;
                        while (expected < 8 && wanted <= 0.5 / expected && shortSide >= 32 * expected) {
                            expected *= 2;
                        }
                        EXPECT_EQ(f.jpegShrink, expected);
                        // Rounded down, as libvips gives it.
                        EXPECT_EQ(f.decodedWidth, size.w / expected);
                        EXPECT_EQ(f.decodedHeight, size.h / expected);
                    } else {
                        EXPECT_EQ(f.jpegShrink, 1);
                    }
                    if (kind == PictureKind::webp) {
                        EXPECT_LE(f.webpScale, 1.0);
                        // A factor of two is left to the resampler, unless
                        // the short side would drop below 16 pixels.
                        EXPECT_GE(f.webpScale, std::min(1.0, 2 * wanted) - 1e-12);
                        EXPECT_GE(f.webpScale * shortSide, std::min(shortSide, 16) - 1e-9);
                        EXPECT_NEAR(f.decodedWidth, size.w * f.webpScale, 0.5);
                        EXPECT_NEAR(f.decodedHeight, size.h * f.webpScale, 0.5);
                    } else {
                        EXPECT_EQ(f.webpScale, 1.0);
                    }
                    if (kind == PictureKind::other) {
                        EXPECT_EQ(f.decodedWidth, size.w);
                        EXPECT_EQ(f.decodedHeight, size.h);
                    }

                    // The window lies in the decoded picture, the target on
                    // the screen.
                    const FitRect& w = f.window;
                    EXPECT_GE(w.x, 0);
                    EXPECT_GE(w.y, 0);
                    EXPECT_GE(w.width, 1);
                    EXPECT_GE(w.height, 1);
                    EXPECT_LE(w.x + w.width, f.decodedWidth);
                    EXPECT_LE(w.y + w.height, f.decodedHeight);
                    const FitRect& t = f.target;
                    EXPECT_GE(t.x, 0);
                    EXPECT_GE(t.y, 0);
                    EXPECT_LE(t.x + t.width, LINE_PIXELS);
                    EXPECT_LE(t.y + t.height, f.lines);
                    const FitBars bars = f.bars();
                    EXPECT_EQ(bars.left + t.width + bars.right, LINE_PIXELS);
                    EXPECT_EQ(bars.top + t.height + bars.bottom, f.lines);

                    const double dw = f.decodedWidth, dh = f.decodedHeight;
                    const bool whole = w == FitRect{0, 0, f.decodedWidth, f.decodedHeight};
                    if (fit == Fit::crop && f.smartCrop) {
                        EXPECT_TRUE(at == CropAt::attention || at == CropAt::entropy);
                        EXPECT_TRUE(whole);
                        EXPECT_EQ(f.smartCropWidth, 585);
                        EXPECT_EQ(t, (FitRect{0, 0, LINE_PIXELS, SCREEN_LINES}));
                    } else if (fit == Fit::crop) {
                        EXPECT_TRUE(at != CropAt::attention && at != CropAt::entropy);
                        // The screen filled from a window of its shape (in
                        // square pixels, to the pixel), that fills one axis
                        // of the picture.
                        EXPECT_EQ(t, (FitRect{0, 0, LINE_PIXELS, SCREEN_LINES}));
                        const double s = std::max(SQUARE_WIDTH / dw, SCREEN_LINES / dh);
                        EXPECT_NEAR(w.width, std::min(dw, SQUARE_WIDTH / s), 0.5);
                        EXPECT_NEAR(w.height, std::min(dh, SCREEN_LINES / s), 0.5);
                        EXPECT_TRUE(w.width == f.decodedWidth || w.height == f.decodedHeight);
                        // Against the edge asked for, or in the middle.
                        const int left = w.x, right = f.decodedWidth - w.x - w.width;
                        const int top = w.y, bottom = f.decodedHeight - w.y - w.height;
                        const bool across = at == CropAt::left || at == CropAt::right;
                        const bool down = at == CropAt::top || at == CropAt::bottom;
                        EXPECT_EQ(at == CropAt::left ? left : at == CropAt::right ? right : 0, 0);
                        EXPECT_EQ(at == CropAt::top ? top : at == CropAt::bottom ? bottom : 0, 0);
                        EXPECT_LE(across ? 0 : std::abs(left - right), 1);
                        EXPECT_LE(down ? 0 : std::abs(top - bottom), 1);
                    } else if (fit == Fit::pad) {
                        // The whole picture, its shape kept on the screen's
                        // wide pixels, touching two opposite edges; the bars
                        // shared, the odd one on the right or below.
                        EXPECT_TRUE(whole);
                        EXPECT_NEAR(t.width * ASPECT / t.height, dw / dh,
                                    dw / dh * (0.5 / t.width + 0.5 / t.height) * 1.01);
                        EXPECT_TRUE(t.width == LINE_PIXELS || t.height == SCREEN_LINES);
                        EXPECT_TRUE(bars.right == bars.left || bars.right == bars.left + 1);
                        EXPECT_TRUE(bars.bottom == bars.top || bars.bottom == bars.top + 1);
                    } else {
                        EXPECT_TRUE(whole);
                        EXPECT_EQ(t, (FitRect{0, 0, LINE_PIXELS, SCREEN_LINES}));
                    }

                    // The same window in the picture's own pixels, for a
                    // decoder that does not shrink.
                    const PictureWindow p = f.pictureWindow(size.w, size.h);
                    // A JPEG's decoded pixel is a block of shrink x shrink
                    // pixels, the picture's last partial block left out.
                    const double sx = f.jpegShrink > 1 ? f.jpegShrink : double(size.w) / f.decodedWidth;
                    const double sy = f.jpegShrink > 1 ? f.jpegShrink : double(size.h) / f.decodedHeight;
                    EXPECT_NEAR(p.x, w.x * sx, 1e-9);
                    EXPECT_NEAR(p.y, w.y * sy, 1e-9);
                    EXPECT_LE(p.x + p.width, size.w + 1e-9);
                    EXPECT_LE(p.y + p.height, size.h + 1e-9);
                    EXPECT_NEAR(p.width, std::min(w.width * sx, size.w - p.x), f.jpegShrink > 1 ? 1e-9 : 1e-6);
                    EXPECT_NEAR(p.height, std::min(w.height * sy, size.h - p.y), f.jpegShrink > 1 ? 1e-9 : 1e-6);
                }
            }
        }
    }
}

// Figures worked out by hand from the rule: fit in square pixels to
// round(512 * 8/7) = 585 x 424, then narrow to 512 columns.
TEST(PictureFit, PinnedCasesGiveTheFiguresWorkedOutByHand) {
    const FitOptions noFit{};
    const FitOptions pad{Fit::pad, true, CropAt::centre, ASPECT};
    const FitOptions crop{Fit::crop, true, CropAt::centre, ASPECT};

    // Screen-wide: as it is without a fit, at its own height; with pad,
    // 300 x 1.1429 = 343 lines in the middle of 424.
    PictureFit f = fitPicture(512, 300, PictureKind::jpeg, noFit);
    EXPECT_TRUE(f.asItIs);
    EXPECT_EQ(f.lines, 300);
    EXPECT_EQ(f.target, (FitRect{0, 0, 512, 300}));
    EXPECT_EQ(f.jpegShrink, 1);
    f = fitPicture(512, 300, PictureKind::other, pad);
    EXPECT_FALSE(f.asItIs);
    EXPECT_EQ(f.lines, 424);
    EXPECT_EQ(f.target, (FitRect{0, 40, 512, 343}));
    EXPECT_EQ(f.bars().top, 40);
    EXPECT_EQ(f.bars().bottom, 41);
    // ... and a crop of it: 424 / 300 = 1.4133, a window of 585 / 1.4133 =
    // 414 columns, (512 - 414) / 2 = 49 from the left.
    f = fitPicture(512, 300, PictureKind::other, crop);
    EXPECT_EQ(f.window, (FitRect{49, 0, 414, 300}));
    EXPECT_EQ(fitPicture(512, 424, PictureKind::other, noFit).lines, 424);
    EXPECT_FALSE(fitPicture(513, 424, PictureKind::other, noFit).asItIs);
    EXPECT_FALSE(fitPicture(512, 425, PictureKind::other, noFit).asItIs);

    // An enlarged portrait: 585 / 530 = 1.104; 424 / 1.104 = 384 lines of
    // its 1280, from line (1280 - 384) / 2 = 448.
    f = fitPicture(530, 1280, PictureKind::jpeg, noFit);
    EXPECT_EQ(f.jpegShrink, 1);
    EXPECT_NEAR(f.scale, 1.104043, 1e-6);
    EXPECT_EQ(f.window, (FitRect{0, 448, 530, 384}));
    f = fitPicture(530, 1280, PictureKind::other, FitOptions{Fit::crop, false, CropAt::bottom, ASPECT});
    EXPECT_EQ(f.window, (FitRect{0, 896, 530, 384}));

    // A 12-megapixel JPEG is decoded at a quarter (it needs 0.146), 1000 x
    // 750, and its window of 1000 x 424 / 0.5851 = 725 lines is the
    // picture's 4000 x 2900 from line 48.
    f = fitPicture(4000, 3000, PictureKind::jpeg, noFit);
    EXPECT_EQ(f.jpegShrink, 4);
    EXPECT_EQ(f.decodedWidth, 1000);
    EXPECT_EQ(f.decodedHeight, 750);
    EXPECT_EQ(f.window, (FitRect{0, 12, 1000, 725}));
    const PictureWindow p = f.pictureWindow(4000, 3000);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 48);
    EXPECT_EQ(p.width, 4000);
    EXPECT_EQ(p.height, 2900);
    // Blocks cut by the picture's edge: libvips gives 4001 pixels shrunk
    // by 4 as 1000 (the last block, one pixel wide, left out), and 1203
    // lines shrunk by 2 as 601; the picture's own window leaves out the
    // same pixels.
    f = fitPicture(4001, 3000, PictureKind::jpeg, FitOptions{Fit::stretch, true, CropAt::centre, ASPECT});
    EXPECT_EQ(f.decodedWidth, 1000);
    EXPECT_EQ(f.pictureWindow(4001, 3000).width, 4000);
    f = fitPicture(1600, 1203, PictureKind::jpeg, FitOptions{Fit::pad, true, CropAt::centre, ASPECT});
    EXPECT_EQ(f.jpegShrink, 2);
    EXPECT_EQ(f.decodedWidth, 800);
    EXPECT_EQ(f.decodedHeight, 601);
    EXPECT_EQ(f.pictureWindow(1600, 1203).height, 1202);
    // Exactly the shrink's own scale: 1600 x 848 needs 424 / 848 = 1/2, and
    // 5000 x 3392 needs 1/8; each is decoded shrunk by all of it, every
    // line it decodes a line of the screen.
    f = fitPicture(1600, 848, PictureKind::jpeg, crop);
    EXPECT_EQ(f.jpegShrink, 2);
    EXPECT_EQ(f.window, (FitRect{107, 0, 585, 424}));
    EXPECT_EQ(fitPicture(5000, 3392, PictureKind::jpeg, crop).jpegShrink, 8);
    // The same as a WebP: decoded at twice what it needs, 0.2926, which
    // libvips rounds to 1170 x 878.
    f = fitPicture(4000, 3000, PictureKind::webp, noFit);
    EXPECT_NEAR(f.webpScale, 0.292571, 1e-6);
    EXPECT_EQ(f.decodedWidth, 1170);
    EXPECT_EQ(f.decodedHeight, 878);
    // A thin JPEG is not shrunk so far that its short side vanishes: 40
    // lines shrink by 2 at most, 20 not at all.
    EXPECT_EQ(fitPicture(8000, 40, PictureKind::jpeg, pad).jpegShrink, 2);
    EXPECT_EQ(fitPicture(8000, 20, PictureKind::jpeg, pad).jpegShrink, 1);

    // A sliver padded: 2000 x 0.2926 / 1.1429 = 512 columns, one line.
    f = fitPicture(2000, 1, PictureKind::other, pad);
    EXPECT_TRUE(f.refusal.ok());
    EXPECT_EQ(f.target, (FitRect{0, 211, 512, 1}));
}

TEST(PictureFit, ASliverOrNoPixelsIsRefusedWithItsWords) {
    const struct {
        std::int64_t w, h;
        Fit fit;
        Outcome refusal;
        const char* words;
    } cases[] = {
        {2000, 1, Fit::crop, Outcome::pictureTooThin,
         "2000 \u00d7 1 pixels is too thin to fill the screen"},
        {1, 424, Fit::crop, Outcome::pictureTooThin,
         "1 \u00d7 424 pixels is too thin to fill the screen"},
        {0, 5, Fit::pad, Outcome::pictureHasNoPixels, "the picture has no pixels"},
        {int64_t{1} << 31, 2, Fit::pad, Outcome::pictureTooLarge,
         "a picture of 2147483648 \u00d7 2 pixels, wider or taller than 1073741824 pixels"},
        // A sixteenth of a side is kept, however thin: 9360 x 424 is cut to
        // 585 of its 9360 columns.
        {9360, 424, Fit::crop, Outcome::ok, ""},
        {9370, 424, Fit::crop, Outcome::pictureTooThin,
         "9370 \u00d7 424 pixels is too thin to fill the screen"},
        {2000, 1, Fit::stretch, Outcome::ok, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " " + nameOf(c.fit));
        const PictureFit f = fitPicture(c.w, c.h, PictureKind::jpeg, FitOptions{c.fit, false, CropAt::centre, ASPECT});
        EXPECT_EQ(f.refusal.outcome, c.refusal);
        if (c.refusal != Outcome::ok) {
            EXPECT_EQ(describe(f.refusal), c.words);
        }
    }
}

}  // namespace
}  // namespace linpal7
