// Every kind of broken or unusual bitmap through the real converter: each
// gets its message and status, and no file is created, changed or left behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/kiv_container.hpp"
#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;

const char* const EMPTY = "empty input file";
const char* const NOT_BM = "infile is not a 'BM'";
const char* const UNSUPPORTED = "must be 24-bit bitmap, width=512, height<=424";
const char* const TRUNCATED = "infile is truncated";
const char* const CONVERTED = nullptr;  // no message: the picture converts

struct Case {
    std::string what;
    Bytes input;
    const char* message;
};

Bytes picture(int lines, test::BitmapLayout layout = {}) {
    return test::makeBitmap(lines, test::gradientPixels(), layout);
}

// A valid two-line picture with one header field changed.
Bytes withField(std::size_t at, int bytes, std::uint32_t value) {
    Bytes b = picture(2);
    if (bytes == 2) {
        test::putLe16(b, at, static_cast<std::uint16_t>(value));
    } else {
        test::putLe32(b, at, value);
    }
    return b;
}

std::vector<Case> cases() {
    const Bytes valid = picture(2);
    std::vector<Case> all = {
        {"0 bytes", {}, EMPTY},
        {"1 byte", {'B'}, NOT_BM},
        {"2 bytes BM", {'B', 'M'}, UNSUPPORTED},
        {"13 bytes", Bytes(valid.begin(), valid.begin() + 13), UNSUPPORTED},
        {"53 bytes", Bytes(valid.begin(), valid.begin() + 53), TRUNCATED},
        {"signature BA", withField(0, 2, 'B' | 'A' << 8), NOT_BM},
        {"signature MB", withField(0, 2, 'M' | 'B' << 8), NOT_BM},
        {"signature bm", withField(0, 2, 'b' | 'm' << 8), NOT_BM},
        {"pixel data one byte short", Bytes(valid.begin(), valid.end() - 1), TRUNCATED},
        {"height -424 (top-down)", picture(424, {.topDown = true}), CONVERTED},
        {"height 0", picture(0), CONVERTED},
        {"trailing bytes", picture(6, {.trailingBytes = 4096}), CONVERTED},
        {"124-byte info header, rows at 138", picture(6, {.infoSize = 124}), CONVERTED},
    };
    const struct {
        const char* field;
        std::size_t at;
        int bytes;
        std::vector<std::uint32_t> values;
        const char* message;
    } fields[] = {
        {"info header size", 14, 4, {0, 12, 39}, UNSUPPORTED},
        {"pixel offset", 10, 4, {0, 53}, UNSUPPORTED},
        {"pixel offset",
         10,
         4,
         {static_cast<std::uint32_t>(valid.size()), 0x80000000u, 0xFFFFFFFFu},
         TRUNCATED},
        {"width",
         18,
         4,
         {0, 511, 513, static_cast<std::uint32_t>(-512), 0x7FFFFFFFu, 0x80000000u},
         UNSUPPORTED},
        {"height",
         22,
         4,
         {425, static_cast<std::uint32_t>(-425), 0x7FFFFFFFu, 0x80000000u},
         UNSUPPORTED},
        {"bits per pixel", 28, 2, {0, 8, 16, 32, 0xFFFF}, UNSUPPORTED},
        {"compression", 30, 4, {1, 2, 3, 0xFFFFFFFFu}, UNSUPPORTED},
    };
    for (const auto& f : fields) {
        for (const std::uint32_t v : f.values) {
            all.push_back({std::string(f.field) + " " + std::to_string(v),
                           withField(f.at, f.bytes, v), f.message});
        }
    }
    return all;
}

