// img2kiv and kiv2bmp --compare on photos of the sizes users have: a JPEG
// whose sides its shrink on decode does not divide (libvips rounds a shrunk
// JPEG's size down), pictures of every other kind at odd sizes, 16-bit,
// CMYK, grey with alpha, and every EXIF orientation. Each is cut at run time
// from the bench's photos; each converts, lands where the decoder's own
// pixels put it, and kiv2bmp measures it against the same fitted picture.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "formats/kiv_container.hpp"
#include "formats/picture_fit.hpp"
#include "formats/screen_geometry.hpp"
#include "formats/screen_model.hpp"
#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "tools/img2kiv/vips_for_tests.hpp"
#include "tools/img2kiv/picture_source.hpp"

// (libx265's one allocation kept for the process's life is suppressed for
// the whole test program in picture_attacks_test.cpp.)

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
using vips::VImage;

constexpr double SQUARE_WIDTH = LINE_PIXELS * 8.0 / 7.0;

class PictureSizes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::startVipsWithItsModules(); }

    // A bench photo resampled to width x height: a real photo's detail at
    // the size a camera or an editor gives.
    static VImage photo(const char* name, int width, int height) {
        const VImage source =
            VImage::new_from_file((std::string(LINPAL7_BENCH_PHOTOS) + "/" + name).c_str());
        return source
            .resize(double(width) / source.width(),
                    VImage::option()->set("vscale", double(height) / source.height()))
            .copy_memory();
    }

    // img2kiv on the pictures (the classic engine, the quickest: a few
    // pixels' difference stays a few pixels' difference), into folder `out`; the
    // --psnr figures of each, by its name.
    std::map<std::string, std::string> convert(const std::vector<std::string>& pictures,
                                               const std::string& out) {
        std::vector<std::string> args{"--engine", "classic", "-q",
                                      "--psnr", "-j", "4", "-o", out + "/"};
        args.insert(args.end(), pictures.begin(), pictures.end());
        const auto r = runProgram(IMG2KIV_BINARY, args, dir.path());
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
        std::map<std::string, std::string> figures;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t colon = line.find(": ");
            if (colon != std::string::npos) figures[line.substr(0, colon)] += line.substr(colon + 2) + "\n";
        }
        return figures;
    }

    // kiv2bmp --compare's figures for a KIV against the picture it came from.
    std::string compared(const std::string& kiv, const std::string& picture) {
        const auto r = runProgram(KIV2BMP_BINARY, {kiv, "--compare", picture}, dir.path());
        EXPECT_EQ(r.status, 0) << picture << ": " << r.errors;
        return r.output;
    }

    static std::string kivOf(const std::string& out, const std::string& picture) {
        return out + "/" + std::filesystem::path(picture).stem().string() + ".KIV";
    }

    // How far two screens are apart: the mean difference of a colour
    // channel, 0 to 255.
    static double apart(const Bytes& a, const Bytes& b) {
        const Screen x = drawScreen(a), y = drawScreen(b);
        double sum = 0;
        for (std::size_t i = 0; i < x.size(); ++i) sum += std::abs(int(x[i]) - int(y[i]));
        return sum / double(x.size());
    }

    TempDir dir;
};

// The shrink a JPEG of w x h is decoded at under the default crop: as far
// as 2, 4 or 8 go while it still has every line and column the screen
// needs.
int shrinkFor(int w, int h) {
    const double wanted = std::max(SQUARE_WIDTH / w, SCREEN_LINES / double(h));
    for (const int f : {8, 4, 2}) {
        if (wanted <= 1.0 / f) return f;
    }
    return 1;
}

