// img2kiv's command line: every form an option may take, and every way one
// is refused, through parseOptions itself; then the real program's line and
// status for an unknown option.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "tools/img2kiv/options.hpp"

namespace linpal7 {
namespace {

using img2kiv::Engine;
using img2kiv::Fit;
using img2kiv::Options;

// What parseOptions returned and wrote.
struct Parsed {
    std::optional<int> status;
    Options options;
    std::string out, err;
};

Parsed parse(const std::vector<std::string>& args) {
    Parsed p;
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0, errSize = 0;
    std::FILE* out = ::open_memstream(&outText, &outSize);
    std::FILE* err = ::open_memstream(&errText, &errSize);
    if (const Result parsed = img2kiv::parseOptions(args, p.options, out); !parsed.ok()) {
        p.status = img2kiv::exitStatusOf(parsed, err);
    }
    std::fclose(out);
    std::fclose(err);
    p.out.assign(outText, outSize);
    p.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return p;
}

// What parseOptions set that differs from the defaults, as one line, then
// the pictures: a field set by mistake shows up in every case.
std::string describe(const Options& o) {
    const Options d;
    std::string s;
    const auto add = [&](bool differs, const std::string& what) {
        if (differs) s += what + " ";
    };
    add(o.conversion.engine != d.conversion.engine,
        o.conversion.engine == Engine::classic ? "classic" : "fidelity");
    add(o.conversion.fidelity.dither != d.conversion.fidelity.dither,
        o.conversion.fidelity.dither == fidelity::Dither::none ? "dither=none" : "dither=diffuse");
    add(o.conversion.fidelity.ditherStrength != d.conversion.fidelity.ditherStrength,
        "strength=" + std::to_string(o.conversion.fidelity.ditherStrength));
    add(o.conversion.fidelity.effort != d.conversion.fidelity.effort,
        "effort=" + std::to_string(o.conversion.fidelity.effort));
    add(o.shape.fit != d.shape.fit,
        o.shape.fit == Fit::crop ? "crop" : o.shape.fit == Fit::pad ? "pad" : "stretch");
    char aspect[32];
    std::snprintf(aspect, sizeof aspect, "aspect=%.4f", o.shape.pixelAspect);
    add(o.shape.pixelAspect != d.shape.pixelAspect, aspect);
    add(o.shape.background != d.shape.background,
        "background=" + std::to_string(o.shape.background[0]) + "," +
            std::to_string(o.shape.background[1]) + "," + std::to_string(o.shape.background[2]));
    const auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return std::string(text);
    };
    const PictureControls& c = o.conversion.controls;
    add(c.brightness != d.conversion.controls.brightness, "brightness=" + number(c.brightness));
    add(c.contrast != d.conversion.controls.contrast, "contrast=" + number(c.contrast));
    add(c.gamma != d.conversion.controls.gamma, "gamma=" + number(c.gamma));
    add(c.saturation != d.conversion.controls.saturation, "saturation=" + number(c.saturation));
    add(o.shape.fitGiven, "fit-given");
    add(o.shape.cropAt != d.shape.cropAt,
        std::string("crop-at=") + [](img2kiv::CropAt at) {
            switch (at) {
                case img2kiv::CropAt::centre: return "centre";
                case img2kiv::CropAt::attention: return "attention";
                case img2kiv::CropAt::entropy: return "entropy";
                case img2kiv::CropAt::top: return "top";
                case img2kiv::CropAt::bottom: return "bottom";
                case img2kiv::CropAt::left: return "left";
                case img2kiv::CropAt::right: return "right";
            }
            return "?";
        }(o.shape.cropAt));
    add(o.output != d.output, "output=" + o.output);
    add(o.jobs != d.jobs, "jobs=" + std::to_string(o.jobs));
    add(o.quiet, "quiet");
    add(o.preview, "preview");
    add(o.psnr, "psnr");
    add(o.msxNames, "msx-names");
    for (const std::string& p : o.pictures)
        s += "[" + p + "]";
    return s;
}

TEST(Img2kivOptions, AcceptedForms) {
    const struct {
        std::vector<std::string> args;
        std::string parsed;  // describe() of the result
    } cases[] = {
        {{"a.jpg"}, "[a.jpg]"},
        // A value after the option, or joined to it.
        {{"--fit", "pad", "a.jpg"}, "pad fit-given [a.jpg]"},
        {{"--fit=stretch", "a.jpg"}, "stretch fit-given [a.jpg]"},
        // Given, the default fit applies to screen-wide pictures too.
        {{"--fit=crop", "a.jpg"}, "fit-given [a.jpg]"},
        {{"--crop-at", "attention", "a.jpg"}, "crop-at=attention [a.jpg]"},
        {{"--fit", "crop", "--crop-at=right", "a.jpg"}, "fit-given crop-at=right [a.jpg]"},
        {{"--engine=classic", "a.jpg"}, "classic [a.jpg]"},
        {{"--engine", "fidelity", "--dither", "none", "a.jpg"}, "dither=none [a.jpg]"},
        {{"-j4", "a.jpg"}, "jobs=4 [a.jpg]"},
        {{"-j", "4", "a.jpg"}, "jobs=4 [a.jpg]"},
        {{"--jobs=12", "a.jpg"}, "jobs=12 [a.jpg]"},
        // Short flags bundled, the last one taking the next word or the rest.
        {{"-qo", "out.KIV", "a.jpg"}, "output=out.KIV quiet [a.jpg]"},
        {{"-qj2", "a.jpg"}, "jobs=2 quiet [a.jpg]"},
        {{"-oout.KIV", "a.jpg"}, "output=out.KIV [a.jpg]"},
        {{"--output", "disk", "--quiet", "a.jpg"}, "output=disk quiet [a.jpg]"},
        // Any unambiguous start of a long name, as GNU programs take it.
        {{"--pix=1", "--pre", "a.jpg"}, "aspect=1.0000 preview [a.jpg]"},
        // The ratio in each notation; 8:7 is the default.
        {{"--pixel-aspect", "8:7", "a.jpg"}, "[a.jpg]"},
        {{"--pixel-aspect=8/7", "a.jpg"}, "[a.jpg]"},
        {{"--pixel-aspect", "1.25", "a.jpg"}, "aspect=1.2500 [a.jpg]"},
        {{"--pixel-aspect", "1", "a.jpg"}, "aspect=1.0000 [a.jpg]"},
        {{"--background=255,128,0", "a.jpg"}, "background=255,128,0 [a.jpg]"},
        {{"--preview", "--psnr", "a.jpg"}, "preview psnr [a.jpg]"},
        {{"--dither-strength", "40", "a.jpg"}, "strength=40 [a.jpg]"},
        {{"--dither-strength=0", "a.jpg"}, "strength=0 [a.jpg]"},
        {{"--dither-strength", "75%", "a.jpg"}, "strength=75 [a.jpg]"},
        {{"--dither-strength=100", "a.jpg"}, "[a.jpg]"},
        {{"--effort", "0", "a.jpg"}, "effort=0 [a.jpg]"},
        {{"--effort=4", "a.jpg"}, "effort=4 [a.jpg]"},
        {{"--effort", "2", "a.jpg"}, "[a.jpg]"},
        {{"--msx-names", "-o", "disk/", "a.jpg"}, "output=disk/ msx-names [a.jpg]"},
        {{"--msx", "--engine", "classic", "a.jpg"}, "classic msx-names [a.jpg]"},
        {{"--brightness=-12.5", "--contrast", "140", "--gamma=2.2", "--saturation", "0", "a.jpg"},
         "brightness=-12.5 contrast=140 gamma=2.2 saturation=0 [a.jpg]"},
        // With the classic engine too: they change the picture, not the engine.
        {{"--engine=classic", "--saturation=150", "a.jpg"}, "classic saturation=150 [a.jpg]"},
        // Pictures and options in any order, pictures kept in order; "-" and
        // everything after "--" are pictures.
        {{"b.png", "-q", "a.jpg", "-"}, "quiet [b.png][a.jpg][-]"},
        {{"a.jpg", "--", "-q", "--fit=pad"}, "[a.jpg][-q][--fit=pad]"},
        // The last of a repeated option wins.
        {{"-j1", "-j", "3", "a.jpg"}, "jobs=3 [a.jpg]"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const Parsed p = parse(c.args);
        EXPECT_FALSE(p.status.has_value()) << p.err;
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(describe(p.options), c.parsed);
    }
}

TEST(Img2kivOptions, HelpAndVersionExitAtOnce) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"--help"}, {"a.jpg", "--help", "--nonsense"}, {"-qh"}}) {
        const Parsed p = parse(args);
        EXPECT_EQ(p.status, EXIT_WRITTEN);
        EXPECT_EQ(p.out, std::string(img2kiv::USAGE) + img2kiv::HELP);
        EXPECT_EQ(p.err, "");
    }
    const Parsed v = parse({"--version"});
    EXPECT_EQ(v.status, EXIT_WRITTEN);
    EXPECT_EQ(v.out, "img2kiv " LINPAL7_VERSION "\n");
}

