// Failures while writing the output: the previous output survives whole and
// no temporary file is left behind.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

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

void writePicture(const TempDir& dir) {
    writeFile(dir / "pic.bmp", test::makeBitmap(2, test::gradientPixels()));
}

TEST(WriteFaults, OutputPathNamingAFolder) {
    TempDir dir;
    writePicture(dir);
    std::filesystem::create_directory(dir / "pic.KIV");
    writeFile(dir / "pic.KIV/inside", {1, 2, 3});
    const auto r = runProgram(LINPAL7_BINARY, {"pic.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, test::PROGRESS_LINES + "cannot write pic.KIV: Is a directory\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"pic.KIV", "pic.bmp"}));
    EXPECT_EQ(readFile(dir / "pic.KIV/inside"), (Bytes{1, 2, 3}));
}

TEST(WriteFaults, StaleTemporaryFilesDoNotBlockTheRun) {
    TempDir dir;
    writePicture(dir);
    // Leftovers of a run that was killed while writing: not ours to remove.
    const Bytes stale = {'s', 't', 'a', 'l', 'e'};
    writeFile(dir / "pic.KIV.tmp", stale);
    const auto r = runProgram(LINPAL7_BINARY, {"pic.bmp"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(isKivContainer(readFile(dir / "pic.KIV")));
    EXPECT_EQ(readFile(dir / "pic.KIV.tmp"), stale);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"pic.KIV", "pic.KIV.tmp", "pic.bmp"}));
}

TEST(WriteFaults, FolderThatCannotBeWritten) {
    TempDir dir;
    writePicture(dir);
    // Root writes into any folder: as root (as CI runs), the program runs as
    // the unprivileged user nobody, for whom the folder is read-only too.
    const bool root = ::geteuid() == 0;
    using std::filesystem::perms;
    std::filesystem::permissions(dir.path(), root ? perms::owner_read | perms::owner_exec |
                                                        perms::others_read | perms::others_exec
                                                  : perms::owner_read | perms::owner_exec);
    test::StartedProgram started =
        root ? test::startProgramAsNobody(LINPAL7_BINARY, {"pic.bmp"}, dir.path())
             : test::startProgram(LINPAL7_BINARY, {"pic.bmp"}, dir.path());
    const auto r = test::finishProgram(started);
    std::filesystem::permissions(dir.path(), perms::owner_all);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, test::PROGRESS_LINES + "cannot write pic.KIV: Permission denied\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pic.bmp"});
}

// A file system too small for the container: mounted for the test, so root only.
TEST(WriteFaults, FullDiskLeavesThePreviousOutput) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir dir;
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=96k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    writePicture(dir);
    const Bytes previous(20000, 9);
    writeFile(dir / "pic.KIV", previous);
    const auto r = runProgram(LINPAL7_BINARY, {"pic.bmp"}, dir.path());
    const auto entries = dir.entries();
    const Bytes after = readFile(dir / "pic.KIV");
    ::umount(dir.path().c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, test::PROGRESS_LINES + "cannot write pic.KIV: No space left on device\n");
    EXPECT_EQ(after, previous);
    EXPECT_EQ(entries, (std::vector<std::string>{"pic.KIV", "pic.bmp"}));
}

// A write that fails part way (the file size limit, as a full disk would):
// each program says why, keeps the old output whole and leaves no temporary
// file behind, with a preview too.
TEST(WriteFaults, WriteFailingPartWayLeavesNoTemporary) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* output;
    } cases[] = {
        {LINPAL7_BINARY, {"pic.bmp"}, "pic.KIV"},
        {KIV2BMP_BINARY, {"in.KIV", "out.bmp"}, "out.bmp"},
        {KIV2ROM_BINARY, {"in.KIV", "out.rom"}, "out.rom"},
        {IMG2KIV_BINARY, {"-o", "out.KIV", "pic.bmp"}, "out.KIV"},
        {IMG2KIV_BINARY, {"--preview", "-o", "out.KIV", "pic.bmp"}, "out.KIV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        TempDir dir;
        writePicture(dir);
        ASSERT_EQ(runProgram(LINPAL7_BINARY, {"pic.bmp"}, dir.path()).status, 0);
        std::filesystem::copy_file(dir / "pic.KIV", dir / "in.KIV");
        // An old output each program replaces: a KIV file cut short, or
        // kiv2bmp's screen (another picture than pic.bmp's).
        const Bytes old = std::string(c.output) == "out.bmp"
                              ? test::makeBitmap(424, test::randomPixels(3))
                              : test::oldKivFile();
        writeFile(dir / c.output, old);
        const auto before = dir.entries();
        test::StartedProgram started = test::startProgram(c.program, c.args, dir.path(), [] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1000, 1000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        const auto r = test::finishProgram(started);
        EXPECT_EQ(r.status, 1) << r.errors;
        EXPECT_NE(r.errors.find("File too large"), std::string::npos) << r.errors;
        EXPECT_EQ(dir.entries(), before);
        EXPECT_EQ(readFile(dir / c.output), old);
    }
}

}  // namespace
}  // namespace linpal7
