// img2kiv against pictures made to hurt it: thin ones, ones whose header
// declares far more than the file holds, damaged ones, of every kind it
// reads. Each runs through the real program with its address space limited,
// so a picture that would make it run away fails the test where it
// allocates; and the refused ones run again as one batch, where each must
// keep its own reason.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "tools/img2kiv/picture_source.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;
using vips::VImage;

// A healthy run maps about 300 MB (libvips' and glib's thread stacks and
// heaps); a picture blown up to a screen of its thin side maps gigabytes.
constexpr std::uint64_t ADDRESS_SPACE = 512ull << 20;

const std::string HOSTILE_SAMPLES = IMG2KIV_HOSTILE_SAMPLES;

// A picture of w x h with something in it (a gradient), as libvips writes
// it to `name` (the extension picks the kind).
Bytes pictureFile(const TempDir& dir, const std::string& name, int w, int h) {
    const VImage x = VImage::xyz(w, h)[0] * (255.0 / std::max(1, w - 1));
    const VImage y = VImage::xyz(w, h)[1] * (255.0 / std::max(1, h - 1));
    x.bandjoin(y)
        .bandjoin(x * 0.5 + 64)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file((dir / name).c_str());
    return readFile(dir / name);
}

// A 24-bit Windows bitmap header of w x h, with `pixels` bytes of rows after
// it (fewer than it declares, for a huge one).
Bytes bitmapFile(std::int32_t w, std::int32_t h, std::size_t pixels) {
    Bytes b(54 + pixels, 0);
    b[0] = 'B';
    b[1] = 'M';
    test::putLe32(b, 10, 54);
    test::putLe32(b, 14, 40);
    test::putLe32(b, 18, static_cast<std::uint32_t>(w));
    test::putLe32(b, 22, static_cast<std::uint32_t>(h));
    test::putLe16(b, 26, 1);
    test::putLe16(b, 28, 24);
    return b;
}

void putBe16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

void putBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    putBe16(b, at, v >> 16);
    putBe16(b, at + 2, v & 0xFFFF);
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The PNG `png` with its IHDR saying w x h (and its checksum mended).
Bytes withPngSize(Bytes png, std::uint32_t w, std::uint32_t h) {
    putBe32(png, 16, w);
    putBe32(png, 20, h);
    putBe32(png, 29, crc32(&png[12], 17));
    return png;
}

// The JPEG `jpeg` with its frame header saying w x h, cut after `keep`
// bytes: a few hundred bytes that declare billions of pixels.
Bytes withJpegSize(Bytes jpeg, unsigned w, unsigned h, std::size_t keep) {
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        const std::uint8_t marker = jpeg[i + 1];
        const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
        if (marker == 0xC0 || marker == 0xC2) {
            putBe16(jpeg, i + 5, h);
            putBe16(jpeg, i + 7, w);
            break;
        }
        i += 2 + length;
    }
    jpeg.resize(std::min(keep, jpeg.size()));
    return jpeg;
}

// The GIF `gif` with its screen and first frame saying w x h.
Bytes withGifSize(Bytes gif, unsigned w, unsigned h) {
    const auto putLe = [&](std::size_t at, unsigned v) {
        gif[at] = std::uint8_t(v);
        gif[at + 1] = std::uint8_t(v >> 8);
    };
    putLe(6, w);
    putLe(8, h);
    std::size_t i = 13;
    if (gif[10] & 0x80) i += 3u << ((gif[10] & 7) + 1);
    while (i < gif.size() && gif[i] == 0x21) {  // extensions before the frame
        i += 2;
        while (i < gif.size() && gif[i] != 0)
            i += gif[i] + 1u;
        ++i;
    }
    if (i + 9 < gif.size() && gif[i] == 0x2C) {
        putLe(i + 5, w);
        putLe(i + 7, h);
    }
    return gif;
}

// The WebP `webp` (extended, as libvips writes it) with its canvas saying
// w x h.
Bytes withWebpSize(Bytes webp, std::uint32_t w, std::uint32_t h) {
    for (int k = 0; k < 3; ++k) {
        webp[24 + k] = std::uint8_t((w - 1) >> (8 * k));
        webp[27 + k] = std::uint8_t((h - 1) >> (8 * k));
    }
    return webp;
}

