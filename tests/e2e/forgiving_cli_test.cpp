// The command line as its users slip on it, in one table: the real programs
// on real files, run after run in one folder. MSX-DOS names that never
// replace another picture's file across runs, "center" for "centre", the
// option meant for a mistyped one, kiv2bmp's format from the output's name,
// and --compare with a PNG or a JPEG.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <filesystem>
#include <functional>
#include <map>

#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "tools/img2kiv/picture_source.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
namespace fs = std::filesystem;

// One run: the program, its arguments, and what it must answer.
struct Step {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string errors;  // exactly; "*" for any
    std::string output;  // exactly; "*" for any
};

// Files of the folder by name (links and folders aside), with their bytes.
std::map<std::string, Bytes> filesIn(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = readFile(e.path());
    }
    return files;
}

// The figures of a --psnr or --compare, without img2kiv's "PICTURE: ".
std::string figuresOf(const std::string& lines, const std::string& prefix) {
    std::string plain;
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at) + 1;
        std::string line = lines.substr(at, end - at);
        if (line.starts_with(prefix)) line.erase(0, prefix.size());
        plain += line;
        at = end;
    }
    return plain;
}

TEST(ForgivingCommandLine, RunAfterRun) {
    img2kiv::loadVipsModule();
    TempDir dir;
    const Bytes photo = test::makeBitmap(424, test::gradientPixels());
    test::writeFile(dir / "ubuntu-mate.bmp", photo);
    test::writeFile(dir / "ubuntu-mate-22.04.bmp", test::makeBitmap(424, test::randomPixels(3)));
    test::writeFile(dir / "ubuntu-mate (copy).bmp", test::makeBitmap(200, test::randomPixels(4)));
    // The same picture as PNG and JPEG, through libvips.
    {
        const test::PixelFn pixel = test::gradientPixels();
        std::vector<std::uint8_t> rgb;
        for (int y = 0; y < 424; ++y) {
            for (int x = 0; x < 512; ++x) {
                const test::Bgr p = pixel(x, y);
                rgb.insert(rgb.end(), {p.r, p.g, p.b});
            }
        }
        vips::VImage::new_from_memory(rgb.data(), rgb.size(), 512, 424, 3, VIPS_FORMAT_UCHAR)
            .write_to_file((dir / "mate.png").c_str());
        vips::VImage::gaussnoise(600, 900).cast(VIPS_FORMAT_UCHAR).bandjoin_const({90, 160})
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .write_to_file((dir / "noise.jpg").c_str());
    }
    const std::string again2kiv = "Try 'img2kiv --help'.\n";
    const std::string again2bmp = "Try 'kiv2bmp --help'.\n";

    const char* img2kiv = IMG2KIV_BINARY;
    const char* kiv2bmp = KIV2BMP_BINARY;
    const char* kiv2rom = KIV2ROM_BINARY;
    std::map<std::string, Bytes> kept;  // files a later case checks
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::function<void(const std::map<std::string, Bytes>&)> after;  // the folder's files
    } cases[] = {
        {"--msx-names: a new picture of the same first letters takes the next number",
         {{img2kiv, {"--msx-names", "-o", "inc/", "ubuntu-mate.bmp"}, 0, "", ""},
          {img2kiv, {"--msx-names", "-o", "inc/", "ubuntu-mate-22.04.bmp"}, 0, "", ""}},
         [&](const auto& files) {
             ASSERT_TRUE(files.contains("inc/UBUNTU-M.KIV"));
             ASSERT_TRUE(files.contains("inc/UBUNTU~2.KIV"));
             EXPECT_NE(files.at("inc/UBUNTU-M.KIV"), files.at("inc/UBUNTU~2.KIV"));
             kept = files;
         }},
        {"--msx-names: the same picture again replaces its own file, whatever its number",
         {{img2kiv, {"--msx-names", "--dither", "none", "-o", "inc/", "ubuntu-mate-22.04.bmp"}, 0, "", ""},
          {img2kiv, {"--msx-names", "-o", "inc", "ubuntu-mate (copy).bmp", "./ubuntu-mate.bmp"}, 0, "",
           ""}},
         [&](const auto& files) {
             std::vector<std::string> kivs;
             for (const auto& [name, bytes] : files) {
                 if (name.ends_with(".KIV")) kivs.push_back(name);
             }
             EXPECT_EQ(kivs, (std::vector<std::string>{"inc/UBUNTU-M.KIV", "inc/UBUNTU~2.KIV",
                                                       "inc/UBUNTU~3.KIV"}));
             EXPECT_NE(files.at("inc/UBUNTU~2.KIV"), kept.at("inc/UBUNTU~2.KIV"));  // replaced
             EXPECT_EQ(files.at("inc/UBUNTU-M.KIV"), kept.at("inc/UBUNTU-M.KIV"));  // the same
         }},
        {"--msx-names: the same picture keeps its number when a lower one is free again",
         {{"/bin/rm", {"inc/UBUNTU-M.KIV"}, 0, "", ""},
          {img2kiv, {"--msx-names", "-o", "inc/", "ubuntu-mate-22.04.bmp"}, 0, "", ""}},
         [&](const auto& files) {
             EXPECT_FALSE(files.contains("inc/UBUNTU-M.KIV"));
             EXPECT_EQ(files.at("inc/UBUNTU~2.KIV"), kept.at("inc/UBUNTU~2.KIV"));  // replaced
         }},
        {"--msx-names: a KIV file img2kiv did not make is another picture's, in any case",
         {{kiv2rom, {"-o", "disk/x.rom", "inc/UBUNTU~2.KIV"}, 0, "", ""},
          {"/bin/cp", {"inc/UBUNTU~3.KIV", "disk/ubuntu-m.kiv"}, 0, "", ""},
          {img2kiv, {"--msx-names", "-o", "disk/", "ubuntu-mate.bmp"}, 0, "", ""}},
         [&](const auto& files) {
             EXPECT_EQ(files.at("disk/ubuntu-m.kiv"), files.at("inc/UBUNTU~3.KIV"));
             EXPECT_FALSE(files.contains("disk/UBUNTU-M.KIV"));
             EXPECT_TRUE(files.contains("disk/UBUNTU~2.KIV"));
         }},
        {"center is centre",
         {{img2kiv, {"--fit", "crop", "--crop-at", "center", "-o", "center.KIV", "noise.jpg"}, 0, "",
           ""},
          {img2kiv, {"--fit", "crop", "--crop-at", "centre", "-o", "centre.KIV", "noise.jpg"}, 0, "",
           ""},
          {img2kiv, {"--fit", "crop", "--crop-at", "top", "-o", "top.KIV", "noise.jpg"}, 0, "", ""}},
         [](const auto& files) {
             EXPECT_EQ(files.at("center.KIV"), files.at("centre.KIV"));
             EXPECT_NE(files.at("top.KIV"), files.at("centre.KIV"));
         }},
        {"a mistyped long option gets the nearest one; a word near none gets none",
         {{img2kiv, {"--fitt", "pad", "noise.jpg"}, 2,
           "img2kiv: unknown option '--fitt'; did you mean '--fit'?\n" + again2kiv, ""},
          {img2kiv, {"--msx-name=x", "noise.jpg"}, 2,
           "img2kiv: option '--msx-names' takes no value\n" + again2kiv, ""},
          {img2kiv, {"--Preveiw", "noise.jpg"}, 2,
           "img2kiv: unknown option '--Preveiw'; did you mean '--preview'?\n" + again2kiv, ""},
          {img2kiv, {"--frobnicate", "noise.jpg"}, 2,
           "img2kiv: unknown option '--frobnicate'\n" + again2kiv, ""},
          {kiv2bmp, {"--fild=1", "centre.KIV", "f.bmp"}, 2,
           "kiv2bmp: unknown option '--fild'; did you mean '--field'?\n" + again2bmp, ""},
          {kiv2rom, {"--secnds", "5", "centre.KIV"}, 2,
           "kiv2rom: unknown option '--secnds'; did you mean '--seconds'?\nTry 'kiv2rom --help'.\n",
           ""}},
         [](const auto& files) {
             EXPECT_FALSE(files.contains("noise.KIV"));
             EXPECT_FALSE(files.contains("f.bmp"));
         }},
        {"kiv2bmp's format is the output's extension, in any case; any other is refused",
         {{kiv2bmp, {"centre.KIV", "shown.jpg"}, 2,
           "kiv2bmp: shown.jpg: which format? Give a name that ends in .bmp or .png\n" + again2bmp,
           ""},
          {kiv2bmp, {"centre.KIV", "shown"}, 2,
           "kiv2bmp: shown: which format? Give a name that ends in .bmp or .png\n" + again2bmp, ""},
          {kiv2bmp, {"centre.KIV", "shown.PNG"}, 0, "", ""},
          {kiv2bmp, {"centre.KIV", "shown.Bmp"}, 0, "", ""}},
         [](const auto& files) {
             EXPECT_FALSE(files.contains("shown.jpg"));
             EXPECT_FALSE(files.contains("shown"));
             EXPECT_EQ(files.at("shown.PNG").at(1), 'P');  // \x89PNG
             EXPECT_EQ(files.at("shown.Bmp").at(0), 'B');
         }},
        {"--compare takes the PNG of a bitmap as the bitmap",
         {{img2kiv, {"-o", "mate.KIV", "ubuntu-mate.bmp"}, 0, "", ""},
          {kiv2bmp, {"mate.KIV", "--compare", "ubuntu-mate.bmp"}, 0, "", "*"},
          {kiv2bmp, {"mate.KIV", "--compare", "mate.png"}, 0, "", "*"}},
         {}},
        {"--compare takes a JPEG as img2kiv fits it",
         {{img2kiv, {"--psnr", "-o", "noise.KIV", "noise.jpg"}, 0, "", "*"},
          {kiv2bmp, {"noise.KIV", "--compare", "noise.jpg"}, 0, "", "*"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directory(dir / "disk");
        std::vector<std::string> outputs;
        for (const Step& step : c.steps) {
            const auto r = runProgram(step.program, step.args, dir.path());
            EXPECT_EQ(r.status, step.status) << step.args.back() << ": " << r.errors;
            if (step.errors != "*") {
                EXPECT_EQ(r.errors, step.errors);
            }
            if (step.output != "*") {
                EXPECT_EQ(r.output, step.output);
            }
            outputs.push_back(r.output);
        }
        // Two runs that print figures print the same ones.
        if (c.steps.back().output == "*" && outputs.size() >= 2) {
            const std::string& first = outputs[outputs.size() - 2];
            const std::string& last = outputs.back();
            EXPECT_NE(last, "");
            EXPECT_EQ(figuresOf(first, "noise.jpg: "), last);
        }
        if (c.after) c.after(filesIn(dir.path()));
    }
}

}  // namespace
}  // namespace linpal7
