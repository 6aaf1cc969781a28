// Outputs put in place whole: a pair's first file put back when the second
// cannot follow, and no file replaced where the caller keeps what is there.
#include "system/file_output.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Put in place, kept aside and restored: the old file comes back (or, if
// there was none, the new one goes), and nothing else is left in the folder.
TEST(PendingOutput, RestorePutsTheOldFileBack) {
    for (const bool hadOld : {true, false}) {
        SCOPED_TRACE(hadOld ? "over an old file" : "a new name");
        TempDir dir;
        if (hadOld) writeFile(dir / "out.png", {'o', 'l', 'd'});
        const auto before = dir.entries();
        {
            PendingOutput out;
            const Bytes bytes{'n', 'e', 'w'};
            ASSERT_TRUE(out.prepare(dir / "out.png", bytes).ok());
            ASSERT_TRUE(out.commit(true).ok());
            EXPECT_EQ(readFile(dir / "out.png"), bytes);
            ASSERT_TRUE(out.restore().ok());
        }
        EXPECT_EQ(dir.entries(), before);
        if (hadOld) {
            EXPECT_EQ(readFile(dir / "out.png"), (Bytes{'o', 'l', 'd'}));
        }
    }
}

// Kept aside and not restored: the new file stays and the old one's second
// name goes once the output ends.
TEST(PendingOutput, KeptFileGoesWhenThePairIsInPlace) {
    TempDir dir;
    writeFile(dir / "out.png", {'o', 'l', 'd'});
    {
        PendingOutput out;
        const Bytes bytes{'n', 'e', 'w'};
        ASSERT_TRUE(out.prepare(dir / "out.png", bytes).ok());
        ASSERT_TRUE(out.commit(true).ok());
        EXPECT_EQ(dir.entries().size(), 2u);  // the old file, kept aside
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
    EXPECT_EQ(readFile(dir / "out.png"), (Bytes{'n', 'e', 'w'}));
}

// Without replacing: a file that is there when the write starts, or one that
// another program makes while it goes on, is kept, and nothing is left.
TEST(PendingOutput, NoClobberKeepsWhatIsThere) {
    const struct {
        const char* what;
        bool before;  // the file is there before prepare
        bool during;  // made between prepare and commit
    } cases[] = {
        {"a new name", false, false},
        {"a file there", true, false},
        {"a file made while the bytes were being written", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Bytes theirs{'t', 'h', 'e', 'i', 'r', 's'}, bytes{'n', 'e', 'w'};
        if (c.before) writeFile(dir / "out.KIV", theirs);
        PendingOutput out;
        const Result ready = out.prepare(dir / "out.KIV", bytes, {.noClobber = true});
        if (c.before) {
            EXPECT_EQ(ready, Result{Outcome::outputExists});
            EXPECT_EQ(describe(ready), "already exists");
        } else {
            ASSERT_TRUE(ready.ok());
            if (c.during) writeFile(dir / "out.KIV", theirs);
            EXPECT_EQ(out.commit(), c.during ? Result{Outcome::outputExists} : Result{});
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.KIV"});
        EXPECT_EQ(readFile(dir / "out.KIV"), c.before || c.during ? theirs : bytes);
    }
}

}  // namespace
}  // namespace linpal7
