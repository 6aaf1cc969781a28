// kiv2rom's command line and the cartridges it builds (what the viewer does
// with them runs in the emulator: tests/msx).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cartridge/cartridge.hpp"
#include "formats/kiv_container.hpp"
#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "tools/kiv2rom/run_kiv2rom.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;

// Two different KIV files made by linpal7, in dir as a.KIV and b.KIV.
void makeTwo(const TempDir& dir) {
    writeFile(dir / "a.bmp", test::makeBitmap(4, test::gradientPixels()));
    writeFile(dir / "b.bmp", test::makeBitmap(9, test::randomPixels(3)));
    ASSERT_EQ(runProgram(LINPAL7_BINARY, {dir / "a.bmp"}).status, 0);
    ASSERT_EQ(runProgram(LINPAL7_BINARY, {dir / "b.bmp"}).status, 0);
}

TEST(Kiv2rom, RefusesWhatIsNotAKivFileOrBreaksItsRulesAndNeverItsInput) {
    TempDir dir;
    makeTwo(dir);
    const Bytes kiv = readFile(dir / "a.KIV");
    writeFile(dir / "short.KIV", Bytes(kiv.begin(), kiv.end() - 1));
    Bytes whiteBorder = kiv;  // slot 0 white in field 1's palette: the border would be white
    whiteBorder[KIV_PALETTE_STREAM_OFFSET[1]] = 0x77;
    writeFile(dir / "white.KIV", whiteBorder);
    std::vector<std::string> tooMany(ROM_MAX_PICTURES + 1, dir / "a.KIV");
    tooMany.insert(tooMany.begin(), {"-o", dir / "x.rom"});
    const std::string tryHelp = "Try 'kiv2rom --help'.\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string errors;
    } cases[] = {
        {{dir / "a.bmp", dir / "x.rom"}, 1, "kiv2rom: " + dir / "a.bmp" + ": not a KIV file\n"},
        {{dir / "short.KIV", dir / "x.rom"}, 1,
         "kiv2rom: " + dir / "short.KIV" + ": truncated: 111159 bytes of a KIV file's 111160\n"},
        {{"-o", dir / "x.rom", dir / "a.KIV", dir / "white.KIV"}, 1,
         "kiv2rom: " + dir / "white.KIV" + ": field 1, line 0, slot 0: slot 0 is not black\n"},
        {{dir / "none.KIV", dir / "x.rom"}, 1,
         "kiv2rom: " + dir / "none.KIV" + ": No such file or directory\n"},
        {{dir / "a.KIV", dir / "b.KIV", "--output=" + dir / "a.KIV"}, 1,
         "kiv2rom: " + dir / "a.KIV" + ": would overwrite the KIV file it is made from\n"},
        {tooMany, 2, "kiv2rom: 38 pictures do not fit in a cartridge: 37 fit in its 4 MB\n" + tryHelp},
        // Of three arguments the last is an output only if named .rom, and a
        // name ending in .KIV is always a picture.
        {{dir / "a.KIV", dir / "b.KIV", dir / "x"}, 1,
         "kiv2rom: " + dir / "x" + ": No such file or directory\n"},
        {{dir / "a.KIV", dir / "x.KIV"}, 1, "kiv2rom: " + dir / "x.KIV" + ": No such file or directory\n"},
        {{}, 2, "usage: kiv2rom [OPTIONS] [-o OUT.rom] IN.KIV...\n" + tryHelp},
        {{"--frob", dir / "a.KIV", dir / "x.rom"}, 2, "kiv2rom: unknown option '--frob'\n" + tryHelp},
        {{"-x", dir / "a.KIV"}, 2, "kiv2rom: unknown option '-x'\n" + tryHelp},
        {{"--hz", "55", dir / "a.KIV"}, 2, "kiv2rom: --hz '55': 50 or 60\n" + tryHelp},
        {{"--seconds=0", dir / "a.KIV"}, 2,
         "kiv2rom: --seconds '0': a whole number of seconds from 1 to 1000\n" + tryHelp},
        {{dir / "a.KIV", "--seconds"}, 2, "kiv2rom: option '--seconds' needs a value\n" + tryHelp},
    };
    for (const auto& c : cases) {
        const auto r = runProgram(KIV2ROM_BINARY, c.args);
        EXPECT_EQ(r.status, c.status) << c.errors;
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.output, "");
    }
    EXPECT_EQ(readFile(dir / "a.KIV"), kiv);
    for (const char* never : {"x.rom", "a.rom", "x", "x.KIV"})
        EXPECT_FALSE(std::filesystem::exists(dir / never)) << never;
    for (const char* flag : {"-h", "--help", "--version"}) {
        const auto r = runProgram(KIV2ROM_BINARY, {flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_NE(r.output, "") << flag;
    }
}

// runKiv2rom as main calls it, in this process: what it wrote to out and err.
test::RunResult runInProcess(const std::vector<std::string>& args) {
    test::RunResult r;
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0, errSize = 0;
    std::FILE* out = ::open_memstream(&outText, &outSize);
    std::FILE* err = ::open_memstream(&errText, &errSize);
    r.status = kiv2rom::runKiv2rom(args, out, err);
    std::fclose(out);
    std::fclose(err);
    r.output.assign(outText, outSize);
    r.errors.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return r;
}

// Called again and again in one process, each run reads its own arguments
// from the first (none is left to the one before it, which may have stopped
// halfway through its own), and speaks only through the streams it is given.
TEST(Kiv2rom, RunsInProcessOneRunAfterAnother) {
    TempDir dir;
    makeTwo(dir);
    const Bytes a = readFile(dir / "a.KIV"), b = readFile(dir / "b.KIV");
    const std::span<const std::uint8_t> ab[] = {a, b};
    const Bytes slideshow = buildCartridge(ab, ShowOptions{60, 7});
    const std::string tryHelp = "Try 'kiv2rom --help'.\n";
    const std::string usage = "usage: kiv2rom [OPTIONS] [-o OUT.rom] IN.KIV...\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string output, errors;
        const Bytes* rom;  // what dir/x.rom then holds, or nullptr for no file
    } cases[] = {
        {{"--hz", "55", dir / "a.KIV"}, 2, "", "kiv2rom: --hz '55': 50 or 60\n" + tryHelp, nullptr},
        {{"-x", dir / "a.KIV"}, 2, "", "kiv2rom: unknown option '-x'\n" + tryHelp, nullptr},
        {{dir / "a.KIV", "--seconds", "1001"}, 2, "",
         "kiv2rom: --seconds '1001': a whole number of seconds from 1 to 1000\n" + tryHelp,
         nullptr},
        {{"-n", "--help=all"}, 2, "", "kiv2rom: option '--help' takes no value\n" + tryHelp,
         nullptr},
        {{dir / "a.KIV", "-o"}, 2, "", "kiv2rom: option '-o' needs a value\n" + tryHelp, nullptr},
        {{"-n"}, 2, "", usage + tryHelp, nullptr},
        {{"--seconds=7", "--hz=60", dir / "a.KIV", dir / "b.KIV", dir / "x.rom"}, 0, "", "",
         &slideshow},
        {{"-n", "-o", dir / "x.rom", dir / "b.KIV"}, 3, "",
         "kiv2rom: " + dir / "x.rom" + ": skipped: already exists\n", &slideshow},
        {{"--version"}, 0, std::string("kiv2rom ") + LINPAL7_VERSION + "\n", "", &slideshow},
        {{"--hz", "50", "-h", dir / "a.KIV"}, 0, usage, "", &slideshow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errors + c.output);
        const auto r = runInProcess(c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.output == usage) {
            EXPECT_TRUE(r.output.starts_with(usage)) << r.output;
            EXPECT_NE(r.output.find("openmsx -machine C-BIOS_MSX2 -cart OUT.rom"),
                      std::string::npos);
        } else {
            EXPECT_EQ(r.output, c.output);
        }
        EXPECT_EQ(r.errors, c.errors);
        if (c.rom != nullptr) {
            EXPECT_EQ(readFile(dir / "x.rom"), *c.rom);
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / "x.rom"));
        }
    }
    EXPECT_EQ(readFile(dir / "a.KIV"), a);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.rom"));
}

