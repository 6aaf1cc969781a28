#include "tools/kiv2bmp/compare_source.hpp"

#include <dlfcn.h>
#include <spng.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "formats/screen_geometry.hpp"
#include "system/file_input.hpp"

namespace linpal7::kiv2bmp {

namespace {

constexpr std::uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Larger than any picture kiv2bmp takes through libspng, and far from what
// would strain memory: a header that claims more is refused before decoding.
constexpr std::uint32_t PNG_LIMIT = 1u << 16;

// The bitmap header of rows 512 pixels wide, top line first, as the screen
// measures read them.
void viewRows(ComparisonSource& source, int lines) {
    source.picture.header = {};
    source.picture.header.lines = lines;
    source.picture.header.topDown = true;
    source.picture.header.width = LINE_PIXELS;
    source.picture.header.height = -lines;
    source.picture.header.bitsPerPixel = 24;
    source.picture.rows = source.rows;
}

// What a PNG holds that kiv2bmp does not turn into the screen's colours as
// img2kiv would (libvips does: transparency over black, colour profiles,
// 16-bit values), or its size when it is not the screen's (Outcome::
// pictureRefused); ok when it takes it as it is.
Result pngAsItIs(spng_ctx* ctx, const spng_ihdr& header) {
    char size[64];
    std::snprintf(size, sizeof size, "a PNG of %u x %u", header.width, header.height);
    const auto refused = [&](const char* what) {
        return Result{Outcome::pictureRefused, 0, std::string(size) + what};
    };
    if (header.width != LINE_PIXELS || header.height > SCREEN_LINES) {
        return refused(" (not 512 pixels wide and at most 424 high)");
    }
    if (header.bit_depth > 8) return refused(" of 16-bit values");
    spng_trns trns{};
    spng_iccp iccp{};
    if (header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
        header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || spng_get_trns(ctx, &trns) == 0) {
        return refused(" with transparency");
    }
    if (spng_get_iccp(ctx, &iccp) == 0) return refused(" with a colour profile");
    return {};
}

// A PNG through libspng, or Outcome::pictureRefused with why not (with
// `plain` false when it is a sound PNG that img2kiv's module would take).
Result loadPng(const std::vector<std::uint8_t>& file, ComparisonSource& source, bool& plain) {
    plain = false;
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) return {Outcome::partNotLoaded, 0, "cannot start libspng"};
    spng_set_image_limits(ctx.get(), PNG_LIMIT, PNG_LIMIT);
    spng_set_png_buffer(ctx.get(), file.data(), file.size());
    spng_ihdr header{};
    if (const int e = spng_get_ihdr(ctx.get(), &header); e != 0) {
        plain = true;  // broken: no use asking the module
        return {Outcome::pictureRefused, 0,
                std::string("not a PNG libspng can read: ") + spng_strerror(e)};
    }
    if (Result why = pngAsItIs(ctx.get(), header); !why.ok()) return why;
    std::vector<std::uint8_t> rgb(std::size_t{header.width} * header.height * 3);
    if (const int e = spng_decode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0);
        e != 0) {
        plain = true;
        return {Outcome::pictureRefused, 0,
                std::string("not a PNG libspng can read: ") + spng_strerror(e)};
    }
    plain = true;
    source.rows.resize(rgb.size());
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        source.rows[i] = rgb[i + 2];
        source.rows[i + 1] = rgb[i + 1];
        source.rows[i + 2] = rgb[i];
    }
    viewRows(source, static_cast<int>(header.height));
    return {};
}

// img2kiv's libvips module's entry for other programs: the picture at path
// as img2kiv takes it by default, blue, green, red rows of 512 pixels into
// bgr (room for 424 lines); returns the lines, or 0 with the reason in why.
using ScreenPictureEntry = int (*)(const unsigned char* file, unsigned long size, const char* path,
                                   unsigned char* bgr, unsigned long capacity, char* why,
                                   unsigned long whyBytes);

// The module beside the program (the build folder) or where the install
// puts it; nullptr with what was tried in `why` when it is not there.
ScreenPictureEntry findModule(std::string& why) {
#ifdef IMG2KIV_MODULE_NAME
    std::error_code e;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", e);
    if (e) {
        why = "cannot find img2kiv's libvips module";
        return nullptr;
    }
    std::string tried;
    for (const std::filesystem::path& place :
         {self.parent_path() / IMG2KIV_MODULE_NAME,
          self.parent_path() / IMG2KIV_MODULE_FROM_PROGRAM / IMG2KIV_MODULE_NAME}) {
        if (!std::filesystem::exists(place)) {
            tried += (tried.empty() ? "" : ", ") + place.lexically_normal().string();
            continue;
        }
        void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            why = std::string("cannot load img2kiv's libvips module: ") + ::dlerror();
            return nullptr;
        }
        if (void* entry = ::dlsym(module, "img2kiv_vips_screen_picture"); entry != nullptr) {
            return reinterpret_cast<ScreenPictureEntry>(entry);
        }
        why = "cannot load img2kiv's libvips module: " + place.string() + " is not it";
        return nullptr;
    }
    why = "img2kiv's libvips module is not installed (" + tried + ")";
#else
    why = "kiv2bmp was built without img2kiv's libvips module";
#endif
    return nullptr;
}

Result throughModule(const std::vector<std::uint8_t>& file, const std::string& path,
                     const std::string& what, ComparisonSource& source) {
    std::string missing;
    const ScreenPictureEntry entry = findModule(missing);
    if (entry == nullptr) {
        return {Outcome::partNotLoaded, 0,
                what + "; kiv2bmp takes other pictures through img2kiv, but " + missing};
    }
    source.rows.assign(std::size_t{LINE_PIXELS} * SCREEN_LINES * 3, 0);
    char why[512] = {};
    const int lines = entry(file.data(), file.size(), path.c_str(), source.rows.data(),
                            source.rows.size(), why, sizeof why);
    if (lines <= 0) return {Outcome::pictureRefused, 0, why};
    source.rows.resize(std::size_t{LINE_PIXELS} * static_cast<std::size_t>(lines) * 3);
    viewRows(source, lines);
    return {};
}

}  // namespace

Result loadComparisonSource(const std::string& path, ComparisonSource& source) {
    // Opened once, without blocking: only a regular file is read (a FIFO
    // or a device is refused, never waited on or read without end), and
    // no larger than img2kiv reads.
    InputFile input;
    if (const Result opened = input.open(path); !opened.ok()) return opened;
    std::uint8_t head[8] = {};
    if (input.size() >= sizeof head) {
        if (const Result read = input.readAt(0, head); !read.ok()) return read;
    }
    if (head[0] == 'B' && head[1] == 'M') {
        return loadBitmap(path, source.bitmapRows, source.picture);
    }
    std::vector<std::uint8_t> file;
    if (const Result read = input.readWhole(file, MAX_PICTURE_FILE_BYTES); !read.ok()) {
        if (read.outcome != Outcome::fileTooLarge) return read;
        return {Outcome::pictureRefused, 0,
                "a file of " + std::to_string(input.size()) +
                    " bytes, more than kiv2bmp compares (" +
                    std::to_string(MAX_PICTURE_FILE_BYTES) + " bytes, as img2kiv reads)"};
    }
    if (std::memcmp(head, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
        bool plain = false;
        const Result why = loadPng(file, source, plain);
        if (why.ok() || plain) return why;
        return throughModule(file, path, describe(why), source);
    }
    // Not a picture kiv2bmp reads itself.
    return throughModule(file, path, "neither a bitmap nor a PNG", source);
}

}  // namespace linpal7::kiv2bmp
