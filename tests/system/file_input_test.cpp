// Reading inputs: a read error keeps its errno, and "the file shrank" is said
// only when the file did.
#include "system/file_input.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::TempDir;
using test::writeFile;

TEST(InputFile, ReadErrorsKeepTheirErrno) {
    TempDir dir;
    writeFile(dir / "whole", Bytes(100, 7));
    const struct {
        const char* what;
        std::string path;
        std::size_t truncateTo;  // 0: left as it is
        std::uint64_t offset;
        Result expected;
        const char* words;
    } cases[] = {
        {"read whole", dir / "whole", 0, 0, {}, "ok"},
        {"cut short after it was opened",
         dir / "whole",
         50,
         0,
         {Outcome::fileShrank},
         "the file shrank while it was read"},
        // Memory at address 0 is never mapped: reading it is an I/O error,
        // not a file that ended.
        {"a read the system refuses", "/proc/self/mem", 0, 0, systemFailure(EIO),
         "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "whole", Bytes(100, 7));
        InputFile file;
        ASSERT_TRUE(file.open(c.path).ok());
        if (c.truncateTo != 0) {
            ASSERT_EQ(::truncate(c.path.c_str(), static_cast<off_t>(c.truncateTo)), 0);
        }
        Bytes out(100);
        const Result r = file.readAt(c.offset, out);
        EXPECT_EQ(r, c.expected) << describe(r);
        EXPECT_EQ(describe(r), c.words);
    }
}

TEST(InputFile, OpeningRefusesWhatIsNotAFile) {
    TempDir dir;
    writeFile(dir / "empty", {});
    const struct {
        std::string path;
        Result opened;
        Result read;  // readWhole, when it opened
    } cases[] = {
        {dir.path(), systemFailure(EISDIR), {}},
        {dir / "missing", systemFailure(ENOENT), {}},
        {"/dev/null", {Outcome::notRegularFile}, {}},
        {dir / "empty", {}, {Outcome::fileEmpty}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        InputFile file;
        EXPECT_EQ(file.open(c.path), c.opened);
        if (c.opened.ok()) {
            Bytes bytes;
            EXPECT_EQ(file.readWhole(bytes, 1000), c.read);
        }
    }
}

}  // namespace
}  // namespace linpal7
