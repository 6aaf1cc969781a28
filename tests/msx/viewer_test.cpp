// The viewer cartridge in an emulated MSX: openMSX (headless, C-BIOS) runs
// the ROM that kiv2rom builds, and its screenshot must show, pixel for pixel,
// the palette levels that kiv2bmp's preview draws for the same KIV file, with
// a black border around. One table of cases covers the machines, CPU speeds
// by refresh rates (with the load time of a picture and the time between VDP
// writes), slots, the mapper openMSX guesses, keys pressed while a picture
// loads or held down, a careless loader that leaves a VDP command running,
// the line loop with less margin, and the machines that cannot show a
// picture; a slideshow case covers the keys' order, the clock and the frames
// around a picture change.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cartridge/cartridge.hpp"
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
// What an MSX1 or an MSX2 with 64 KB of VRAM shows, a row of the screen each.
const char* const NEEDS_TEXT = "This cartridge needs an MSX2 with|128 KB of video RAM";
constexpr double VDP_WRITE_GAP = 2e-6;  // the least time between register or palette writes
constexpr double LOAD_TIME = 0.8;       // key press to display on, at any CPU speed
constexpr int Z80_3MHZ = 3579545;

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

// A picture that baits a mapper guess: black all over (every palette entry
// and record black, so it keeps the rules whatever its pixels), its pixel
// bytes 1000 "ld (nnnn),a" to each of the bank registers 5000h (Konami SCC
// alone), 6800h (ASCII8 alone) and 8000h (Konami alone).
constexpr int BAIT_WRITES = 1000;
const MakeKiv MAPPER_BAIT = [](const TempDir& d, const std::string& n) {
    KivFile kiv{};
    writeHeader(kiv);
    std::size_t at = KIV_PIXEL_PLANE_OFFSET[0];
    for (int i = 0; i < BAIT_WRITES; ++i) {
        for (const std::uint8_t high : {0x50, 0x68, 0x80}) {
            kiv[at++] = 0x32;
            kiv[at++] = 0x00;
            kiv[at++] = high;
        }
    }
    writeFile(d / (n + ".KIV"), Bytes(kiv.begin(), kiv.end()));
};

// The pictures of a slideshow of `count`: the case's own first, then
// MAPPER_BAIT (bytes of every kind for a mapper guess to count), then
// random pixels and few colours in turn, so that neighbours differ.
MakeKiv slideshowPicture(MakeKiv first, int index) {
    if (index == 0) return first;
    if (index == 1) return MAPPER_BAIT;
    return index % 2 == 0 ? RANDOM_PIXELS : FEW_COLOURS;
}

// What the screen must show after some steps: the keys pressed (Tcl steps
// of openmsx/viewer.tcl) and the picture then on screen.
struct Look {
    std::string before = "";  // steps first: keys, time let pass
    int picture = 0;          // the picture it must show
    bool anew = true;         // taken once the picture comes on (else as it is)
};
// Space (row 8, bit 0) and cursor left (bit 4), each down for 0.1 s.
const std::string SPACE = "{key 8 0x01} ", LEFT = "{key 8 0x10} ";

// Where the cartridge sits.
enum class Slot {
    plain,         // a cartridge slot of its own
    subslot,       // subslot 1 of a slot expander
    behindLoader,  // slot 2, started by the stand-in loader (tests/msx/loader.asm) in slot 1
};

// The viewer in the cartridge.
enum class ViewerBuild {
    asBuilt,
    slowerLines,  // nops more in the line loop (EXTRA_LINE_NOPS), 5 cycles each
};

// A machine as openMSX runs it, the cartridge in it and what it must show.
struct MachineCase {
    const char* name;
    const char* machine;
    Slot slot = Slot::plain;
    int z80Hz = Z80_3MHZ;  // the Z80's clock, set at power-on
    std::vector<std::string> kiv2romOptions = {};
    int hz = 50;  // the refresh rate it must show at
    MakeKiv makeKiv = EXAMPLE_CLASSIC;
    // More than one: a slideshow of slideshowPicture()s.
    int pictures = 1;
    // What it must show: by default, the first picture.
    std::vector<Look> looks = {Look{}};
    ViewerBuild viewer = ViewerBuild::asBuilt;
    int extraNops = 0;  // of slowerLines: 1 or 3
    int phase = 0;      // of slowerLines: 0-6 nops before a field's first poll (EXTRA_FRAME_NOPS)
    bool guessMapper = false;       // no -romtype: openMSX must guess ASCII16
    bool pageCartridge = false;     // the page's cartridge (buildCartridge of one picture)
    bool needsMsx2Text = false;     // the machine cannot show it: the text instead
    bool watchGaps = false;         // check the time between register and palette writes (slot 1)
    const char* vramKb = nullptr;   // a machine file made from `machine` with this much VRAM
    bool vramAtBothHalves = false;  // 64 KB of VRAM answering at 00000h and 10000h alike
    int shiftX = 0;                 // screenshot pixels the screen's position moves the picture
};

