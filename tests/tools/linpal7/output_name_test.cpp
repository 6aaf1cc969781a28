#include "tools/linpal7/output_name.hpp"

#include <gtest/gtest.h>

#include "tools/linpal7/run_conversion.hpp"

namespace linpal7 {
namespace {

TEST(OutputName, ReplacesShortExtensionsOnlyWithinTheLastName) {
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"image.BMP", "image.KIV"},
        {"photo.jpeg", "photo.jpeg.KIV"},
        {"pic", "pic.KIV"},
        {"a.b", "a.KIV"},
        {"x.y.z", "x.y.KIV"},
        {".bmp", ".KIV"},
        {"dir.b/pic", "dir.b/pic.KIV"},
        {"my pic.bmp", "my pic.KIV"},
        {"pic.bm", "pic.KIV"},
        {"pic.", "pic.KIV"},
        // A dot before the last "/" belongs to a folder, not to an extension.
        {"a.b/c", "a.b/c.KIV"},
        {"a.b/cd", "a.b/cd.KIV"},
        {"../x", "../x.KIV"},
        {"dir/.bmp", "dir/.KIV"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(makeOutputName(c.input), c.output) << "input " << c.input;
    }
}

TEST(OutputName, ArgumentsJoinWithSingleSpaces) {
    EXPECT_EQ(joinArguments({"my", "pic.bmp"}), "my pic.bmp");
    EXPECT_EQ(joinArguments({"a", "", "b"}), "a  b");
    EXPECT_EQ(joinArguments({}), "");
}

}  // namespace
}  // namespace linpal7
