// img2kiv as users run it: the real binary on real files.
#include <gtest/gtest.h>

#include <vips/vips8>

#include <algorithm>
#include <filesystem>

#include "formats/kiv_container.hpp"
#include "formats/kiv_rules.hpp"
#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "tools/img2kiv/options.hpp"
#include "tools/img2kiv/output_plan.hpp"
#include "tools/img2kiv/picture_source.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;

test::RunResult img2kiv(const std::vector<std::string>& args, const std::string& cwd = {}) {
    return runProgram(IMG2KIV_BINARY, args, cwd);
}

void expectKeepsTheRules(const std::string& path) {
    const Bytes kiv = readFile(path);
    const Result rules = checkKivRules(kiv);
    EXPECT_TRUE(rules.ok()) << path << ": " << describe(rules);
}

TEST(Img2kiv, ClassicEngineWritesLinpal7sBytes) {
    const struct {
        const char* what;
        Bytes bmp;
    } cases[] = {
        {"photo", readFile(LINPAL7_EXAMPLE)},
        {"random bytes", test::makeBitmap(424, test::randomPixels(11))},
        {"three lines, top-down", test::makeBitmap(3, test::gradientPixels(), {.topDown = true})},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "a.bmp", c.bmp);
        writeFile(dir / "b.bmp", c.bmp);
        ASSERT_EQ(runProgram(LINPAL7_BINARY, {dir / "a.bmp"}).status, 0) << c.what;
        const auto r = img2kiv({"--engine", "classic", dir / "b.bmp"});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.errors;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(readFile(dir / "b.KIV"), readFile(dir / "a.KIV")) << c.what;
    }
}

TEST(Img2kiv, NamesItsFilesAndKeepsTheRules) {
    TempDir dir;
    const Bytes picture = test::makeBitmap(424, test::gradientPixels());
    std::filesystem::create_directory(dir / "out");
    for (const char* name : {"photo.bmp", "pic", "two.dots.bmp"})
        writeFile(dir / name, picture);
    ASSERT_EQ(img2kiv({"photo.bmp", "pic", "two.dots.bmp"}, dir.path()).status, 0);
    for (const char* kiv : {"photo.KIV", "pic.KIV", "two.dots.KIV"})
        expectKeepsTheRules(dir / kiv);

    const auto one = img2kiv({"--dither", "none", "-o", "chosen.name", "photo.bmp"}, dir.path());
    EXPECT_EQ(one.status, 0) << one.errors;
    expectKeepsTheRules(dir / "chosen.name");
    EXPECT_NE(readFile(dir / "chosen.name"), readFile(dir / "photo.KIV"));  // not diffused

    EXPECT_EQ(img2kiv({"-o", "out", "photo.bmp", "pic"}, dir.path()).status, 0);
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"chosen.name", "out", "photo.KIV", "photo.bmp", "pic",
                                        "pic.KIV", "two.dots.KIV", "two.dots.bmp"}));
    EXPECT_EQ(readFile(dir / "out/photo.KIV"), readFile(dir / "photo.KIV"));
    EXPECT_EQ(readFile(dir / "out/pic.KIV"), readFile(dir / "pic.KIV"));
}

// --dither-strength reaches the fidelity engine: 0 is no diffusion, 100 the
// default, and a share between gives a picture of its own.
TEST(Img2kiv, DitherStrengthReachesTheEngine) {
    TempDir dir;
    writeFile(dir / "p.bmp", test::makeBitmap(40, test::gradientPixels()));
    const auto kivWith = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-o", "p.KIV", "p.bmp"});
        const auto r = img2kiv(args, dir.path());
        EXPECT_EQ(r.status, 0) << r.errors;
        return readFile(dir / "p.KIV");
    };
    const Bytes none = kivWith({"--dither", "none"});
    const Bytes full = kivWith({});
    EXPECT_EQ(kivWith({"--dither-strength", "0"}), none);
    EXPECT_EQ(kivWith({"--dither-strength=100"}), full);
    const Bytes half = kivWith({"--dither-strength", "50%"});
    EXPECT_NE(half, none);
    EXPECT_NE(half, full);
}

TEST(Img2kiv, OneBadFileFailsAloneAndHarmsNothing) {
    TempDir dir;
    writeFile(dir / "good.bmp", test::makeBitmap(424, test::randomPixels(3)));
    writeFile(dir / "bad.bmp", {'B', 'M', 0, 0});
    writeFile(dir / "bad.KIV", test::oldKivFile());
    writeFile(dir / "last.bmp", test::makeBitmap(10, test::gradientPixels()));
    const auto r =
        img2kiv({"-j", "1", "good.bmp", "bad.bmp", "missing.bmp", "last.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors,
              "img2kiv: bad.bmp: the bitmap ends inside its header\n"
              "img2kiv: missing.bmp: No such file or directory\n");
    EXPECT_EQ(readFile(dir / "bad.KIV"), test::oldKivFile());
    expectKeepsTheRules(dir / "good.KIV");
    expectKeepsTheRules(dir / "last.KIV");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bad.KIV", "bad.bmp", "good.KIV", "good.bmp",
                                                       "last.KIV", "last.bmp"}));
    // Two pictures of one name: the second is refused, not written over the first.
    writeFile(dir / "last.png", {'n', 'o', 't'});
    const Bytes lastKiv = readFile(dir / "last.KIV");
    const auto twice = img2kiv({"-j", "1", "last.bmp", "last.png"}, dir.path());
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.errors,
              "img2kiv: last.png: its output last.KIV is also last.bmp's; give one of them "
              "another name\n");
    EXPECT_EQ(readFile(dir / "last.KIV"), lastKiv);
    std::filesystem::remove(dir / "last.png");

    // A picture whose output would be itself is refused.
    writeFile(dir / "self.KIV", test::makeBitmap(2, test::gradientPixels()));
    const auto self = img2kiv({"self.KIV"}, dir.path());
    EXPECT_EQ(self.status, 1);
    EXPECT_EQ(self.errors, "img2kiv: self.KIV: its output self.KIV is the picture itself\n");
}

