// The converter as users run it: the real binary on real files.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/kiv_container.hpp"
#include "frontend/failure.hpp"
#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"

namespace linpal7 {
namespace {

using test::BitmapLayout;
using test::makeBitmap;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;
using Bytes = std::vector<std::uint8_t>;

const std::string PROGRESS = "field 0...\nfield 1...\n";

test::RunResult convert(const std::vector<std::string>& args, const std::string& cwd = {}) {
    return runProgram(LINPAL7_BINARY, args, cwd);
}

Bytes smallPicture(int lines, BitmapLayout layout = {}) {
    return makeBitmap(lines, test::gradientPixels(), layout);
}

TEST(Cli, WithoutArgumentsPrintsUsage) {
    const auto r = convert({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, USAGE_TEXT);
    EXPECT_EQ(r.output,
              "\npicture converter for MSX screen 7 by Plovrek V0.90\n\nusage:\n"
              "LINPAL7 image.BMP\n\nmust be 24-bit bitmap, width=512, height<=424\n\n");
}

TEST(Cli, ConvertsTheExampleIntoAFullContainer) {
    TempDir dir;
    std::filesystem::copy_file(LINPAL7_EXAMPLE, dir / "astronaut.bmp");
    const auto r = convert({dir / "astronaut.bmp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, PROGRESS);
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

// Each refused input: its message and status; no output and no temporary
// file appears, and an output that was there stays byte for byte.
struct Refusal {
    const char* what;
    Bytes input;
    const char* message;
};

std::vector<Refusal> refusals() {
    Bytes shortRows = smallPicture(4);
    shortRows.pop_back();
    Bytes width511 = smallPicture(2);
    test::putLe32(width511, 18, 511);
    Bytes bits32 = smallPicture(2);
    test::putLe16(bits32, 28, 32);
    Bytes compressed = smallPicture(2);
    test::putLe32(compressed, 30, 1);
    Bytes tall = smallPicture(2);
    test::putLe32(tall, 22, 425);
    Bytes lowOffset = smallPicture(2);
    test::putLe32(lowOffset, 10, 53);
    Bytes smallInfo = smallPicture(2);
    test::putLe32(smallInfo, 14, 12);
    return {
        {"empty file", {}, "empty input file"},
        {"signature", {'B', 'A', 0, 0}, "infile is not a 'BM'"},
        {"only BM", {'B', 'M'}, "must be 24-bit bitmap, width=512, height<=424"},
        {"width 511", width511, "must be 24-bit bitmap, width=512, height<=424"},
        {"32 bits per pixel", bits32, "must be 24-bit bitmap, width=512, height<=424"},
        {"compressed", compressed, "must be 24-bit bitmap, width=512, height<=424"},
        {"height 425", tall, "must be 24-bit bitmap, width=512, height<=424"},
        {"pixel offset 53", lowOffset, "must be 24-bit bitmap, width=512, height<=424"},
        {"info header 12", smallInfo, "must be 24-bit bitmap, width=512, height<=424"},
        {"last row short", shortRows, "infile is truncated"},
    };
}

TEST(Cli, RefusesBadInputWithoutTouchingAnyFile) {
    for (const Refusal& c : refusals()) {
        for (const bool outputExists : {false, true}) {
            TempDir dir;
            writeFile(dir / "pic.bmp", c.input);
            const Bytes previous = {'o', 'l', 'd'};
            if (outputExists) writeFile(dir / "pic.KIV", previous);
            const auto r = convert({dir / "pic.bmp"});
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(r.output, std::string(c.message) + "\n") << c.what;
            EXPECT_EQ(readFile(dir / "pic.bmp"), c.input) << c.what;
            if (outputExists) {
                EXPECT_EQ(readFile(dir / "pic.KIV"), previous) << c.what;
                EXPECT_EQ(dir.entries(), (std::vector<std::string>{"pic.KIV", "pic.bmp"}));
            } else {
                EXPECT_EQ(dir.entries(), std::vector<std::string>{"pic.bmp"}) << c.what;
            }
        }
    }
}

TEST(Cli, MissingOrIrregularInputIsAnEmptyInput) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.bmp");
    ASSERT_EQ(::mkfifo((dir / "fifo.bmp").c_str(), 0600), 0);
    for (const std::string& input :
         {dir / "missing.bmp", dir / "folder.bmp", dir / "fifo.bmp", std::string("/dev/zero")}) {
        const auto r = convert({input});
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_EQ(r.output, "empty input file\n") << input;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo.bmp", "folder.bmp"}));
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
        EXPECT_EQ(r.output, PROGRESS);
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

TEST(Cli, OutputThatCannotBeWrittenIsReported) {
    TempDir dir;
    writeFile(dir / "pic.bmp", smallPicture(2));
    std::filesystem::create_directory(dir / "pic.KIV");
    const auto r = convert({"pic.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, PROGRESS + "cannot write pic.KIV: Is a directory\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"pic.KIV", "pic.bmp"}));
}

// A file system too small for the container: mounted for the test, so root only.
TEST(Cli, FullDiskLeavesThePreviousOutput) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir dir;
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=96k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    writeFile(dir / "pic.bmp", smallPicture(2));
    const Bytes previous(20000, 9);
    writeFile(dir / "pic.KIV", previous);
    const auto r = convert({"pic.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, PROGRESS + "cannot write pic.KIV: No space left on device\n");
    EXPECT_EQ(readFile(dir / "pic.KIV"), previous);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"pic.KIV", "pic.bmp"}));
    ::umount(dir.path().c_str());
}

}  // namespace
}  // namespace linpal7
