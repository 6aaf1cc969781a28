// Every program on a FAT disk (the SD card that carries pictures to an
// MSX), mounted by fusefat: a file system without hard links, permission
// bits or renameat2's flags. Each writes, replaces, skips with -n and pairs
// with --preview there exactly as on Linux's own file systems: the same
// bytes, nothing half written, nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "formats/kiv_container.hpp"
#include "support/bitmap_builder.hpp"
#include "support/fat_disk.hpp"
#include "support/temp_dir.hpp"
#include "system/file_output.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::FatDisk;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;

// Two pictures, A and B, as bitmaps and as the KIV files linpal7 makes of
// them.
struct Pictures {
    Bytes bitmap[2], kiv[2];
};

const Pictures& pictures() {
    static const Pictures made = [] {
        Pictures p;
        p.bitmap[0] = test::makeBitmap(424, test::gradientPixels());
        p.bitmap[1] = test::makeBitmap(424, test::randomPixels(7));
        TempDir dir;
        for (int i = 0; i < 2; ++i) {
            writeFile(dir / "pic.bmp", p.bitmap[i]);
            const auto r = runProgram(LINPAL7_BINARY, {"pic.bmp"}, dir.path());
            if (r.status != 0) throw std::runtime_error("linpal7 failed: " + r.output);
            p.kiv[i] = readFile(dir / "pic.KIV");
        }
        return p;
    }();
    return made;
}

struct ProgramCase {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    const char* input;  // its name; "pic.bmp" holds a bitmap, anything else a KIV file
    std::vector<std::string> outputs;
    bool noClobber;  // the program has -n
};

const std::vector<ProgramCase>& programCases() {
    static const std::vector<ProgramCase> cases = {
        {"linpal7", LINPAL7_BINARY, {"pic.bmp"}, "pic.bmp", {"pic.KIV"}, false},
        {"img2kiv", IMG2KIV_BINARY, {"-q", "--engine", "classic", "pic.bmp"}, "pic.bmp",
         {"pic.KIV"}, true},
        {"img2kiv --preview", IMG2KIV_BINARY,
         {"-q", "--engine", "classic", "--preview", "pic.bmp"}, "pic.bmp",
         {"pic-preview.png", "pic.KIV"}, true},
        {"kiv2bmp to PNG", KIV2BMP_BINARY, {"in.KIV", "out.png"}, "in.KIV", {"out.png"}, true},
        {"kiv2bmp to BMP", KIV2BMP_BINARY, {"in.KIV", "out.bmp"}, "in.KIV", {"out.bmp"}, true},
        {"kiv2rom", KIV2ROM_BINARY, {"in.KIV", "out.rom"}, "in.KIV", {"out.rom"}, true},
    };
    return cases;
}

// A file put on the disk afresh: fusefat cannot cut an existing file short
// (O_TRUNC), which the programs never ask of it.
void putFile(const std::string& path, const Bytes& bytes) {
    std::filesystem::remove(path);
    writeFile(path, bytes);
}

void putInput(const std::string& folder, const ProgramCase& c, int picture) {
    const Pictures& p = pictures();
    putFile(folder + "/" + c.input,
              std::string(c.input) == "pic.bmp" ? p.bitmap[picture] : p.kiv[picture]);
}

std::map<std::string, Bytes> outputsIn(const std::string& folder, const ProgramCase& c) {
    std::map<std::string, Bytes> files;
    for (const std::string& name : c.outputs)
        files[name] = readFile(folder + "/" + name);
    return files;
}

std::vector<std::string> sortedNames(const ProgramCase& c) {
    std::vector<std::string> names = c.outputs;
    names.push_back(c.input);
    std::sort(names.begin(), names.end());
    return names;
}

// What each program writes for A and for B on the test's own file system:
// the bytes the FAT disk must hold.
std::map<std::string, Bytes> writtenHere(const ProgramCase& c, int picture) {
    TempDir dir;
    putInput(dir.path(), c, picture);
    const auto r = runProgram(c.program, c.args, dir.path());
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    return outputsIn(dir.path(), c);
}

TEST(FatDisk, EveryProgramWritesReplacesAndSkips) {
    FatDisk disk;
    for (const ProgramCase& c : programCases()) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, Bytes> expected[] = {writtenHere(c, 0), writtenHere(c, 1)};
        ASSERT_NE(expected[0], expected[1]);
        const std::string folder = disk / c.what;
        std::filesystem::create_directory(folder);
        std::vector<std::string> noClobber = c.args;
        noClobber.insert(noClobber.begin(), "-n");

        // A new file, then B's over A's.
        for (const int picture : {0, 1}) {
            putInput(folder, c, picture);
            const auto r = runProgram(c.program, c.args, folder);
            EXPECT_EQ(r.status, 0) << r.output << r.errors;
            EXPECT_EQ(outputsIn(folder, c), expected[picture]);
            EXPECT_EQ(disk.entries(c.what), sortedNames(c));
        }
        if (!c.noClobber) continue;
        // -n: B's kept, A's written where there is none.
        putInput(folder, c, 0);
        const auto kept = runProgram(c.program, noClobber, folder);
        EXPECT_EQ(kept.status, 3) << kept.output << kept.errors;
        EXPECT_NE(kept.errors.find("skipped"), std::string::npos) << kept.errors;
        EXPECT_EQ(outputsIn(folder, c), expected[1]);
        for (const std::string& name : c.outputs)
            std::filesystem::remove(folder + "/" + name);
        const auto made = runProgram(c.program, noClobber, folder);
        EXPECT_EQ(made.status, 0) << made.output << made.errors;
        EXPECT_EQ(outputsIn(folder, c), expected[0]);
        EXPECT_EQ(disk.entries(c.what), sortedNames(c));
    }
}

