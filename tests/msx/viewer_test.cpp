// The viewer cartridge in an emulated MSX2: openMSX (headless, C-BIOS) runs
// the ROM that kiv2rom builds, and its screenshot must show, pixel for pixel,
// the palette levels that kiv2bmp's preview draws for the same KIV file, with
// a black border around.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <filesystem>

#include "formats/bitmap_reader.hpp"
#include "formats/kiv_container.hpp"
#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "tools/img2kiv/picture_source.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;

// Where the 512 x 424 picture lies in a 640 x 480 double-size screenshot.
constexpr int SHOT_WIDTH = 640, SHOT_HEIGHT = 480, SHOT_LEFT = 64, SHOT_TOP = 28;
// openMSX's levels at gamma 1.0.
constexpr int EMULATOR_LEVELS[8] = {0, 36, 72, 109, 145, 182, 218, 255};

int emulatorLevel(int v) {
    int best = 0;
    for (int l = 1; l < 8; ++l)
        best = std::abs(v - EMULATOR_LEVELS[l]) < std::abs(v - EMULATOR_LEVELS[best]) ? l : best;
    return best;
}

struct ViewerCase {
    const char* name;
    const char* machine;
    // Makes dir/pic.KIV.
    void (*makeKiv)(const TempDir& dir);
};

void linpal7Of(const TempDir& dir, const Bytes& bmp) {
    writeFile(dir / "pic.bmp", bmp);
    ASSERT_EQ(runProgram(LINPAL7_BINARY, {dir / "pic.bmp"}).status, 0);
}

void img2kivOf(const TempDir& dir, const Bytes& bmp, const char* dither) {
    writeFile(dir / "pic.bmp", bmp);
    ASSERT_EQ(runProgram(IMG2KIV_BINARY, {"-q", "--dither", dither, dir / "pic.bmp"}).status, 0);
}

Bytes fewColours() {
    return test::makeBitmap(424, [](int x, int y) {
        const int band = (x / 40 + y / 30) % 5;
        return test::Bgr{static_cast<std::uint8_t>(band * 60),
                         static_cast<std::uint8_t>(255 - band * 50),
                         static_cast<std::uint8_t>(y % 2 * 200)};
    });
}

const ViewerCase CASES[] = {
    {"ExampleClassic", "C-BIOS_MSX2",
     [](const TempDir& d) { linpal7Of(d, readFile(LINPAL7_EXAMPLE)); }},
    {"ExampleFidelityDiffused", "C-BIOS_MSX2",
     [](const TempDir& d) { img2kivOf(d, readFile(LINPAL7_EXAMPLE), "diffuse"); }},
    {"RandomBytesFidelity", "C-BIOS_MSX2",
     [](const TempDir& d) { img2kivOf(d, test::makeBitmap(424, test::randomPixels(12)), "none"); }},
    {"FewColoursClassic", "C-BIOS_MSX2", [](const TempDir& d) { linpal7Of(d, fewColours()); }},
    {"FewerLinesFidelity", "C-BIOS_MSX2",
     [](const TempDir& d) {
         img2kivOf(d, test::makeBitmap(101, test::gradientPixels()), "diffuse");
     }},
    {"ExampleOnTheV9958", "C-BIOS_MSX2+",
     [](const TempDir& d) { img2kivOf(d, readFile(LINPAL7_EXAMPLE), "diffuse"); }},
};

void PrintTo(const ViewerCase& c, std::ostream* os) {
    *os << c.name << " on " << c.machine;
}

class Viewer : public ::testing::TestWithParam<ViewerCase> {
protected:
    static void SetUpTestSuite() { img2kiv::startVips(); }
};