TEST(Img2kiv, ProgressAndSummaryOnlyOnATerminal) {
    TempDir dir;
    writeFile(dir / "a.bmp", test::makeBitmap(8, test::gradientPixels()));
    writeFile(dir / "b.bmp", test::makeBitmap(8, test::randomPixels(4)));
    writeFile(dir / "bad.bmp", {'B', 'M'});
    // script(1) runs the program on a pseudo-terminal and copies what it
    // writes there to its own standard output.
    const auto onTerminal = [&](const std::string& arguments) {
        return runProgram(
            "/usr/bin/script",
            {"-q", "-e", "-c", std::string(IMG2KIV_BINARY) + " " + arguments, "/dev/null"},
            dir.path());
    };
    const auto shown = onTerminal("-j1 a.bmp b.bmp bad.bmp");
    EXPECT_EQ(shown.status, 1);
    EXPECT_NE(shown.output.find("img2kiv: 2/3 files, "), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find(" s left"), std::string::npos) << shown.output;
    // The last line says how it ended, in place of the progress line.
    const std::size_t last = shown.output.rfind("\r\033[Kimg2kiv: ");
    ASSERT_NE(last, std::string::npos) << shown.output;
    const std::string summary = shown.output.substr(last + 4);
    EXPECT_TRUE(summary.starts_with("img2kiv: 2 written, 1 failed in ")) << summary;
    EXPECT_TRUE(summary.ends_with(" s\r\n")) << summary;  // the terminal's line end
    // One picture: no progress, but the summary.
    const auto one = onTerminal("a.bmp");
    EXPECT_EQ(one.status, 0);
    EXPECT_NE(one.output.find("img2kiv: 1 written, 0 failed in "), std::string::npos)
        << one.output;
    EXPECT_EQ(one.output.find("files/s"), std::string::npos) << one.output;
    EXPECT_EQ(onTerminal("-q a.bmp b.bmp").output, "");
    // Not a terminal: nothing.
    const auto piped = img2kiv({"a.bmp", "b.bmp"}, dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.errors, "");
}

// The README's batch example as a shell runs it: the folder is made, one
// KIV file each in it, the pictures untouched.
TEST(Img2kiv, TheReadmesBatchExample) {
    TempDir dir;
    std::filesystem::create_directory(dir / "holiday");
    const std::vector<std::string> pictures = {"beach.jpg", "hills.jpg", "town.jpg"};
    img2kiv::loadVipsModule();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        vips::VImage::gaussnoise(640 + 40 * static_cast<int>(i), 480)
            .cast(VIPS_FORMAT_UCHAR)
            .write_to_file((dir / ("holiday/" + pictures[i])).c_str());
    }
    const auto r = runProgram("/bin/sh", {"-c", std::string(IMG2KIV_BINARY) + " -o disk/ holiday/*.jpg"},
                              dir.path());
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"disk", "holiday"}));
    const std::filesystem::path disk = dir / "disk";
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(disk))
        written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"beach.KIV", "hills.KIV", "town.KIV"}));
    for (const auto& name : written)
        expectKeepsTheRules(disk / name);
}

TEST(Img2kiv, CommandLine) {
    const auto help = img2kiv({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind(img2kiv::USAGE, 0), 0u);
    const auto version = img2kiv({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "img2kiv " LINPAL7_VERSION "\n");
    // Every option form is in tests/tools/img2kiv/options_test.cpp; these
    // are refused by the run itself, before any picture is read.
    const struct {
        std::vector<std::string> args;
        std::string why;
    } wrong[] = {
        {{}, "no pictures given"},
        {{"-o", "/nonexistent-folder", "a.bmp", "b.bmp"},
         "-o /nonexistent-folder: with several pictures, -o names a folder; make it, or write -o "
         "/nonexistent-folder/ to have img2kiv make it"},
    };
    for (const auto& w : wrong) {
        const auto r = img2kiv(w.args);
        EXPECT_EQ(r.status, 2) << w.why;
        EXPECT_EQ(r.errors, "img2kiv: " + w.why + "\nTry 'img2kiv --help'.\n");
    }
    EXPECT_EQ(img2kiv::kivNameFor("dir.b/pic"), "dir.b/pic.KIV");
    EXPECT_EQ(img2kiv::kivNameFor("a/photo.jpeg", "out"), "out/photo.KIV");
}

}  // namespace
}  // namespace linpal7
