// Picture quality of both engines on the pictures given, beside two
// references that no 16-colour line can beat, each screen judged as a CRT
// shows it: psnr, blurred psnr, field psnr and flicker (formats/
// screen_metrics), and butteraugli's 3-norm of the screen against the
// picture (lower is closer), from Debian's butteraugli_main when it is
// installed.
//
//   default   the fidelity engine as img2kiv runs it
//   none      the fidelity engine with --dither none
//   classic   the classic engine
//   fs-512    Floyd-Steinberg over all 512 colours with no palette limit,
//             each field diffused alone (serpentine, 7/3/5/1 of 16)
//   near-512  every pixel in its nearest of all 512 colours
//
//   fidelity_figures [--pictures DIR] [--strength PERCENT] [--effort N] [--markdown] PICTURE...
//
// Pictures already in the screen's shape, 512 pixels wide and at most 424
// lines, as PNG or Windows bitmap files (bench/photos and the example are;
// the bench measures the engines, not the fit). --pictures keeps in DIR
// the source and every screen as PNG, and each field alone with its lines
// doubled (NAME-VARIANT-field0.png). --strength adds the default engine at
// that dither strength as one more variant, --effort at that effort (both
// repeatable). At the end, the
// mean of each figure over the pictures; with --markdown, also the tables
// of docs/engine.md: the means, and per picture butteraugli, its ratio to
// fs-512's, flicker, field psnr and the first lines of each variant.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/classic/convert_picture.hpp"
#include "engine/fidelity/fidelity_picture.hpp"
#include "engine/fidelity/line_cells.hpp"
#include "formats/bitmap_writer.hpp"
#include "formats/kiv_rules.hpp"
#include "formats/png_file.hpp"
#include "formats/screen_metrics.hpp"