// The speeds by refresh rates: the first picture, then cursor left to the
// last, each pixel for pixel, the second within LOAD_TIME of its key, the
// VDP's register and palette writes timed throughout.
const std::vector<Look> FIRST_THEN_LAST = {Look{}, Look{.before = LEFT, .picture = 2}};
MachineCase speedByRate(const char* name, int hz, const char* machine, int z80Hz, MakeKiv kiv) {
    return {.name = name,
            .machine = machine,
            .z80Hz = z80Hz,
            .hz = hz,
            .makeKiv = kiv,
            .pictures = 3,
            .looks = FIRST_THEN_LAST,
            .watchGaps = true};
}

// The slower line loops, RANDOM_PIXELS (both records changing on nearly
// every line).
MachineCase slowerLines(const char* name, int hz, const char* machine, int nops, int phase) {
    return {.name = name,
            .machine = machine,
            .hz = hz,
            .makeKiv = RANDOM_PIXELS,
            .viewer = ViewerBuild::slowerLines,
            .extraNops = nops,
            .phase = phase};
}

const MachineCase MACHINES[] = {
    speedByRate("Z80At3_58MHzAtFiftyHz", 50, "C-BIOS_MSX2", Z80_3MHZ, EXAMPLE_DIFFUSED),
    speedByRate("Z80At3_58MHzAtSixtyHz", 60, "C-BIOS_MSX2_JP", Z80_3MHZ, EXAMPLE_CLASSIC),
    speedByRate("Z80At3_80MHzAtFiftyHz", 50, "C-BIOS_MSX2", 3800000, FEW_COLOURS),
    speedByRate("Z80At3_80MHzAtSixtyHz", 60, "C-BIOS_MSX2_JP", 3800000, EXAMPLE_DIFFUSED),
    // 5.2 MHz, the slowest clock whose bytes need more than OUTI's 18
    // cycles: the load's longest time a byte (29 cycles, 5.6 us).
    speedByRate("Z80At5_20MHzAtFiftyHz", 50, "C-BIOS_MSX2", 5200000, EXAMPLE_CLASSIC),
    // 7.16 MHz, the fastest clock of the unpaced line loop, where its
    // closest writes (OUTI after OUTI) come 2.5 us apart.
    speedByRate("Z80At7_16MHzAtSixtyHz", 60, "C-BIOS_MSX2_JP", 7159090, RANDOM_PIXELS),
    speedByRate("Z80At7_30MHzAtFiftyHz", 50, "C-BIOS_MSX2", 7300000, RANDOM_PIXELS),
    speedByRate("Z80At7_30MHzAtSixtyHz", 60, "C-BIOS_MSX2_JP", 7300000, FEWER_LINES),
    speedByRate("Z80At28_6MHzAtFiftyHz", 50, "C-BIOS_MSX2", 28636360, RANDOM_PIXELS),
    speedByRate("Z80At28_6MHzAtSixtyHz", 60, "C-BIOS_MSX2_JP", 28636360, EXAMPLE_DIFFUSED),
    {.name = "InternationalMsx2ForcedToSixtyHz",
     .machine = "C-BIOS_MSX2",
     .kiv2romOptions = {"--hz", "60"},
     .hz = 60,
     .makeKiv = FEW_COLOURS},
    {.name = "JapaneseMsx2ForcedToFiftyHz",
     .machine = "C-BIOS_MSX2_JP",
     .kiv2romOptions = {"--hz=50"},
     .makeKiv = FEWER_LINES},
    {.name = "Msx2PlusV9958", .machine = "C-BIOS_MSX2+", .makeKiv = EXAMPLE_DIFFUSED},
    // The line loop with five cycles more than the cartridge's, and with
    // fifteen, still ends each line's records in time, from a field's first
    // line on, wherever the field's first poll meets the edges (the first
    // pass's longer way in broke lines at two of these phases with five;
    // twenty break every one).
    slowerLines("FiveCyclesMoreInTheLineLoopAtFiftyHzPhase0", 50, "C-BIOS_MSX2", 1, 0),
    slowerLines("FiveCyclesMoreInTheLineLoopAtFiftyHzPhase1", 50, "C-BIOS_MSX2", 1, 1),
    slowerLines("FiveCyclesMoreInTheLineLoopAtFiftyHzPhase2", 50, "C-BIOS_MSX2", 1, 2),
    slowerLines("FiveCyclesMoreInTheLineLoopAtFiftyHzPhase3", 50, "C-BIOS_MSX2", 1, 3),
    slowerLines("FiveCyclesMoreInTheLineLoopAtFiftyHzPhase4", 50, "C-BIOS_MSX2", 1, 4),
    slowerLines("FiveCyclesMoreInTheLineLoopAtFiftyHzPhase5", 50, "C-BIOS_MSX2", 1, 5),
    slowerLines("FiveCyclesMoreInTheLineLoopAtFiftyHzPhase6", 50, "C-BIOS_MSX2", 1, 6),
    slowerLines("FiveCyclesMoreInTheLineLoopAtSixtyHzPhase0", 60, "C-BIOS_MSX2_JP", 1, 0),
    slowerLines("FiveCyclesMoreInTheLineLoopAtSixtyHzPhase1", 60, "C-BIOS_MSX2_JP", 1, 1),
    slowerLines("FiveCyclesMoreInTheLineLoopAtSixtyHzPhase2", 60, "C-BIOS_MSX2_JP", 1, 2),
    slowerLines("FiveCyclesMoreInTheLineLoopAtSixtyHzPhase3", 60, "C-BIOS_MSX2_JP", 1, 3),
    slowerLines("FiveCyclesMoreInTheLineLoopAtSixtyHzPhase4", 60, "C-BIOS_MSX2_JP", 1, 4),
    slowerLines("FiveCyclesMoreInTheLineLoopAtSixtyHzPhase5", 60, "C-BIOS_MSX2_JP", 1, 5),
    slowerLines("FiveCyclesMoreInTheLineLoopAtSixtyHzPhase6", 60, "C-BIOS_MSX2_JP", 1, 6),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtFiftyHzPhase0", 50, "C-BIOS_MSX2", 3, 0),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtFiftyHzPhase1", 50, "C-BIOS_MSX2", 3, 1),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtFiftyHzPhase2", 50, "C-BIOS_MSX2", 3, 2),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtFiftyHzPhase3", 50, "C-BIOS_MSX2", 3, 3),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtFiftyHzPhase4", 50, "C-BIOS_MSX2", 3, 4),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtFiftyHzPhase5", 50, "C-BIOS_MSX2", 3, 5),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtFiftyHzPhase6", 50, "C-BIOS_MSX2", 3, 6),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtSixtyHzPhase0", 60, "C-BIOS_MSX2_JP", 3, 0),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtSixtyHzPhase1", 60, "C-BIOS_MSX2_JP", 3, 1),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtSixtyHzPhase2", 60, "C-BIOS_MSX2_JP", 3, 2),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtSixtyHzPhase3", 60, "C-BIOS_MSX2_JP", 3, 3),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtSixtyHzPhase4", 60, "C-BIOS_MSX2_JP", 3, 4),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtSixtyHzPhase5", 60, "C-BIOS_MSX2_JP", 3, 5),
    slowerLines("FifteenCyclesMoreInTheLineLoopAtSixtyHzPhase6", 60, "C-BIOS_MSX2_JP", 3, 6),
    // Space, then space twice more while the next pictures load, 0.2 s
    // apart: the third picture on from the last press. Then space held
    // down for 1.5 s: one picture on, round to the first, and no more.
    {.name = "KeysPressedWhileLoadingAndHeld",
     .machine = "C-BIOS_MSX2_JP",
     .hz = 60,
     .makeKiv = FEW_COLOURS,
     .pictures = 4,
     .looks = {Look{},
               Look{.before = SPACE + "{wait 0.1} " + SPACE + "{wait 0.1} " + SPACE, .picture = 3},
               Look{.before = "{key 8 0x01 1.5}", .picture = 0, .anew = false}}},
    {.name = "Subslot1OfAnExpandedSlot",
     .machine = "C-BIOS_MSX2",
     .slot = Slot::subslot,
     .makeKiv = FEWER_LINES},
    // The largest cartridge behind an expander: the first picture and,
    // cursor left, the last, from the cartridge's last banks.
    {.name = "Subslot1Holds37Pictures",
     .machine = "C-BIOS_MSX2",
     .slot = Slot::subslot,
     .makeKiv = EXAMPLE_DIFFUSED,
     .pictures = 37,
     .looks = {Look{}, Look{.before = LEFT, .picture = 36}}},
    // A loader that leaves R#13 = F1h, half a register write in the port
    // latch, the stack at C200h, interrupt mode 2, the screen position 0Fh
    // in the BIOS's copy of R#18 (the picture one pixel of 256 to the
    // right), and a fill of all VRAM still running.
    {.name = "StartedByACarelessLoaderWithACommandRunning",
     .machine = "C-BIOS_MSX2",
     .slot = Slot::behindLoader,
     .makeKiv = RANDOM_PIXELS,
     .shiftX = 2},
    // The same on a V9958, whose command goes on through the viewer's
    // changes of screen mode until it is stopped.
    {.name = "Msx2PlusStartedByACarelessLoaderWithACommandRunning",
     .machine = "C-BIOS_MSX2+",
     .slot = Slot::behindLoader,
     .makeKiv = EXAMPLE_DIFFUSED,
     .shiftX = 2},
    // The mapper as openMSX guesses it, for every cartridge size.
    {.name = "GuessedOnePicture", .machine = "C-BIOS_MSX2_JP", .hz = 60, .guessMapper = true},
    {.name = "GuessedPageCartridge",
     .machine = "C-BIOS_MSX2",
     .makeKiv = FEW_COLOURS,
     .guessMapper = true,
     .pageCartridge = true},
    {.name = "Guessed2Pictures",
     .machine = "C-BIOS_MSX2",
     .makeKiv = RANDOM_PIXELS,
     .pictures = 2,
     .guessMapper = true},
    {.name = "Guessed3Pictures",
     .machine = "C-BIOS_MSX2_JP",
     .hz = 60,
     .makeKiv = FEW_COLOURS,
     .pictures = 3,
     .guessMapper = true},
    {.name = "Guessed5Pictures",
     .machine = "C-BIOS_MSX2",
     .makeKiv = EXAMPLE_DIFFUSED,
     .pictures = 5,
     .guessMapper = true},
    {.name = "Guessed9Pictures",
     .machine = "C-BIOS_MSX2+",
     .makeKiv = RANDOM_PIXELS,
     .pictures = 9,
     .guessMapper = true},
    {.name = "Guessed17Pictures",
     .machine = "C-BIOS_MSX2_JP",
     .hz = 60,
     .makeKiv = FEWER_LINES,
     .pictures = 17,
     .guessMapper = true},
    {.name = "Guessed37Pictures",
     .machine = "C-BIOS_MSX2",
     .makeKiv = EXAMPLE_CLASSIC,
     .pictures = 37,
     .guessMapper = true},
    // Machines that cannot show it say what it needs, and the text stays,
    // the BIOS's interrupts served.
    {.name = "Msx1SaysWhatItNeeds",
     .machine = "C-BIOS_MSX1",
     .guessMapper = true,
     .needsMsx2Text = true},
    {.name = "Msx1StartedByACarelessLoaderSaysWhatItNeeds",
     .machine = "C-BIOS_MSX1",
     .slot = Slot::behindLoader,
     .needsMsx2Text = true},
    {.name = "Msx2With64KbOfVramSaysWhatItNeeds",
     .machine = "C-BIOS_MSX2",
     .needsMsx2Text = true,
     .vramKb = "64"},
    // 64 KB that the chip finds at 10000h too: what it wrote there reads
    // back, but it also changed what is at 00000h.
    {.name = "Msx2With64KbOfVramAtBothHalvesSaysWhatItNeeds",
     .machine = "C-BIOS_MSX2",
     .needsMsx2Text = true,
     .vramAtBothHalves = true},
};

