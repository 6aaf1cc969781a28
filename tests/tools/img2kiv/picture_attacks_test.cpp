// img2kiv against pictures that change while it reads them, pictures
// replaced under their name, and damaged pictures of full length: one table
// per kind of attack. Every run ends by itself, with the picture, the other
// picture, or one line that names the file and says why not.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips8>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "formats/kiv_container.hpp"
#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "tools/img2kiv/vips_for_tests.hpp"
#include "tools/img2kiv/picture_source.hpp"

#if defined(__SANITIZE_ADDRESS__)
// libx265, which libheif encodes the test's HEIF pictures with, keeps one
// allocation for as long as the process runs: it is the encoder's, not this
// project's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;
using vips::VImage;

// Runs of each attack; fewer under the sanitizers, where each run of
// img2kiv takes ten times as long.
#if defined(__SANITIZE_ADDRESS__)
constexpr int RUNS = 25;
#else
constexpr int RUNS = 100;
#endif

class PictureAttacks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::startVipsWithItsModules(); }

    static VImage photo(const char* name) {
        return VImage::new_from_file((std::string(LINPAL7_BENCH_PHOTOS) + "/" + name).c_str())
            .colourspace(VIPS_INTERPRETATION_sRGB)
            .extract_band(0, VImage::option()->set("n", 3))
            .cast(VIPS_FORMAT_UCHAR);
    }

    // The photo saved as a picture of the kind that ext names.
    static Bytes saved(const VImage& image, const std::string& ext) {
        void* buffer = nullptr;
        std::size_t size = 0;
        image.write_to_buffer(ext == ".heic" ? ".heic[compression=hevc]" : ext.c_str(), &buffer,
                              &size);
        Bytes bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
        g_free(buffer);
        return bytes;
    }

    TempDir dir;
};

// A run that ended by itself, with its KIV file or one line naming the file.
void expectConvertedOrRefused(const test::RunResult& r, const std::string& name) {
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << ": " << r.errors;
    if (r.status == 0) {
        EXPECT_EQ(r.errors, "");
        return;
    }
    EXPECT_TRUE(r.errors.starts_with("img2kiv: " + name + ": ")) << r.errors;
    EXPECT_EQ(r.errors.find('\n'), r.errors.size() - 1) << r.errors;
}

// Rewritten in place, over and over, while img2kiv reads it: cut to a third
// of its length, then written whole again, as a program that saves over a
// file does.
class RewrittenInPlace {
public:
    RewrittenInPlace(const std::string& path, Bytes bytes)
        : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)), bytes_(std::move(bytes)),
          thread_([this] { run(); }) {}
    ~RewrittenInPlace() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

private:
    void run() {
        while (!stop_) {
            if (::ftruncate(fd_, static_cast<off_t>(bytes_.size() / 3)) != 0) return;
            if (::pwrite(fd_, bytes_.data(), bytes_.size(), 0) != static_cast<ssize_t>(bytes_.size())) {
                return;
            }
        }
    }
    int fd_;
    Bytes bytes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(PictureAttacks, RewrittenWhileReadNeverEndsTheProcess) {
    const VImage source = photo("chelsea.png");
    for (const std::string ext : {".webp", ".gif", ".heic", ".jpg", ".png"}) {
        SCOPED_TRACE(ext);
        const std::string name = "pic" + ext;
        const Bytes bytes = saved(source, ext);
        writeFile(dir / name, bytes);
        const RewrittenInPlace attack(dir / name, bytes);
        for (int run = 0; run < RUNS; ++run) {
            const auto r = runProgram(IMG2KIV_BINARY, {"-q", "-o", "out.KIV", name}, dir.path());
            expectConvertedOrRefused(r, name);
            if (HasFailure()) return;
        }
    }
}

// One picture of a batch rewritten while it runs: the other 39 are written,
// in each of ten runs.
TEST_F(PictureAttacks, RewrittenPictureInABatchLeavesTheOthers) {
    const Bytes good = saved(photo("coffee.png").resize(0.25), ".jpg");
    const Bytes attacked = saved(photo("chelsea.png"), ".webp");
    std::vector<std::string> args{"-q", "-j", "8", "-o", "out/"};
    for (int i = 0; i < 40; ++i) {
        const std::string name = i == 17 ? "p17.webp" : "p" + std::to_string(i) + ".jpg";
        writeFile(dir / name, i == 17 ? attacked : good);
        args.push_back(name);
    }
    const RewrittenInPlace attack(dir / "p17.webp", attacked);
    for (int run = 0; run < RUNS / 10 && !HasFailure(); ++run) {
        std::filesystem::remove_all(dir / "out");
        const auto r = runProgram(IMG2KIV_BINARY, args, dir.path());
        ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << ": " << r.errors;
        for (int i = 0; i < 40; ++i) {
            if (i == 17) continue;
            EXPECT_TRUE(isKivContainer(readFile(dir / ("out/p" + std::to_string(i) + ".KIV")))) << i;
        }
    }
}