// JPEGs at every remainder modulo 8 across and down (the down one 3 steps
// on for each across, so that every pair of remainders' two sides differ),
// for each shrink, baseline and progressive, and at each shrink's own
// scale exactly: each converts to the KIV of the screen picture that
// libvips' shrunk decode of it gives, cut and resampled as the fit places
// it; kiv2bmp --compare measures the KIV against that same picture.
TEST_F(PictureSizes, JpegsOfEverySizeConvertAsTheirShrunkDecodeShows) {
    struct Size {
        int w, h;
    };
    std::vector<Size> sizes;
    // Sizes that each shrink takes, at remainder 0 across and down.
    const Size bases[] = {{800, 600}, {1600, 1200}, {2400, 1800}, {4800, 3400}};
    for (const Size& base : bases) {
        for (int r = 0; r < 8; ++r)
            sizes.push_back({base.w + r, base.h + (3 * r) % 8});
    }
    // Exactly the scale of a shrink: 424 lines from 848, 1696 and 3392.
    for (const Size exact : {Size{1600, 848}, Size{3200, 1696}, Size{6400, 3392}, Size{1171, 849}})
        sizes.push_back(exact);

    std::vector<std::string> jpegs, references;
    std::filesystem::create_directory(dir / "refs");
    std::map<int, int> byShrink;
    for (const Size& s : sizes) {
        const VImage cut = photo("coffee.png", s.w, s.h);
        for (const bool progressive : {false, true}) {
            const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h) +
                                     (progressive ? "-progressive" : "") + ".jpg";
            cut.write_to_file((dir / name + "[Q=92,interlace=" + (progressive ? "true" : "false") + "]").c_str());
            jpegs.push_back(name);
            // What the decoder gives at the shrink the fit takes, placed by
            // the fit of that size: 512 x 424, taken by img2kiv as it is.
            const int f = shrinkFor(s.w, s.h);
            ++byShrink[f];
            const VImage decoded = VImage::jpegload((dir / name).c_str(),
                                                    VImage::option()->set("shrink", f));
            EXPECT_EQ(decoded.width(), s.w / f) << name;
            EXPECT_EQ(decoded.height(), s.h / f) << name;
            const PictureFit fit = fitPicture(decoded.width(), decoded.height(), PictureKind::decoded,
                                              FitOptions{});
            const FitRect& w = fit.window;
            const VImage screen =
                decoded.extract_area(w.x, w.y, w.width, w.height)
                    .resize(double(fit.target.width) / w.width,
                            VImage::option()->set("vscale", double(fit.target.height) / w.height));
            ASSERT_EQ(screen.width(), LINE_PIXELS) << name;
            ASSERT_EQ(screen.height(), SCREEN_LINES) << name;
            references.push_back("refs/" + std::filesystem::path(name).stem().string() + ".png");
            screen.write_to_file((dir / references.back()).c_str());
        }
    }
    for (const int f : {1, 2, 4, 8}) EXPECT_GE(byShrink[f], 16) << "shrink " << f;

    const auto figures = convert(jpegs, "kivs");
    convert(references, "refkivs");
    for (std::size_t i = 0; i < jpegs.size(); ++i) {
        SCOPED_TRACE(jpegs[i]);
        const Bytes kiv = readFile(kivOf(dir / "kivs", jpegs[i]));
        ASSERT_TRUE(isKivContainer(kiv));
        EXPECT_TRUE(kiv == readFile(kivOf(dir / "refkivs", references[i])))
            << "not the screen of its shrunk decode";
        EXPECT_EQ(compared(kivOf("kivs", jpegs[i]), jpegs[i]), figures.at(jpegs[i]));
    }
}