void PrintTo(const MachineCase& c, std::ostream* os) {
    *os << c.name << " on " << c.machine;
}

// One screenshot the emulator took, with what it saw then.
struct Shot {
    std::string file;
    double shownAt = 0;   // emulated seconds from power-on to the picture's display
    int r9 = -1;          // VDP register 9
    double frame = 0;     // measured length of a frame (one field), in seconds
    double z80Hz = 0;     // the Z80's clock
    double lastKey = -1;  // when the last key before it went down, -1 if none
};

// What a run of openMSX logged (openmsx/viewer.tcl).
struct EmulatorLog {
    std::vector<Shot> shots;
    std::vector<std::string> frames;             // a screenshot at each frame
    std::vector<double> keys;                    // when each key went down
    std::vector<int> displayOnAt;                // the display line at each display-on write
    std::map<std::string, std::string> mappers;  // cartridge file -> mapper type
    double closestWrites = -1;                   // seconds between the closest two VDP writes
    int writes = 0;                              // how many were timed
    struct Text {
        int r1 = -1;       // VDP register 1 when the text was read
        int jiffy = -1;    // the BIOS's count of interrupts served then
        std::string rows;  // the screen's rows, joined with "|"
    };
    std::vector<Text> texts;
};

// How openMSX runs a cartridge.
struct EmulatorRun {
    const char* machine;
    std::string rom;
    Slot slot = Slot::plain;
    bool guessMapper = false;
    std::string setup;
    std::string steps;
    const char* vramKb = nullptr;
};