// Which argument is the output: -o; else the last if it ends in .rom, or of
// two if it is not a KIV file; else the first picture's name with .rom.
TEST(Kiv2rom, NamesItsOutputAndHoldsThePicturesInOrder) {
    TempDir dir;
    makeTwo(dir);
    const Bytes a = readFile(dir / "a.KIV"), b = readFile(dir / "b.KIV");
    writeFile(dir / "picture", a);  // a KIV file by its bytes, not by its name
    const std::vector<const Bytes*> most(ROM_MAX_PICTURES, &a);
    std::vector<std::string> mostArgs(ROM_MAX_PICTURES, dir / "a.KIV");
    mostArgs.push_back(dir / "most.rom");
    const struct {
        std::vector<std::string> args;
        const char* output;
        std::vector<const Bytes*> pictures;
    } cases[] = {
        {{dir / "a.KIV", dir / "one.rom"}, "one.rom", {&a}},
        {{dir / "a.KIV", dir / "cartridge"}, "cartridge", {&a}},
        {{dir / "a.KIV"}, "a.rom", {&a}},
        {{dir / "b.KIV", dir / "a.KIV"}, "b.rom", {&b, &a}},
        {{dir / "a.KIV", dir / "b.KIV", dir / "a.KIV", dir / "THREE.ROM"}, "THREE.ROM", {&a, &b, &a}},
        {{"-o", dir / "o.bin", dir / "b.KIV"}, "o.bin", {&b}},
        {{"--hz", "50", "--seconds", "5", "--", dir / "a.KIV", dir / "b.KIV", dir / "ab.rom"},
         "ab.rom", {&a, &b}},
        {{dir / "b.KIV", dir / "picture"}, "b.rom", {&b, &a}},
        {mostArgs, "most.rom", most},
    };
    for (const auto& c : cases) {
        const auto r = runProgram(KIV2ROM_BINARY, c.args);
        ASSERT_EQ(r.status, 0) << c.output << ": " << r.errors;
        const Bytes rom = readFile(dir / c.output);
        ASSERT_EQ(rom.size(), cartridgeSize(c.pictures.size())) << c.output;
        EXPECT_EQ(rom[ROM_PICTURE_COUNT_AT], c.pictures.size()) << c.output;
        for (std::size_t i = 0; i < c.pictures.size(); ++i) {
            EXPECT_TRUE(std::equal(c.pictures[i]->begin(), c.pictures[i]->end(),
                                   rom.begin() + ROM_KIV_OFFSET + i * KIV_FILE_SIZE))
                << c.output << ", picture " << i;
        }
        std::filesystem::remove(dir / c.output);
        // a and b, .bmp and .KIV, and the picture: nothing else, none changed
        EXPECT_EQ(dir.entries().size(), 5u) << c.output;
        EXPECT_EQ(readFile(dir / "picture"), a) << c.output;
    }
}

