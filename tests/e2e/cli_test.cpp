// The converter as users run it: the real binary on real files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/kiv_container.hpp"
#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"

namespace linpal7 {
namespace {

using test::BitmapLayout;
using test::Bytes;
using test::makeBitmap;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;

test::RunResult convert(const std::vector<std::string>& args, const std::string& cwd = {}) {
    return runProgram(LINPAL7_BINARY, args, cwd);
}

Bytes smallPicture(int lines, BitmapLayout layout = {}) {
    return makeBitmap(lines, test::gradientPixels(), layout);
}

TEST(Cli, WithoutArgumentsPrintsUsage) {
    const auto r = convert({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output,
              "\npicture converter for MSX screen 7 by Plovrek V0.90\n\nusage:\n"
              "LINPAL7 image.BMP\n\nmust be 24-bit bitmap, width=512, height<=424\n\n");
}

TEST(Cli, AnswersHelpAndVersionUnlessAFileHasThatName) {
    const std::string usage =
        "\npicture converter for MSX screen 7 by Plovrek V0.90\n\nusage:\n"
        "LINPAL7 image.BMP\n\nmust be 24-bit bitmap, width=512, height<=424\n\n";
    TempDir dir;
    for (const char* help : {"--help", "-h"}) {
        const auto r = convert({help}, dir.path());
        EXPECT_EQ(r.status, 0) << help;
        // The usage block as it always was, then the rest of the help.
        EXPECT_EQ(r.output.rfind(usage, 0), 0u) << help;
        EXPECT_NE(r.output.find("Exit status: 0 when"), std::string::npos) << r.output;
    }
    const auto version = convert({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "linpal7 " LINPAL7_VERSION "\n");
    EXPECT_TRUE(dir.entries().empty());

    // A picture that happens to have such a name converts as before.
    writeFile(dir / "--version", smallPicture(2));
    const auto r = convert({"--version"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, test::PROGRESS_LINES);
    EXPECT_EQ(readFile(dir / "--version.KIV").size(), KIV_FILE_SIZE);
}

TEST(Cli, ConvertsTheExampleIntoAFullContainer) {
    TempDir dir;
    std::filesystem::copy_file(LINPAL7_EXAMPLE, dir / "astronaut.bmp");
    const auto r = convert({dir / "astronaut.bmp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, test::PROGRESS_LINES);
    const Bytes kiv = readFile(dir / "astronaut.KIV");
    ASSERT_EQ(kiv.size(), KIV_FILE_SIZE);
    EXPECT_TRUE(isKivContainer(kiv));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"astronaut.KIV", "astronaut.bmp"}));
}

TEST(Cli, PathWithBlanksNeedsNoQuotes) {
    TempDir dir;
    writeFile(dir / "my pic.bmp", smallPicture(4));
    const auto r = convert({"my", "pic.bmp"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir / "my pic.KIV").size(), KIV_FILE_SIZE);
}

TEST(Cli, OutputStaysInTheInputsFolder) {
    TempDir dir;
    std::filesystem::create_directory(dir / "a.b");
    writeFile(dir / "a.b/c", smallPicture(2));
    EXPECT_EQ(convert({dir / "a.b/c"}).status, 0);
    EXPECT_EQ(readFile(dir / "a.b/c.KIV").size(), KIV_FILE_SIZE);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.KIV"));
}

TEST(Cli, NeverWritesOverItsInput) {
    const Bytes picture = smallPicture(4);
    const struct {
        const char* what;
        void (*link)(const std::string& dir);
    } cases[] = {
        {"input named .KIV",
         [](const std::string& d) {
             std::filesystem::rename(d + "/pic.bmp", d + "/pic.KIV");
             std::filesystem::create_symlink(d + "/pic.KIV", d + "/pic.bmp");
         }},
        {"hard link",
         [](const std::string& d) {
             std::filesystem::create_hard_link(d + "/pic.bmp", d + "/pic.KIV");
         }},
        {"symbolic link",
         [](const std::string& d) { std::filesystem::create_symlink("pic.bmp", d + "/pic.KIV"); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "pic.bmp", picture);
        c.link(dir.path());
        const auto before = dir.entries();
        const auto r = convert({dir / "pic.bmp"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.output, "infile and outfile are the same file\n") << c.what;
        EXPECT_EQ(readFile(dir / "pic.bmp"), picture) << c.what;
        EXPECT_EQ(readFile(dir / "pic.KIV"), picture) << c.what;
        EXPECT_EQ(dir.entries(), before) << c.what;
    }
    // And the plain case of an input whose own name gives the output name.
    TempDir dir;
    writeFile(dir / "pic.KIV", picture);
    EXPECT_EQ(convert({dir / "pic.KIV"}).output, "infile and outfile are the same file\n");
    EXPECT_EQ(readFile(dir / "pic.KIV"), picture);
}

TEST(Cli, ReadsBottomUpTopDownAndLargeHeadersAlike) {
    const test::PixelFn pixels = test::randomPixels(7);
    const struct {
        const char* name;
        BitmapLayout layout;
    } layouts[] = {
        {"bottom-up", {}},
        {"top-down", {.topDown = true}},
        {"124-byte header", {.infoSize = 124}},
        {"trailing bytes", {.trailingBytes = 1000}},
    };
    Bytes reference;
    for (const auto& l : layouts) {
        TempDir dir;
        writeFile(dir / "pic.bmp", makeBitmap(424, pixels, l.layout));
        const auto r = convert({dir / "pic.bmp"});
        ASSERT_EQ(r.status, 0) << l.name << ": " << r.output;
        const Bytes kiv = readFile(dir / "pic.KIV");
        if (reference.empty()) {
            reference = kiv;
        } else {
            EXPECT_EQ(kiv, reference) << l.name;
        }
    }
    // Nothing but the lines of the picture: a different bottom line changes it.
    TempDir dir;
    writeFile(dir / "pic.bmp", makeBitmap(424, [&](int x, int y) {
                  return y == 423 ? test::Bgr{255, 255, 255} : pixels(x, y);
              }));
    ASSERT_EQ(convert({dir / "pic.bmp"}).status, 0);
    EXPECT_NE(readFile(dir / "pic.KIV"), reference);
}

TEST(Cli, ShortPicturesGiveAFullContainer) {
    const test::PixelFn pixels = test::gradientPixels();
    auto kivOf = [&](int lines) {
        TempDir dir;
        writeFile(dir / "pic.bmp", makeBitmap(lines, pixels));
        const auto r = convert({dir / "pic.bmp"});
        EXPECT_EQ(r.status, 0) << lines << " lines: " << r.output;
        EXPECT_EQ(r.output, test::PROGRESS_LINES);
        return readFile(dir / "pic.KIV");
    };
    const auto zeroFrom = [](const Bytes& kiv, std::size_t from, std::size_t to) {
        return std::all_of(kiv.begin() + from, kiv.begin() + to, [](auto b) { return b == 0; });
    };
    for (const int lines : {0, 1}) {
        const Bytes kiv = kivOf(lines);
        ASSERT_EQ(kiv.size(), KIV_FILE_SIZE);
        EXPECT_TRUE(isKivContainer(kiv));
        EXPECT_TRUE(zeroFrom(kiv, KIV_HEADER_SIZE, KIV_FILE_SIZE)) << lines << " lines";
    }
    // Three lines: one per field, the bottom one dropped, as with two.
    const Bytes three = kivOf(3);
    EXPECT_EQ(three, kivOf(2));
    for (int field = 0; field < 2; ++field) {
        const std::size_t plane = KIV_PIXEL_PLANE_OFFSET[field];
        EXPECT_FALSE(zeroFrom(three, plane, plane + 256)) << "field " << field;
        EXPECT_TRUE(zeroFrom(three, plane + 256, plane + KIV_PIXEL_PLANE_SIZE));
        // A field's first line writes no palette data.
        const std::size_t stream = KIV_PALETTE_STREAM_OFFSET[field];
        EXPECT_TRUE(zeroFrom(three, stream, stream + KIV_PALETTE_STREAM_SIZE));
    }
    // Four lines: each stream holds one 32-byte palette, then zeros.
    const Bytes four = kivOf(4);
    for (int field = 0; field < 2; ++field) {
        const std::size_t stream = KIV_PALETTE_STREAM_OFFSET[field];
        EXPECT_TRUE(zeroFrom(four, stream + 32, stream + KIV_PALETTE_STREAM_SIZE));
        const std::size_t plane = KIV_PIXEL_PLANE_OFFSET[field];
        EXPECT_TRUE(zeroFrom(four, plane + 512, plane + KIV_PIXEL_PLANE_SIZE));
    }
}

TEST(Cli, ReplacedOutputKeepsItsPermissionsAndNewOnesFollowTheUmask) {
    TempDir dir;
    writeFile(dir / "pic.bmp", smallPicture(2));
    const mode_t oldMask = ::umask(027);
    EXPECT_EQ(convert({dir / "pic.bmp"}).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "pic.KIV").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    writeFile(dir / "pic.KIV", Bytes(200000, 1));  // longer than a container
    ASSERT_EQ(::chmod((dir / "pic.KIV").c_str(), 0604), 0);
    EXPECT_EQ(convert({dir / "pic.bmp"}).status, 0);
    ::umask(oldMask);
    ASSERT_EQ(::stat((dir / "pic.KIV").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(KIV_FILE_SIZE));
}

}  // namespace
}  // namespace linpal7
