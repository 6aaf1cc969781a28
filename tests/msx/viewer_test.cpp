// The viewer cartridge in an emulated MSX2: openMSX (headless, C-BIOS) runs
// the ROM that kiv2rom builds, and its screenshot must show, pixel for pixel,
// the palette levels that kiv2bmp's preview draws for the same KIV file, with
// a black border around.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <filesystem>
#include <fstream>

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

void linpal7Of(const TempDir& dir, const Bytes& bmp, const std::string& name) {
    writeFile(dir / (name + ".bmp"), bmp);
    ASSERT_EQ(runProgram(LINPAL7_BINARY, {dir / (name + ".bmp")}).status, 0);
}

void img2kivOf(const TempDir& dir, const Bytes& bmp, const char* dither, const std::string& name) {
    writeFile(dir / (name + ".bmp"), bmp);
    ASSERT_EQ(runProgram(IMG2KIV_BINARY, {"-q", "--dither", dither, dir / (name + ".bmp")}).status,
              0);
}

Bytes fewColours() {
    return test::makeBitmap(424, [](int x, int y) {
        const int band = (x / 40 + y / 30) % 5;
        return test::Bgr{static_cast<std::uint8_t>(band * 60),
                         static_cast<std::uint8_t>(255 - band * 50),
                         static_cast<std::uint8_t>(y % 2 * 200)};
    });
}

// The pictures the cases show, each made as dir/NAME.KIV.
using MakeKiv = void (*)(const TempDir& dir, const std::string& name);
const MakeKiv EXAMPLE_CLASSIC = [](const TempDir& d, const std::string& n) {
    linpal7Of(d, readFile(LINPAL7_EXAMPLE), n);
};
const MakeKiv EXAMPLE_DIFFUSED = [](const TempDir& d, const std::string& n) {
    img2kivOf(d, readFile(LINPAL7_EXAMPLE), "diffuse", n);
};
// Random pixels: both records change colours on nearly every line.
const MakeKiv RANDOM_PIXELS = [](const TempDir& d, const std::string& n) {
    img2kivOf(d, test::makeBitmap(424, test::randomPixels(12)), "none", n);
};
const MakeKiv FEW_COLOURS = [](const TempDir& d, const std::string& n) {
    linpal7Of(d, fewColours(), n);
};
const MakeKiv FEWER_LINES = [](const TempDir& d, const std::string& n) {
    img2kivOf(d, test::makeBitmap(101, test::gradientPixels()), "diffuse", n);
};

// A machine as openMSX runs it, and the cartridge in it.
struct MachineCase {
    const char* name;
    const char* machine;
    bool inSubslot;         // in subslot 1 of a slot expander, else in a plain slot
    const char* setup;      // Tcl run at power-on: CPU speed and such
    int z80Hz;              // the Z80's clock it must run at
    std::vector<std::string> kiv2romOptions;
    int hz;                 // the refresh rate it must show at
    MakeKiv makeKiv;
};

const char* const Z80_7MHZ = "set ::z80_freq_locked false; set ::z80_freq 7159090";
const char* const Z80_28MHZ =
    "set ::z80_freq_locked false; set ::z80_freq 28636360; set ::too_fast_vram_access real";

const MachineCase MACHINES[] = {
    {"JapaneseMsx2", "C-BIOS_MSX2_JP", false, "", 3579545, {}, 60, EXAMPLE_CLASSIC},
    {"InternationalMsx2KeepsFiftyHz", "C-BIOS_MSX2", false, "", 3579545, {}, 50, EXAMPLE_DIFFUSED},
    {"InternationalMsx2ForcedToSixtyHz", "C-BIOS_MSX2", false, "", 3579545, {"--hz", "60"}, 60,
     FEW_COLOURS},
    {"JapaneseMsx2ForcedToFiftyHz", "C-BIOS_MSX2_JP", false, "", 3579545, {"--hz=50"}, 50, FEWER_LINES},
    {"Msx2PlusV9958", "C-BIOS_MSX2+", false, "", 3579545, {}, 50, EXAMPLE_DIFFUSED},
    {"Z80At7MHz", "C-BIOS_MSX2_JP", false, Z80_7MHZ, 7159090, {}, 60, RANDOM_PIXELS},
    {"Z80At28MHzRealVramTiming", "C-BIOS_MSX2", false, Z80_28MHZ, 28636360, {}, 50, RANDOM_PIXELS},
    {"Z80At28MHzAtSixtyHz", "C-BIOS_MSX2_JP", false, Z80_28MHZ, 28636360, {}, 60, EXAMPLE_DIFFUSED},
    {"Subslot1OfAnExpandedSlot", "C-BIOS_MSX2", true, "", 3579545, {}, 50, FEWER_LINES},
};

