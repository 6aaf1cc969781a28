// File names as every program shows them: a name with a newline or an
// escape sequence in it is quoted as coreutils quotes it for a shell, so
// that one failure is one line and nothing reaches the terminal raw.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "system/shown_name.hpp"

namespace linpal7 {
namespace {

TEST(Names, EveryProgramQuotesControlCharactersInItsLine) {
    const std::string stem = "a\nb\x1b[31m";
    const std::string shown = "'a'$'\\n''b'$'\\033''[31m";
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string line;  // standard error, whole
    } cases[] = {
        {LINPAL7_BINARY, {stem + ".bmp"},
         "linpal7: " + shown + ".bmp': No such file or directory\n"},
        {KIV2BMP_BINARY, {stem + ".KIV", "out.bmp"},
         "kiv2bmp: " + shown + ".KIV': No such file or directory\n"},
        {KIV2ROM_BINARY, {"-o", "out.rom", stem + ".KIV"},
         "kiv2rom: " + shown + ".KIV': No such file or directory\n"},
        {IMG2KIV_BINARY, {"-q", stem + ".jpg"},
         "img2kiv: " + shown + ".jpg': No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        test::TempDir dir;
        const auto r = test::runProgram(c.program, c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, c.line);
    }
}

TEST(Names, ShownAsTheyAreOrQuotedForAShell) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"with space.jpg", "with space.jpg"},
        {"tab\there", "'tab'$'\\t''here'"},
        {"it's\n", "'it'\\''s'$'\\n'"},
        {"\x7f", "$'\\177'"},
        {"\r\n", "$'\\r\\n'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownName(c.name), c.shown) << c.shown;
    EXPECT_EQ(oneLine("x: a\nb\x1b: why\n"), "x: a?b?: why\n");
}

}  // namespace
}  // namespace linpal7