// "kiv2rom IN.KIV OUT" replaces OUT only if it is a cartridge kiv2rom made
// or is named .rom; anything else stays as it was, another program's ROM
// too, and -o is the way to replace it.
TEST(Kiv2rom, TwoArgumentsReplaceOnlyACartridge) {
    TempDir dir;
    makeTwo(dir);
    const Bytes a = readFile(dir / "a.KIV");
    const Bytes notes = {'b', 'u', 'y', ' ', 'm', 'i', 'l', 'k', '\n'};
    writeFile(dir / "notes.txt", notes);
    writeFile(dir / "notes.rom", notes);
    ASSERT_EQ(runProgram(KIV2ROM_BINARY, {dir / "b.KIV", dir / "old"}).status, 0);
    // A game's ROM: a cartridge header and a size a cartridge of ours could
    // have, and even a KIV file's bytes at 16 KB, but not our table.
    Bytes game(ROM_MIN_SIZE, 0xC9);
    game[0] = 'A';
    game[1] = 'B';
    game[ROM_PICTURE_COUNT_AT] = 1;
    std::copy(a.begin(), a.end(), game.begin() + ROM_KIV_OFFSET);
    writeFile(dir / "Game", game);
    // Ours, one byte of the table changed.
    Bytes changed = readFile(dir / "old");
    changed[ROM_TABLE_AT + 1] ^= 1;
    writeFile(dir / "changed", changed);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink("/dev/null", dir / "null");

    const std::string notOurs =
        ": not a cartridge made by kiv2rom, so not replaced; to replace it, name it with -o\n"
        "Try 'kiv2rom --help'.\n";
    const std::string notAFile =
        ": not a regular file, so not written to; to write to it, name it with -o\n"
        "Try 'kiv2rom --help'.\n";
    const struct {
        const char* name;
        const std::string& why;
    } kept[] = {{"notes.txt", notOurs}, {"Game", notOurs},   {"changed", notOurs},
                {"fifo", notAFile},     {"folder", notAFile}, {"null", notAFile}};
    for (const auto& k : kept) {
        SCOPED_TRACE(k.name);
        const std::string out = dir / k.name;
        const bool file = std::filesystem::is_regular_file(out);
        const Bytes before = file ? readFile(out) : Bytes{};
        const auto r = runProgram(KIV2ROM_BINARY, {dir / "a.KIV", out});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errors, "kiv2rom: " + out + k.why);
        if (file) {
            EXPECT_EQ(readFile(out), before);
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "a.rom"));
    }

    const std::vector<std::string> replacing[] = {
        {dir / "a.KIV", dir / "old"},  // the cartridge made of b above
        {dir / "a.KIV", dir / "notes.rom"},
        {"-o", dir / "notes.txt", dir / "a.KIV"},
        {"-o", dir / "Game", dir / "a.KIV"},
    };
    for (const auto& args : replacing) {
        const auto r = runProgram(KIV2ROM_BINARY, args);
        EXPECT_EQ(r.status, 0) << args.back() << ": " << r.errors;
        const Bytes rom = readFile(args[1]);  // the output in each
        ASSERT_EQ(rom.size(), ROM_MIN_SIZE) << args[1];
        EXPECT_TRUE(std::equal(a.begin(), a.end(), rom.begin() + ROM_KIV_OFFSET)) << args[1];
    }
}