TEST_P(Viewer, EmulatedScreenShowsWhatThePreviewDraws) {
    const ViewerCase& c = GetParam();
    TempDir dir;
    c.makeKiv(dir);
    ASSERT_EQ(runProgram(KIV2ROM_BINARY, {dir / "pic.KIV", dir / "pic.rom"}).status, 0);
    const auto preview = runProgram(KIV2BMP_BINARY, {dir / "pic.KIV", dir / "preview.bmp"});
    ASSERT_EQ(preview.status, 0) << preview.errors;

    std::filesystem::create_directory(dir / "home");
    const auto run = runProgram(
        "/usr/bin/env",
        {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "OPENMSX_HOME=" + dir / "home",
         "KIV_SCREENSHOT=" + dir / "shot.png", "timeout", "20", OPENMSX_BINARY, "-setting",
         OPENMSX_FILES "/settings.xml", "-machine", c.machine, "-cart", dir / "pic.rom", "-romtype",
         "ASCII16", "-script", OPENMSX_FILES "/screenshot.tcl"});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    ASSERT_TRUE(std::filesystem::exists(dir / "shot.png")) << run.output << run.errors;

    vips::VImage shot = vips::VImage::new_from_file((dir / "shot.png").c_str());
    ASSERT_EQ(shot.width(), SHOT_WIDTH);
    ASSERT_EQ(shot.height(), SHOT_HEIGHT);
    shot = shot.extract_band(0, vips::VImage::option()->set("n", 3)).cast(VIPS_FORMAT_UCHAR);
    std::size_t size = 0;
    auto* pixels = static_cast<std::uint8_t*>(shot.write_to_memory(&size));
    const Bytes screenshot(pixels, pixels + size);
    g_free(pixels);

    const Bytes previewBmp = readFile(dir / "preview.bmp");
    InputBitmap expected;
    ASSERT_EQ(readBitmap(previewBmp, expected), BitmapCheck::ok);

    std::string firstDifference;
    int differing = 0;
    for (int y = 0; y < SHOT_HEIGHT; ++y) {
        for (int x = 0; x < SHOT_WIDTH; ++x) {
            const std::uint8_t* s = &screenshot[(std::size_t(y) * SHOT_WIDTH + x) * 3];
            const int px = x - SHOT_LEFT, py = y - SHOT_TOP;
            int want[3] = {0, 0, 0};  // the border: black
            if (px >= 0 && px < LINE_PIXELS && py >= 0 && py < SCREEN_LINES) {
                const std::uint8_t* p = &rowOf(expected, py)[3 * px];
                for (int i = 0; i < 3; ++i)
                    want[i] = (p[2 - i] * 7 + 127) / 255;  // preview bytes are blue, green, red
            }
            const int got[3] = {emulatorLevel(s[0]), emulatorLevel(s[1]), emulatorLevel(s[2])};
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                if (differing++ == 0) {
                    firstDifference = "line " + std::to_string(py) + ", pixel " +
                                      std::to_string(px) + ": the emulator shows levels " +
                                      std::to_string(got[0]) + "," + std::to_string(got[1]) + "," +
                                      std::to_string(got[2]) + ", the preview " +
                                      std::to_string(want[0]) + "," + std::to_string(want[1]) +
                                      "," + std::to_string(want[2]);
                }
            }
        }
    }
    if (differing > 0) {
        const std::string keep = std::string(VIEWER_FAILURES) + "/" + c.name;
        std::filesystem::create_directories(keep);
        std::filesystem::copy_file(dir / "shot.png", keep + "/emulator.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(dir / "preview.bmp", keep + "/preview.bmp",
                                   std::filesystem::copy_options::overwrite_existing);
        ADD_FAILURE() << differing << " pixels differ; first at " << firstDifference
                      << " (display line and pixel of the 512 x 424 picture; negative or past "
                         "the end: the border). Both pictures are in "
                      << keep;
    }
}

INSTANTIATE_TEST_SUITE_P(Cartridge, Viewer, ::testing::ValuesIn(CASES),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Kiv2rom, RefusesWhatIsNotAKivFileAndNeverItsInput) {
    TempDir dir;
    writeFile(dir / "pic.bmp", test::makeBitmap(4, test::gradientPixels()));
    ASSERT_EQ(runProgram(LINPAL7_BINARY, {dir / "pic.bmp"}).status, 0);
    const Bytes kiv = readFile(dir / "pic.KIV");
    Bytes shortKiv(kiv.begin(), kiv.end() - 1);
    writeFile(dir / "short.KIV", shortKiv);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string errors;
    } cases[] = {
        {{dir / "pic.bmp", dir / "a.rom"}, 1, "kiv2rom: " + dir / "pic.bmp" + ": not a KIV file\n"},
        {{dir / "short.KIV", dir / "a.rom"},
         1,
         "kiv2rom: " + dir / "short.KIV" + ": not a KIV file\n"},
        {{dir / "none.KIV", dir / "a.rom"},
         1,
         "kiv2rom: " + dir / "none.KIV" + ": No such file or directory\n"},
        {{dir / "pic.KIV", dir / "pic.KIV"},
         1,
         "kiv2rom: " + dir / "pic.KIV" + ": would overwrite the KIV file it is made from\n"},
        {{dir / "pic.KIV"}, 2, "usage: kiv2rom IN.KIV OUT.rom\n"},
        {{"--frob", dir / "pic.KIV", dir / "a.rom"}, 2, "usage: kiv2rom IN.KIV OUT.rom\n"},
    };
    for (const auto& c : cases) {
        const auto r = runProgram(KIV2ROM_BINARY, c.args);
        EXPECT_EQ(r.status, c.status) << c.errors;
        EXPECT_EQ(r.errors, c.errors);
    }
    EXPECT_EQ(readFile(dir / "pic.KIV"), kiv);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.rom"));
    EXPECT_EQ(runProgram(KIV2ROM_BINARY, {"--help"}).status, 0);

    // The cartridge: the viewer's header, the file at 16 KB, FFh after it.
    ASSERT_EQ(runProgram(KIV2ROM_BINARY, {dir / "pic.KIV", dir / "pic.rom"}).status, 0);
    const Bytes rom = readFile(dir / "pic.rom");
    ASSERT_EQ(rom.size(), 131072u);
    EXPECT_EQ(rom[0], 'A');
    EXPECT_EQ(rom[1], 'B');
    EXPECT_TRUE(std::equal(kiv.begin(), kiv.end(), rom.begin() + 16384));
    EXPECT_TRUE(std::all_of(rom.begin() + 16384 + kiv.size(), rom.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
}

}  // namespace
}  // namespace linpal7
