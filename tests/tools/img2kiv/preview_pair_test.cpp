// img2kiv --preview writes a pair, the KIV file and its preview: both or
// neither, whatever fails, and whatever else writes the same pair at once.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;

// The KIV file's rename fails (EIO, injected), after the preview's has
// succeeded: the preview is put back as it was, and the line names both.
TEST(PreviewPair, SecondRenameFailingLeavesTheOldPair) {
    const struct {
        const char* what;
        bool oldPair;
        const char* line;
    } cases[] = {
        {"over an old pair", true,
         "img2kiv: pic.bmp: cannot write out.KIV: Input/output error; out-preview.png left as "
         "it was\n"},
        {"new names", false,
         "img2kiv: pic.bmp: cannot write out.KIV: Input/output error; out-preview.png not "
         "written either\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "pic.bmp", test::makeBitmap(424, test::gradientPixels()));
        const Bytes oldKiv = test::oldKivFile(), oldPng{'o', 'l', 'd', 'p'};
        if (c.oldPair) {
            writeFile(dir / "out.KIV", oldKiv);
            writeFile(dir / "out-preview.png", oldPng);
        }
        const auto before = dir.entries();
        test::StartedProgram started = test::startProgram(
            IMG2KIV_BINARY, {"-q", "--engine", "classic", "--preview", "-o", "out.KIV", "pic.bmp"},
            dir.path(), [] {
                ::setenv("LD_PRELOAD", RENAME_FAULT_LIBRARY, 1);
                ::setenv("LINPAL7_FAIL_RENAME_ONTO", "out.KIV", 1);
                // The sanitizer build's runtime then comes second: let it.
                ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
            });
        const auto r = test::finishProgram(started);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, c.line);
        EXPECT_EQ(dir.entries(), before);
        if (c.oldPair) {
            EXPECT_EQ(readFile(dir / "out.KIV"), oldKiv);
            EXPECT_EQ(readFile(dir / "out-preview.png"), oldPng);
        }
    }
}

// Two runs writing the same pair from two pictures, side by side, 200
// times: the KIV file and the preview always come from one picture (as each
// makes them alone).
TEST(PreviewPair, TwoRunsOnTheSameOutputsLeaveAMatchingPair) {
    TempDir dir;
    writeFile(dir / "a.bmp", test::makeBitmap(424, test::gradientPixels()));
    writeFile(dir / "b.bmp", test::makeBitmap(424, test::randomPixels(5)));
    const std::vector<std::string> common{"-q", "--engine", "classic", "--preview", "-o"};
    std::vector<Bytes> kivs, pngs;
    for (const char* name : {"a", "b"}) {
        std::vector<std::string> args = common;
        args.push_back(std::string(name) + ".KIV");
        args.push_back(std::string(name) + ".bmp");
        ASSERT_EQ(runProgram(IMG2KIV_BINARY, args, dir.path()).status, 0);
        kivs.push_back(readFile(dir / (std::string(name) + ".KIV")));
        pngs.push_back(readFile(dir / (std::string(name) + "-preview.png")));
    }
    ASSERT_NE(kivs[0], kivs[1]);
    ASSERT_NE(pngs[0], pngs[1]);
    for (int run = 0; run < 200 && !HasFailure(); ++run) {
        std::vector<test::StartedProgram> started;
        for (const char* picture : {"a.bmp", "b.bmp"}) {
            std::vector<std::string> args = common;
            args.push_back("same.KIV");
            args.push_back(picture);
            started.push_back(test::startProgram(IMG2KIV_BINARY, args, dir.path()));
        }
        for (test::StartedProgram& s : started)
            EXPECT_EQ(test::finishProgram(s).status, 0);
        const Bytes kiv = readFile(dir / "same.KIV"), png = readFile(dir / "same-preview.png");
        const bool fromA = kiv == kivs[0] && png == pngs[0];
        const bool fromB = kiv == kivs[1] && png == pngs[1];
        EXPECT_TRUE(fromA || fromB) << "run " << run << ": the KIV file of one picture, the "
                                    << "preview of the other";
    }
}

}  // namespace
}  // namespace linpal7