// Every cartridge kiv2rom makes, of one picture to the most, is known for
// one of its own; one byte of its table or of a picture's header changed,
// or a size that does not hold its pictures, and it is not.
TEST(Cartridge, KnowsItsOwnLayout) {
    KivFile kiv{};
    writeHeader(kiv);
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{5}, ROM_MAX_PICTURES}) {
        SCOPED_TRACE(count);
        const std::vector<std::span<const std::uint8_t>> pictures(count, kiv);
        const auto rom = buildCartridge(pictures, ShowOptions{50, 10});
        EXPECT_TRUE(isKivCartridge(rom));
        const std::size_t last = ROM_KIV_OFFSET + (count - 1) * KIV_FILE_SIZE;
        for (const std::size_t at : {std::size_t{1}, ROM_TABLE_AT + (count - 1) * ROM_TABLE_ENTRY_SIZE + 8,
                                     last + 3}) {
            auto changed = rom;
            changed[at] ^= 0x40;
            EXPECT_FALSE(isKivCartridge(changed)) << at;
        }
        auto cut = rom;
        cut.resize(rom.size() / 2);
        EXPECT_FALSE(isKivCartridge(cut));
    }
}

TEST(Cartridge, OnePictureKeepsTheClassicLayoutAndSeveralAPowerOfTwo) {
    KivFile kiv{};
    writeHeader(kiv);
    kiv[100] = 0x12;
    const auto rom = buildCartridge(kiv);
    // 128 KB: the viewer as assembled (its table already names one picture
    // at 16 KB), the file at 16 KB, FFh after it.
    ASSERT_EQ(rom.size(), 131072u);
    const auto viewer = viewerImage();
    ASSERT_EQ(viewer.size(), ROM_BANK_SIZE);
    EXPECT_TRUE(std::equal(viewer.begin(), viewer.end(), rom.begin()));
    EXPECT_EQ(rom[0], 'A');
    EXPECT_EQ(rom[1], 'B');
    EXPECT_TRUE(std::equal(kiv.begin(), kiv.end(), rom.begin() + ROM_KIV_OFFSET));
    EXPECT_TRUE(std::all_of(rom.begin() + ROM_KIV_OFFSET + KIV_FILE_SIZE, rom.end(),
                            [](std::uint8_t x) { return x == 0xFF; }));

    const struct {
        std::size_t pictures, size;
    } sizes[] = {{1, 128 << 10}, {2, 256 << 10}, {3, 512 << 10}, {4, 512 << 10},
                 {5, 1 << 20},   {9, 1 << 20},   {10, 2 << 20},  {18, 2 << 20},
                 {19, 4 << 20},  {37, 4 << 20},  {38, 0}};
    for (const auto& s : sizes) EXPECT_EQ(cartridgeSize(s.pictures), s.size) << s.pictures;

    // Three pictures: each at its place, the table naming the bank and
    // page-2 address of its palette streams and of its two pixel planes.
    const std::span<const std::uint8_t> three[] = {kiv, kiv, kiv};
    const auto show = buildCartridge(three, ShowOptions{60, 300});
    ASSERT_EQ(show.size(), 512u << 10);
    EXPECT_EQ(show[ROM_PICTURE_COUNT_AT], 3);
    EXPECT_EQ(show[ROM_HZ_AT], 60);
    EXPECT_EQ(show[ROM_SECONDS_AT] | show[ROM_SECONDS_AT + 1] << 8, 300);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t at = ROM_KIV_OFFSET + i * KIV_FILE_SIZE;
        EXPECT_TRUE(std::equal(kiv.begin(), kiv.end(), show.begin() + at));
        const std::size_t parts[] = {KIV_PALETTE_STREAM_OFFSET[0], KIV_PIXEL_PLANE_OFFSET[0],
                                     KIV_PIXEL_PLANE_OFFSET[1]};
        for (int p = 0; p < 3; ++p) {
            const std::uint8_t* entry = &show[ROM_TABLE_AT + i * ROM_TABLE_ENTRY_SIZE + 3 * p];
            const std::size_t reached =
                entry[0] * ROM_BANK_SIZE + ((entry[1] | entry[2] << 8) - 0x8000);
            EXPECT_EQ(reached, at + parts[p]) << "picture " << i << ", part " << p;
            EXPECT_GE(entry[2], 0x80);
            EXPECT_LT(entry[2], 0xC0);
        }
    }
    EXPECT_TRUE(std::all_of(show.begin() + ROM_KIV_OFFSET + 3 * KIV_FILE_SIZE, show.end(),
                            [](std::uint8_t x) { return x == 0xFF; }));
    const std::vector<std::span<const std::uint8_t>> none;
    EXPECT_TRUE(buildCartridge(none, {}).empty());
}

}  // namespace
}  // namespace linpal7
