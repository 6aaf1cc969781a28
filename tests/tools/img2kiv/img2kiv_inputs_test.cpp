// img2kiv on pictures of every kind, made in the test from scratch with
// libvips: where each lands on the screen, which are taken pixel for pixel,
// and what is refused and how.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips8>

#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <thread>

#include "formats/kiv_container.hpp"
#include "formats/kiv_rules.hpp"
#include "formats/screen_model.hpp"
#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "tools/img2kiv/vips_for_tests.hpp"
#include "tools/img2kiv/picture_source.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;
using vips::VImage;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) {
    return o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Colours on the screen's own levels, so that the screen shows them exactly.
const Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, BLACK{0, 0, 0}, WHITE{255, 255, 255},
    GREY{146, 146, 146};

class Img2kivInputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::startVipsWithItsModules(); }

    // A picture of width x height: a band of `left` on its left quarter,
    // `middle` across its middle half, `right` on its right quarter.
    static VImage bands(int width, int height, Rgb left = RED, Rgb middle = GREEN,
                        Rgb right = BLUE) {
        const auto flat = [&](int w, Rgb c) {
            return (VImage::black(w, height, VImage::option()->set("bands", 3)) +
                    std::vector<double>{double(c.r), double(c.g), double(c.b)})
                .cast(VIPS_FORMAT_UCHAR);
        };
        const int q = width / 4;
        return flat(q, left)
            .join(flat(width - 2 * q, middle), VIPS_DIRECTION_HORIZONTAL)
            .join(flat(q, right), VIPS_DIRECTION_HORIZONTAL)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    }

    // The screen of a KIV file, pixel (x, y).
    static Rgb shown(const Screen& screen, int x, int y) {
        const std::uint8_t* p = &screen[(std::size_t(y) * LINE_PIXELS + x) * 3];
        return {p[2], p[1], p[0]};
    }

    // Converts without diffusion (flat colours stay flat) and draws the screen.
    Screen convert(const std::string& picture, std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--dither", "none", "-q", "-o", dir / "out.KIV"});
        options.push_back(picture);
        const auto r = runProgram(IMG2KIV_BINARY, options);
        EXPECT_EQ(r.status, 0) << picture << ": " << r.errors;
        const Bytes kiv = readFile(dir / "out.KIV");
        if (const Result rules = checkKivRules(kiv); !rules.ok()) ADD_FAILURE() << describe(rules);
        return drawScreen(kiv);
    }

    // Columns from the left of line y that show colour c.
    static int runOf(const Screen& screen, int y, Rgb c) {
        int x = 0;
        while (x < LINE_PIXELS && shown(screen, x, y) == c)
            ++x;
        return x;
    }

    TempDir dir;
};

