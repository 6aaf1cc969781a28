// The four programs speak alike: the same help and version options, the
// same shape of failure line, the same exit statuses, the same refusal of
// an unknown option or of a value given to an option that takes none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace linpal7 {
namespace {

using test::runProgram;
using test::TempDir;

struct Program {
    const char* name;
    const char* binary;
    // Arguments that read a missing input, after which its path is named.
    std::vector<std::string> missingInput;
    bool takesOptions;  // linpal7 takes every other argument as the path
};

const Program PROGRAMS[] = {
    {"linpal7", LINPAL7_BINARY, {"nosuch.bmp"}, false},
    {"img2kiv", IMG2KIV_BINARY, {"nosuch.jpg"}, true},
    {"kiv2bmp", KIV2BMP_BINARY, {"nosuch.KIV", "out.bmp"}, true},
    {"kiv2rom", KIV2ROM_BINARY, {"nosuch.KIV", "out.rom"}, true},
};

TEST(Voice, HelpVersionAndAMissingFileAlikeInEveryProgram) {
    TempDir dir;
    for (const Program& p : PROGRAMS) {
        const std::string name = p.name;
        for (const char* asked : {"-h", "--help"}) {
            const auto help = runProgram(p.binary, {asked}, dir.path());
            EXPECT_EQ(help.status, 0) << name << " " << asked;
            EXPECT_NE(help.output.find("usage"), std::string::npos) << name << " " << asked;
            EXPECT_NE(help.output.find("xit status"), std::string::npos) << name << " " << asked;
            EXPECT_EQ(help.errors, "") << name << " " << asked;
        }
        const auto version = runProgram(p.binary, {"--version"}, dir.path());
        EXPECT_EQ(version.status, 0) << name;
        EXPECT_EQ(version.output, name + " " LINPAL7_VERSION "\n");

        const auto missing = runProgram(p.binary, p.missingInput, dir.path());
        EXPECT_EQ(missing.status, 1) << name;
        EXPECT_EQ(missing.errors,
                  name + ": " + p.missingInput.front() + ": No such file or directory\n")
            << name;

        if (p.takesOptions) {
            const auto unknown = runProgram(p.binary, {"--frobnicate", "x"}, dir.path());
            EXPECT_EQ(unknown.status, 2) << name;
            EXPECT_EQ(unknown.errors, name + ": unknown option '--frobnicate'\nTry '" + name +
                                          " --help'.\n");
            EXPECT_EQ(unknown.output, "") << name;
            const auto valued = runProgram(p.binary, {"--version=1"}, dir.path());
            EXPECT_EQ(valued.status, 2) << name;
            EXPECT_EQ(valued.errors, name + ": option '--version' takes no value\nTry '" + name +
                                         " --help'.\n");
        }
        EXPECT_TRUE(dir.entries().empty()) << name << " wrote a file";
    }
}

}  // namespace
}  // namespace linpal7
