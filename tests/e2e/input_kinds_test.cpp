// Every program on every kind of input that is not a picture or a KIV
// file it can take: a socket, a FIFO, a device, a file larger than a
// picture can be, a KIV file cut short. Each is refused at once, in one
// line that says what it is, and nothing is written.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "formats/kiv_container.hpp"
#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "system/file_input.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::makeSocket;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;

// Room for what a program may map: a reader that grew without end on
// /dev/zero fails here within the test's time instead of taking the
// machine's memory.
constexpr std::uint64_t ADDRESS_SPACE = std::uint64_t{4} << 30;

TEST(InputKinds, EveryProgramRefusesWhatIsNotAFileItReadsInOneLine) {
    TempDir dir;
    const auto made = runProgram(IMG2KIV_BINARY, {"--engine", "classic", "-q", "-o", dir / "good.KIV",
                                                  LINPAL7_EXAMPLE});
    ASSERT_EQ(made.status, 0) << made.errors;
    const Bytes kiv = readFile(dir / "good.KIV");
    ASSERT_TRUE(isKivContainer(kiv));
    makeSocket(dir / "socket.jpg");
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    // Sparse: larger than any picture file is read, without the disk's room.
    {
        const std::string huge = dir / "huge.png";
        writeFile(huge, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
        ASSERT_EQ(::truncate(huge.c_str(), MAX_PICTURE_FILE_BYTES + 1), 0);
    }
    writeFile(dir / "short.KIV", Bytes(kiv.begin(), kiv.begin() + 5000));
    writeFile(dir / "header.KIV", Bytes(kiv.begin(), kiv.begin() + 20));

    const std::string most = std::to_string(MAX_PICTURE_FILE_BYTES);
    const std::string tooLarge = "a file of " + std::to_string(MAX_PICTURE_FILE_BYTES + 1) + " bytes, more than ";
    const struct {
        std::string path;
        std::string img2kiv;  // img2kiv's reason for it as a picture ("" when not tried)
        std::string compare;  // kiv2bmp --compare's
        std::string asKiv;    // kiv2bmp's and kiv2rom's, reading it as a KIV file
    } cases[] = {
        {"socket.jpg", "not a regular file", "not a regular file", "not a regular file"},
        {"fifo.jpg", "not a regular file", "not a regular file", "not a regular file"},
        {"/dev/zero", "not a regular file", "not a regular file", "not a regular file"},
        {"/dev/null", "not a regular file", "not a regular file", "not a regular file"},
        {"huge.png", tooLarge + "img2kiv reads (" + most + " bytes)",
         tooLarge + "kiv2bmp compares (" + most + " bytes, as img2kiv reads)", "not a KIV file"},
        {"short.KIV", "", "", "truncated: 5000 bytes of a KIV file's 111160"},
        {"header.KIV", "", "", "truncated: 20 bytes of a KIV file's 111160"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<std::string> entries = dir.entries();
        const auto refused = [&](const char* program, const test::RunResult& r, const std::string& reason) {
            EXPECT_EQ(r.status, 1) << program;
            EXPECT_EQ(r.errors, std::string(program) + ": " + c.path + ": " + reason + "\n");
        };
        if (!c.img2kiv.empty()) {
            refused("img2kiv", runProgram(IMG2KIV_BINARY, {"-q", "-o", "out.KIV", c.path}, dir.path()),
                    c.img2kiv);
            refused("kiv2bmp",
                    runProgram(KIV2BMP_BINARY, {"good.KIV", "--compare", c.path}, dir.path(), ADDRESS_SPACE),
                    c.compare);
        }
        refused("kiv2bmp", runProgram(KIV2BMP_BINARY, {c.path, "out.bmp"}, dir.path()), c.asKiv);
        refused("kiv2rom", runProgram(KIV2ROM_BINARY, {"-o", "out.rom", c.path}, dir.path()), c.asKiv);
        EXPECT_EQ(dir.entries(), entries) << "a file was written";
    }
}

}  // namespace
}  // namespace linpal7