void PrintTo(const MachineCase& c, std::ostream* os) {
    *os << c.name << " on " << c.machine;
}

// One screenshot the emulator took, with what it saw then.
struct Shot {
    std::string file;
    double shownAt = 0;  // emulated seconds from power-on to the picture's display
    int r9 = -1;         // VDP register 9
    double frame = 0;    // measured length of a frame (one field), in seconds
    double z80Hz = 0;    // the Z80's clock
};

// Runs the cartridge in openMSX through the steps of openmsx/viewer.tcl and
// gives the screenshots it took, in order.
std::vector<Shot> runEmulator(const TempDir& dir, const char* machine, bool inSubslot,
                              const std::string& rom, const std::string& setup,
                              const std::string& steps) {
    std::filesystem::create_directory(dir / "home");
    std::vector<std::string> args = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                     "OPENMSX_HOME=" + dir / "home", "KIV_LOG=" + dir / "log",
                                     "KIV_STEPS=" + steps, "KIV_SETUP=" + setup, "timeout", "25",
                                     OPENMSX_BINARY, "-setting", OPENMSX_FILES "/settings.xml",
                                     "-machine", machine};
    if (inSubslot) {
        // The expander takes the first free slot; -cartd is its subslot 1.
        args.insert(args.end(), {"-ext", "slotexpander", "-cartd"});
    } else {
        args.push_back("-cart");
    }
    args.insert(args.end(), {rom, "-romtype", "ASCII16", "-script", OPENMSX_FILES "/viewer.tcl"});
    const auto run = runProgram("/usr/bin/env", args);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    std::vector<Shot> shots;
    std::ifstream log(dir / "log");
    std::string word;
    Shot shot;
    while (log >> word >> shot.file >> word >> shot.shownAt >> word >> shot.r9 >> word >>
           shot.frame >> word >> shot.z80Hz)
        shots.push_back(shot);
    return shots;
}

// The screenshot against kiv2bmp's preview of the same file: every pixel of
// the 512 x 424 picture in the same level of each component, the border
// black. A failure names the case and the first differing pixel, and keeps
// both pictures.
void expectScreenShowsPreview(const std::string& caseName, const std::string& shotPng,
                              const std::string& previewBmp) {
    ASSERT_TRUE(std::filesystem::exists(shotPng)) << caseName << ": no screenshot";
    vips::VImage shot = vips::VImage::new_from_file(shotPng.c_str());
    ASSERT_EQ(shot.width(), SHOT_WIDTH);
    ASSERT_EQ(shot.height(), SHOT_HEIGHT);
    shot = shot.extract_band(0, vips::VImage::option()->set("n", 3)).cast(VIPS_FORMAT_UCHAR);
    std::size_t size = 0;
    auto* pixels = static_cast<std::uint8_t*>(shot.write_to_memory(&size));
    const Bytes screenshot(pixels, pixels + size);
    g_free(pixels);

    const Bytes previewBytes = readFile(previewBmp);
    InputBitmap expected;
    ASSERT_EQ(readBitmap(previewBytes, expected), BitmapCheck::ok);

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
        const std::string keep = std::string(VIEWER_FAILURES) + "/" + caseName;
        std::filesystem::create_directories(keep);
        std::filesystem::copy_file(shotPng, keep + "/emulator.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(previewBmp, keep + "/preview.bmp",
                                   std::filesystem::copy_options::overwrite_existing);
        ADD_FAILURE() << caseName << ": " << differing << " pixels differ; first at "
                      << firstDifference
                      << " (display line and pixel of the 512 x 424 picture; negative or past "
                         "the end: the border). Both pictures are in "
                      << keep;
    }
}

// The preview of dir/NAME.KIV as dir/NAME-preview.bmp.
std::string previewOf(const TempDir& dir, const std::string& name) {
    const std::string bmp = dir / (name + "-preview.bmp");
    const auto preview = runProgram(KIV2BMP_BINARY, {dir / (name + ".KIV"), bmp});
    EXPECT_EQ(preview.status, 0) << preview.errors;
    return bmp;
}

class Viewer : public ::testing::TestWithParam<MachineCase> {
protected:
    static void SetUpTestSuite() { img2kiv::loadVipsModule(); }
};

