#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/classic/convert_picture.hpp"
#include "formats/bitmap_reader.hpp"
#include "formats/kiv_container.hpp"
#include "support/bitmap_builder.hpp"
#include "support/engine_replay.hpp"
#include "support/temp_dir.hpp"
#include "formats/screen_metrics.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;

test::RunResult preview(const std::vector<std::string>& args) {
    return runProgram(KIV2BMP_BINARY, args);
}

// Converts a bitmap with the real converter and draws it with the real
// previewer; returns the preview's bytes.
Bytes convertAndPreview(const TempDir& dir, const Bytes& bmp, std::string* printed = nullptr) {
    writeFile(dir / "pic.bmp", bmp);
    EXPECT_EQ(runProgram(LINPAL7_BINARY, {dir / "pic.bmp"}).status, 0);
    const auto r = preview({dir / "pic.KIV", dir / "shown.bmp", "--compare", dir / "pic.bmp"});
    EXPECT_EQ(r.status, 0) << r.errors;
    if (printed != nullptr) *printed = r.output;
    return readFile(dir / "shown.bmp");
}

// A picture whose colours lie on the screen's levels: per line the same
// `colours` besides black, in bands of different widths.
Bytes onLevels(int colours) {
    return test::makeBitmap(424, [colours](int x, int) {
        const int k = x / 16 % (colours + 1);  // 0 is black
        const int code = k == 0 ? 0 : k * 37 % 511 + 1;
        return test::Bgr{static_cast<std::uint8_t>((code >> 6 & 7) * 32),
                         static_cast<std::uint8_t>((code >> 3 & 7) * 32),
                         static_cast<std::uint8_t>((code & 7) * 32)};
    });
}

// Lines of the preview that read back, at 3-bit levels, as the source.
std::vector<int> exactLines(const Bytes& shownBmp, const Bytes& sourceBmp) {
    InputBitmap shown, source;
    EXPECT_TRUE(readBitmap(shownBmp, shown).ok());
    EXPECT_TRUE(readBitmap(sourceBmp, source).ok());
    std::vector<int> lines;
    for (int y = 0; y < 424; ++y) {
        const auto a = rowOf(shown, y), b = rowOf(source, y);
        bool same = true;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Levels: 8-bit value v shows level round(v * 7 / 255).
            same = same && (a[i] * 7 + 127) / 255 == b[i] / 32;
        }
        if (same) lines.push_back(y);
    }
    return lines;
}

TEST(Kiv2bmp, RoundTripOfAFewColourPictureIsExactOnEveryLine) {
    // Up to 14 colours, black included, fit the opening palette unmerged, and
    // every later line keeps them or brings them in two at a time. The field's
    // first lines show the whole palette, which holds the first line's
    // colours in the slots that the second line leaves free.
    for (const int colours : {3, 11, 13}) {
        SCOPED_TRACE(std::to_string(colours) + " colours besides black");
        TempDir dir;
        const Bytes source = onLevels(colours);
        std::string printed;
        const Bytes shown = convertAndPreview(dir, source, &printed);
        EXPECT_EQ(exactLines(shown, source).size(), 424u);
        EXPECT_EQ(printed.rfind("psnr ", 0), 0u) << printed;
    }
}

TEST(Kiv2bmp, ShowsEveryLineInTheColoursTheEngineMapped) {
    const Bytes source = test::makeBitmap(424, test::gradientPixels());
    InputBitmap bitmap;
    ASSERT_TRUE(readBitmap(source, bitmap).ok());
    const auto conversion = std::make_unique<Conversion>();
    ASSERT_EQ(convertPicture(bitmap, *conversion), Result{});
    const Screen screen = drawScreen(conversion->container);
    int checked = 0;
    for (int field = 0; field < 2; ++field) {
        test::forEachLine(bitmap, field, [&](const test::LineStep& step) {
            const std::uint8_t* shown = &screen[step.y * 512 * 3];
            for (int x = 0; x < 512; ++x, shown += 3) {
                const ColourCode c = step.state.mapped[x];
                ASSERT_EQ(shown[0], levelTo8Bit(blueOf(c))) << "y " << step.y << " x " << x;
                ASSERT_EQ(shown[1], levelTo8Bit(greenOf(c)));
                ASSERT_EQ(shown[2], levelTo8Bit(redOf(c)));
            }
            ++checked;
        });
    }
    EXPECT_EQ(checked, 424);
    // This picture has far more colours per line than a palette holds.
    EXPECT_LT(*screenPsnr(screen, bitmap), 40.0);
}

TEST(Kiv2bmp, LevelsSpanTheFullByte) {
    const int expected[] = {0, 36, 73, 109, 146, 182, 219, 255};
    for (int level = 0; level < 8; ++level)
        EXPECT_EQ(levelTo8Bit(level), expected[level]);
}