// Two pictures renamed in turn over one name, as editors and sync tools
// save, every half millisecond: each run gives the KIV file of the one or of
// the other, as each gives alone, or a refusal; never a mix of the two.
TEST_F(PictureAttacks, ReplacedByRenameGivesOnePictureOrTheOther) {
    const Bytes a = saved(photo("chelsea.png"), ".jpg");
    const Bytes b = saved(photo("coffee.png"), ".jpg");
    writeFile(dir / "a.jpg", a);
    writeFile(dir / "b.jpg", b);
    ASSERT_EQ(runProgram(IMG2KIV_BINARY, {"-q", "a.jpg"}, dir.path()).status, 0);
    ASSERT_EQ(runProgram(IMG2KIV_BINARY, {"-q", "b.jpg"}, dir.path()).status, 0);
    const Bytes kivA = readFile(dir / "a.KIV"), kivB = readFile(dir / "b.KIV");
    ASSERT_NE(kivA, kivB);
    writeFile(dir / "pic.jpg", a);
    std::atomic<bool> stop{false};
    std::thread renamer([&] {
        for (bool first = true; !stop; first = !first) {
            const std::string from = dir / (first ? "b.jpg" : "a.jpg");
            const std::string next = dir / "next.jpg";
            if (::link(from.c_str(), next.c_str()) != 0) return;
            if (::rename(next.c_str(), (dir / "pic.jpg").c_str()) != 0) return;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    int fromA = 0, fromB = 0;
    for (int run = 0; run < RUNS && !HasFailure(); ++run) {
        const auto r = runProgram(IMG2KIV_BINARY, {"-q", "-o", "out.KIV", "pic.jpg"}, dir.path());
        expectConvertedOrRefused(r, "pic.jpg");
        if (r.status != 0) continue;
        const Bytes kiv = readFile(dir / "out.KIV");
        EXPECT_TRUE(kiv == kivA || kiv == kivB) << "run " << run << ": a KIV of neither picture";
        fromA += kiv == kivA;
        fromB += kiv == kivB;
    }
    stop = true;
    renamer.join();
    // Both were seen: the renames did land during the runs.
    EXPECT_GT(fromA, 0);
    EXPECT_GT(fromB, 0);
}

// A progressive JPEG whose later scans are overwritten, up to its end
// marker, with bytes that hold no marker: libjpeg skips them to the end
// marker and warns of "extraneous bytes before marker 0xd9"; the picture
// shows only its first, coarse scans.
Bytes scansSkipped(Bytes jpeg) {
    std::vector<std::size_t> scans;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) scans.push_back(i);
    }
    EXPECT_GE(scans.size(), 8u);
    for (std::size_t i = scans.at(5); i + 2 < jpeg.size(); ++i) jpeg[i] = 0x55;
    return jpeg;
}

// A GIF whose one frame's pixel data ends halfway: its data blocks end
// (a block of size 0) after half of them, then the GIF's trailer. The file
// is whole; the frame's lower half is missing.
Bytes frameEndsEarly(const Bytes& gif) {
    std::size_t at = 13;
    const auto table = [&](std::uint8_t flags) {
        if (flags & 0x80) at += 3 * (std::size_t{2} << (flags & 7));
    };
    table(gif.at(10));
    while (gif.at(at) == 0x21) {  // extensions before the frame
        at += 2;
        while (gif.at(at) != 0) at += gif.at(at) + 1;
        ++at;
    }
    EXPECT_EQ(gif.at(at), 0x2C);
    const std::uint8_t flags = gif.at(at + 9);
    at += 10;
    table(flags);
    ++at;  // the LZW code size
    std::vector<std::size_t> blocks;
    while (gif.at(at) != 0) {
        blocks.push_back(at);
        at += gif.at(at) + 1;
    }
    EXPECT_GE(blocks.size(), 4u);
    Bytes cut(gif.begin(), gif.begin() + std::ptrdiff_t(blocks[blocks.size() / 2]));
    cut.push_back(0x00);
    cut.push_back(0x3B);
    return cut;
}

// Damaged pictures of full length: the tail of the file overwritten with
// random bytes or zeros (a HEIF's too, whose damage only libde265 hears), a
// progressive JPEG's later scans, a GIF frame that ends early. Refused by default in the decoder's words; with --fail-on
// none converted as far as they can be read, and said so. A PNG whose
// colour profile draws libpng's iCCP warning, and the suite's photos, are
// converted by default without a word.
TEST_F(PictureAttacks, DamagedPicturesAreRefusedInTheDecodersWords) {
    const VImage source = photo("chelsea.png");
    const auto damaged = [&](const std::string& ext, bool zeros) {
        Bytes bytes = saved(source, ext);
        std::mt19937 random(7);
        for (std::size_t i = bytes.size() * 6 / 10; i < bytes.size(); ++i)
            bytes[i] = zeros ? 0 : static_cast<std::uint8_t>(random());
        return bytes;
    };
    const char* const skipped = "extraneous bytes before marker 0xd9\n";
    const struct {
        const char* name;
        Bytes bytes;
        const char* refusal;  // the line's reason by default
        const char* anyway;   // with --fail-on none: the damage said, or nullptr if still refused
        const char* ends = "";  // how both lines end, where the start does not say it all
    } cases[] = {
        {"scans-skipped.jpg", scansSkipped(saved(source, ".jpg[interlace,Q=95]")),
         "damaged: Corrupt JPEG data: ", "damaged, converted anyway: Corrupt JPEG data: ", skipped},
        // libde265's own words, whichever it hears first.
        {"random-tail.heic", damaged(".heic", false), "damaged: ", "damaged, converted anyway: ", "\n"},
        {"frame-ends-early.gif", frameEndsEarly(saved(source, ".gif")),
         "damaged: Image is defective, decoding aborted",
         "damaged, converted anyway: Image is defective, decoding aborted"},
        {"random-tail.jpg", damaged(".jpg", false),
         "damaged: Corrupt JPEG data: premature end of data segment",
         "damaged, converted anyway: Corrupt JPEG data: premature end of data segment"},
        {"zero-tail.jpg", damaged(".jpg", true), "the picture is truncated",
         "damaged, converted anyway: Premature end of input file"},
        {"zero-tail.gif", damaged(".gif", true), "damaged: Invalid frame data",
         "damaged, converted anyway: Invalid frame data"},
        {"random-tail.gif", damaged(".gif", false), "cannot read the picture: ",
         nullptr},
        // Cut short, the HEIF's data ends before its own index says: refused
        // (and, under the sanitizers, nothing leaks on the way).
        {"cut-short.heic", [&] {
             Bytes bytes = saved(source, ".heic");
             bytes.resize(bytes.size() / 2);
             return bytes;
         }(),
         "cannot read the picture: bad seek", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / c.name, c.bytes);
        auto r = runProgram(IMG2KIV_BINARY, {"-q", "-o", "out.KIV", c.name}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors.rfind("img2kiv: " + std::string(c.name) + ": " + c.refusal, 0), 0u)
            << r.errors;
        EXPECT_TRUE(r.errors.ends_with(c.ends)) << r.errors;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.KIV"));
        r = runProgram(IMG2KIV_BINARY, {"-q", "--fail-on", "none", "-o", "out.KIV", c.name},
                       dir.path());
        if (c.anyway == nullptr) {
            EXPECT_EQ(r.status, 1) << r.errors;
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.errors;
        if (*c.ends == '\0') {
            EXPECT_EQ(r.errors, "img2kiv: " + std::string(c.name) + ": " + c.anyway + "\n");
        } else {
            EXPECT_EQ(r.errors.rfind("img2kiv: " + std::string(c.name) + ": " + c.anyway, 0), 0u) << r.errors;
            EXPECT_TRUE(r.errors.ends_with(c.ends)) << r.errors;
            EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
        }
        EXPECT_TRUE(isKivContainer(readFile(dir / "out.KIV")));
        std::filesystem::remove(dir / "out.KIV");
    }
}

void putBe32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t crc32(const Bytes& bytes, std::size_t from) {
    std::uint32_t crc = 0xffffffff;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// data as a zlib stream of stored (uncompressed) blocks.
Bytes zlibStored(const Bytes& data) {
    Bytes out{0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        out.push_back(at + n == data.size() ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(~n));
        out.push_back(static_cast<std::uint8_t>(~n >> 8));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBe32(out, (b << 16) | a);
    return out;
}

// A PNG with an ICC profile whose PCS illuminant is not D50, as Photoshop
// writes some: libpng warns "iCCP: ... PCS illuminant is not D50". The
// profile is libvips' own sRGB one with D65 where the illuminant goes.
Bytes pngWithOddProfile(const VImage& image) {
    VipsBlob* blob = nullptr;
    EXPECT_EQ(vips_profile_load("srgb", &blob, nullptr), 0);
    std::size_t length = 0;
    const auto* profile = static_cast<const std::uint8_t*>(vips_blob_get(blob, &length));
    Bytes icc(profile, profile + length);
    vips_area_unref(VIPS_AREA(blob));
    const std::uint8_t d65[12] = {0, 0, 0xf3, 0x54, 0, 1, 0, 0, 0, 1, 0x16, 0xc9};
    std::copy(std::begin(d65), std::end(d65), icc.begin() + 68);

    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(".png", &buffer, &size);
    const Bytes plain(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    // The signature and IHDR (8 + 25 bytes), then the iCCP chunk, then the rest.
    Bytes png(plain.begin(), plain.begin() + 33);
    Bytes chunk{'i', 'C', 'C', 'P'};
    const std::string name = "Photoshop ICC profile";
    chunk.insert(chunk.end(), name.begin(), name.end());
    chunk.push_back(0);  // the name's end
    chunk.push_back(0);  // compression method: deflate
    const Bytes compressed = zlibStored(icc);
    chunk.insert(chunk.end(), compressed.begin(), compressed.end());
    putBe32(png, static_cast<std::uint32_t>(chunk.size() - 4));
    png.insert(png.end(), chunk.begin(), chunk.end());
    putBe32(png, crc32(chunk, 0));
    png.insert(png.end(), plain.begin() + 33, plain.end());
    return png;
}

TEST_F(PictureAttacks, MetadataWarningsAndOrdinaryPhotosConvert) {
    std::vector<std::string> names;
    writeFile(dir / "profile.png", pngWithOddProfile(photo("chelsea.png")));
    names.push_back("profile.png");
    for (const auto& entry : std::filesystem::directory_iterator(LINPAL7_BENCH_PHOTOS)) {
        if (entry.path().extension() != ".png") continue;
        std::filesystem::copy_file(entry.path(), dir / entry.path().filename());
        names.push_back(entry.path().filename());
        const std::string jpeg = entry.path().stem().string() + ".jpg";
        writeFile(dir / jpeg, saved(photo(entry.path().filename().c_str()), ".jpg"));
        names.push_back(jpeg);
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto r = runProgram(IMG2KIV_BINARY, {"-q", "-o", "out.KIV", name}, dir.path());
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
    }
    // Five stray bytes in a JPEG's header, before its quantisation tables:
    // libjpeg skips them and warns, and every pixel is decoded. Taken by
    // default and with --fail-on none, without a word; --fail-on warning
    // refuses it in libjpeg's words, and takes a photo that draws none.
    {
        Bytes jpeg = readFile(dir / "coffee.jpg");
        std::size_t dqt = 0;
        while (!(jpeg.at(dqt) == 0xFF && jpeg.at(dqt + 1) == 0xDB)) ++dqt;
        jpeg.insert(jpeg.begin() + std::ptrdiff_t(dqt), 5, 0x55);
        writeFile(dir / "stray-bytes.jpg", jpeg);
    }
    for (const std::vector<std::string>& failOn : {std::vector<std::string>{}, {"--fail-on", "none"}}) {
        std::vector<std::string> args{"-q", "-o", "out.KIV", "stray-bytes.jpg"};
        args.insert(args.begin(), failOn.begin(), failOn.end());
        const auto r = runProgram(IMG2KIV_BINARY, args, dir.path());
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
    }
    for (const char* name : {"stray-bytes.jpg", "coffee.jpg", "coffee.png"}) {
        SCOPED_TRACE(name);
        std::filesystem::remove(dir / "out.KIV");
        const auto r = runProgram(IMG2KIV_BINARY, {"-q", "--fail-on", "warning", "-o", "out.KIV", name},
                                  dir.path());
        if (std::string(name) == "stray-bytes.jpg") {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.errors, "img2kiv: stray-bytes.jpg: the decoder warned: Corrupt JPEG data: 5 "
                                "extraneous bytes before marker 0xdb\n");
            EXPECT_FALSE(std::filesystem::exists(dir / "out.KIV"));
        } else {
            EXPECT_EQ(r.status, 0) << r.errors;
            EXPECT_EQ(r.errors, "");
            EXPECT_TRUE(isKivContainer(readFile(dir / "out.KIV")));
        }
    }
}

}  // namespace
}  // namespace linpal7