// A little-endian TIFF of w x h grey pixels, one strip that is not there.
Bytes tiffFile(std::uint32_t w, std::uint32_t h) {
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const std::uint16_t tags[][3] = {
        {256, 4, 0}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
        {273, 4, 2}, {277, 3, 1}, {278, 4, 1}, {279, 4, 3},
    };
    const std::uint32_t values[] = {w, h, 200, h, w * h};
    const auto le = [&](std::uint32_t v, int n) {
        for (int k = 0; k < n; ++k)
            t.push_back(std::uint8_t(v >> (8 * k)));
    };
    le(std::size(tags), 2);
    for (const auto& tag : tags) {
        le(tag[0], 2);
        le(tag[1], 2);
        le(1, 4);
        // SHORT values inline; LONG ones from the table above.
        le(tag[1] == 3 ? tag[2] : values[tag[2]], 4);
    }
    le(0, 4);
    t.resize(200, 0);
    return t;
}

struct Hostile {
    std::string name;
    Bytes file;
    std::vector<std::string> options;
    std::string reason;  // what the line says; empty when the picture converts
};

// The table: each kind thin, tall, with a huge header and cut in half.
std::vector<Hostile> hostilePictures(const TempDir& scratch) {
    std::vector<Hostile> table;
    const std::string thin = "2000 \u00d7 1 pixels is too thin to fill the screen; try --fit pad";
    const std::string tall = "1 \u00d7 424 pixels is too thin to fill the screen; try --fit pad";
    const std::string tooMany = "more than img2kiv takes";
    for (const std::string kind : {"png", "jpg", "tif", "gif", "webp"}) {
        table.push_back({"thin." + kind, pictureFile(scratch, "t." + kind, 2000, 1), {}, thin});
        table.push_back({"tall." + kind, pictureFile(scratch, "u." + kind, 1, 424), {}, tall});
        const Bytes whole = pictureFile(scratch, "w." + kind, 800, 600);
        // A cut JPEG says so in its own words.
        table.push_back({"half." + kind, Bytes(whole.begin(), whole.begin() + whole.size() / 2), {},
                         kind == "jpg" ? "the picture is truncated" : "cannot read the picture: "});
        // Padded or stretched, a thin picture is shown as it is, even one
        // that a shrink while decoding would take to nothing.
        table.push_back({"thin-padded." + kind, pictureFile(scratch, "v." + kind, 8000, 1),
                         {"--fit", "pad"}, ""});
        table.push_back({"tall-stretched." + kind, pictureFile(scratch, "u." + kind, 1, 424),
                         {"--fit", "stretch"}, ""});
    }
    const auto file = [&](const std::string& kind) {
        return pictureFile(scratch, "s." + kind, 64, 48);
    };
    table.push_back({"huge.png", withPngSize(file("png"), 60000, 60000), {},
                     "a picture of 60000 \u00d7 60000 pixels, " + tooMany});
    // 200 million pixels of PNG: all of them would be decoded.
    table.push_back({"200mp.png", withPngSize(file("png"), 16320, 12240), {},
                     "a picture of 16320 \u00d7 12240 pixels, " + tooMany});
    // Shrunk by 8 while decoded, it fails where its data ends.
    table.push_back({"huge.jpg", withJpegSize(file("jpg"), 65500, 65500, 600), {},
                     "the picture is truncated"});
    table.push_back({"huge.gif", withGifSize(file("gif"), 65535, 65535), {},
                     "a picture of 65535 \u00d7 65535 pixels, " + tooMany});
    table.push_back({"huge.webp", withWebpSize(file("webp"), 16383, 16383), {},
                     "cannot read the picture: "});
    table.push_back({"huge.tif", tiffFile(60000, 60000), {},
                     "a picture of 60000 \u00d7 60000 pixels, " + tooMany});
    table.push_back({"huge.bmp", bitmapFile(60000, 60000, 400), {}, "a bitmap of 60000 \u00d7 60000"});
    table.push_back({"big.bmp", bitmapFile(9000, 9000, 400), {},
                     "a bitmap of 9000 \u00d7 9000 pixels, " + tooMany});
    table.push_back({"thin.bmp", bitmapFile(2000, 1, 6000), {}, thin});
    table.push_back({"tall.bmp", bitmapFile(1, 424, 4 * 424), {}, tall});
    table.push_back({"half.bmp", [] {
                         Bytes b = readFile(LINPAL7_EXAMPLE);
                         b.resize(b.size() / 2);
                         return b;
                     }(),
                     {}, "the bitmap ends before its last row"});
    table.push_back({"thin-padded.bmp", [] {
                         Bytes b = bitmapFile(2000, 1, 6000);
                         for (std::size_t i = 54; i < b.size(); ++i)
                             b[i] = std::uint8_t(i);
                         return b;
                     }(),
                     {"--fit", "pad"}, ""});
    // The two that once came out empty or differently from run to run.
    table.push_back({"empty-reason.png", readFile(HOSTILE_SAMPLES + "/empty-reason.png"), {},
                     "cannot read the picture: not enough data"});
    table.push_back({"flaky.webp", readFile(HOSTILE_SAMPLES + "/flaky.webp"), {},
                     "cannot read the picture: unable to read pixels"});
    return table;
}

class HostilePictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() { img2kiv::loadVipsModule(); }
    TempDir scratch, dir;
};

TEST_F(HostilePictures, EachIsConvertedOrRefusedWithinItsMemory) {
    for (const Hostile& h : hostilePictures(scratch)) {
        SCOPED_TRACE(h.name);
        writeFile(dir / h.name, h.file);
        std::vector<std::string> args = {"-q", "--dither", "none", "-o", dir / "out.KIV"};
        args.insert(args.end(), h.options.begin(), h.options.end());
        args.push_back(dir / h.name);
        const auto r = runProgram(IMG2KIV_BINARY, args, {}, ADDRESS_SPACE);
        if (h.reason.empty()) {
            EXPECT_EQ(r.status, 0) << r.errors;
            EXPECT_TRUE(std::filesystem::exists(dir / "out.KIV"));
            std::filesystem::remove(dir / "out.KIV");
        } else {
            EXPECT_EQ(r.status, 1) << r.errors;
            const std::string prefix = "img2kiv: " + (dir / h.name) + ": ";
            EXPECT_EQ(r.errors.rfind(prefix + h.reason, 0), 0u) << r.errors;
            EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
            EXPECT_FALSE(std::filesystem::exists(dir / "out.KIV"));
        }
    }
}

TEST_F(HostilePictures, ABatchGivesEachPictureItsOwnReasonInEveryRun) {
    // Each under its own stem, so that no two share an output name.
    std::vector<std::pair<std::string, std::string>> refused;  // name, reason
    for (const Hostile& h : hostilePictures(scratch)) {
        if (h.reason.empty()) continue;
        const std::string name = std::to_string(refused.size()) + "-" + h.name;
        writeFile(dir / name, h.file);
        refused.emplace_back(name, h.reason);
    }
    std::vector<std::string> args;
    for (const auto& [name, reason] : refused)
        args.push_back(name);
    const auto lines = [&](const std::string& jobs, const std::vector<std::string>& names) {
        std::vector<std::string> a = {"-j", jobs};
        a.insert(a.end(), names.begin(), names.end());
        const auto r = runProgram(IMG2KIV_BINARY, a, dir.path());
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> out;
        std::istringstream in(r.errors);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> batch = lines("8", args);
    ASSERT_EQ(batch.size(), refused.size());
    std::string flakyLine;
    for (const auto& [name, reason] : refused) {
        const std::string prefix = "img2kiv: " + name + ": ";
        const auto line = std::find_if(batch.begin(), batch.end(), [&](const std::string& l) {
            return l.rfind(prefix, 0) == 0;
        });
        ASSERT_NE(line, batch.end()) << name;
        EXPECT_EQ(line->rfind(prefix + reason, 0), 0u) << *line;
        if (name.ends_with("flaky.webp")) flakyLine = *line;
    }
    // The same lines one picture at a time, and again side by side.
    EXPECT_EQ(lines("1", args), batch);
    EXPECT_EQ(lines("15", args), batch);
    // The picture that once depended on the run: refused alike alone and
    // beside a bitmap.
    const std::string flaky = flakyLine.substr(9, flakyLine.find(": ", 9) - 9);
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(lines("1", {flaky}), std::vector<std::string>{flakyLine});
    std::filesystem::copy_file(LINPAL7_EXAMPLE, dir / "example.bmp");
    EXPECT_EQ(lines("2", {"example.bmp", flaky}), std::vector<std::string>{flakyLine});
}

}  // namespace
}  // namespace linpal7