TEST(Kiv2bmp, PsnrCoversTheConvertedLinesOnly) {
    TempDir dir;
    std::string printed;
    // No line converted: no figure.
    convertAndPreview(dir, test::makeBitmap(1, test::gradientPixels()), &printed);
    EXPECT_EQ(printed, "");
    // An all-black picture of three lines: the two converted ones match.
    convertAndPreview(
        dir,
        test::makeBitmap(3,
                         [](int, int y) {
                             return y == 2 ? test::Bgr{255, 255, 255} : test::Bgr{0, 0, 0};
                         }),
        &printed);
    EXPECT_EQ(printed,
              "psnr inf dB\nblurred psnr inf dB\nfield psnr inf dB\nflicker 0.00\n");
}

TEST(Kiv2bmp, BlurredPsnrForgivesAFineDitherButNotAWrongTone) {
    // Flat mid grey against a checkerboard of black and white: far apart
    // pixel by pixel, the same grey to an eye at a distance; a flat wrong
    // grey stays wrong after the blur.
    const Bytes grey = test::makeBitmap(424, [](int, int) { return test::Bgr{128, 128, 128}; });
    InputBitmap source;
    ASSERT_TRUE(readBitmap(grey, source).ok());
    Screen checkers(SCREEN_BYTES), darker(SCREEN_BYTES, 100);
    for (std::size_t i = 0; i < checkers.size(); ++i) {
        const std::size_t pixel = i / 3, x = pixel % 512, y = pixel / 512;
        checkers[i] = (x + y) % 2 == 0 ? 0 : 255;
    }
    EXPECT_LT(*screenPsnr(checkers, source), 7.0);
    EXPECT_GT(*blurredPsnr(checkers, source), 40.0);
    EXPECT_NEAR(*screenPsnr(darker, source), *blurredPsnr(darker, source), 0.01);
    EXPECT_LT(*blurredPsnr(darker, source), 20.0);
}

TEST(Kiv2bmp, RefusesWhatItCannotDraw) {
    TempDir dir;
    writeFile(dir / "pic.bmp", test::makeBitmap(4, test::gradientPixels()));
    ASSERT_EQ(runProgram(LINPAL7_BINARY, {dir / "pic.bmp"}).status, 0);
    Bytes badHeader = readFile(dir / "pic.KIV");
    badHeader[6] = 0x08;
    writeFile(dir / "bad.KIV", badHeader);
    writeFile(dir / "short.KIV", Bytes(badHeader.begin(), badHeader.end() - 1));
    std::filesystem::create_directory(dir / "folder.bmp");
    const std::string again = "Try 'kiv2bmp --help'.\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string errors;
    } cases[] = {
        {{}, 2, "kiv2bmp: which KIV file? Give IN.KIV and OUT.bmp\n" + again},
        {{dir / "pic.KIV"},
         2,
         "kiv2bmp: where to? Give OUT.bmp or OUT.png, or --compare SOURCE\n" + again},
        {{dir / "pic.KIV", dir / "a.bmp", dir / "b.bmp"},
         2,
         "kiv2bmp: one picture at a time: '" + dir / "b.bmp" + "' is one too many\n" + again},
        {{dir / "pic.KIV", dir / "a.bmp", "--compare"},
         2,
         "kiv2bmp: option '--compare' needs a value\n" + again},
        {{dir / "pic.KIV", dir / "a.bmp", "--frobnicate=3"},
         2,
         "kiv2bmp: unknown option '--frobnicate'\n" + again},
        {{"-x", dir / "pic.KIV", dir / "a.bmp"}, 2, "kiv2bmp: unknown option '-x'\n" + again},
        {{"--field", "2", dir / "pic.KIV", dir / "a.bmp"},
         2,
         "kiv2bmp: --field: '2' is not one of 0, 1\n" + again},
        {{dir / "none.KIV", dir / "a.bmp"},
         1,
         "kiv2bmp: " + dir / "none.KIV" + ": No such file or directory\n"},
        {{dir.path(), dir / "a.bmp"}, 1, "kiv2bmp: " + dir.path() + ": Is a directory\n"},
        {{dir / "pic.bmp", dir / "a.bmp"}, 1, "kiv2bmp: " + dir / "pic.bmp" + ": not a KIV file\n"},
        {{dir / "bad.KIV", dir / "a.bmp"}, 1, "kiv2bmp: " + dir / "bad.KIV" + ": not a KIV file\n"},
        {{dir / "short.KIV", dir / "a.bmp"},
         1,
         "kiv2bmp: " + dir / "short.KIV" + ": not a KIV file\n"},
        {{dir / "pic.KIV", dir / "pic.bmp", "--compare", dir / "pic.bmp"},
         1,
         "kiv2bmp: " + dir / "pic.bmp" + ": would write over the input " + dir / "pic.bmp" + "\n"},
        {{dir / "pic.KIV", dir / "a.bmp", "--compare", dir / "bad.KIV"},
         1,
         "kiv2bmp: " + dir / "bad.KIV" +
             ": not a picture img2kiv reads (JPEG, PNG, WebP, TIFF, GIF, HEIF or Windows "
             "bitmap)\n"},
        {{dir / "pic.KIV", dir / "folder.bmp"},
         1,
         "kiv2bmp: " + dir / "folder.bmp" + ": cannot write: Is a directory\n"},
    };
    const auto before = dir.entries();
    for (const auto& c : cases) {
        const auto r = preview(c.args);
        EXPECT_EQ(r.status, c.status) << c.errors;
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(dir.entries(), before) << c.errors;
    }
    for (const char* asked : {"-h", "--help"}) {
        const auto help = preview({asked});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.output.rfind("usage: kiv2bmp ", 0), 0u) << help.output;
    }
}

