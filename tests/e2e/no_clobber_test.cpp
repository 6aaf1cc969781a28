// -n (--no-clobber) in img2kiv, kiv2bmp and kiv2rom: a file that is there is
// never replaced; the picture is reported as skipped, with exit status 3
// when nothing failed.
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

TEST(NoClobber, FilesThereAreKeptAndSaidSkipped) {
    const Bytes old{'o', 'l', 'd'};
    const struct {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> there;    // files made before the run, holding old
        std::vector<std::string> written;  // files the run must write
        int status;
        std::string errors;
    } cases[] = {
        {"img2kiv, the KIV file there", IMG2KIV_BINARY, {"-q", "-n", "a.bmp"}, {"a.KIV"}, {}, 3,
         "img2kiv: a.bmp: skipped: a.KIV already exists\n"},
        {"img2kiv, a new name", IMG2KIV_BINARY, {"-q", "--no-clobber", "a.bmp"}, {}, {"a.KIV"}, 0,
         ""},
        {"img2kiv, only the preview there: neither is written", IMG2KIV_BINARY,
         {"-q", "-n", "--preview", "a.bmp"}, {"a-preview.png"}, {}, 3,
         "img2kiv: a.bmp: skipped: a-preview.png already exists\n"},
        {"img2kiv, a batch: the other picture is written", IMG2KIV_BINARY,
         {"-q", "-n", "a.bmp", "b.bmp"}, {"a.KIV"}, {"b.KIV"}, 3,
         "img2kiv: a.bmp: skipped: a.KIV already exists\n"},
        {"img2kiv, a link to a file there: the file is kept", IMG2KIV_BINARY,
         {"-q", "-n", "-o", "link.KIV", "a.bmp"}, {"real.KIV"}, {}, 3,
         "img2kiv: a.bmp: skipped: link.KIV already exists\n"},
        {"kiv2bmp", KIV2BMP_BINARY, {"-n", "in.KIV", "out.bmp"}, {"out.bmp"}, {}, 3,
         "kiv2bmp: out.bmp: skipped: already exists\n"},
        {"kiv2bmp, a new name", KIV2BMP_BINARY, {"--no-clobber", "in.KIV", "out.png"}, {},
         {"out.png"}, 0, ""},
        {"kiv2rom", KIV2ROM_BINARY, {"-n", "-o", "out.rom", "in.KIV"}, {"out.rom"}, {}, 3,
         "kiv2rom: out.rom: skipped: already exists\n"},
        {"kiv2rom, a new name", KIV2ROM_BINARY, {"--no-clobber", "-o", "out.rom", "in.KIV"}, {},
         {"out.rom"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "a.bmp", test::makeBitmap(424, test::gradientPixels()));
        writeFile(dir / "b.bmp", test::makeBitmap(424, test::randomPixels(3)));
        ASSERT_EQ(runProgram(IMG2KIV_BINARY, {"-q", "--engine", "classic", "-o", "in.KIV", "a.bmp"},
                             dir.path())
                      .status,
                  0);
        for (const std::string& name : c.there)
            writeFile(dir / name, old);
        if (std::string(c.what).find("link") != std::string::npos) {
            std::filesystem::create_symlink("real.KIV", dir / "link.KIV");
        }
        const auto r = runProgram(c.program, c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors, c.errors);
        for (const std::string& name : c.there)
            EXPECT_EQ(readFile(dir / name), old) << name;
        for (const std::string& name : c.written)
            EXPECT_GT(readFile(dir / name).size(), 100u) << name;
        auto entries = dir.entries();
        // Nothing else appears: no temporary, no half of a pair.
        EXPECT_EQ(entries.size(), 3 + c.there.size() + c.written.size() +
                                      (std::string(c.what).find("link") != std::string::npos))
            << ::testing::PrintToString(entries);
    }
}

}  // namespace
}  // namespace linpal7
