// The fidelity engine on pictures of every kind: its files keep every rule
// of the format, it never shows a picture worse than the classic engine, and
// the same picture always gives the same bytes.
#include "engine/fidelity/fidelity_picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "engine/classic/convert_picture.hpp"
#include "engine/fidelity/candidates.hpp"
#include "engine/fidelity/field_refinement.hpp"
#include "engine/fidelity/pixel_mapping.hpp"
#include "engine/fidelity/worker_pool.hpp"
#include "engine/fidelity/line_cells.hpp"
#include "formats/bitmap_writer.hpp"
#include "formats/kiv_rules.hpp"
#include "formats/png_file.hpp"
#include "formats/screen_model.hpp"
#include "support/bitmap_builder.hpp"
#include "support/example_digests.hpp"
#include "support/sha256.hpp"
#include "formats/screen_metrics.hpp"
#include "engine/fidelity/perceptual.hpp"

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

KivFile convert(const InputBitmap& bitmap, Dither dither, int strength = 100,
                Plan plan = Plan::together, int effort = DEFAULT_EFFORT) {
    const auto conversion = std::make_unique<FidelityConversion>();
    FidelityOptions options;
    options.dither = dither;
    options.ditherStrength = strength;
    options.plan = plan;
    options.effort = effort;
    convertFidelity(bitmap, options, *conversion);
    return conversion->container;
}