// The KIV file's rename fails (EIO, injected) after the preview's has
// succeeded: on FAT the old preview, kept aside by a rename (there are no
// hard links), comes back, and nothing else is left.
TEST(FatDisk, PairFailingHalfWayLeavesTheOldPair) {
    FatDisk disk;
    for (const bool oldPair : {true, false}) {
        SCOPED_TRACE(oldPair ? "over an old pair" : "new names");
        const std::string folder = disk / (oldPair ? "old" : "new");
        std::filesystem::create_directory(folder);
        writeFile(folder + "/pic.bmp", pictures().bitmap[1]);
        const Bytes oldPng{'o', 'l', 'd', 'p'};
        if (oldPair) {
            writeFile(folder + "/out.KIV", pictures().kiv[0]);
            writeFile(folder + "/out-preview.png", oldPng);
        }
        const auto before = disk.entries(oldPair ? "old" : "new");
        test::StartedProgram started = test::startProgram(
            IMG2KIV_BINARY, {"-q", "--engine", "classic", "--preview", "-o", "out.KIV", "pic.bmp"},
            folder, [] {
                ::setenv("LD_PRELOAD", RENAME_FAULT_LIBRARY, 1);
                ::setenv("LINPAL7_FAIL_RENAME_ONTO", "out.KIV", 1);
                ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
            });
        const auto r = test::finishProgram(started);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find("cannot write out.KIV: Input/output error"), std::string::npos)
            << r.errors;
        EXPECT_EQ(disk.entries(oldPair ? "old" : "new"), before);
        if (oldPair) {
            EXPECT_EQ(readFile(folder + "/out.KIV"), pictures().kiv[0]);
            EXPECT_EQ(readFile(folder + "/out-preview.png"), oldPng);
        }
    }
}

// --msx-names on the card itself: a picture converted again keeps its
// name, a second picture of the same stem takes the next, and the first
// picture's file is left as it was.
TEST(FatDisk, MsxNamesAreKeptOnTheCard) {
    FatDisk disk;
    writeFile(disk / "holiday photo.bmp", pictures().bitmap[0]);
    writeFile(disk / "holiday photo 2.bmp", pictures().bitmap[1]);
    const std::vector<std::string> common{"-q", "--engine", "classic", "--msx-names", "-o", "card/"};
    const auto run = [&](const char* picture) {
        std::vector<std::string> args = common;
        args.push_back(picture);
        const auto r = runProgram(IMG2KIV_BINARY, args, disk.path());
        EXPECT_EQ(r.status, 0) << r.errors;
    };
    const auto kivs = [&] {
        std::vector<std::string> names;
        for (const std::string& name : disk.entries("card")) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            if (name.ends_with(".KIV")) names.push_back(name);
        }
        return names;
    };
    run("holiday photo.bmp");
    ASSERT_EQ(kivs(), std::vector<std::string>{"HOLIDAYP.KIV"});
    const Bytes first = readFile(disk / "card/HOLIDAYP.KIV");
    ASSERT_TRUE(isKivContainer(first));
    run("holiday photo.bmp");
    EXPECT_EQ(kivs(), std::vector<std::string>{"HOLIDAYP.KIV"});
    run("holiday photo 2.bmp");
    EXPECT_EQ(kivs(), (std::vector<std::string>{"HOLIDAYP.KIV", "HOLIDA~2.KIV"}));
    EXPECT_EQ(readFile(disk / "card/HOLIDAYP.KIV"), first);
    EXPECT_TRUE(isKivContainer(readFile(disk / "card/HOLIDA~2.KIV")));
}

// Without replacing, on FAT as on the test's own file system: a file that
// another program makes between the write and its putting in place is kept,
// and neither the temporary nor the name reserved for it is left.
TEST(FatDisk, NoClobberKeepsAFileMadeMeanwhile) {
    FatDisk disk;
    TempDir here;
    for (const std::string& folder : {disk.path(), here.path()}) {
        SCOPED_TRACE(folder == here.path() ? "here" : "on FAT");
        const std::string target = folder + "/out.KIV";
        // The slots one output holds: the temporary and the name reserved.
        Temporaries temporaries(OUTPUT_TEMPORARY_SLOTS);
        const WriteOptions options{.temporaries = &temporaries, .noClobber = true};
        const Bytes mine{'m', 'i', 'n', 'e'}, theirs{'t', 'h', 'e', 'i', 'r', 's'};
        {
            PendingOutput out;
            ASSERT_TRUE(out.prepare(target, mine, options).ok());
            putFile(target, theirs);
            EXPECT_EQ(out.commit().outcome, Outcome::outputExists);
            EXPECT_EQ(readFile(target), theirs);
        }
        std::filesystem::remove(target);
        // And where nothing came meanwhile, the file is put in place.
        {
            PendingOutput again;
            ASSERT_TRUE(again.prepare(target, mine, options).ok());
            EXPECT_TRUE(again.commit().ok());
            EXPECT_EQ(readFile(target), mine);
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"out.KIV"});
    }
}

}  // namespace
}  // namespace linpal7