// The picture of a bitmap whose even lines are red and odd lines blue: the
// two fields are one colour each.
struct TwoFields {
    TempDir dir;
    TwoFields() {
        writeFile(dir / "pic.bmp", test::makeBitmap(424, [](int, int y) {
                      return y % 2 == 0 ? test::Bgr{0, 0, 255} : test::Bgr{255, 0, 0};
                  }));
        EXPECT_EQ(runProgram(LINPAL7_BINARY, {dir / "pic.bmp"}).status, 0);
    }
};

TEST(Kiv2bmp, FieldAloneShowsEachOfItsLinesTwice) {
    TwoFields pic;
    for (int field = 0; field < 2; ++field) {
        const std::string out = pic.dir / ("f" + std::to_string(field) + ".bmp");
        const auto r = preview({"--field=" + std::to_string(field), pic.dir / "pic.KIV", out});
        ASSERT_EQ(r.status, 0) << r.errors;
        InputBitmap shown;
        const Bytes file = readFile(out);
        ASSERT_TRUE(readBitmap(file, shown).ok());
        for (int y : {0, 1, 200, 423}) {
            const auto row = rowOf(shown, y);
            // Field 0 is red (blue byte 0), field 1 blue, on every line.
            EXPECT_EQ(row[0], field == 0 ? 0 : 255) << "field " << field << " line " << y;
            EXPECT_EQ(row[2], field == 0 ? 255 : 0) << "field " << field << " line " << y;
        }
    }
}

TEST(Kiv2bmp, WritesPngForAPngNameAndFiguresAloneWithoutOutput) {
    TwoFields pic;
    const auto png = preview({pic.dir / "pic.KIV", pic.dir / "shown.PNG"});
    ASSERT_EQ(png.status, 0) << png.errors;
    const Bytes file = readFile(pic.dir / "shown.PNG");
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));

    const auto before = pic.dir.entries();
    const auto figures = preview({pic.dir / "pic.KIV", "--compare=" + pic.dir / "pic.bmp"});
    ASSERT_EQ(figures.status, 0) << figures.errors;
    EXPECT_EQ(figures.output,
              "psnr inf dB\nblurred psnr inf dB\nfield psnr inf dB\nflicker 0.00\n");
    EXPECT_EQ(pic.dir.entries(), before);
}

TEST(Kiv2bmp, DrawsAFileThatBreaksTheRulesButSaysSo) {
    TwoFields pic;
    const Bytes kiv = readFile(pic.dir / "pic.KIV");
    // Slot 0 made white, where the border would show it on the machine: in
    // field 0's first palette, and by the first change record before each
    // field's last line (the records of field line L follow the palette at
    // (L - 2) records of both slots per line).
    auto lastLineRecord = [](int field) {
        return KIV_PALETTE_STREAM_OFFSET[field] + KIV_PALETTE_BYTES +
               std::size_t(FIELD_LINES - 1 - KIV_PALETTE_LINES) * KIV_RECORDS_PER_LINE *
                   KIV_CHANGE_RECORD_BYTES;
    };
    const struct {
        const char* name;
        std::size_t at;  // where slot 0's white goes: an entry, or a record's slot byte
        bool record;
        std::string breach;
    } cases[] = {
        {"palette.KIV", KIV_PALETTE_STREAM_OFFSET[0], false, "field 0, line 0, slot 0"},
        {"last0.KIV", lastLineRecord(0), true, "field 0, line 211, slot 0"},
        {"last1.KIV", lastLineRecord(1), true, "field 1, line 211, slot 0"},
    };
    for (const auto& c : cases) {
        Bytes broken = kiv;
        const std::size_t entry = c.at + (c.record ? 1 : 0);
        if (c.record) broken[c.at] = 0;
        broken[entry] = 0x77;
        broken[entry + 1] = 0x07;
        writeFile(pic.dir / c.name, broken);
        const std::string out = pic.dir / (std::string(c.name) + ".bmp");
        const auto r = preview({pic.dir / c.name, out});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.errors, "kiv2bmp: " + pic.dir / c.name + ": warning: " + c.breach +
                                ": slot 0 is not black; an MSX2 would show it otherwise than "
                                "this preview\n");
        EXPECT_TRUE(std::filesystem::exists(out)) << c.name;
    }
}

}  // namespace
}  // namespace linpal7