namespace {

using namespace linpal7;

Screen nearestOf512(const InputBitmap& bitmap) {
    Screen screen(SCREEN_BYTES, 0);
    for (int y = 0; y < bitmap.header.lines / 2 * 2; ++y) {
        const auto row = rowOf(bitmap, y);
        for (std::size_t i = 0; i < row.size(); ++i)
            screen[std::size_t(y) * LINE_PIXELS * 3 + i] = levelTo8Bit(fidelity::nearestLevel(row[i]));
    }
    return screen;
}

// Every pixel from all 512 colours, Floyd-Steinberg within each field: the
// error of a field's line goes to that field's next line, serpentine, each
// component to its nearest level.
Screen fieldDiffusedOf512(const InputBitmap& bitmap) {
    Screen screen(SCREEN_BYTES, 0);
    const int fieldLines = bitmap.header.lines / 2;
    for (int field = 0; field < FIELD_COUNT; ++field) {
        std::vector<int> here((LINE_PIXELS + 2) * 3), below((LINE_PIXELS + 2) * 3, 0);
        for (int line = 0; line < fieldLines; ++line) {
            const int y = 2 * line + field;
            here = below;
            std::fill(below.begin(), below.end(), 0);
            const auto row = rowOf(bitmap, y);
            const int step = line % 2 == 0 ? 1 : -1;
            for (int n = 0; n < LINE_PIXELS; ++n) {
                const int x = step > 0 ? n : LINE_PIXELS - 1 - n;
                const int at = 3 * (x + 1);
                for (int i = 0; i < 3; ++i) {
                    const int v = 16 * row[3 * x + i] + here[at + i] + 8;
                    const int want = std::clamp(v >= 0 ? v / 16 : -((-v + 15) / 16), 0, 255);
                    const int shown = levelTo8Bit(fidelity::nearestLevel(want));
                    screen[std::size_t(y) * LINE_PIXELS * 3 + 3 * x + i] =
                        static_cast<std::uint8_t>(shown);
                    const int e = want - shown;
                    here[at + 3 * step + i] += 7 * e;
                    below[at - 3 * step + i] += 3 * e;
                    below[at + i] += 5 * e;
                    below[at + 3 * step + i] += e;
                }
            }
        }
    }
    return screen;
}

// `lines` rows of blue, green, red as a PNG file; false if it cannot be
// written.
bool writePng(const std::string& path, const std::uint8_t* bgr, int lines) {
    std::vector<std::uint8_t> png;
    if (!encodePng(LINE_PIXELS, lines, {bgr, std::size_t(lines) * LINE_PIXELS * 3}, png).ok()) {
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return out.good();
}

// The picture of a PNG or bitmap file in the screen's shape, as the engines
// take it: `file` holds the bitmap that `bitmap` views. The reason on
// failure, empty on success.
std::string loadPicture(const std::string& path, std::vector<std::uint8_t>& file,
                        InputBitmap& bitmap) {
    std::ifstream in(path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) return "cannot read it";
    if (file.size() >= 8 && file[0] == 0x89 && file[1] == 'P' && file[2] == 'N' && file[3] == 'G') {
        PngPicture png;
        if (const Result why = decodePng(file, png); !why.ok()) return describe(why);
        file = encodeBitmap(png.width, png.lines, png.bgr);
    }
    const Result check = readBitmap(file, bitmap);
    return check.ok() ? "" : describe(check);
}

// butteraugli_main's 3-norm of `shown` against `source`, none if it did not
// run or said nothing that reads as one.
std::optional<double> butteraugli(const std::string& source, const std::string& shown) {
    const std::string command = "butteraugli_main '" + source + "' '" + shown + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::optional<double> norm;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        double value = 0;
        if (std::sscanf(line, "3-norm: %lf", &value) == 1) norm = value;
    }
    if (pclose(pipe) != 0) return std::nullopt;
    return norm;
}

bool haveButteraugli() {
    return std::system("command -v butteraugli_main >/dev/null 2>&1") == 0;
}

// The linear light of an 8-bit sRGB value, and back.
double linearOfValue(double v) {
    const double x = v / 255;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}
double valueOfLinear(double l) {
    const double x = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    return 255 * x;
}

// The shadows: where the photo's luma (Rec. 601, of the 8-bit values) is
// under 16, the mean luminance in linear light of the photo and of the
// screen there, each told as an sRGB value; none where the photo has no
// shadow.
struct Shadows {
    double photo = 0, screen = 0;
};
std::optional<Shadows> shadowsOf(const Screen& screen, const InputBitmap& bitmap) {
    double photo = 0, shown = 0;
    long count = 0;
    auto luminance = [](const std::uint8_t* bgr) {
        return 0.0722 * linearOfValue(bgr[0]) + 0.7152 * linearOfValue(bgr[1]) +
               0.2126 * linearOfValue(bgr[2]);
    };
    for (int y = 0; y < bitmap.header.lines / 2 * 2; ++y) {
        const auto row = rowOf(bitmap, y);
        for (int x = 0; x < LINE_PIXELS; ++x) {
            const std::uint8_t* p = &row[3 * std::size_t(x)];
            if (0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2] >= 16) continue;
            photo += luminance(p);
            shown += luminance(&screen[(std::size_t(y) * LINE_PIXELS + x) * 3]);
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return Shadows{valueOfLinear(photo / count), valueOfLinear(shown / count)};
}

struct Figures {
    ScreenFigures screen;
    std::optional<double> butteraugli;
    std::optional<Shadows> shadows;
    std::optional<double> ratio;  // butteraugli against fs-512's
    std::optional<double> firstLines;  // the top band's colour error over the median band's
};

struct Variant {
    std::string name;
    Screen screen;
};

void printRow(const std::string& what, const Figures& f) {
    auto number = [](const std::optional<double>& v) {
        char text[32];
        if (!v) return std::string("     -");
        std::snprintf(text, sizeof text, "%6.2f", *v);
        return std::string(text);
    };
    std::printf("  %-12s psnr %s  blurred %s  field %s  flicker %s  butteraugli %s  x fs-512 %s",
                what.c_str(), number(f.screen.psnr).c_str(), number(f.screen.blurredPsnr).c_str(),
                number(f.screen.fieldPsnr).c_str(), number(f.screen.flicker).c_str(),
                number(f.butteraugli).c_str(), number(f.ratio).c_str());
    if (f.firstLines) std::printf("  first lines %s", number(f.firstLines).c_str());
    if (f.shadows) {
        std::printf("  shadows %s of %s", number(f.shadows->screen).c_str(),
                    number(f.shadows->photo).c_str());
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string keep;
    bool markdown = false;
    std::vector<int> strengths, efforts;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pictures" && i + 1 < argc) {
            keep = argv[++i];
        } else if (arg == "--markdown") {
            markdown = true;
        } else if (arg == "--strength" && i + 1 < argc) {
            strengths.push_back(std::atoi(argv[++i]));
        } else if (arg == "--effort" && i + 1 < argc) {
            efforts.push_back(std::atoi(argv[++i]));
        } else {
            paths.push_back(arg);
        }
    }
    const bool measureButteraugli = haveButteraugli();
    if (!measureButteraugli) std::fprintf(stderr, "butteraugli_main not found: no 3-norm\n");
    const std::filesystem::path dir =
        keep.empty() ? std::filesystem::temp_directory_path() /
                           ("fidelity_figures." + std::to_string(::getpid()))
                     : std::filesystem::path(keep);
    std::filesystem::create_directories(dir);

    int status = 0;
    std::vector<std::string> order, names;
    std::map<std::string, std::vector<Figures>> all;
    for (const std::string& path : paths) {
        std::vector<std::uint8_t> bitmapFile;
        InputBitmap bitmap;
        const std::string why = loadPicture(path, bitmapFile, bitmap);
        if (!why.empty() || bitmap.header.lines < 2) {
            std::fprintf(stderr, "%s: not a picture to measure: %s\n", path.c_str(), why.c_str());
            status = 1;
            continue;
        }
        const int lines = bitmap.header.lines / 2 * 2;
        const std::string name = std::filesystem::path(path).stem().string();

        std::vector<Variant> variants;
        auto fidelity = [&](const std::string& what, fidelity::FidelityOptions options) {
            const auto conversion = std::make_unique<fidelity::FidelityConversion>();
            fidelity::convertFidelity(bitmap, options, *conversion);
            if (const Result rules = checkKivRules(conversion->container); !rules.ok()) {
                std::printf("  %s BREAKS A RULE: %s\n", what.c_str(), describe(rules).c_str());
                status = 1;
            }
            variants.push_back({what, drawScreen(conversion->container)});
        };
        fidelity("default", {});
        {
            fidelity::FidelityOptions separate;
            separate.plan = fidelity::Plan::separate;
            fidelity("separate", separate);
        }
        fidelity("none", {fidelity::Dither::none});
        for (const int s : strengths) {
            fidelity::FidelityOptions options;
            options.ditherStrength = s;
            fidelity("strength " + std::to_string(s), options);
        }
        for (const int e : efforts) {
            fidelity::FidelityOptions options;
            options.effort = e;
            fidelity("effort " + std::to_string(e), options);
        }
        const auto classic = std::make_unique<Conversion>();
        convertPicture(bitmap, *classic);
        variants.push_back({"classic", drawScreen(classic->container)});
        variants.push_back({"fs-512", fieldDiffusedOf512(bitmap)});
        variants.push_back({"near-512", nearestOf512(bitmap)});

        const std::string sourcePng = (dir / (name + ".png")).string();
        Screen source(std::size_t(lines) * LINE_PIXELS * 3);
        for (int y = 0; y < lines; ++y)
            std::ranges::copy(rowOf(bitmap, y), source.begin() + std::ptrdiff_t(y) * LINE_PIXELS * 3);
        writePng(sourcePng, source.data(), lines);
        std::vector<std::future<Figures>> measured;
        for (const Variant& v : variants) {
            std::string file = v.name;
            std::replace(file.begin(), file.end(), ' ', '-');
            const std::string png = (dir / (name + "-" + file + ".png")).string();
            writePng(png, v.screen.data(), lines);
            if (!keep.empty()) {
                for (int f = 0; f < FIELD_COUNT; ++f) {
                    const Screen alone = fieldAlone(v.screen, f);
                    writePng((dir / (name + "-" + file + "-field" + std::to_string(f) + ".png"))
                                 .string(),
                             alone.data(), lines);
                }
            }
            measured.push_back(std::async(std::launch::async, [&, png] {
                Figures f{measureScreen(v.screen, bitmap), std::nullopt,
                          shadowsOf(v.screen, bitmap), std::nullopt,
                          firstLinesExcess(v.screen, bitmap)};
                if (measureButteraugli) f.butteraugli = butteraugli(sourcePng, png);
                return f;
            }));
        }
        std::printf("%s\n", path.c_str());
        names.push_back(name);
        std::vector<Figures> figures;
        for (auto& m : measured)
            figures.push_back(m.get());
        std::optional<double> reference;
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (variants[i].name == "fs-512") reference = figures[i].butteraugli;
        }
        for (std::size_t i = 0; i < variants.size(); ++i) {
            Figures& f = figures[i];
            if (f.butteraugli && reference && *reference > 0) f.ratio = *f.butteraugli / *reference;
            printRow(variants[i].name, f);
            if (all.find(variants[i].name) == all.end()) order.push_back(variants[i].name);
            all[variants[i].name].push_back(f);
        }
        std::fflush(stdout);
    }
    if (keep.empty()) std::filesystem::remove_all(dir);
    if (order.empty()) return status;