// Every other kind at odd sizes, 16-bit, CMYK, grey with alpha, and the
// eight EXIF orientations: each converts, its screen that of the same
// photo stored plainly (an 8-bit PNG, upright), and kiv2bmp --compare
// measures it as img2kiv does.
TEST_F(PictureSizes, EveryKindAtOddSizesAndEveryOrientationConverts) {
    struct Case {
        std::string name;       // the picture
        std::string reference;  // the same photo, plainly
        double most;            // how far apart their screens may be
    };
    std::vector<Case> cases;
    const auto save = [&](const VImage& image, const std::string& name, const char* options = "") {
        image.write_to_file((dir / name + options).c_str());
        return name;
    };
    const auto plain = [&](const VImage& image, const std::string& name) {
        return save(image, "plain-" + name + ".png");
    };
    const VImage wide = photo("chelsea.png", 1921, 1081), tall = photo("rocket.png", 1203, 1601),
                 odd = photo("hubble_deep_field.png", 2001, 1333),
                 small = photo("coffee.png", 1365, 1073);
    const std::string wideRef = plain(wide, "wide"), tallRef = plain(tall, "tall"),
                      oddRef = plain(odd, "odd"), smallRef = plain(small, "small");
    cases.push_back({save(tall, "tall.webp", "[Q=95]"), tallRef, 2});
    cases.push_back({save(wide, "wide.webp", "[lossless]"), wideRef, 2});
    cases.push_back({save(odd, "odd.tif"), oddRef, 0});
    cases.push_back({save(small, "small.heic", "[Q=95]"), smallRef, 2});
    cases.push_back({save(tall, "tall-av1.avif", "[lossless]"), tallRef, 2});
    cases.push_back({save((wide.cast(VIPS_FORMAT_USHORT) * 257)
                              .cast(VIPS_FORMAT_USHORT)
                              .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16)),
                          "wide16.png"),
                     wideRef, 1});
    // A CMYK JPEG, against its own colours in sRGB (the round trip through
    // the printer's profile lifts the photo's blacks).
    const std::string cmyk =
        save(odd.icc_export(VImage::option()->set("output_profile", "cmyk")), "odd-cmyk.jpg", "[Q=95]");
    const std::string cmykRef =
        plain(VImage::new_from_file((dir / cmyk).c_str())
                  .icc_transform("srgb", VImage::option()->set("embedded", true))
                  .cast(VIPS_FORMAT_UCHAR),
              "cmyk");
    cases.push_back({cmyk, cmykRef, 3});
    const VImage grey = small.colourspace(VIPS_INTERPRETATION_B_W);
    cases.push_back({save(grey.bandjoin(255), "grey-alpha.png"), plain(grey, "grey"), 0});
    // Orientation o: stored as the camera held it, shown upright once the
    // tag is applied.
    const auto stored = [](const VImage& upright, int o) {
        switch (o) {
            case 2: return upright.fliphor();
            case 3: return upright.rot180();
            case 4: return upright.flipver();
            case 5: return upright.fliphor().rot270();
            case 6: return upright.rot270();
            case 7: return upright.fliphor().rot90();
            case 8: return upright.rot90();
        }
        return upright;
    };
    const std::string tallJpeg = save(tall, "tall-upright.jpg", "[Q=95]");
    for (int o = 1; o <= 8; ++o) {
        VImage turned = stored(tall, o).copy();
        turned.set(VIPS_META_ORIENTATION, o);
        cases.push_back({save(turned, "tall-orientation-" + std::to_string(o) + ".jpg", "[Q=95]"),
                         tallJpeg, 3});
    }

    std::vector<std::string> pictures, references;
    for (const Case& c : cases) {
        pictures.push_back(c.name);
        references.push_back(c.reference);
    }
    const auto figures = convert(pictures, "kivs");
    convert({wideRef, tallRef, oddRef, smallRef, cmykRef, "plain-grey.png", tallJpeg}, "refkivs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes kiv = readFile(kivOf(dir / "kivs", c.name));
        ASSERT_TRUE(isKivContainer(kiv));
        const double d = apart(kiv, readFile(kivOf(dir / "refkivs", c.reference)));
        EXPECT_LE(d, c.most);
        // Far closer than another photo's screen, or the upright one
        // shown turned.
        EXPECT_LT(d, apart(kiv, readFile(kivOf(dir / "refkivs", c.reference == wideRef ? oddRef : wideRef))) / 4);
        EXPECT_EQ(compared(kivOf("kivs", c.name), c.name), figures.at(c.name));
    }
}

}  // namespace
}  // namespace linpal7