// A copy of C-BIOS's machine file in openMSX's home with another VRAM
// size, as the machine NAME_VRAMKB.
std::string machineWithVram(const std::string& home, const char* machine, const char* kb) {
    std::ifstream in(std::string(OPENMSX_MACHINES) + "/" + machine + ".xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    const std::string from = "<vram>128</vram>";
    const auto at = xml.find(from);
    EXPECT_NE(at, std::string::npos) << machine << ": no <vram> to change";
    if (at != std::string::npos)
        xml.replace(at, from.size(), std::string("<vram>") + kb + "</vram>");
    std::filesystem::create_directories(home + "/share/machines");
    const std::string name = std::string(machine) + "_" + kb + "K";
    std::ofstream(home + "/share/machines/" + name + ".xml") << xml;
    return name;
}

// Runs a cartridge in openMSX through the steps of openmsx/viewer.tcl and
// gives what it logged.
EmulatorLog runEmulator(const TempDir& dir, const EmulatorRun& run) {
    const std::string home = dir / "home";
    std::filesystem::remove_all(home);
    std::filesystem::create_directory(home);
    const std::string machine =
        run.vramKb ? machineWithVram(home, run.machine, run.vramKb) : run.machine;
    std::vector<std::string> args = {"SDL_VIDEODRIVER=dummy",
                                     "SDL_AUDIODRIVER=dummy",
                                     "OPENMSX_HOME=" + home,
                                     "KIV_LOG=" + dir / "log",
                                     "KIV_STEPS=" + run.steps,
                                     "KIV_SETUP=" + run.setup,
                                     "timeout",
                                     "25",
                                     OPENMSX_BINARY,
                                     "-setting",
                                     OPENMSX_FILES "/settings.xml",
                                     "-machine",
                                     machine};
    switch (run.slot) {
        case Slot::plain:
            args.push_back("-cart");
            break;
        case Slot::subslot:
            // The expander takes the first free slot; -cartd is its subslot 1.
            args.insert(args.end(), {"-ext", "slotexpander", "-cartd"});
            break;
        case Slot::behindLoader:
            args.insert(args.end(), {"-cart", STAND_IN_LOADER, "-cart"});
            break;
    }
    args.push_back(run.rom);
    if (!run.guessMapper) args.insert(args.end(), {"-romtype", "ASCII16"});
    args.insert(args.end(), {"-script", OPENMSX_FILES "/viewer.tcl"});
    const auto ran = runProgram("/usr/bin/env", args);
    EXPECT_EQ(ran.status, 0) << ran.output << ran.errors;

    EmulatorLog log;
    std::ifstream file(dir / "log");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string kind, word;
        words >> kind;
        if (kind == "shot") {
            Shot shot;
            words >> shot.file >> word >> shot.shownAt >> word >> shot.r9 >> word >> shot.frame >>
                word >> shot.z80Hz >> word >> shot.lastKey;
            log.shots.push_back(shot);
        } else if (kind == "frame") {
            words >> word;
            log.frames.push_back(word);
        } else if (kind == "display_on") {
            int y = 0;
            words >> y;
            log.displayOnAt.push_back(y);
        } else if (kind == "key") {
            double at = 0;
            words >> at;
            log.keys.push_back(at);
        } else if (kind == "mapper") {
            std::string device, type;
            words >> device >> type;
            log.mappers[device] = type;
        } else if (kind == "gap") {
            words >> log.closestWrites >> log.writes;
        } else if (kind == "text") {
            EmulatorLog::Text text;
            words >> text.r1 >> text.jiffy;
            const auto colon = line.find(':');
            if (colon != std::string::npos) text.rows = line.substr(colon + 1);
            log.texts.push_back(text);
        }
    }
    return log;
}