    std::printf("mean of %zu\n", all[order[0]].size());
    auto mean = [](const std::vector<Figures>& fs, auto get) -> std::optional<double> {
        if (fs.empty()) return std::nullopt;
        double total = 0;
        for (const Figures& f : fs) {
            const auto v = get(f);
            if (!v || std::isinf(*v)) return std::nullopt;
            total += *v;
        }
        return total / static_cast<double>(fs.size());
    };
    for (const std::string& v : order) {
        const auto& fs = all[v];
        printRow(v, {{mean(fs, [](const Figures& f) { return f.screen.psnr; }),
                      mean(fs, [](const Figures& f) { return f.screen.blurredPsnr; }),
                      mean(fs, [](const Figures& f) { return f.screen.fieldPsnr; }),
                      mean(fs, [](const Figures& f) { return f.screen.flicker; })},
                     mean(fs, [](const Figures& f) { return f.butteraugli; }),
                     std::nullopt,
                     mean(fs, [](const Figures& f) { return f.ratio; }),
                     mean(fs, [](const Figures& f) { return f.firstLines; })});
    }
    // The worst of each variant against the targets: its highest ratio and
    // flicker, the largest shadow gap, and the first lines' largest excess.
    for (const std::string& v : order) {
        double ratio = 0, flicker = 0, gap = 0, firstLines = 0;
        for (const Figures& f : all[v]) {
            ratio = std::max(ratio, f.ratio.value_or(0));
            flicker = std::max(flicker, f.screen.flicker.value_or(0));
            if (f.shadows) gap = std::max(gap, std::abs(f.shadows->screen - f.shadows->photo));
            firstLines = std::max(firstLines, f.firstLines.value_or(0));
        }
        std::printf("  %-12s worst: x fs-512 %.3f  flicker %.2f  shadow gap %.1f  first lines %.1f\n",
                    v.c_str(), ratio, flicker, gap, firstLines);
    }
    if (!markdown) return status;