TEST(MalformedBitmaps, EachGetsItsMessageAndNoFileIsHarmed) {
    const Bytes previous = {'o', 'l', 'd', ' ', 'K', 'I', 'V'};
    for (const Case& c : cases()) {
        for (const bool outputExists : {false, true}) {
            SCOPED_TRACE(c.what + (outputExists ? ", output exists" : ""));
            TempDir dir;
            writeFile(dir / "pic.bmp", c.input);
            if (outputExists) writeFile(dir / "pic.KIV", previous);
            const auto r = runProgram(LINPAL7_BINARY, {dir / "pic.bmp"});
            EXPECT_EQ(readFile(dir / "pic.bmp"), c.input);
            const bool outputThere = std::filesystem::exists(dir / "pic.KIV");
            if (outputThere || outputExists) {
                EXPECT_EQ(dir.entries(), (std::vector<std::string>{"pic.KIV", "pic.bmp"}));
            } else {
                EXPECT_EQ(dir.entries(), std::vector<std::string>{"pic.bmp"});
            }
            if (c.message == CONVERTED) {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.output, test::PROGRESS_LINES);
                EXPECT_TRUE(isKivContainer(readFile(dir / "pic.KIV")));
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.output, std::string(c.message) + "\n");
                // And one line for a person, naming the file.
                const std::string named = "linpal7: " + dir / "pic.bmp" + ": ";
                EXPECT_EQ(r.errors.rfind(named, 0), 0u) << r.errors;
                EXPECT_GT(r.errors.size(), named.size() + 1);
                EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1);
                EXPECT_EQ(outputThere, outputExists);
                if (outputExists) {
                    EXPECT_EQ(readFile(dir / "pic.KIV"), previous);
                }
            }
        }
    }
}

TEST(MalformedBitmaps, InputsThatAreNotRegularFilesAreRefusedWithoutBlocking) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.bmp");
    ASSERT_EQ(::mkfifo((dir / "fifo.bmp").c_str(), 0600), 0);
    for (const std::string& input :
         {dir / "missing.bmp", dir / "folder.bmp", dir / "fifo.bmp", std::string("/dev/zero")}) {
        const auto r = runProgram(LINPAL7_BINARY, {input});
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_EQ(r.output, "empty input file\n") << input;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo.bmp", "folder.bmp"}));
}

TEST(MalformedBitmaps, StandardErrorSaysWhatIsWrong) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.bmp");
    ASSERT_EQ(::mkfifo((dir / "fifo.bmp").c_str(), 0600), 0);
    writeFile(dir / "empty.bmp", {});
    Bytes big = picture(2);
    test::putLe32(big, 18, 640);
    test::putLe32(big, 22, 480);
    writeFile(dir / "big.bmp", big);
    writeFile(dir / "grey.bmp", withField(28, 2, 8));
    writeFile(dir / "rle.bmp", withField(30, 4, 1));
    writeFile(dir / "tall.bmp", withField(22, 4, static_cast<std::uint32_t>(-600)));
    writeFile(dir / "os2.bmp", withField(14, 4, 12));
    const Bytes two = picture(2);
    writeFile(dir / "short.bmp", Bytes(two.begin(), two.end() - 1));
    writeFile(dir / "text.bmp", {'h', 'i', '\n'});
    const struct {
        std::vector<std::string> args;
        std::string errors;
    } cases[] = {
        {{"nosuch.bmp"}, "linpal7: nosuch.bmp: No such file or directory\n"},
        {{"folder.bmp"}, "linpal7: folder.bmp: Is a directory\n"},
        {{"fifo.bmp"}, "linpal7: fifo.bmp: not a regular file\n"},
        {{"empty.bmp"}, "linpal7: empty.bmp: the file is empty\n"},
        {{"big.bmp"},
         "linpal7: big.bmp: 640 \u00d7 480, 24 bits per pixel: the width must be 512\n"},
        {{"grey.bmp"},
         "linpal7: grey.bmp: 512 \u00d7 2, 8 bits per pixel: it must have 24 bits per pixel\n"},
        {{"rle.bmp"},
         "linpal7: rle.bmp: 512 \u00d7 2, 24 bits per pixel, compression method 1: it must be "
         "uncompressed\n"},
        {{"tall.bmp"},
         "linpal7: tall.bmp: 512 \u00d7 600, 24 bits per pixel: it may have at most 424 lines\n"},
        {{"os2.bmp"},
         "linpal7: os2.bmp: an info header of 12 bytes: only bitmaps with the 40-byte info header "
         "or a later one are read\n"},
        {{"short.bmp"},
         "linpal7: short.bmp: the file has 3125 bytes, but its 2 rows end at byte 3126\n"},
        {{"text.bmp"}, "linpal7: text.bmp: not a Windows bitmap (it does not start with \"BM\")\n"},
        {{"a.bmp", "b.bmp"},
         "linpal7: a.bmp b.bmp: No such file or directory (linpal7 converts one picture and joins "
         "its arguments with spaces, so a name with spaces needs no quotes; img2kiv converts many "
         "pictures at once)\n"},
    };
    for (const auto& c : cases) {
        const auto r = runProgram(LINPAL7_BINARY, c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.errors;
        EXPECT_EQ(r.errors, c.errors);
    }
}

}  // namespace
}  // namespace linpal7