TEST(Img2kivOptions, RefusedForms) {
    const struct {
        std::vector<std::string> args;
        std::string why;  // the first line, after "img2kiv: "
    } cases[] = {
        {{}, "no pictures given"},
        {{"-q", "--"}, "no pictures given"},
        {{"--x", "a.jpg"}, "unknown option '--x'"},
        {{"--x=3", "a.jpg"}, "unknown option '--x'"},
        {{"-x", "a.jpg"}, "unknown option '-x'"},
        {{"-qx", "a.jpg"}, "unknown option '-x'"},
        {{"--p", "a.jpg"}, "option '--p' is ambiguous: --pixel-aspect, --preview, --psnr"},
        {{"--psnr=yes", "a.jpg"}, "option '--psnr' takes no value"},
        {{"a.jpg", "-o"}, "option '-o' needs a value"},
        {{"a.jpg", "-qj"}, "option '-j' needs a value"},
        {{"a.jpg", "--fit"}, "option '--fit' needs a value"},
        {{"--fit", "square", "a.jpg"}, "--fit: 'square' is not one of crop, pad, stretch"},
        {{"--fit=", "a.jpg"}, "--fit: '' is not one of crop, pad, stretch"},
        {{"--crop-at", "middle", "a.jpg"},
         "--crop-at: 'middle' is not one of centre, attention, entropy, top, bottom, left, right"},
        {{"--crop-at", "top", "--fit", "pad", "a.jpg"},
         "--crop-at picks what a crop keeps; --fit pad keeps the whole picture"},
        {{"--engine", "best", "a.jpg"}, "--engine: 'best' is not one of fidelity, classic"},
        {{"--dither=ordered", "a.jpg"}, "--dither: 'ordered' is not one of diffuse, none"},
        {{"--di", "none", "a.jpg"}, "option '--di' is ambiguous: --dither, --dither-strength"},
        {{"--effort", "5", "a.jpg"}, "--effort: '5' is not a whole number from 0 to 4"},
        {{"--effort=x", "a.jpg"}, "--effort: 'x' is not a whole number from 0 to 4"},
        {{"--dither-strength", "101", "a.jpg"},
         "--dither-strength: '101' is not a percentage from 0 to 100"},
        {{"--dither-strength=-1", "a.jpg"},
         "--dither-strength: '-1' is not a percentage from 0 to 100"},
        {{"--dither-strength", "half", "a.jpg"},
         "--dither-strength: 'half' is not a percentage from 0 to 100"},
        {{"--dither-strength", "%", "a.jpg"},
         "--dither-strength: '%' is not a percentage from 0 to 100"},
        {{"--engine=classic", "--dither-strength", "50", "a.jpg"},
         "--dither-strength is the fidelity engine's; the classic engine (linpal7's, byte for "
         "byte) does not take it"},
        {{"--engine=classic", "--effort", "3", "a.jpg"},
         "--effort is the fidelity engine's; the classic engine (linpal7's, byte for "
         "byte) does not take it"},
        {{"--pixel-aspect", "8:0", "a.jpg"},
         "--pixel-aspect: '8:0' is not a ratio such as 8:7, 8/7, 1.25 or 1, from 1/4 to 4"},
        {{"--pixel-aspect", "9", "a.jpg"},
         "--pixel-aspect: '9' is not a ratio such as 8:7, 8/7, 1.25 or 1, from 1/4 to 4"},
        {{"--pixel-aspect", "8:7x", "a.jpg"},
         "--pixel-aspect: '8:7x' is not a ratio such as 8:7, 8/7, 1.25 or 1, from 1/4 to 4"},
        {{"--background", "256,0,0", "a.jpg"},
         "--background: '256,0,0' is not three values 0-255 such as 255,255,255"},
        {{"--background", "1,2", "a.jpg"},
         "--background: '1,2' is not three values 0-255 such as 255,255,255"},
        {{"--brightness", "101", "a.jpg"}, "--brightness: '101' is not a percentage from -100 to 100"},
        {{"--contrast=-1", "a.jpg"}, "--contrast: '-1' is not a percentage from 0 to 400"},
        {{"--gamma", "0", "a.jpg"}, "--gamma: '0' is not a gamma from 0.1 to 10"},
        {{"--saturation", "half", "a.jpg"}, "--saturation: 'half' is not a percentage from 0 to 400"},
        {{"-j0", "a.jpg"}, "-j: '0' is not a number of pictures from 1 to 1024"},
        {{"--jobs", "two", "a.jpg"}, "--jobs: 'two' is not a number of pictures from 1 to 1024"},
        // The classic engine is linpal7's, byte for byte: a dither choice
        // would be silently ignored, so it is refused, in either order.
        {{"--engine", "classic", "--dither", "diffuse", "a.jpg"},
         "--dither is the fidelity engine's; the classic engine (linpal7's, byte for byte) does "
         "not take it"},
        {{"--dither=none", "--engine=classic", "a.jpg"},
         "--dither is the fidelity engine's; the classic engine (linpal7's, byte for byte) does "
         "not take it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, EXIT_USAGE);
        EXPECT_EQ(p.err, "img2kiv: " + c.why + "\nTry 'img2kiv --help'.\n");
        EXPECT_EQ(p.out, "");
    }
}

// The real program, as a shell runs it: the line, the pointer to --help and
// status 2, with nothing written.
TEST(Img2kivOptions, TheProgramRefusesAnUnknownOption) {
    test::TempDir dir;
    test::writeFile(dir / "a.bmp", {'B', 'M'});
    const auto r = test::runProgram(IMG2KIV_BINARY, {"--x", "a.bmp"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errors, "img2kiv: unknown option '--x'\nTry 'img2kiv --help'.\n");
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.bmp"});
}

}  // namespace
}  // namespace linpal7