// A screenshot or a preview as the levels (0-7) of each pixel's red, green
// and blue in the 640 x 480 screenshot's geometry; the preview's border black.
using Levels = std::vector<std::uint8_t>;

Levels shotLevels(const std::string& png) {
    vips::VImage shot = vips::VImage::new_from_file(png.c_str());
    EXPECT_EQ(shot.width(), SHOT_WIDTH) << png;
    EXPECT_EQ(shot.height(), SHOT_HEIGHT) << png;
    if (shot.width() != SHOT_WIDTH || shot.height() != SHOT_HEIGHT) return {};
    shot = shot.extract_band(0, vips::VImage::option()->set("n", 3)).cast(VIPS_FORMAT_UCHAR);
    std::size_t size = 0;
    auto* pixels = static_cast<std::uint8_t*>(shot.write_to_memory(&size));
    Levels levels(pixels, pixels + size);
    g_free(pixels);
    for (auto& v : levels)
        v = static_cast<std::uint8_t>(emulatorLevel(v));
    return levels;
}

Levels previewLevels(const std::string& bmp, int shiftX = 0) {
    const Bytes previewBytes = readFile(bmp);
    InputBitmap expected;
    EXPECT_TRUE(readBitmap(previewBytes, expected).ok()) << bmp;
    Levels levels(std::size_t(SHOT_WIDTH) * SHOT_HEIGHT * 3, 0);
    for (int py = 0; py < SCREEN_LINES; ++py) {
        for (int px = 0; px < LINE_PIXELS; ++px) {
            const std::uint8_t* p = &rowOf(expected, py)[3 * px];
            std::uint8_t* l =
                &levels[(std::size_t(py + SHOT_TOP) * SHOT_WIDTH + px + SHOT_LEFT + shiftX) * 3];
            for (int i = 0; i < 3; ++i)
                l[i] = static_cast<std::uint8_t>((p[2 - i] * 7 + 127) / 255);  // blue, green, red
        }
    }
    return levels;
}