TEST_P(Viewer, EmulatedScreenShowsWhatThePreviewDraws) {
    const MachineCase& c = GetParam();
    TempDir dir;
    c.makeKiv(dir, "pic");
    std::vector<std::string> args = c.kiv2romOptions;
    args.insert(args.end(), {dir / "pic.KIV", dir / "pic.rom"});
    const auto made = runProgram(KIV2ROM_BINARY, args);
    ASSERT_EQ(made.status, 0) << made.errors;
    const std::string preview = previewOf(dir, "pic");

    const auto shots =
        runEmulator(dir, c.machine, c.inSubslot, dir / "pic.rom", c.setup, "{shot " + dir / "shot.png" + "}");
    ASSERT_EQ(shots.size(), 1u) << c.name << ": the picture was never shown";
    expectScreenShowsPreview(c.name, shots[0].file, preview);
    // 212 lines, interlace, even/odd pages, and the refresh rate: R#9 bit 1
    // and a frame of 313 lines (19.94 ms) or 262 (16.69 ms, 1368 cycles of
    // 21.48 MHz a line).
    EXPECT_EQ(shots[0].r9, c.hz == 50 ? 0x8E : 0x8C) << c.name;
    const double frame = (c.hz == 50 ? 313 : 262) * 1368.0 / (6 * 3579545.0);
    EXPECT_NEAR(shots[0].frame, frame, 0.0001) << c.name;
    EXPECT_EQ(shots[0].z80Hz, c.z80Hz) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cartridge, Viewer, ::testing::ValuesIn(MACHINES),
                         [](const auto& test) { return std::string(test.param.name); });

// Three pictures in one cartridge: the first at power-on; space and cursor
// right move on, cursor left back, round both ends; with --seconds the next
// comes by itself.
TEST(Slideshow, KeysAndTheClockMoveThroughThePictures) {
    img2kiv::loadVipsModule();
    TempDir dir;
    const std::string names[] = {"one", "two", "three"};
    EXAMPLE_CLASSIC(dir, names[0]);
    FEW_COLOURS(dir, names[1]);
    RANDOM_PIXELS(dir, names[2]);
    std::string previews[3];
    for (int i = 0; i < 3; ++i) previews[i] = previewOf(dir, names[i]);
    const std::vector<std::string> kivs = {dir / "one.KIV", dir / "two.KIV", dir / "three.KIV"};

    std::vector<std::string> args = {"-o", dir / "show.rom"};
    args.insert(args.end(), kivs.begin(), kivs.end());
    ASSERT_EQ(runProgram(KIV2ROM_BINARY, args).status, 0);
    EXPECT_EQ(readFile(dir / "show.rom").size(), 512u * 1024);
    // Row 8 of the keyboard matrix: bit 0 space, bit 4 cursor left, bit 7
    // cursor right. After each key, the picture it must show.
    const struct {
        const char* key;
        int picture;
    } presses[] = {{"", 0},      {"8 0x01", 1}, {"8 0x80", 2},
                   {"8 0x01", 0}, {"8 0x10", 2}, {"8 0x10", 1}};
    std::string steps;
    for (std::size_t i = 0; i < std::size(presses); ++i) {
        if (*presses[i].key) steps += std::string(" {key ") + presses[i].key + "}";
        steps += " {shot " + dir / ("keys" + std::to_string(i) + ".png") + "}";
    }
    const auto shots = runEmulator(dir, "C-BIOS_MSX2_JP", false, dir / "show.rom", "", steps);
    ASSERT_EQ(shots.size(), std::size(presses));
    for (std::size_t i = 0; i < shots.size(); ++i) {
        expectScreenShowsPreview("SlideshowAfterKey" + std::to_string(i) + "Picture" +
                                     std::to_string(presses[i].picture),
                                 shots[i].file, previews[presses[i].picture]);
    }

    args = {"--seconds", "1", "-o", dir / "timed.rom"};
    args.insert(args.end(), kivs.begin(), kivs.end());
    ASSERT_EQ(runProgram(KIV2ROM_BINARY, args).status, 0);
    std::filesystem::remove_all(dir / "home");
    const auto timed = runEmulator(dir, "C-BIOS_MSX2_JP", false, dir / "timed.rom", "",
                                   "{shot " + dir / "timed0.png" + "} {shot " + dir / "timed1.png" + "}");
    ASSERT_EQ(timed.size(), 2u) << "the second picture never came by itself";
    expectScreenShowsPreview("SlideshowTimedFirst", timed[0].file, previews[0]);
    expectScreenShowsPreview("SlideshowTimedSecond", timed[1].file, previews[1]);
    // Shown for a second, then loaded (the screen dark) in under three.
    const double apart = timed[1].shownAt - timed[0].shownAt;
    EXPECT_GT(apart, 1.0);
    EXPECT_LT(apart, 4.0);
}

}  // namespace
}  // namespace linpal7
