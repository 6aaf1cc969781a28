#include "tools/img2kiv/picture_source.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>

#include "formats/bitmap_decoder.hpp"
#include "system/file_input.hpp"
#include "tools/img2kiv/bitmap_refusal.hpp"
#include "tools/img2kiv/picture_shape.hpp"
#include "tools/img2kiv/vips_side.hpp"

namespace linpal7::img2kiv {

namespace {

// A bitmap is read whole and then decoded, six bytes a pixel at once.
constexpr std::int64_t MAX_BITMAP_PIXELS = 24'000'000;
// A picture file is read whole into memory before it is decoded, so that
// what the decoder sees cannot change under it: a picture rewritten or
// replaced meanwhile is the one opened, or refused. The largest the
// decoders' own bounds still take (MAX_PICTURE_FILE_BYTES): a bitmap of
// MAX_BITMAP_PIXELS at four bytes a pixel, a JPEG of many times the pixels
// the screen needs.
constexpr std::uint64_t MAX_FILE_BYTES = MAX_PICTURE_FILE_BYTES;


// Where the module may be: beside the program (the build folder), where
// the install puts it relative to the program, and the build folder itself
// (for the test programs, which live elsewhere in it).
std::vector<std::filesystem::path> moduleCandidates() {
    std::vector<std::filesystem::path> places;
    std::error_code e;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", e);
    if (!e) {
        places.push_back(self.parent_path() / IMG2KIV_MODULE_NAME);
        places.push_back(self.parent_path() / IMG2KIV_MODULE_FROM_PROGRAM / IMG2KIV_MODULE_NAME);
    }
    places.push_back(std::filesystem::path(IMG2KIV_MODULE_BUILD_DIR) / IMG2KIV_MODULE_NAME);
    return places;
}

std::once_flag moduleLoaded;
const VipsSide* loadedSide = nullptr;
std::string moduleFailure;

void loadModule() {
    std::string tried;
    for (const std::filesystem::path& place : moduleCandidates()) {
        if (!std::filesystem::exists(place)) {
            tried += (tried.empty() ? "" : ", ") + place.string();
            continue;
        }
        void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            moduleFailure = std::string("cannot load img2kiv's libvips module: ") + ::dlerror();
            return;
        }
        using Entry = const VipsSide* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(module, "img2kiv_vips_side"));
        if (entry == nullptr) {
            moduleFailure = "cannot load img2kiv's libvips module: " + place.string() +
                            " is not it";
            return;
        }
        loadedSide = entry();
        loadedSide->start();
        return;
    }
    moduleFailure = "cannot find img2kiv's libvips module (" + tried + ")";
}

// The picture, fitted to the screen: read once, whole, from the one file it
// opens, and decoded from those bytes.
Result decodeToScreen(const std::string& path, const ShapeOptions& shape, ScreenPicture& picture,
                      const std::atomic<int>* stop) {
    InputFile file;
    if (const Result opened = file.open(path); !opened.ok()) return opened;
    std::vector<std::uint8_t> bytes;
    if (const Result read = file.readWhole(bytes, MAX_FILE_BYTES); !read.ok()) {
        if (read.outcome != Outcome::fileTooLarge) return read;
        return {Outcome::pictureRefused, 0,
                "a file of " + std::to_string(file.size()) + " bytes, more than img2kiv reads (" +
                    std::to_string(MAX_FILE_BYTES) + " bytes)"};
    }
    const std::span<const std::uint8_t> start(bytes.data(), std::min<std::size_t>(bytes.size(), 12));

    if (looksLikeBitmap(start)) {
        // Refused from its header when the picture and its file would not
        // fit in memory together.
        BitmapHeader header;
        const std::span<const std::uint8_t> first(
            bytes.data(), std::min<std::size_t>(bytes.size(), BITMAP_HEADER_BYTES));
        if (parseBitmapHeader(first, bytes.size(), header).ok()) {
            const std::int64_t w = std::abs(std::int64_t{header.width});
            const std::int64_t h = std::abs(std::int64_t{header.height});
            if (w * h > MAX_BITMAP_PIXELS && w * h <= BITMAP_MAX_PIXELS) {
                return {Outcome::pictureRefused, 0,
                        "a bitmap of " + pixelsText(w, h) + ", more than img2kiv takes (" +
                            std::to_string(MAX_BITMAP_PIXELS) +
                            " pixels of a Windows bitmap); save it as PNG or JPEG"};
            }
            if (const PictureFit fit = fitOf(w, h, PictureKind::other, shape);
                fit.refusal.outcome == Outcome::pictureTooThin) {
                return {Outcome::pictureRefused, 0, refusalOf(fit)};
            }
        }
        // linpal7's bitmaps, exactly as linpal7 reads them.
        InputBitmap strict;
        if (readBitmap(bytes, strict).ok() &&
            fitOf(LINE_PIXELS, strict.header.lines, PictureKind::other, shape).asItIs) {
            picture.rows.assign(strict.rows.begin(), strict.rows.end());
            picture.bitmap = strict;
            picture.bitmap.rows = picture.rows;
            return {};
        }
        DecodedBitmap decoded;
        if (const Result problem = decodeBitmap(bytes, decoded); !problem.ok()) {
            return {Outcome::pictureRefused, 0, describeBitmapRefusal(problem, decoded.problem)};
        }
        bytes = {};
        if (fitOf(decoded.width, decoded.height, PictureKind::other, shape).asItIs) {
            picture.rows = std::move(decoded.bgr);
            viewRows(decoded.height, picture);
            return {};
        }
        Result why;
        const VipsSide* side = vipsSide(why);
        return side != nullptr ? side->fromBitmap(decoded, shape, picture, stop) : why;
    }
    Result why;
    const VipsSide* side = vipsSide(why);
    return side != nullptr
               ? side->fromFileBytes(bytes, path, kindBySignature(start), shape, picture, stop)
               : why;
}

}  // namespace

const VipsSide* vipsSide(Result& why) {
    std::call_once(moduleLoaded, loadModule);
    if (loadedSide == nullptr) why = {Outcome::partNotLoaded, 0, moduleFailure};
    return loadedSide;
}

void loadVipsModule() {
    Result why;
    vipsSide(why);
}

Result loadScreenPicture(const std::string& path, const ShapeOptions& shape, ScreenPicture& picture,
                         const std::atomic<int>* stop) {
    return decodeToScreen(path, shape, picture, stop);
}

}  // namespace linpal7::img2kiv