// Keeps the screenshot and the preview of a failed case for a look.
std::string keepFailure(const std::string& caseName, const std::string& shotPng,
                        const std::string& previewBmp) {
    const std::string keep = std::string(VIEWER_FAILURES) + "/" + caseName;
    std::filesystem::create_directories(keep);
    std::filesystem::copy_file(shotPng, keep + "/emulator.png",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(previewBmp, keep + "/preview.bmp",
                               std::filesystem::copy_options::overwrite_existing);
    return keep;
}

// The screenshot against kiv2bmp's preview of the same file: every pixel of
// the 512 x 424 picture in the same level of each component (shiftX pixels
// to the right), the border black. A failure names the case and the first
// differing pixel, and keeps both pictures.
void expectScreenShowsPreview(const std::string& caseName, const std::string& shotPng,
                              const std::string& previewBmp, int shiftX = 0) {
    ASSERT_TRUE(std::filesystem::exists(shotPng)) << caseName << ": no screenshot";
    const Levels got = shotLevels(shotPng), want = previewLevels(previewBmp, shiftX);
    ASSERT_EQ(got.size(), want.size()) << caseName;
    std::string firstDifference;
    int differing = 0;
    for (int y = 0; y < SHOT_HEIGHT; ++y) {
        for (int x = 0; x < SHOT_WIDTH; ++x) {
            const std::size_t at = (std::size_t(y) * SHOT_WIDTH + x) * 3;
            if (std::equal(&got[at], &got[at + 3], &want[at])) continue;
            if (differing++ == 0) {
                firstDifference = "line " + std::to_string(y - SHOT_TOP) + ", pixel " +
                                  std::to_string(x - SHOT_LEFT - shiftX) +
                                  ": the emulator shows levels " + std::to_string(got[at]) + "," +
                                  std::to_string(got[at + 1]) + "," + std::to_string(got[at + 2]) +
                                  ", the preview " + std::to_string(want[at]) + "," +
                                  std::to_string(want[at + 1]) + "," + std::to_string(want[at + 2]);
            }
        }
    }
    if (differing > 0) {
        ADD_FAILURE() << caseName << ": " << differing << " pixels differ; first at "
                      << firstDifference
                      << " (display line and pixel of the 512 x 424 picture; negative or past "
                         "the end: the border). Both pictures are in "
                      << keepFailure(caseName, shotPng, previewBmp);
    }
}

// A screenshot taken while a picture changes: each of its rows (a line of
// one field) dark, or as the old or the new picture's preview shows it.
void expectEveryRowDarkOrFinal(const std::string& caseName, const std::string& shotPng,
                               const std::string& oldBmp, const std::string& newBmp) {
    ASSERT_TRUE(std::filesystem::exists(shotPng)) << caseName << ": no screenshot";
    const Levels got = shotLevels(shotPng), before = previewLevels(oldBmp),
                 after = previewLevels(newBmp);
    ASSERT_EQ(got.size(), before.size()) << caseName;
    const std::size_t row = std::size_t(SHOT_WIDTH) * 3;
    for (int y = 0; y < SHOT_HEIGHT; ++y) {
        const auto begin = got.begin() + static_cast<std::ptrdiff_t>(y * row);
        const auto end = begin + static_cast<std::ptrdiff_t>(row);
        const bool dark = std::all_of(begin, end, [](std::uint8_t v) { return v == 0; });
        const bool old =
            std::equal(begin, end, before.begin() + static_cast<std::ptrdiff_t>(y * row));
        const bool final =
            std::equal(begin, end, after.begin() + static_cast<std::ptrdiff_t>(y * row));
        if (!dark && !old && !final) {
            ADD_FAILURE() << caseName << ": screenshot row " << y << " (display line "
                          << y - SHOT_TOP
                          << ") is neither dark nor in either picture's colours; kept in "
                          << keepFailure(caseName, shotPng, newBmp);
            return;
        }
    }
}

// The preview of dir/NAME.KIV as dir/NAME-preview.bmp.
std::string previewOf(const TempDir& dir, const std::string& name) {
    const std::string bmp = dir / (name + "-preview.bmp");
    const auto preview = runProgram(KIV2BMP_BINARY, {dir / (name + ".KIV"), bmp});
    EXPECT_EQ(preview.status, 0) << preview.errors;
    return bmp;
}

// Tcl for the case's CPU clock, and the gap watch on the cartridge in slot 1.
std::string setupOf(const MachineCase& c) {
    std::string setup = "set ::too_fast_vram_access real";
    if (c.z80Hz != Z80_3MHZ)
        setup += "; set ::z80_freq_locked false; set ::z80_freq " + std::to_string(c.z80Hz);
    if (c.watchGaps) setup += "; kivtest::watch_gaps 1";
    if (c.vramAtBothHalves) setup += "; kivtest::mirror_vram";
    return setup;
}

// The cartridge's first bank with the viewer of another build, the settings
// and the table of pictures that kiv2rom wrote kept.
void replaceViewer(const std::string& rom, const std::string& viewerBin) {
    Bytes bytes = readFile(rom);
    const Bytes viewer = readFile(viewerBin);
    ASSERT_EQ(viewer.size(), ROM_BANK_SIZE) << viewerBin;
    const std::size_t settingsEnd = ROM_TABLE_AT + ROM_MAX_PICTURES * ROM_TABLE_ENTRY_SIZE;
    std::copy(viewer.begin(), viewer.begin() + ROM_PICTURE_COUNT_AT, bytes.begin());
    std::copy(viewer.begin() + static_cast<std::ptrdiff_t>(settingsEnd), viewer.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(settingsEnd));
    writeFile(rom, bytes);
}

// The file name of the case's picture INDEX (pic.KIV for the first), made
// once for each kind.
std::string pictureName(const MachineCase& c, int index) {
    if (index == 0) return "pic";
    const MakeKiv make = slideshowPicture(c.makeKiv, index);
    return make == MAPPER_BAIT ? "bait" : make == RANDOM_PIXELS ? "random" : "few";
}

// The cartridge of the case: kiv2rom's of its pictures, or the page's, with
// the case's viewer.
void makeCartridge(const TempDir& dir, const MachineCase& c) {
    if (c.pageCartridge) {
        const Bytes kiv = readFile(dir / "pic.KIV");
        writeFile(dir / "pic.rom", buildCartridge(kiv));
        return;
    }
    std::vector<std::string> args = c.kiv2romOptions;
    args.insert(args.end(), {"-o", dir / "pic.rom"});
    for (int i = 0; i < c.pictures; ++i) {
        const std::string name = pictureName(c, i);
        if (!std::filesystem::exists(dir / (name + ".KIV")))
            slideshowPicture(c.makeKiv, i)(dir, name);
        args.push_back(dir / (name + ".KIV"));
    }
    const auto made = runProgram(KIV2ROM_BINARY, args);
    ASSERT_EQ(made.status, 0) << made.errors;
    ASSERT_EQ(readFile(dir / "pic.rom").size(), cartridgeSize(std::size_t(c.pictures)));
    if (c.viewer == ViewerBuild::slowerLines) {
        // 1 or 3 nops at phases 0-6 are built (tests/CMakeLists.txt).
        replaceViewer(dir / "pic.rom", SLOWER_LINES_VIEWER + std::to_string(c.extraNops) + "-" +
                                           std::to_string(c.phase) + ".bin");
    }
}

class Viewer : public ::testing::TestWithParam<MachineCase> {
protected:
    static void SetUpTestSuite() { img2kiv::loadVipsModule(); }
};

TEST_P(Viewer, EmulatedScreenShowsWhatThePreviewDraws) {
    const MachineCase& c = GetParam();
    TempDir dir;
    c.makeKiv(dir, "pic");
    makeCartridge(dir, c);

    std::string steps;
    if (c.needsMsx2Text) {
        // Read twice: the text stays.
        steps = "{text 6.5} {text 8.5}";
    } else {
        for (std::size_t i = 0; i < c.looks.size(); ++i) {
            steps += c.looks[i].before + (c.looks[i].anew ? " {shot " : " {now ") +
                     dir / ("shot" + std::to_string(i) + ".png") + "} ";
        }
    }
    auto log = runEmulator(
        dir, {c.machine, dir / "pic.rom", c.slot, c.guessMapper, setupOf(c), steps, c.vramKb});
    if (c.guessMapper) {
        EXPECT_EQ(log.mappers["pic.rom"], "ASCII16") << c.name;
    }
    if (c.needsMsx2Text) {
        ASSERT_EQ(log.texts.size(), 2u) << c.name;
        for (const auto& text : log.texts) {
            // Screen 0 (R#1: display on, text mode), the text and nothing else.
            EXPECT_EQ(text.r1 & 0x58, 0x50) << c.name;
            EXPECT_EQ(text.rows, NEEDS_TEXT) << c.name;
        }
        // 2 s of interrupts, 50 or 60 a second, served by the BIOS.
        EXPECT_GE(log.texts[1].jiffy - log.texts[0].jiffy, 90) << c.name;
        return;
    }
    ASSERT_EQ(log.shots.size(), c.looks.size()) << c.name << ": a picture was never shown";
    for (std::size_t i = 0; i < c.looks.size(); ++i) {
        const Look& look = c.looks[i];
        const Shot& shot = log.shots[i];
        const std::string name = std::string(c.name) + "Look" + std::to_string(i);
        expectScreenShowsPreview(name, shot.file, previewOf(dir, pictureName(c, look.picture)),
                                 c.shiftX);
        if (!look.before.empty() && look.anew) {
            const double loading = shot.shownAt - shot.lastKey;
            EXPECT_LE(loading, LOAD_TIME) << name;
            std::printf("%s: picture %d on %.3f s after its key\n", name.c_str(), look.picture,
                        loading);
        }
    }
    // 212 lines, interlace, even/odd pages, and the refresh rate: R#9 bit 1
    // and a frame of 313 lines (19.94 ms) or 262 (16.69 ms, 1368 cycles of
    // 21.48 MHz a line).
    EXPECT_EQ(log.shots[0].r9, c.hz == 50 ? 0x8E : 0x8C) << c.name;
    const double frame = (c.hz == 50 ? 313 : 262) * 1368.0 / (6 * 3579545.0);
    EXPECT_NEAR(log.shots[0].frame, frame, 0.0001) << c.name;
    // openMSX runs the Z80 at the nearest clock it can make (7.29589 MHz
    // for 7.3).
    EXPECT_NEAR(log.shots[0].z80Hz, c.z80Hz, c.z80Hz * 0.001) << c.name;
    if (c.watchGaps) {
        // From the start through loading and 0.4 s of the line loop.
        EXPECT_GT(log.writes, 20000) << c.name;
        EXPECT_GE(log.closestWrites, VDP_WRITE_GAP) << c.name;
        std::printf("%s: the closest register or palette writes %.3f us apart (%d writes)\n",
                    c.name, log.closestWrites * 1e6, log.writes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cartridge, Viewer, ::testing::ValuesIn(MACHINES),
                         [](const auto& test) { return std::string(test.param.name); });

// Three pictures in one cartridge: the first at power-on; space and cursor
// right move on, cursor left back, round both ends; with --seconds 2 a new
// picture comes by itself every 2 s, its load included. A key's picture is
// on within LOAD_TIME at 3.58 MHz, and the frames while it comes show each
// line dark or in its final colours.
TEST(Slideshow, KeysAndTheClockMoveThroughThePictures) {
    img2kiv::loadVipsModule();
    TempDir dir;
    const std::string names[] = {"one", "two", "three"};
    EXAMPLE_CLASSIC(dir, names[0]);
    FEW_COLOURS(dir, names[1]);
    RANDOM_PIXELS(dir, names[2]);
    std::string previews[3];
    for (int i = 0; i < 3; ++i)
        previews[i] = previewOf(dir, names[i]);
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
    } presses[] = {{"", 0},       {"8 0x01", 1}, {"8 0x80", 2},
                   {"8 0x01", 0}, {"8 0x10", 2}, {"8 0x10", 1}};
    std::string steps;
    for (std::size_t i = 0; i < std::size(presses); ++i) {
        if (*presses[i].key) steps += std::string(" {key ") + presses[i].key + "}";
        steps += " {shot " + dir / ("keys" + std::to_string(i) + ".png") + "}";
    }
    // Then space again, from picture 1 to 2, a screenshot at each of the
    // frames from the end of its loading on.
    constexpr int FRAMES = 5;
    steps += " {frames 8 0x01 " + dir / "change" + " " + std::to_string(FRAMES) + "}";
    const auto log = runEmulator(dir, {"C-BIOS_MSX2_JP", dir / "show.rom", Slot::plain, false,
                                       "set ::too_fast_vram_access real", steps});
    ASSERT_EQ(log.shots.size(), std::size(presses));
    for (std::size_t i = 0; i < log.shots.size(); ++i) {
        expectScreenShowsPreview("SlideshowAfterKey" + std::to_string(i) + "Picture" +
                                     std::to_string(presses[i].picture),
                                 log.shots[i].file, previews[presses[i].picture]);
    }
    ASSERT_EQ(log.keys.size(), std::size(presses));  // five keys, then the frames' one
    for (std::size_t i = 1; i < log.shots.size(); ++i) {
        const double loading = log.shots[i].shownAt - log.keys[i - 1];
        EXPECT_LE(loading, LOAD_TIME) << "key " << i;
        EXPECT_GT(loading, 0.5) << "key " << i;  // 108544 bytes take 0.55 s at 18 cycles each
        std::printf("key %zu: the picture on %.3f s after the key went down\n", i, loading);
    }
    ASSERT_EQ(log.frames.size(), std::size_t(FRAMES));
    for (int i = 0; i < FRAMES; ++i)
        expectEveryRowDarkOrFinal("SlideshowChangeFrame" + std::to_string(i), log.frames[i],
                                  previews[1], previews[2]);
    // The display came on once, outside the 212 lines of active display.
    ASSERT_EQ(log.displayOnAt.size(), 1u);
    EXPECT_TRUE(log.displayOnAt[0] < 0 || log.displayOnAt[0] >= static_cast<int>(FIELD_LINES))
        << "the display came on at line " << log.displayOnAt[0] << " of the field";
    // The last frame: the new picture whole.
    expectScreenShowsPreview("SlideshowChangeLastFrame", log.frames.back(), previews[2]);

    args = {"--seconds", "2", "-o", dir / "timed.rom"};
    args.insert(args.end(), kivs.begin(), kivs.end());
    ASSERT_EQ(runProgram(KIV2ROM_BINARY, args).status, 0);
    const auto timed =
        runEmulator(dir, {"C-BIOS_MSX2_JP", dir / "timed.rom", Slot::plain, false, "",
                          "{shot " + dir / "timed0.png" + "} {shot " + dir / "timed1.png" + "}"});
    ASSERT_EQ(timed.shots.size(), 2u) << "the second picture never came by itself";
    expectScreenShowsPreview("SlideshowTimedFirst", timed.shots[0].file, previews[0]);
    expectScreenShowsPreview("SlideshowTimedSecond", timed.shots[1].file, previews[1]);
    // A new picture every 2 s, its load included: its display on 2 s after
    // the first's, within a field (60 Hz) either way.
    const double apart = timed.shots[1].shownAt - timed.shots[0].shownAt;
    EXPECT_NEAR(apart, 2.0, 1.0 / 60) << "the pictures " << apart << " s apart";
}

}  // namespace
}  // namespace linpal7