TEST_F(Img2kivInputs, EachFitPutsThePictureWhereItBelongs) {
    // 1000 x 500 is wider than the screen (585 x 424 in square pixels).
    bands(1000, 500).write_to_file((dir / "wide.png").c_str());
    const struct {
        const char* what;
        std::vector<std::string> options;
        int redColumns;  // of the quarter band, after the fit
        int barLines;    // black lines above the picture
    } cases[] = {
        // Fills 424 lines: 848 square columns, of which 585 stay; the red
        // quarter keeps 212 - 131.5 of them, narrowed by 7/8.
        {"crop", {}, 70, 0},
        // The whole width: 585 x 293, then bars of 65 lines above and below.
        {"pad", {"--fit", "pad"}, 128, 65},
        {"stretch", {"--fit", "stretch"}, 128, 0},
        // Square pixels: 848 columns, of which 512 stay.
        {"crop, square pixels", {"--pixel-aspect", "1"}, 44, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Screen screen = convert(dir / "wide.png", c.options);
        const int middle = 212;
        EXPECT_NEAR(runOf(screen, middle, RED), c.redColumns, 2);
        EXPECT_EQ(shown(screen, 256, middle), GREEN);
        EXPECT_EQ(shown(screen, 511, middle), BLUE);
        for (int y = 0; y < c.barLines - 1; ++y)
            ASSERT_EQ(runOf(screen, y, BLACK), LINE_PIXELS) << "line " << y;
        EXPECT_EQ(shown(screen, 256, c.barLines + 1), GREEN);
        EXPECT_EQ(shown(screen, 256, SCREEN_LINES - c.barLines - 2), GREEN);
    }
    // A portrait picture fills the width under crop, and gets side bars
    // under pad.
    bands(300, 600).write_to_file((dir / "tall.jpg").c_str());
    const Screen cropped = convert(dir / "tall.jpg");
    EXPECT_NEAR(runOf(cropped, 212, RED), 128, 3);
    const Screen padded = convert(dir / "tall.jpg", {"--fit", "pad"});
    // 585 * 300 / 600 = 212 square columns, narrowed to 185, centred.
    EXPECT_NEAR(runOf(padded, 212, BLACK), (512 - 185) / 2, 2);
}

// 120 million pixels are more than img2kiv decodes, but a JPEG of them is
// decoded at an eighth of each side, 1500 x 1250, which has every pixel the
// screen needs: it converts, its bands where they belong.
TEST_F(Img2kivInputs, AJpegTooLargeToDecodeWholeConvertsShrunkWhileItDecodes) {
    bands(12000, 10000).write_to_file((dir / "huge.jpg[Q=90]").c_str());
    const Screen screen = convert(dir / "huge.jpg");
    EXPECT_NEAR(runOf(screen, 212, RED), 128, 2);
    EXPECT_EQ(shown(screen, 256, 212), GREEN);
    EXPECT_EQ(shown(screen, 500, 212), BLUE);
}

TEST_F(Img2kivInputs, EveryKindOfPictureBecomesTheSameScreen) {
    const VImage base = bands(800, 400, RED, GREY, BLUE);
    const std::string png = dir / "base.png";
    base.write_to_file(png.c_str());
    const Screen expected = convert(png);
    EXPECT_EQ(shown(expected, 256, 212), GREY);

    const auto write = [&](const std::string& name, const VImage& image, const char* options = "") {
        const std::string path = dir / name;
        image.write_to_file((path + options).c_str());
        return path;
    };
    VImage rotated = base.rot(VIPS_ANGLE_D270).copy();
    rotated.set("orientation", 6);  // shown turned back by 90 degrees
    const VImage alpha = base.bandjoin(255);
    const struct {
        const char* what;
        std::string path;
    } kinds[] = {
        {"JPEG", write("a.jpg", base, "[Q=98]")},
        {"PNG with opaque alpha", write("b.png", alpha)},
        {"16-bit PNG", write("c.png", (base.cast(VIPS_FORMAT_USHORT) * 257)
                                          .cast(VIPS_FORMAT_USHORT)
                                          .copy(VImage::option()->set("interpretation",
                                                                      VIPS_INTERPRETATION_RGB16)))},
        {"WebP", write("d.webp", base, "[lossless]")},
        {"TIFF", write("e.tif", base)},
        {"EXIF-rotated JPEG", write("f.jpg", rotated, "[Q=98]")},
        {"GIF", write("g.gif", base)},
        // Its decoder is a libvips module of its own, loaded only for it.
        {"HEIF (AVIF)", write("k.avif", base, "[lossless]")},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        const Screen screen = convert(k.path);
        for (const int y : {10, 212, 400}) {
            EXPECT_NEAR(runOf(screen, y, RED), runOf(expected, y, RED), 2) << "line " << y;
            EXPECT_EQ(shown(screen, 256, y), GREY) << "line " << y;
            EXPECT_EQ(shown(screen, 511, y), BLUE) << "line " << y;
        }
    }

    // Grey and CMYK pictures come out in sRGB.
    const Screen grey = convert(write("h.png", base.colourspace(VIPS_INTERPRETATION_B_W)));
    EXPECT_EQ(shown(grey, 0, 212).r, shown(grey, 0, 212).g);
    EXPECT_EQ(shown(grey, 256, 212), GREY);
    const Screen cmyk = convert(
        write("i.jpg", base.icc_export(VImage::option()->set("output_profile", "cmyk")), "[Q=98]"));
    const Rgb red = shown(cmyk, 20, 212);
    EXPECT_GT(red.r, 200) << red;
    EXPECT_LT(red.g, 80) << red;

    // Transparency lies on black, or on the background asked for.
    const VImage seeThrough = base.bandjoin(0);
    const std::string clear = write("j.png", seeThrough);
    EXPECT_EQ(shown(convert(clear), 256, 212), BLACK);
    EXPECT_EQ(shown(convert(clear, {"--background", "255,255,255"}), 256, 212), WHITE);
}

TEST_F(Img2kivInputs, AScreenWidePictureIsTakenPixelForPixel) {
    // 512 x 300 of noise: no resampling, no crop, and the rest black, so the
    // classic engine writes linpal7's bytes for the same pixels as a bitmap.
    const test::PixelFn noise = test::randomPixels(9);
    Bytes rgb;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 512; ++x) {
            const test::Bgr p = noise(x, y);
            rgb.insert(rgb.end(), {p.r, p.g, p.b});
        }
    }
    VImage::new_from_memory(rgb.data(), rgb.size(), 512, 300, 3, VIPS_FORMAT_UCHAR)
        .write_to_file((dir / "noise.png").c_str());
    writeFile(dir / "noise.bmp", test::makeBitmap(300, noise));
    ASSERT_EQ(runProgram(LINPAL7_BINARY, {dir / "noise.bmp"}).status, 0);
    const auto r = runProgram(IMG2KIV_BINARY,
                              {"--engine", "classic", "-o", dir / "png.KIV", dir / "noise.png"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(readFile(dir / "png.KIV"), readFile(dir / "noise.KIV"));

    // A wide 32-bit bitmap goes through the project's decoder and is fitted.
    bands(1000, 500).write_to_file((dir / "wide.png").c_str());
    const Screen fromPng = convert(dir / "wide.png");
    VImage wide = VImage::new_from_file((dir / "wide.png").c_str());
    Bytes bmp(54 + 1000 * 500 * 4, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    test::putLe32(bmp, 10, 54);
    test::putLe32(bmp, 14, 40);
    test::putLe32(bmp, 18, 1000);
    test::putLe32(bmp, 22, static_cast<std::uint32_t>(-500));
    test::putLe16(bmp, 26, 1);
    test::putLe16(bmp, 28, 32);
    std::size_t size = 0;
    auto* pixels = static_cast<std::uint8_t*>(wide.write_to_memory(&size));
    for (std::size_t i = 0; i < 1000u * 500u; ++i) {
        bmp[54 + 4 * i] = pixels[3 * i + 2];
        bmp[54 + 4 * i + 1] = pixels[3 * i + 1];
        bmp[54 + 4 * i + 2] = pixels[3 * i];
    }
    g_free(pixels);
    writeFile(dir / "wide.bmp", bmp);
    EXPECT_EQ(convert(dir / "wide.bmp"), fromPng);
}

TEST_F(Img2kivInputs, AScreenWidePictureIsHeldToEveryGuard) {
    // 512 x 300: red above, blue below.
    const VImage redOverBlue =
        bands(512, 150, RED, RED, RED).join(bands(512, 150, BLUE, BLUE, BLUE), VIPS_DIRECTION_VERTICAL);
    // Cut short, it is refused, not shown with a grey lower half.
    redOverBlue.write_to_file((dir / "whole.jpg").c_str());
    const Bytes jpeg = readFile(dir / "whole.jpg");
    writeFile(dir / "cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    const auto cut = runProgram(IMG2KIV_BINARY, {"-q", dir / "cut.jpg"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.errors.find("cut.jpg: the picture is truncated"), std::string::npos) << cut.errors;

    // Its EXIF orientation turns it a quarter clockwise: 300 x 512 upright,
    // the red that was on top on the right, so it is fitted like any
    // portrait picture instead of taken sideways.
    VImage turned = redOverBlue.copy();
    turned.set("orientation", 6);
    turned.write_to_file((dir / "turned.jpg[Q=98]").c_str());
    const Screen upright = convert(dir / "turned.jpg");
    EXPECT_EQ(shown(upright, 20, 212), BLUE);
    EXPECT_EQ(shown(upright, 490, 212), RED);
    EXPECT_EQ(shown(upright, 20, 10), BLUE);

    // Its colour profile is honoured: green stored in Display P3 numbers
    // is shown as sRGB green.
    const VImage green = bands(512, 300, GREEN, GREEN, GREEN);
    const VImage p3 = green.icc_export(VImage::option()->set("output_profile", "p3"));
    ASSERT_GT(p3.getpoint(10, 10)[0], 60);  // red in its numbers, none in sRGB
    p3.write_to_file((dir / "p3.png").c_str());
    EXPECT_EQ(shown(convert(dir / "p3.png"), 256, 150), GREEN);
}

TEST_F(Img2kivInputs, AnExplicitFitCropPlaceAndBarColourAreHonoured) {
    // A screen-wide picture is taken as it is, its lower lines left black,
    // unless a fit is asked for.
    bands(512, 300).write_to_file((dir / "screen-wide.png").c_str());
    EXPECT_EQ(runOf(convert(dir / "screen-wide.png"), 400, BLACK), LINE_PIXELS);
    EXPECT_EQ(shown(convert(dir / "screen-wide.png", {"--fit", "stretch"}), 256, 400), GREEN);
    // Padded: 512 square pixels are 585 wide at 8:7, so 343 lines of 424.
    const Screen padded = convert(dir / "screen-wide.png", {"--fit", "pad", "--background", "0,0,255"});
    EXPECT_EQ(shown(padded, 256, 38), BLUE);
    EXPECT_EQ(shown(padded, 256, 43), GREEN);
    EXPECT_EQ(shown(padded, 256, 385), BLUE);

    // The bars of a wide picture take the background colour.
    bands(1000, 500).write_to_file((dir / "wide.png").c_str());
    const Screen red = convert(dir / "wide.png", {"--fit", "pad", "--background", "255,0,0"});
    EXPECT_EQ(runOf(red, 10, RED), LINE_PIXELS);
    EXPECT_EQ(runOf(red, 420, RED), LINE_PIXELS);
    EXPECT_EQ(shown(red, 256, 212), GREEN);

    // What a crop keeps. The wide picture fills 424 lines with 690 of its
    // 1000 columns: at the left edge its red quarter (250 columns) takes
    // 250 * 512 / 690 screen columns.
    EXPECT_NEAR(runOf(convert(dir / "wide.png", {"--crop-at", "left"}), 212, RED), 185, 2);
    const Screen right = convert(dir / "wide.png", {"--crop-at", "right"});
    EXPECT_NEAR(runOf(right, 212, GREEN), LINE_PIXELS - 185, 2);
    EXPECT_EQ(shown(right, 511, 212), BLUE);
    // A tall one, red on top and blue below, fills 585 columns with 217 of
    // its 600 lines: its top quarter takes 150 * 424 / 217 lines.
    bands(600, 300).rot(VIPS_ANGLE_D90).write_to_file((dir / "tall.png").c_str());
    const struct {
        const char* at;
        Rgb first, last;  // line 0 and line 423
    } places[] = {{"top", RED, GREEN}, {"bottom", GREEN, BLUE}, {"centre", GREEN, GREEN}};
    for (const auto& p : places) {
        SCOPED_TRACE(p.at);
        const Screen s = convert(dir / "tall.png", {"--crop-at", p.at});
        EXPECT_EQ(shown(s, 256, 0), p.first);
        EXPECT_EQ(shown(s, 256, 423), p.last);
    }
    const Screen top = convert(dir / "tall.png", {"--crop-at", "top"});
    EXPECT_EQ(shown(top, 256, 288), RED);
    EXPECT_EQ(shown(top, 256, 298), GREEN);

    // Flat grey with one patch of bright detail near the right edge, out of
    // the middle's reach: libvips' attention and entropy both find it.
    const VImage grey = VImage::black(1200, 424, VImage::option()->set("bands", 3)) + 146;
    const VImage checks = (VImage::xyz(180, 180)[0] / 10 + VImage::xyz(180, 180)[1] / 10)
                              .cast(VIPS_FORMAT_INT)
                              .boolean_const(VIPS_OPERATION_BOOLEAN_AND, {1});
    const VImage patch = (checks == 1).ifthenelse(std::vector<double>{255, 255, 0},
                                                   std::vector<double>{255, 0, 0});
    grey.insert(patch, 1000, 120)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file((dir / "detail.png").c_str());
    const auto patchColumns = [&](const Screen& s) {
        int n = 0;
        for (int x = 0; x < LINE_PIXELS; ++x)
            n += shown(s, x, 200) != GREY;
        return n;
    };
    EXPECT_EQ(patchColumns(convert(dir / "detail.png")), 0);
    EXPECT_GT(patchColumns(convert(dir / "detail.png", {"--crop-at", "attention"})), 100);
    EXPECT_GT(patchColumns(convert(dir / "detail.png", {"--crop-at", "entropy"})), 100);
}

TEST_F(Img2kivInputs, EachControlChangesWhatItShould) {
    // The screen's luma: mean and spread.
    const auto figures = [](const Screen& s) {
        double sum = 0, squares = 0;
        const double n = double(LINE_PIXELS) * SCREEN_LINES;
        for (int y = 0; y < SCREEN_LINES; ++y) {
            for (int x = 0; x < LINE_PIXELS; ++x) {
                const Rgb c = shown(s, x, y);
                const double luma = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
                sum += luma;
                squares += luma * luma;
            }
        }
        const double mean = sum / n;
        return std::pair{mean, std::sqrt(squares / n - mean * mean)};
    };
    const std::string photo = LINPAL7_EXAMPLE;
    const Screen plain = convert(photo);
    const auto [mean, spread] = figures(plain);
    // At their defaults, given or not, the controls change no byte.
    convert(photo, {"--brightness", "0", "--contrast", "100", "--gamma", "1", "--saturation", "100"});
    const Bytes asGiven = readFile(dir / "out.KIV");
    convert(photo);
    EXPECT_EQ(readFile(dir / "out.KIV"), asGiven);

    const Screen grey = convert(photo, {"--saturation", "0"});
    int coloured = 0;
    for (int y = 0; y < SCREEN_LINES; ++y) {
        for (int x = 0; x < LINE_PIXELS; ++x) {
            const Rgb c = shown(grey, x, y);
            coloured += c.r != c.g || c.g != c.b;
        }
    }
    EXPECT_EQ(coloured, 0);
    // Of every colour's distance from its grey, half stays: the picture's
    // luma is much as it was.
    EXPECT_NEAR(figures(convert(photo, {"--saturation", "50"})).first, mean, 6);

    const auto [lighter, lighterSpread] = figures(convert(photo, {"--brightness", "20"}));
    EXPECT_GT(lighter, mean + 30);  // 51 added, less what white clips
    const auto [contrasted, wider] = figures(convert(photo, {"--contrast", "150"}));
    EXPECT_GT(wider, spread * 1.15);  // the example's own spread is wide: white clips
    const auto [flattened, narrower] = figures(convert(photo, {"--contrast", "50"}));
    EXPECT_LT(narrower, spread * 0.6);

    // Gamma on a grey ramp: black and white stay, the middle moves.
    const VImage g = (VImage::xyz(LINE_PIXELS, SCREEN_LINES)[0] * (255.0 / 511)).cast(VIPS_FORMAT_UCHAR);
    g.bandjoin(g)
        .bandjoin(g)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file((dir / "ramp.png").c_str());
    // The middle of the ramp (128) shown lighter with a gamma above 1
    // (255 * 0.5 ^ 0.5 = 180) and darker below it (64).
    const struct {
        const char* gamma;
        int lowest, highest;
    } gammas[] = {{"1", 109, 146}, {"2", 170, 190}, {"0.5", 55, 75}};
    for (const auto& c : gammas) {
        SCOPED_TRACE(std::string("gamma ") + c.gamma);
        const Screen s = convert(dir / "ramp.png", {"--gamma", c.gamma});
        EXPECT_GE(shown(s, 256, 212).g, c.lowest);
        EXPECT_LE(shown(s, 256, 212).g, c.highest);
        EXPECT_EQ(shown(s, 0, 212), BLACK);
        EXPECT_EQ(shown(s, 511, 212), WHITE);
    }
}

TEST_F(Img2kivInputs, PreviewShowsTheScreenInItsShapeAndPsnrIsPrinted) {
    bands(1000, 500).write_to_file((dir / "wide.png").c_str());
    const auto r = runProgram(IMG2KIV_BINARY,
                              {"--preview", "--psnr", "--dither", "none", "-q", dir / "wide.png"});
    ASSERT_EQ(r.status, 0) << r.errors;
    // Flat colours on the screen's levels: only the resampled band edges
    // differ from the fitted picture.
    const std::string prefix = dir / "wide.png" + ": psnr ";
    ASSERT_EQ(r.output.rfind(prefix, 0), 0u) << r.output;
    // The four figures, one line each.
    const std::string named = dir / "wide.png" + ": ";
    EXPECT_NE(r.output.find("\n" + named + "blurred psnr "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n" + named + "field psnr "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n" + named + "flicker "), std::string::npos) << r.output;
    EXPECT_GT(std::stod(r.output.substr(prefix.size())), 40.0) << r.output;
    const VImage preview = VImage::new_from_file((dir / "wide-preview.png").c_str());
    EXPECT_EQ(preview.width(), 585);  // 512 screen pixels, 8:7 each
    EXPECT_EQ(preview.height(), SCREEN_LINES);
    // The screen, widened: the middle is green, the right edge blue.
    EXPECT_EQ(preview.getpoint(292, 212), (std::vector<double>{0, 255, 0}));
    EXPECT_EQ(preview.getpoint(584, 212), (std::vector<double>{0, 0, 255}));
}

// A PNG header that declares `width` x `height` pixels, with one empty
// compressed row after it.
Bytes pngHeader(std::uint32_t width, std::uint32_t height) {
    const auto crc = [](const Bytes& data) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (const std::uint8_t b : data) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    };
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto chunk = [&](const char* type, const Bytes& data) {
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        const std::uint32_t n = static_cast<std::uint32_t>(data.size()), c = crc(body);
        png.insert(png.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                               std::uint8_t(n)});
        png.insert(png.end(), body.begin(), body.end());
        png.insert(png.end(), {std::uint8_t(c >> 24), std::uint8_t(c >> 16), std::uint8_t(c >> 8),
                               std::uint8_t(c)});
    };
    chunk("IHDR", {std::uint8_t(width >> 24), std::uint8_t(width >> 16), std::uint8_t(width >> 8),
                   std::uint8_t(width), std::uint8_t(height >> 24), std::uint8_t(height >> 16),
                   std::uint8_t(height >> 8), std::uint8_t(height), 8, 2, 0, 0, 0});
    chunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    chunk("IEND", {});
    return png;
}

TEST_F(Img2kivInputs, BadPicturesAreRefusedWithTheirReason) {
    bands(800, 600).write_to_file((dir / "good.jpg").c_str());
    const Bytes jpeg = readFile(dir / "good.jpg");
    writeFile(dir / "truncated.jpg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    Bytes corrupt = jpeg;
    for (std::size_t i = 600; i < corrupt.size(); i += 7)
        corrupt[i] = static_cast<std::uint8_t>(corrupt[i] * 31 + 7);
    writeFile(dir / "corrupt.jpg", corrupt);
    writeFile(dir / "notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    writeFile(dir / "empty.png", {});
    std::filesystem::create_directory(dir / "folder.png");
    writeFile(dir / "bomb.png", pngHeader(60000, 60000));
    writeFile(dir / "palette.bmp", [] {
        Bytes b = test::makeBitmap(2, test::gradientPixels());
        test::putLe16(b, 28, 8);
        return b;
    }());
    const struct {
        const char* name;
        const char* reason;  // the start of it
    } cases[] = {
        {"truncated.jpg", "the picture is truncated"},
        {"corrupt.jpg", "cannot read the picture: "},
        {"notes.txt", "not a picture img2kiv reads"},
        {"empty.png", "the file is empty"},
        {"folder.png", "Is a directory"},
        {"missing.png", "No such file or directory"},
        {"bomb.png", "a picture of 60000 \u00d7 60000 pixels, more than img2kiv takes"},
        {"palette.bmp", "a palette bitmap (8 bits per pixel)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kiv = std::filesystem::path(dir / c.name).replace_extension(".KIV");
        if (std::string(c.name) != "folder.png") writeFile(kiv, test::oldKivFile());
        const auto r = runProgram(IMG2KIV_BINARY, {"-q", c.name}, dir.path());
        EXPECT_EQ(r.status, 1);
        const std::string prefix = std::string("img2kiv: ") + c.name + ": " + c.reason;
        EXPECT_EQ(r.errors.rfind(prefix, 0), 0u) << r.errors;
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
        if (std::string(c.name) != "folder.png") {
            EXPECT_EQ(readFile(kiv), test::oldKivFile());
        }
    }
    for (const auto& name : dir.entries())
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

}  // namespace
}  // namespace linpal7