// The linear light of an 8-bit sRGB value, and the sRGB value of a linear
// light: a dither's light is the mean of its pixels' linear light.
double linearOf(double v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double valueOf(double l) {
    return 255 * (l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
}

// Every way the engine can be asked to map a picture.
struct Mode {
    const char* what;
    Dither dither;
    int strength;
    Plan plan = Plan::together;
    int effort = DEFAULT_EFFORT;
};
const Mode MODES[] = {
    {"no dither", Dither::none, 100},
    {"diffused", Dither::diffuse, 100},
    {"strength 1", Dither::diffuse, 1},
    {"strength 45", Dither::diffuse, 45},
    {"strength 0", Dither::diffuse, 0},
    {"strength 99", Dither::diffuse, 99},
    {"separate plans", Dither::diffuse, 100, Plan::separate},
    {"effort 0", Dither::diffuse, 100, Plan::together, 0},
    {"effort 1", Dither::diffuse, 100, Plan::together, 1},
    {"separate, effort 4", Dither::diffuse, 60, Plan::separate, MAX_EFFORT},
    {"effort 9", Dither::diffuse, 100, Plan::together, 9},
};

TEST(Fidelity, EveryFileKeepsTheRulesOfTheFormat) {
    for (const Picture& p : pictures()) {
        InputBitmap bitmap;
        ASSERT_TRUE(readBitmap(p.bmp, bitmap).ok()) << p.what;
        for (const Mode& mode : MODES) {
            const KivFile file = convert(bitmap, mode.dither, mode.strength, mode.plan, mode.effort);
            const Result rules = checkKivRules(file);
            EXPECT_TRUE(rules.ok()) << p.what << ", " << mode.what << ": " << describe(rules);
        }
    }
}

TEST(Fidelity, NeverShowsAPictureWorseThanTheClassicEngine) {
    for (const Picture& p : pictures()) {
        InputBitmap bitmap;
        ASSERT_TRUE(readBitmap(p.bmp, bitmap).ok());
        if (bitmap.header.lines < 2) continue;
        const auto classic = std::make_unique<Conversion>();
        ASSERT_EQ(convertPicture(bitmap, *classic), Result{});
        const Screen line = drawScreen(classic->container);
        const double best = *screenPsnr(drawScreen(convert(bitmap, Dither::none)), bitmap);
        EXPECT_GT(best, *screenPsnr(line, bitmap)) << p.what;
        // Diffusion trades pixel-for-pixel error for each field's blurred
        // figure, which is what a CRT shows.
        const Screen diffused = drawScreen(convert(bitmap, Dither::diffuse));
        EXPECT_GT(*fieldPsnr(diffused, bitmap), *fieldPsnr(line, bitmap)) << p.what;
    }
}

// A photo of bench/photos, as the engines take it (they are 512 x 424).
Bytes benchPhoto(const std::string& name) {
    PngPicture photo;
    EXPECT_EQ(decodePng(test::readFile(std::string(LINPAL7_BENCH_PHOTOS) + "/" + name), photo),
              Result{});
    return encodeBitmap(photo.width, photo.lines, photo.bgr);
}

TEST(Fidelity, PhotosBeatTheClassicEngineFieldByFieldWithoutFlicker) {
    // As a CRT shows them: each field alone closer to the photo than the
    // classic engine's, and the two fields agreeing (the flicker figure far
    // under the 2.6 of diffusion down the merged frame, and under the 0.3
    // that a photo was measured to flicker at most with one plan for both
    // fields). The refinement aims at the eye's error rather than the
    // blurred squared one, and a line's colours at a little beyond what the
    // dither asks for, so the field figure gains less than diffusion alone
    // gave it: on the smooth sky of the rocket, 0.4 dB.
    const std::vector<std::pair<std::string, Bytes>> photos = {
        {"astronaut", test::readFile(LINPAL7_EXAMPLE)},
        {"rocket", benchPhoto("rocket.png")},
        {"hubble_deep_field", benchPhoto("hubble_deep_field.png")},
    };
    for (const auto& [what, bmp] : photos) {
        InputBitmap bitmap;
        ASSERT_TRUE(readBitmap(bmp, bitmap).ok()) << what;
        ASSERT_EQ(bitmap.header.lines, 424) << what;
        const auto classic = std::make_unique<Conversion>();
        ASSERT_EQ(convertPicture(bitmap, *classic), Result{});
        const ScreenFigures line = measureScreen(drawScreen(classic->container), bitmap);
        const ScreenFigures best = measureScreen(drawScreen(convert(bitmap, Dither::diffuse)), bitmap);
        EXPECT_GT(*best.fieldPsnr, *line.fieldPsnr + 0.25) << what;
        EXPECT_LT(*best.flicker, 0.3) << what;
        EXPECT_LT(*best.flicker, *line.flicker) << what;
    }
}

TEST(Fidelity, DitherStrengthRunsFromNoneToTheWholeError) {
    // 0 is the picture without dithering, byte for byte; every other
    // strength dithers, each to its own picture (the conversion refuses one
    // outside 0-100 before the engine sees it).
    InputBitmap bitmap;
    const Bytes bmp = test::readFile(LINPAL7_EXAMPLE);
    ASSERT_TRUE(readBitmap(bmp, bitmap).ok());
    const KivFile none = convert(bitmap, Dither::none);
    const KivFile whole = convert(bitmap, Dither::diffuse);
    const KivFile half = convert(bitmap, Dither::diffuse, 50);
    EXPECT_EQ(convert(bitmap, Dither::diffuse, 0), none);
    EXPECT_EQ(convert(bitmap, Dither::none, 50), none);
    EXPECT_NE(half, none);
    EXPECT_NE(half, whole);
    EXPECT_NE(convert(bitmap, Dither::diffuse, 1), none);
    EXPECT_NE(convert(bitmap, Dither::diffuse, 99), whole);
    // Less of the error passed on, less of the blur's gain over no dither.
    const double blurredNone = *blurredPsnr(drawScreen(none), bitmap);
    const double blurredHalf = *blurredPsnr(drawScreen(half), bitmap);
    EXPECT_GT(blurredHalf, blurredNone);
    EXPECT_GT(*blurredPsnr(drawScreen(whole), bitmap), blurredHalf);
}

TEST(Fidelity, FewColourPicturesShowExactly) {
    // Up to 14 colours on the screen's own levels fit every line's palette:
    // with or without diffusion, the screen shows the picture itself. So
    // do ten colours a line that drift down the picture, one new colour
    // every 8 lines: the records bring each in before the line that needs
    // it, and a line keeps the colours it has.
    auto onLevels = [](int k) {
        const ColourCode c = static_cast<ColourCode>(k * 37 % 511 + 1);
        return test::Bgr{levelTo8Bit(blueOf(c)), levelTo8Bit(greenOf(c)), levelTo8Bit(redOf(c))};
    };
    const struct {
        const char* what;
        Bytes bmp;
    } cases[] = {
        {"13 colours", test::makeBitmap(424, [&](int x, int y) {
             return onLevels((x / 24 + y / 16) % 13);
         })},
        {"drifting colours", test::makeBitmap(424, [&](int x, int y) {
             return onLevels(y / 8 + (x / 20 + y) % 10);
         })},
    };
    for (const auto& c : cases) {
        InputBitmap bitmap;
        ASSERT_TRUE(readBitmap(c.bmp, bitmap).ok());
        for (const Dither dither : {Dither::none, Dither::diffuse}) {
            EXPECT_TRUE(std::isinf(*screenPsnr(drawScreen(convert(bitmap, dither)), bitmap)))
                << c.what << (dither == Dither::none ? "" : ", diffused");
        }
    }
}

TEST(Fidelity, WithoutDitherABusyGradientComesNearAllColours) {
    // Two hues across the picture and a third down it, with grain: most
    // lines cross more than 16 of the 512 colours, and each pixel shows
    // the nearest of its line's colours. The picture's error (as the
    // engine measures colours apart without dithering) comes within 5 %
    // of that of every pixel in its nearest of all 512: the line's colours
    // are the ones its pixels need. And the file shows every line in the
    // colours the engine mapped it in.
    const Bytes bmp = test::makeBitmap(424, [](int x, int y) {
        const int grain = static_cast<int>((x * 7919u + y * 104729u) * 2654435761u >> 27) - 16;
        auto value = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
        return test::Bgr{value(30 + y * 180 / 423 + grain), value(200 - x * 150 / 511 + grain),
                         value(40 + x * 190 / 511 - grain)};
    });
    InputBitmap bitmap;
    ASSERT_TRUE(readBitmap(bmp, bitmap).ok());
    const ColourSpace& space = PERCEPTUAL.plain;
    const auto conversion = std::make_unique<FidelityConversion>();
    convertFidelity(bitmap, {Dither::none}, *conversion);
    const Screen screen = drawScreen(conversion->container);
    const ScreenCodes codes = screenCodes(conversion->container);
    int unlike = 0;
    for (int y = 0; y < SCREEN_LINES; ++y) {
        const Palette& palette = conversion->state.linePalette[y % 2][y / 2];
        const auto& slots = conversion->state.slots[y % 2][y / 2];
        for (int x = 0; x < LINE_PIXELS; ++x)
            unlike += codes[std::size_t(y) * LINE_PIXELS + x] == palette[slots[x]] ? 0 : 1;
    }
    EXPECT_EQ(unlike, 0);
    std::int64_t shown = 0, nearest = 0;
    int busyLines = 0;
    TargetLine photo;
    for (int y = 0; y < SCREEN_LINES; ++y) {
        photoLine(rowOf(bitmap, y), space, photo);
        std::array<bool, CODE_COUNT> crossed{};
        for (int x = 0; x < LINE_PIXELS; ++x) {
            auto distance = [&](ColourCode c) {
                std::int64_t d = 0;
                for (int i = 0; i < 3; ++i) {
                    const std::int64_t e = photo.lab[x][i] - space.screen[c][i];
                    d += e * e;
                }
                return d;
            };
            std::int64_t best = distance(0);
            ColourCode bestCode = 0;
            for (int c = 1; c < CODE_COUNT; ++c) {
                const std::int64_t d = distance(static_cast<ColourCode>(c));
                if (d < best) {
                    best = d;
                    bestCode = static_cast<ColourCode>(c);
                }
            }
            crossed[bestCode] = true;
            nearest += best;
            const std::uint8_t* px = &screen[(std::size_t(y) * LINE_PIXELS + x) * 3];
            shown += distance(codeOf(nearestLevel(px[0]), nearestLevel(px[1]), nearestLevel(px[2])));
        }
        busyLines += std::count(crossed.begin(), crossed.end(), true) > SLOT_COUNT ? 1 : 0;
    }
    EXPECT_GT(busyLines, SCREEN_LINES / 2) << busyLines;
    EXPECT_LT(static_cast<double>(shown) / static_cast<double>(nearest), 1.05)
        << shown << " against " << nearest;
}

TEST(Fidelity, AGreyRampMayUseTintedNearGreysWithNoCast) {
    // Under full diffusion, pixels between two grey levels may take a
    // faintly tinted colour of their lightness, which the eye sees nearer
    // than either grey, and the dither mixes back to grey. What a user sees
    // must still be grey: no pixel more than one level from a grey, and over
    // every 32 pixels of a field's line no colour cast (the three
    // components' means within half a level of one another). With less
    // diffusion, or none, or without the search after it, nothing mixes a
    // tint back: greys only.
    const Bytes bmp = test::makeBitmap(424, [](int x, int y) {
        const auto v = static_cast<std::uint8_t>((x + y) * 255 / (LINE_PIXELS + SCREEN_LINES));
        return test::Bgr{v, v, v};
    });
    InputBitmap bitmap;
    ASSERT_TRUE(readBitmap(bmp, bitmap).ok());
    constexpr int BLOCK = 32;
    for (const Mode& mode : MODES) {
        const Screen screen = drawScreen(convert(bitmap, mode.dither, mode.strength, mode.plan, mode.effort));
        int tinted = 0;
        double worstCast = 0;
        for (int y = 0; y < SCREEN_LINES; ++y) {
            for (int x0 = 0; x0 < LINE_PIXELS; x0 += BLOCK) {
                std::array<double, 3> mean{};
                for (int x = x0; x < x0 + BLOCK; ++x) {
                    const std::uint8_t* p = &screen[(std::size_t(y) * LINE_PIXELS + x) * 3];
                    const auto [low, high] = std::minmax({p[0], p[1], p[2]});
                    ASSERT_LE(nearestLevel(high) - nearestLevel(low), 2)
                        << mode.what << ", pixel " << x << " of line " << y;
                    tinted += low != high ? 1 : 0;
                    for (int i = 0; i < 3; ++i)
                        mean[i] += p[i] / double(BLOCK);
                }
                const auto [low, high] = std::minmax({mean[0], mean[1], mean[2]});
                worstCast = std::max(worstCast, high - low);
            }
        }
        EXPECT_LE(worstCast, levelTo8Bit(1) / 2.0) << mode.what;
        const bool full = mode.dither == Dither::diffuse && mode.strength >= 100 && mode.effort > 0;
        if (full) {
            EXPECT_GT(tinted, 0) << mode.what;
        } else {
            EXPECT_EQ(tinted, 0) << mode.what;
        }
    }
}

TEST(Fidelity, ALightGreyWallHasNoColourCast) {
    // A light grey wall of fine texture, dithered from greys and faint
    // tints of them: over the whole of each field the three components'
    // light (mean linear light, told as sRGB values) stays within 3 levels
    // of one another. Without the search counting a cast over areas, the
    // mix with the least lightness noise left the wall cyan by 4.
    const Bytes bmp = test::makeBitmap(424, [](int x, int y) {
        const auto v = static_cast<std::uint8_t>(200 + x % 7 + y % 5);
        return test::Bgr{v, v, v};
    });
    InputBitmap bitmap;
    ASSERT_TRUE(readBitmap(bmp, bitmap).ok());
    const Screen screen = drawScreen(convert(bitmap, Dither::diffuse));
    for (int field = 0; field < FIELD_COUNT; ++field) {
        std::array<double, 3> light{};
        for (int y = field; y < SCREEN_LINES; y += FIELD_COUNT) {
            for (int x = 0; x < LINE_PIXELS; ++x) {
                for (int i = 0; i < 3; ++i)
                    light[i] += linearOf(screen[(std::size_t(y) * LINE_PIXELS + x) * 3 + i]);
            }
        }
        std::array<double, 3> value{};
        for (int i = 0; i < 3; ++i)
            value[i] = valueOf(light[i] / (LINE_PIXELS * FIELD_LINES));
        const auto [low, high] = std::minmax({value[0], value[1], value[2]});
        EXPECT_LE(high - low, 3.0) << "field " << field << ": blue " << value[0] << ", green "
                                   << value[1] << ", red " << value[2];
    }
}

TEST(Fidelity, APictureUnderABlackBarStartsWithAllItsColours) {
    // Four colours start under 100 black lines: a line needs only two
    // records for two new colours, so the black line above brings in the
    // other two with the records it does not need itself.
    const Bytes bmp = test::makeBitmap(424, [](int x, int y) {
        if (y < 100) return test::Bgr{0, 0, 0};
        const test::Bgr colours[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {146, 219, 255}};
        return colours[x / 128];
    });
    InputBitmap bitmap;
    ASSERT_TRUE(readBitmap(bmp, bitmap).ok());
    for (const Dither dither : {Dither::none, Dither::diffuse}) {
        const Screen screen = drawScreen(convert(bitmap, dither));
        for (const int y : {100, 101}) {
            const auto row = rowOf(bitmap, y);
            for (std::size_t i = 0; i < BITMAP_ROW_BYTES; ++i) {
                ASSERT_EQ(screen[std::size_t(y) * BITMAP_ROW_BYTES + i], row[i])
                    << "line " << y << ", pixel " << i / 3;
            }
        }
    }
}

TEST(Fidelity, TheFirstLinesAreAsTrueAsTheRest) {
    // Display lines 0 to 3 share the opening palette, chosen before any
    // line is dithered. The colour error of their 32-pixel blocks (the
    // largest channel's difference of means) is within 1.5 levels of the
    // median band's: on the photo, and on a flat sky between codes over a
    // darker, textured ground, which one or two codes alone would show as
    // a strip of the wrong colour.
    const Bytes sky = test::makeBitmap(424, [](int x, int y) {
        if (y < 200) return test::Bgr{205, 160, 120};
        const auto v = static_cast<std::uint8_t>(40 + (x * 13 + y * 7) % 61);
        return test::Bgr{static_cast<std::uint8_t>(v / 2), v, static_cast<std::uint8_t>(v + 20)};
    });
    for (const Bytes& bmp : {test::readFile(LINPAL7_EXAMPLE), sky}) {
        InputBitmap bitmap;
        ASSERT_TRUE(readBitmap(bmp, bitmap).ok());
        for (const Plan plan : {Plan::together, Plan::separate}) {
            const Screen screen = drawScreen(convert(bitmap, Dither::diffuse, 100, plan));
            const auto bands = bandColourErrors(screen, bitmap);
            EXPECT_LE(*firstLinesExcess(screen, bitmap), 1.5)
                << (plan == Plan::together ? "one plan" : "separate plans") << ", first band "
                << bands[0];
        }
    }
}

TEST(Fidelity, SamePictureSameBytes) {
    // Pinned: a change here changes what users' machines show.
    InputBitmap photo, noise;
    const Bytes photoBmp = test::readFile(LINPAL7_EXAMPLE);
    const Bytes noiseBmp = test::makeBitmap(424, test::randomPixels(2024));
    ASSERT_TRUE(readBitmap(photoBmp, photo).ok());
    ASSERT_TRUE(readBitmap(noiseBmp, noise).ok());
    const struct {
        const char* what;
        const InputBitmap& bitmap;
        Dither dither;
        const char* digest;
    } cases[] = {
        {"photo", photo, Dither::none,
         test::EXAMPLE_FIDELITY_PLAIN_DIGEST},
        {"photo, diffused", photo, Dither::diffuse, test::EXAMPLE_FIDELITY_DIFFUSED_DIGEST},
        {"random bytes", noise, Dither::none,
         "f3a1559816f6548d46e7f02f14995473a14d74f1d1f1b80bbbb9f8f24aac6bd8"},
        {"random bytes, diffused", noise, Dither::diffuse,
         "f904425be326c005c2fd95eadc6e02f6d9f135e22e798737a94431b7f4e4462f"},
    };
    for (const auto& c : cases) {
        const KivFile first = convert(c.bitmap, c.dither);
        EXPECT_EQ(convert(c.bitmap, c.dither), first) << c.what;
        EXPECT_EQ(test::sha256Hex(first), c.digest) << c.what;
    }
}

TEST(Fidelity, OneCoreGivesTheBytesOfAll) {
    // The refinement's lines run on a pool, each a little behind the line
    // above: whatever the threads, every effort and plan gives the bytes of
    // one thread. Each pool and its conversion serve many pictures, as in a
    // batch, and give the bytes of a conversion made for the picture alone.
    std::vector<std::unique_ptr<WorkerPool>> pools;
    for (const int threads : {2, 3, 8})
        pools.push_back(std::make_unique<WorkerPool>(threads));
    const auto threaded = std::make_unique<FidelityConversion>();
    for (const Picture& p : pictures()) {
        InputBitmap bitmap;
        ASSERT_TRUE(readBitmap(p.bmp, bitmap).ok());
        // Every effort on the photo, and its fields' own plans; the
        // default on the rest (noise, where most pixels move, and the
        // pictures of fewer lines than the kernels).
        const bool photo = std::string(p.what) == "photo";
        for (int effort = 1; effort <= MAX_EFFORT; ++effort) {
            if (!photo && effort != DEFAULT_EFFORT) continue;
            for (const Plan plan : {Plan::together, Plan::separate}) {
                if (plan == Plan::separate && !(photo && effort == DEFAULT_EFFORT)) continue;
                FidelityOptions options;
                options.plan = plan;
                options.effort = effort;
                const auto oneThread = std::make_unique<FidelityConversion>();
                convertFidelity(bitmap, options, *oneThread);
                for (const auto& pool : pools) {
                    convertFidelity(bitmap, options, *threaded, pool.get());
                    EXPECT_EQ(threaded->container, oneThread->container)
                        << p.what << ", effort " << effort << ", " << pool->threads() << " threads"
                        << (plan == Plan::together ? "" : ", separate plans");
                }
            }
        }
    }
}

// A plan already made, handed to the refinement again line by line, each
// line a while after the last: the refinement following it then catches
// up with it at every line. Until a line is handed over, the state holds
// another picture's plan there, so a search or set-up that read a line
// before the plan finished it would see other colours.
class SlowReplay final : public FieldPlan {
public:
    SlowReplay(const FidelityState& made, FidelityState& into, int lines)
        : made_(made), into_(into), lines_(lines) {}
    void planLines(PlanProgress& progress) override {
        for (int line = 0; line < lines_; ++line) {
            std::this_thread::sleep_for(std::chrono::microseconds(line % 3 == 0 ? 300 : 30));
            for (int f = 0; f < FIELD_COUNT; ++f) {
                into_.linePalette[f][line] = made_.linePalette[f][line];
                into_.slots[f][line] = made_.slots[f][line];
            }
            progress.linesDone(line + 1);
        }
    }

private:
    const FidelityState& made_;
    FidelityState& into_;
    int lines_;
};

TEST(FidelityRefinement, FollowingAPlanReadsOnlyTheLinesItHasFinished) {
    // The refinement running a slow plan itself, on no pool and on pools of
    // 2, 3 and 8 (the plan on the caller's thread or a pool's): the slots
    // of the refinement after the whole plan, on pictures of every height
    // the kernels and block sums meet at the edges.
    std::vector<std::unique_ptr<WorkerPool>> pools;
    pools.push_back(nullptr);
    for (const int threads : {2, 3, 8})
        pools.push_back(std::make_unique<WorkerPool>(threads));
    InputBitmap other;
    const Bytes otherBmp = test::makeBitmap(424, test::gradientPixels());
    ASSERT_TRUE(readBitmap(otherBmp, other).ok());
    FidelityOptions options;
    options.effort = 0;
    const auto otherPlan = std::make_unique<FidelityConversion>();
    convertFidelity(other, options, *otherPlan);
    const auto made = std::make_unique<FidelityConversion>();
    const auto after = std::make_unique<FidelityConversion>();
    const auto following = std::make_unique<FidelityConversion>();
    for (const Picture& p : pictures()) {
        const std::string what = p.what;
        if (what == "few colours" || what == "gradients") continue;
        InputBitmap bitmap;
        ASSERT_TRUE(readBitmap(p.bmp, bitmap).ok());
        const int lines = bitmap.header.lines / FIELD_COUNT;
        for (const Plan plan : {Plan::together, Plan::separate}) {
            options.plan = plan;
            convertFidelity(bitmap, options, *made);
            after->state.linePalette = made->state.linePalette;
            after->state.slots = made->state.slots;
            const int passes = refinePassesAt(DEFAULT_EFFORT);
            refinePicture(fieldPictures(bitmap, lines, after->state), passes, after->state.refinement);
            for (const auto& pool : pools) {
                following->state.linePalette = otherPlan->state.linePalette;
                following->state.slots = otherPlan->state.slots;
                SlowReplay replay(made->state, following->state, lines);
                refinePicture(fieldPictures(bitmap, lines, following->state), passes,
                              following->state.refinement, FLICKER_WEIGHT, pool.get(), LineOrder::inTurn,
                              &replay);
                const int threads = pool == nullptr ? 1 : pool->threads();
                for (int f = 0; f < FIELD_COUNT; ++f) {
                    for (int line = 0; line < lines; ++line)
                        ASSERT_EQ(following->state.slots[f][line], after->state.slots[f][line])
                            << what << ", " << threads << " threads, field " << f << ", line " << line
                            << (plan == Plan::together ? "" : ", separate plans");
                }
            }
        }
    }
}

TEST(WorkerPool, RunsEveryTaskOnceJobAfterJob) {
    // Tasks that wait for the one before them, as the refinement's lines
    // do, on more threads than tasks and fewer, job after job.
    for (const int threads : {1, 2, 7}) {
        WorkerPool pool(threads);
        for (const int count : {0, 1, 3, 50}) {
            for (int job = 0; job < 20; ++job) {
                std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
                std::atomic<int> lastDone{-1};
                runTasks(&pool, count, [&](int task) {
                    for (int seen = lastDone.load(); seen < task - 1; seen = lastDone.load())
                        lastDone.wait(seen);
                    ++runs[static_cast<std::size_t>(task)];
                    lastDone.store(task);
                    lastDone.notify_all();
                });
                for (int t = 0; t < count; ++t)
                    ASSERT_EQ(runs[static_cast<std::size_t>(t)].load(), 1) << threads << " threads, task " << t;
            }
        }
    }
}

TEST(Fidelity, BothFieldsShareOnePlanWhereThePhotoIsTheSame) {
    // A gradient across that every line repeats: both fields see the same
    // photo, so one plan serves both and their palette streams are one.
    const Bytes bmp = test::makeBitmap(424, [](int x, int) {
        return test::Bgr{static_cast<std::uint8_t>(x / 2), static_cast<std::uint8_t>(96 + x / 8),
                         static_cast<std::uint8_t>(255 - x / 2)};
    });
    InputBitmap bitmap;
    ASSERT_TRUE(readBitmap(bmp, bitmap).ok());
    const auto conversion = std::make_unique<FidelityConversion>();
    convertFidelity(bitmap, {}, *conversion);
    const auto zero = conversion->fields[0].paletteStream();
    const auto one = conversion->fields[1].paletteStream();
    ASSERT_GT(conversion->fields[0].paletteBytes(), KIV_PALETTE_BYTES);
    EXPECT_TRUE(std::equal(zero.begin(), zero.end(), one.begin(), one.end()));
}

TEST(FidelityRefinement, NeverMakesThePicturesErrorWorse) {
    // The search after the diffusion, measured afresh before and after: the
    // two fields' error with their flicker never worse, and better on the
    // photo, where the flicker also falls; every line still shows only
    // slots that the next line's records leave alone.
    const auto work = std::make_unique<PictureRefinement>();
    for (const Picture& p : pictures()) {
        InputBitmap bitmap;
        ASSERT_TRUE(readBitmap(p.bmp, bitmap).ok());
        const int lines = bitmap.header.lines / FIELD_COUNT;
        if (lines == 0) continue;
        for (const Plan plan : {Plan::together, Plan::separate}) {
            const auto conversion = std::make_unique<FidelityConversion>();
            FidelityOptions options;
            options.plan = plan;
            options.effort = 0;
            convertFidelity(bitmap, options, *conversion);
            FidelityState& state = conversion->state;
            const auto fields = fieldPictures(bitmap, lines, state);
            const std::int64_t before = pictureError(fields, *work);
            refinePicture(fields, 6, *work);
            const std::int64_t after = pictureError(fields, *work);
            EXPECT_LE(after, before) << p.what;
            if (std::string(p.what) == "photo") {
                EXPECT_LT(after, before * 0.97);
            }
            for (int f = 0; f < FIELD_COUNT; ++f) {
                for (int line = 0; line < lines; ++line) {
                    const SlotMask may = slotsLineMayShow(state.linePalette[f], lines, line);
                    for (int x = 0; x < LINE_PIXELS; ++x)
                        ASSERT_TRUE(hasSlot(may, state.slots[f][line][x])) << p.what << ", " << line;
                }
            }
        }
    }
}

TEST(FidelityRefinement, TheTightestLineOrderGivesTheBytesOfLinesInTurn) {
    // On one thread, each line's blocks as close behind the line above as
    // any pool may ever run them (OneCoreGivesTheBytesOfAll leaves that to
    // how the threads happen to run): the slots of lines searched one after
    // another, pass after pass. A lead too short for a kernel's reach, a
    // block sum or the neighbouring blocks' look changes them. The photo,
    // and noise, where most pixels move.
    for (const Picture& p : pictures()) {
        const std::string what = p.what;
        if (what != "photo" && what != "random bytes") continue;
        InputBitmap bitmap;
        ASSERT_TRUE(readBitmap(p.bmp, bitmap).ok());
        const int lines = bitmap.header.lines / FIELD_COUNT;
        FidelityOptions options;
        options.effort = 0;
        const auto inTurn = std::make_unique<FidelityConversion>();
        convertFidelity(bitmap, options, *inTurn);
        const auto tightest = std::make_unique<FidelityConversion>();
        tightest->state.linePalette = inTurn->state.linePalette;
        tightest->state.slots = inTurn->state.slots;
        const auto start = std::make_unique<decltype(FidelityState::slots)>(inTurn->state.slots);
        const int passes = refinePassesAt(DEFAULT_EFFORT);
        refinePicture(fieldPictures(bitmap, lines, inTurn->state), passes, inTurn->state.refinement);
        refinePicture(fieldPictures(bitmap, lines, tightest->state), passes, tightest->state.refinement,
                      FLICKER_WEIGHT, nullptr, LineOrder::tightest);
        // There was an order to get wrong: the search moved pixels.
        ASSERT_NE(inTurn->state.slots, *start) << p.what;
        for (int f = 0; f < FIELD_COUNT; ++f) {
            for (int line = 0; line < lines; ++line)
                ASSERT_EQ(tightest->state.slots[f][line], inTurn->state.slots[f][line])
                    << p.what << ", field " << f << ", line " << line;
        }
    }
}

// A picture converted at effort 0, then searched with the fields apart
// counted `flickerWeight` sixteenths: its screen.
Screen screenAfterSearch(const InputBitmap& bitmap, Plan plan, int flickerWeight) {
    const auto conversion = std::make_unique<FidelityConversion>();
    FidelityOptions options;
    options.plan = plan;
    options.effort = 0;
    convertFidelity(bitmap, options, *conversion);
    FidelityState& state = conversion->state;
    const int lines = bitmap.header.lines / FIELD_COUNT;
    refinePicture(fieldPictures(bitmap, lines, state), refinePassesAt(DEFAULT_EFFORT), state.refinement,
                  flickerWeight);
    for (int f = 0; f < FIELD_COUNT; ++f) {
        FieldBuffers& buffers = conversion->fields[f];
        buffers.rewind({buffers.paletteBytes(), 0});
        for (int line = 0; line < lines; ++line)
            packSlots(state.slots[f][line], buffers);
        writeFieldSections(conversion->container, f, buffers);
    }
    return drawScreen(conversion->container);
}

double flickerAfterSearch(const InputBitmap& bitmap, Plan plan, int flickerWeight) {
    return *flicker(screenAfterSearch(bitmap, plan, flickerWeight), bitmap);
}

TEST(FidelityRefinement, KeepsTheTwoFieldsTogether) {
    InputBitmap example;
    const Bytes photo = test::readFile(LINPAL7_EXAMPLE);
    ASSERT_TRUE(readBitmap(photo, example).ok());
    // Counting how far the fields are apart, the search leaves them closer
    // than the same search that counts each field alone.
    const double apart = flickerAfterSearch(example, Plan::together, 0);
    const double together = flickerAfterSearch(example, Plan::together, FLICKER_WEIGHT);
    EXPECT_LT(together, apart * 0.8) << apart;
    // The example with each line given twice: the photo's two fields are
    // one picture, and the diffusion makes them one. Searched pixel by
    // pixel, field 0's and then field 1's, they stay one; searched a line
    // of a field at a time, each field answered the other's moves with
    // moves of its own, and they drifted apart (flicker 0.19).
    const Bytes bmp = test::makeBitmap(424, [&](int x, int y) {
        const auto row = rowOf(example, y / 2 * 2);
        return test::Bgr{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    });
    InputBitmap paired;
    ASSERT_TRUE(readBitmap(bmp, paired).ok());
    EXPECT_LT(*flicker(drawScreen(convert(paired, Dither::diffuse, 100, Plan::together, 0)), paired), 0.01);
    EXPECT_LT(*flicker(drawScreen(convert(paired, Dither::diffuse)), paired), 0.05);
}

TEST(FidelityRefinement, WhereThePhotosFieldsDifferEachFieldKeepsItsOwnLight) {
    // The flicker term counts how far the two fields' errors are apart, not
    // their light: where the photo's own two fields differ (here lines
    // alternately dark and light grey, fine stripes across half the
    // picture) the screen must differ as much, and the stripes stay as the
    // photo has them, not dimmed toward one grey. Each field's light over
    // the stripes (its mean linear light, told as an sRGB value) is within
    // 2 levels of its lines' grey, with the flicker counted as usual and 64
    // times as much.
    constexpr int DARK = 90, LIGHT = 170;
    const Bytes bmp = test::makeBitmap(424, [](int x, int y) {
        const auto v = static_cast<std::uint8_t>(x < LINE_PIXELS / 2 ? (y % 2 == 0 ? DARK : LIGHT) : 130);
        return test::Bgr{v, v, v};
    });
    InputBitmap bitmap;
    ASSERT_TRUE(readBitmap(bmp, bitmap).ok());
    for (const int weight : {FLICKER_WEIGHT, 64 * FLICKER_WEIGHT}) {
        const Screen screen = screenAfterSearch(bitmap, Plan::together, weight);
        for (int field = 0; field < FIELD_COUNT; ++field) {
            double sum = 0;
            int count = 0;
            for (int y = field; y < SCREEN_LINES; y += FIELD_COUNT) {
                for (int x = 0; x < LINE_PIXELS / 2; ++x) {
                    sum += linearOf(screen[(std::size_t(y) * LINE_PIXELS + x) * 3 + 1]);
                    ++count;
                }
            }
            EXPECT_NEAR(valueOf(sum / count), field == 0 ? DARK : LIGHT, 2.0)
                << "flicker weight " << weight << ", field " << field;
        }
    }
}

// Each field's mean light over the whole picture (Rec. 709 luminance of
// linear light, told through the sRGB curve) on the screen and in the photo.
struct FieldLight {
    double screen = 0, photo = 0;
};
std::array<FieldLight, FIELD_COUNT> fieldLights(const Screen& screen, const InputBitmap& bitmap) {
    auto lightOf = [](const std::uint8_t* bgr) {
        return 0.0722 * linearOf(bgr[0]) + 0.7152 * linearOf(bgr[1]) + 0.2126 * linearOf(bgr[2]);
    };
    std::array<FieldLight, FIELD_COUNT> lights;
    for (int field = 0; field < FIELD_COUNT; ++field) {
        double light = 0, photo = 0;
        for (int y = field; y < SCREEN_LINES; y += FIELD_COUNT) {
            const auto row = rowOf(bitmap, y);
            for (int x = 0; x < LINE_PIXELS; ++x) {
                light += lightOf(&screen[(std::size_t(y) * LINE_PIXELS + x) * 3]);
                photo += lightOf(&row[3 * std::size_t(x)]);
            }
        }
        const double pixels = LINE_PIXELS * FIELD_LINES;
        lights[field] = {valueOf(light / pixels), valueOf(photo / pixels)};
    }
    return lights;
}

test::PixelFn flatColour(int blue, int green, int red) {
    return [=](int, int) {
        return test::Bgr{static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
                         static_cast<std::uint8_t>(red)};
    };
}

// Each field of the picture `pixel` makes shows the photo's mean light to
// within `levels` sRGB values, at effort 0, the default and the most.
void expectEachFieldsLight(const char* what, const test::PixelFn& pixel, double levels) {
    const Bytes bmp = test::makeBitmap(424, pixel);
    InputBitmap bitmap;
    ASSERT_TRUE(readBitmap(bmp, bitmap).ok());
    for (const int effort : {0, DEFAULT_EFFORT, MAX_EFFORT}) {
        const auto lights =
            fieldLights(drawScreen(convert(bitmap, Dither::diffuse, 100, Plan::together, effort)), bitmap);
        for (int field = 0; field < FIELD_COUNT; ++field)
            EXPECT_NEAR(lights[field].screen, lights[field].photo, levels)
                << what << ", effort " << effort << ", field " << field;
    }
}

TEST(FidelityShadows, AFlatDarkPatchKeepsItsLight) {
    // Between black and the screen's first level a shadow can only be a
    // sparse dither; each field of it shows the photo's mean linear light
    // (told through the sRGB curve) to within 2 sRGB levels, at every
    // effort: a flat patch (shown black, the patch at 7 would be 7 levels
    // off), a textured shadow of 0 to 24, and dark pixels among light ones,
    // whose light the search may put beside them but not lose (one pixel
    // in four at 6 among pixels at 40: the search once showed the 40s at
    // the first level, 36, and the rest black, 3.3 levels darker).
    const struct {
        const char* what;
        test::PixelFn pixel;
    } cases[] = {
        {"flat 4", flatColour(4, 4, 4)},
        {"flat 7", flatColour(7, 7, 7)},
        {"flat 12", flatColour(12, 12, 12)},
        {"texture 0 to 24",
         [](int x, int y) {
             const auto v = static_cast<std::uint8_t>((x * 13 + y * 7 + x * y % 5) % 25);
             return test::Bgr{v, static_cast<std::uint8_t>(v / 2 + 4), v};
         }},
        {"dark pixels among light",
         [](int x, int y) {
             const auto v = static_cast<std::uint8_t>((x + y / 2) % 4 == 0 ? 6 : 40);
             return test::Bgr{v, v, v};
         }},
    };
    for (const auto& c : cases)
        expectEachFieldsLight(c.what, c.pixel, 2.0);
}

TEST(FidelityShadows, AFlatAreaShowsItsOwnLightAtEveryLevel) {
    // A flat area a few sRGB values above one of the screen's levels (0,
    // 36, 73, 109, 146, 182, 219, 255) is a sparse dither of that level and
    // the next. Each field shows the photo's mean light to within half an
    // sRGB value, at every effort: when the dither let half of its downward
    // error go, the error that would have asked for the next level never
    // reached it, no line took that colour, and a grey of 40 showed as 36,
    // 44 as 41.8, 115 as 111.2, 185 as 182.
    const struct {
        const char* what;
        test::PixelFn pixel;
    } cases[] = {
        {"grey 38", flatColour(38, 38, 38)},     {"grey 40", flatColour(40, 40, 40)},
        {"grey 44", flatColour(44, 44, 44)},     {"grey 77", flatColour(77, 77, 77)},
        {"grey 115", flatColour(115, 115, 115)}, {"grey 150", flatColour(150, 150, 150)},
        {"grey 185", flatColour(185, 185, 185)}, {"grey 224", flatColour(224, 224, 224)},
        {"tan", flatColour(80, 116, 152)},       {"teal", flatColour(150, 113, 40)},
    };
    for (const auto& c : cases)
        expectEachFieldsLight(c.what, c.pixel, 0.5);
}

TEST(FidelityDiffusion, AnImpulsesErrorGoesOnAsTheKernelSays) {
    // One light pixel on a grey line, the grey the only colour: every other
    // pixel shows its own colour, the light one shows grey, and its whole
    // error (in linear light, 2^12 to the unit) goes on: 14/32 to the next
    // pixel along, which passes its own on, and to the field's next line
    // 3/32 behind, 5/32 under and 1/32 ahead. Nothing goes back along the
    // line, or two pixels behind, and the error is what the pixel lacked:
    // positive.
    constexpr int AT = 100;
    const int grey = levelTo8Bit(4);
    std::array<std::uint8_t, BITMAP_ROW_BYTES> row;
    row.fill(static_cast<std::uint8_t>(grey));
    row[3 * AT] = row[3 * AT + 1] = row[3 * AT + 2] = 200;
    Palette palette;
    palette.fill(NO_COLOUR);
    palette[0] = codeOf(4, 4, 4);
    const auto diffusion = std::make_unique<FieldDiffusion>();
    std::array<std::uint8_t, LINE_PIXELS> slots{};
    mapDiffused(row, palette, 1, STRENGTH_ONE, *diffusion, slots);
    const double v = (PERCEPTUAL.linearOfByte[200] - PERCEPTUAL.linearOfByte[grey]) * 4096.0;
    auto below = [&](int x) { return diffusion->below[3 * (x + 1) + 1]; };
    for (int x = 0; x < AT - 1; ++x)
        ASSERT_EQ(below(x), 0) << x;
    EXPECT_NEAR(below(AT - 1), v * 3 / 32, 1);
    // Under: 5/32 of the pixel's own, 3/32 of what the next one passes on.
    const double next = v * 14 / 32;
    EXPECT_NEAR(below(AT), v * 5 / 32 + next * 3 / 32, 4096);
    EXPECT_NEAR(below(AT + 1), v / 32 + next * 5 / 32 + next * 14 / 32 * 3 / 32, 2 * 4096);
    double total = 0;
    for (int x = 0; x < LINE_PIXELS; ++x) {
        EXPECT_GE(below(x), 0) << x;
        total += below(x);
    }
    // Along the line 14/32 at each step: in all, 9/32 of 32/18 of the
    // pixel's error reaches the next line.
    EXPECT_NEAR(total, v / 2, v / 100);
    EXPECT_TRUE(std::ranges::all_of(slots, [](std::uint8_t s) { return s == 0; }));
}

TEST(FidelityDiffusion, AShadowPassesOnAllItsLight) {
    // A line of the photo's sRGB 7, black the only colour: every pixel
    // shows black and lacks its light. In a shadow the part of the error
    // not passed down goes along the line, so once the error along it has
    // built up each pixel hands the field's next line all of its own light;
    // in the light (as above) only half of it.
    std::array<std::uint8_t, BITMAP_ROW_BYTES> row;
    row.fill(7);
    Palette palette;
    palette.fill(NO_COLOUR);
    palette[0] = 0;
    const auto diffusion = std::make_unique<FieldDiffusion>();
    std::array<std::uint8_t, LINE_PIXELS> slots{};
    mapDiffused(row, palette, 1, STRENGTH_ONE, *diffusion, slots);
    const double v = PERCEPTUAL.linearOfByte[7] * 4096.0;
    for (int x = 100; x < LINE_PIXELS - 1; ++x)
        ASSERT_NEAR(diffusion->below[3 * (x + 1) + 1], v, v / 50) << x;
}

TEST(FidelityCells, ErrorsOfACellAreExact) {
    // The error of a cell in a colour, from its counts and sums, equals the
    // squared distance summed pixel by pixel; the best code for pixels is
    // the one nearest to their mean.
    TargetLine line{};
    for (int x = 0; x < LINE_PIXELS; ++x) {
        line.lab[x] = {static_cast<std::int16_t>(300 + x % 7 * 3),
                       static_cast<std::int16_t>(-40 + x % 5), static_cast<std::int16_t>(x % 30)};
        line.code[x] = static_cast<ColourCode>(x % 3 * 100);
    }
    const auto cells = std::make_unique<LineCells>();
    addLineToCells(line, *cells);
    ASSERT_EQ(cells->count, 3);
    for (const ColourCode c : {ColourCode{0}, ColourCode{511}, codeOf(1, 6, 2), codeOf(0, 5, 3)}) {
        std::int64_t summed = 0;
        for (int k = 0; k < cells->count; ++k)
            summed += cellError(*cells, k, c);
        std::int64_t direct = 0;
        for (int x = 0; x < LINE_PIXELS; ++x) {
            for (int i = 0; i < 3; ++i) {
                const int d = line.lab[x][i] - PERCEPTUAL.dithered.screen[c][i];
                direct += d * d;
            }
        }
        EXPECT_EQ(summed, direct) << "code " << c;
    }
    // A line counted three times holds the sums of the line added three
    // times over (the plan weighs its kinds of target so).
    const auto thrice = std::make_unique<LineCells>();
    const auto weighted = std::make_unique<LineCells>();
    for (int n = 0; n < 3; ++n)
        addLineToCells(line, *thrice);
    addLineToCells(line, *weighted, 3);
    ASSERT_EQ(weighted->count, thrice->count);
    for (int k = 0; k < thrice->count; ++k) {
        EXPECT_EQ(weighted->code[k], thrice->code[k]);
        EXPECT_EQ(weighted->pixels[k], thrice->pixels[k]);
        EXPECT_EQ(weighted->sum[k], thrice->sum[k]);
        EXPECT_EQ(weighted->squares[k], thrice->squares[k]);
    }
    const Lab& mauve = PERCEPTUAL.dithered.screen[codeOf(4, 2, 5)];
    EXPECT_EQ(bestCodeFor(PERCEPTUAL.dithered, {mauve[0] * 10 + 3, mauve[1] * 10 - 4, mauve[2] * 10 + 2}, 10),
              codeOf(4, 2, 5));
    EXPECT_EQ(nearestLevel(-5), 0);
    EXPECT_EQ(nearestLevel(18), 0);
    EXPECT_EQ(nearestLevel(19), 1);
    EXPECT_EQ(nearestLevel(300), 7);
}

TEST(FidelityCells, EachCellTakesItsNearestSlotsEqualErrorsInSlotOrder) {
    // Cells of scattered colours against a palette that holds some colours
    // twice (equal errors) and leaves slots empty or unusable: the nearest
    // and second nearest as a plain search finds them, and the candidate
    // that lowers the total most as a plain sum finds it.
    TargetLine line{};
    std::uint32_t seed = 7;
    const auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>(seed >> 8) % n;
    };
    for (int x = 0; x < LINE_PIXELS; ++x) {
        line.code[x] = static_cast<ColourCode>(next(CODE_COUNT));
        const Lab& v = PERCEPTUAL.dithered.screen[line.code[x]];
        line.lab[x] = {static_cast<std::int16_t>(v[0] + next(41) - 20),
                       static_cast<std::int16_t>(v[1] + next(41) - 20),
                       static_cast<std::int16_t>(v[2] + next(41) - 20)};
    }
    const auto cells = std::make_unique<LineCells>();
    addLineToCells(line, *cells);
    Palette palette;
    for (int s = 0; s < SLOT_COUNT; ++s)
        palette[s] = static_cast<ColourCode>(s % 5 * 97 + s / 5 * 3);
    palette[7] = palette[2];
    palette[12] = palette[3];
    palette[9] = NO_COLOUR;
    for (const SlotMask usable : {ALL_SLOTS, SlotMask{0x7F7F}, SlotMask{0x0084}, SlotMask{0x0200 | 0x0001}}) {
        const auto assignment = std::make_unique<Assignment>();
        assignCells(*cells, palette, usable, *assignment);
        for (int k = 0; k < cells->count; ++k) {
            int best = -1, second = -1;
            for (int s = 0; s < SLOT_COUNT; ++s) {
                if (!hasSlot(usable, s) || palette[s] < 0) continue;
                const std::int64_t e = cellError(*cells, k, palette[s]);
                if (best < 0 || e < cellError(*cells, k, palette[best])) {
                    second = best;
                    best = s;
                } else if (second < 0 || e < cellError(*cells, k, palette[second])) {
                    second = s;
                }
            }
            ASSERT_EQ(assignment->best[k], best) << "cell " << k << ", slots " << usable;
            ASSERT_EQ(assignment->bestError[k], cellError(*cells, k, palette[best]));
            ASSERT_EQ(assignment->second[k], second) << "cell " << k << ", slots " << usable;
            if (second >= 0) {
                ASSERT_EQ(assignment->secondError[k], cellError(*cells, k, palette[second]));
            }
        }
    }
    const auto assignment = std::make_unique<Assignment>();
    assignCells(*cells, palette, ALL_SLOTS, *assignment);
    std::array<std::int64_t, CODE_COUNT> error{};
    for (int k = 0; k < cells->count; ++k)
        error[k] = assignment->bestError[k];
    const Candidate pick = bestCandidate(*cells, error, palette, 9);
    std::int64_t bestGain = 0;
    for (int k = 0; k < cells->count; ++k) {
        if (std::find(palette.begin(), palette.end(), cells->code[k]) != palette.end()) continue;
        std::int64_t gain = 0;
        for (int j = 0; j < cells->count; ++j)
            gain += error[j] - std::min(error[j], cellError(*cells, j, cells->code[k]));
        bestGain = std::max(bestGain, gain);
    }
    EXPECT_GT(pick.gain, 0);
    EXPECT_LE(pick.gain, bestGain);
    std::int64_t gain = 0;
    for (int j = 0; j < cells->count; ++j)
        gain += error[j] - std::min(error[j], cellError(*cells, j, pick.code));
    EXPECT_EQ(pick.gain, gain);
}

TEST(FidelityColours, EightColoursAtOnceAreEachColourAlone) {
    // Over the whole cube of linear light, its corners and edges too, in
    // both weightings.
    std::vector<std::array<int, 3>> colours;
    constexpr int STEPS = 24;
    for (int r = 0; r <= STEPS; ++r)
        for (int g = 0; g <= STEPS; ++g)
            for (int b = 0; b <= STEPS; ++b)
                colours.push_back({r * LINEAR_ONE / STEPS, g * LINEAR_ONE / STEPS, b * LINEAR_ONE / STEPS});
    for (int v = 0; v <= LINEAR_ONE; v += 257)
        colours.push_back({v, LINEAR_ONE - v, v / 3});
    while (colours.size() % LINEAR_LANES != 0)
        colours.push_back({1, 2, 3});
    for (const int chroma : {DITHERED_CHROMA, PLAIN_CHROMA}) {
        for (std::size_t i = 0; i < colours.size(); i += LINEAR_LANES) {
            LinearLanes red, green, blue;
            for (int j = 0; j < LINEAR_LANES; ++j) {
                red[j] = colours[i + j][0];
                green[j] = colours[i + j][1];
                blue[j] = colours[i + j][2];
            }
            std::array<Lab, LINEAR_LANES> labs;
            labsOfLinear(PERCEPTUAL, chroma, red, green, blue, labs.data());
            for (int j = 0; j < LINEAR_LANES; ++j) {
                const auto& c = colours[i + j];
                ASSERT_EQ(labs[j], labOfLinear(PERCEPTUAL, chroma, c[0], c[1], c[2]))
                    << c[0] << " " << c[1] << " " << c[2] << ", chroma " << chroma;
            }
        }
    }
}

TEST(FidelityColours, TheScreensColoursAsTheEyeSeesThem) {
    // Greys have no colour, and each grey level is lighter than the last;
    // white is LAB_ONE light; the linear light of each level is its sRGB
    // value decoded; a component goes to the level nearest in sRGB values.
    EXPECT_EQ(PERCEPTUAL.linearOfByte[0], 0);
    EXPECT_EQ(PERCEPTUAL.linearOfByte[255], LINEAR_ONE);
    EXPECT_EQ(PERCEPTUAL.linearOfByte[128], 14146);  // 0.21586 of full light
    EXPECT_EQ(PERCEPTUAL.dithered.screen[CODE_COUNT - 1][0], LAB_ONE);
    for (int l = 0; l < LEVEL_COUNT; ++l) {
        const Lab& grey = PERCEPTUAL.dithered.screen[codeOf(l, l, l)];
        EXPECT_EQ(grey[1], 0) << "level " << l;
        EXPECT_EQ(grey[2], 0) << "level " << l;
        if (l > 0) {
            EXPECT_GT(grey[0], PERCEPTUAL.dithered.screen[codeOf(l - 1, l - 1, l - 1)][0]);
        }
        EXPECT_EQ(nearestLevelOfLinear(PERCEPTUAL.linearOfLevel[l]), l);
    }
    // Red is reddest on a, blue bluest on b (negative), OKLab's signs; the
    // space without dithering weighs them 14/16, the dithered one 13/16.
    const Lab& red = PERCEPTUAL.plain.screen[codeOf(0, 0, 7)];
    const Lab& blue = PERCEPTUAL.plain.screen[codeOf(7, 0, 0)];
    EXPECT_GT(red[1], 0);
    EXPECT_LT(blue[2], 0);
    EXPECT_EQ(PERCEPTUAL.dithered.screen[codeOf(0, 0, 7)][0], red[0]);
    EXPECT_NEAR(PERCEPTUAL.dithered.screen[codeOf(0, 0, 7)][1], red[1] * 13 / 14, 1);
    EXPECT_NEAR(PERCEPTUAL.dithered.screen[codeOf(7, 0, 0)][2], blue[2] * 13 / 14, 1);
    // The cube root is exact to the unit above its straight foot.
    for (const int i : {600, 4096, 30000, LINEAR_ONE}) {
        const double root = std::cbrt(static_cast<double>(i) / LINEAR_ONE) * LINEAR_ONE;
        EXPECT_NEAR(PERCEPTUAL.cubeRoot[i], root, 0.5) << i;
    }
    EXPECT_EQ(PERCEPTUAL.cubeRoot[0], 9039);  // 4/29 of full: black's foot
}

}  // namespace
}  // namespace linpal7::fidelity