    auto cell = [](const std::optional<double>& v) {
        char text[32];
        if (!v) return std::string(" - |");
        std::snprintf(text, sizeof text, " %.2f |", *v);
        return std::string(text);
    };
    std::printf("\n| mean of %zu | psnr | blurred | field psnr | flicker | butteraugli | x fs-512 | first lines |\n"
                "|---|---:|---:|---:|---:|---:|---:|---:|\n",
                names.size());
    for (const std::string& v : order) {
        const auto& fs = all[v];
        std::printf("| %s |%s%s%s%s%s%s%s\n", v.c_str(),
                    cell(mean(fs, [](const Figures& f) { return f.screen.psnr; })).c_str(),
                    cell(mean(fs, [](const Figures& f) { return f.screen.blurredPsnr; })).c_str(),
                    cell(mean(fs, [](const Figures& f) { return f.screen.fieldPsnr; })).c_str(),
                    cell(mean(fs, [](const Figures& f) { return f.screen.flicker; })).c_str(),
                    cell(mean(fs, [](const Figures& f) { return f.butteraugli; })).c_str(),
                    cell(mean(fs, [](const Figures& f) { return f.ratio; })).c_str(),
                    cell(mean(fs, [](const Figures& f) { return f.firstLines; })).c_str());
    }
    const struct {
        const char* what;
        std::optional<double> (*get)(const Figures&);
    } tables[] = {
        {"butteraugli", [](const Figures& f) { return f.butteraugli; }},
        {"x fs-512", [](const Figures& f) { return f.ratio; }},
        {"flicker", [](const Figures& f) { return f.screen.flicker; }},
        {"field psnr", [](const Figures& f) { return f.screen.fieldPsnr; }},
        {"first lines", [](const Figures& f) { return f.firstLines; }},
    };
    for (const auto& t : tables) {
        std::printf("\n| %s |", t.what);
        for (const std::string& v : order)
            std::printf(" %s |", v.c_str());
        std::printf("\n|---|");
        for (std::size_t i = 0; i < order.size(); ++i)
            std::printf("---:|");
        std::printf("\n");
        for (std::size_t p = 0; p <= names.size(); ++p) {
            std::printf("| %s |", p < names.size() ? names[p].c_str() : "**mean**");
            for (const std::string& v : order) {
                const auto& fs = all[v];
                std::printf("%s", cell(p < names.size() ? t.get(fs[p]) : mean(fs, t.get)).c_str());
            }
            std::printf("\n");
        }
    }
    return status;
}
