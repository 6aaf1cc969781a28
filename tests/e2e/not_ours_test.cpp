// A file that is not a program's own kind of output is never replaced by
// one: judged by its bytes, not its name. img2kiv replaces only a KIV file
// (or one cut short, or an empty file), kiv2bmp only a 512 x 424 picture
// such as it draws; anything else is kept, with one line that says so and
// how to replace it. And a preview that is its own KIV file (a link) is
// refused as any two outputs that are one file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "formats/kiv_container.hpp"
#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"

namespace linpal7 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;

// The first bytes of a PNG of width x height: signature and IHDR.
Bytes pngHead(std::uint32_t width, std::uint32_t height) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    b.insert(b.end(), {8, 2, 0, 0, 0, 'o', 'l', 'd'});
    return b;
}

TEST(NotOurs, OnlyAProgramsOwnKindOfFileIsReplaced) {
    const Bytes photo = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};  // a JPEG's start
    const Bytes notes = {'b', 'u', 'y', ' ', 'm', 'i', 'l', 'k', '\n'};
    const std::string keptKiv = " not a KIV file: kept; to replace it, delete it first\n";
    const std::string keptScreen =
        ": not a 512 x 424 picture as kiv2bmp draws it: kept; to replace it, delete it first\n";
    const struct {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        const char* output;  // made before the run, holding there
        Bytes there;
        int status;
        std::string errors;  // "" when it is replaced
    } cases[] = {
        {"img2kiv -o *.jpg, a folder's name forgotten", IMG2KIV_BINARY, {"-q", "-o", "a.jpg", "b.bmp"},
         "a.jpg", photo, 1, "img2kiv: b.bmp: its output a.jpg is" + keptKiv},
        {"img2kiv, notes at the KIV file's own name", IMG2KIV_BINARY, {"-q", "b.bmp"}, "b.KIV",
         notes, 1, "img2kiv: b.bmp: its output b.KIV is" + keptKiv},
        {"img2kiv, a KIV file cut short: replaced", IMG2KIV_BINARY, {"-q", "-o", "a.jpg", "b.bmp"},
         "a.jpg", test::oldKivFile(), 0, ""},
        {"img2kiv, an empty file: replaced", IMG2KIV_BINARY, {"-q", "-o", "out", "b.bmp"}, "out",
         {}, 0, ""},
        {"img2kiv -n: skipped as any file there", IMG2KIV_BINARY, {"-q", "-n", "-o", "a.jpg", "b.bmp"},
         "a.jpg", photo, 3, "img2kiv: b.bmp: skipped: a.jpg already exists\n"},
        {"kiv2bmp over the photo the KIV file was made from", KIV2BMP_BINARY, {"in.KIV", "b.png"},
         "b.png", pngHead(4000, 3000), 1, "kiv2bmp: b.png" + keptScreen},
        {"kiv2bmp over a bitmap of another height", KIV2BMP_BINARY, {"in.KIV", "b.bmp"}, "b.bmp",
         test::makeBitmap(10, test::gradientPixels()), 1, "kiv2bmp: b.bmp" + keptScreen},
        {"kiv2bmp over notes named .png", KIV2BMP_BINARY, {"in.KIV", "b.png"}, "b.png", notes, 1,
         "kiv2bmp: b.png" + keptScreen},
        {"kiv2bmp over a screen's PNG: replaced", KIV2BMP_BINARY, {"in.KIV", "b.png"}, "b.png",
         pngHead(512, 424), 0, ""},
        {"kiv2bmp over a screen's bitmap, by either name: replaced", KIV2BMP_BINARY,
         {"in.KIV", "b.png"}, "b.png", test::makeBitmap(424, test::randomPixels(2)), 0, ""},
        {"kiv2bmp -n: skipped as any file there", KIV2BMP_BINARY, {"-n", "in.KIV", "b.png"},
         "b.png", notes, 3, "kiv2bmp: b.png: skipped: already exists\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "b.bmp", test::makeBitmap(424, test::gradientPixels()));
        ASSERT_EQ(runProgram(LINPAL7_BINARY, {"b.bmp"}, dir.path()).status, 0);
        fs::rename(dir / "b.KIV", dir / "in.KIV");
        writeFile(dir / c.output, c.there);
        const auto before = dir.entries();
        const auto r = runProgram(c.program, c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << r.errors;
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(dir.entries(), before);
        const Bytes after = readFile(dir / c.output);
        if (c.status != 0) {
            EXPECT_EQ(after, c.there);
        } else if (std::string(c.program) == IMG2KIV_BINARY) {
            EXPECT_TRUE(isKivContainer(after));
        } else {
            EXPECT_EQ(after.at(1), 'P');  // \x89PNG
        }
    }
}

// x-preview.png a link to x.KIV, soft or hard, or a link to where x.KIV
// will be: one file cannot be both, so the picture is refused, nothing is
// written and the link stays.
TEST(NotOurs, APreviewThatIsItsKivFileIsRefused) {
    const struct {
        const char* what;
        bool kivThere;
        std::function<void(const TempDir&)> link;
    } cases[] = {
        {"a symbolic link", true,
         [](const TempDir& d) { fs::create_symlink("x.KIV", d / "x-preview.png"); }},
        {"a hard link", true, [](const TempDir& d) { fs::create_hard_link(d / "x.KIV", d / "x-preview.png"); }},
        {"a link to the KIV file to come", false,
         [](const TempDir& d) { fs::create_symlink("x.KIV", d / "x-preview.png"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "x.bmp", test::makeBitmap(424, test::gradientPixels()));
        if (c.kivThere) {
            ASSERT_EQ(runProgram(LINPAL7_BINARY, {"x.bmp"}, dir.path()).status, 0);
        }
        const Bytes kiv = c.kivThere ? readFile(dir / "x.KIV") : Bytes{};
        c.link(dir);
        const auto before = dir.entries();
        const auto r = runProgram(IMG2KIV_BINARY, {"-q", "--preview", "x.bmp"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors,
                  "img2kiv: x.bmp: its preview x-preview.png is also its output x.KIV; give one of "
                  "them another name\n");
        EXPECT_EQ(dir.entries(), before);
        if (c.kivThere) {
            EXPECT_EQ(readFile(dir / "x.KIV"), kiv);
        }
        EXPECT_EQ(fs::is_symlink(dir / "x-preview.png"), std::string(c.what) != "a hard link");
    }
}

}  // namespace
}  // namespace linpal7
