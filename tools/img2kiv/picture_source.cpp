#include "tools/img2kiv/picture_source.hpp"

#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <span>

#include "formats/bitmap_decoder.hpp"
#include "formats/file_io.hpp"
#include "tools/img2kiv/bitmap_refusal.hpp"

namespace linpal7::img2kiv {

namespace {

using vips::VImage;

// The most pixels a picture may declare: a 60000 x 60000 header of a small
// file would take minutes to decode. libvips limits each side only.
constexpr std::int64_t MAX_PIXELS = BITMAP_MAX_PIXELS;

std::once_flag vipsStarted;
std::atomic<int> vipsThreads{1};

// Makes the picture view its own rows: `height` lines, top first.
void viewRows(int height, ScreenPicture& picture) {
    picture.bitmap.header = {};
    picture.bitmap.header.lines = height;
    picture.bitmap.header.topDown = true;
    picture.bitmap.rows = picture.rows;
}

// Colours as the screen takes them: sRGB, 8 bits, three bands, alpha laid
// over the background.
VImage screenColours(VImage image, const ShapeOptions& shape) {
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        image = image.icc_transform("srgb", VImage::option()->set("embedded", true));
    }
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.has_alpha()) {
        image = image.flatten(VImage::option()->set(
            "background",
            std::vector<double>{double(shape.background[0]), double(shape.background[1]),
                                double(shape.background[2])}));
    }
    if (image.bands() > 3) image = image.extract_band(0, VImage::option()->set("n", 3));
    return image.cast(VIPS_FORMAT_UCHAR);
}

// Narrows a picture fitted in square pixels to screen pixels, then makes it
// exactly 512 x 424 (padding with black, or trimming a rounding column).
VImage toScreenShape(VImage image, const ShapeOptions& shape) {
    if (shape.fit != Fit::stretch) {
        image = image.resize(1.0 / shape.pixelAspect, VImage::option()->set("vscale", 1.0));
    }
    const int w = std::min(image.width(), LINE_PIXELS), h = std::min(image.height(), SCREEN_LINES);
    image = image.extract_area((image.width() - w) / 2, (image.height() - h) / 2, w, h);
    if (w != LINE_PIXELS || h != SCREEN_LINES) {
        image = image.embed((LINE_PIXELS - w) / 2, (SCREEN_LINES - h) / 2, LINE_PIXELS,
                            SCREEN_LINES, VImage::option()->set("extend", VIPS_EXTEND_BLACK));
    }
    return image;
}

// Thumbnail options: libvips shrinks JPEGs while it decodes them, applies
// EXIF orientation and turns an embedded ICC profile into sRGB; the reduce
// is its Lanczos-3 kernel.
vips::VOption* fitOptions(const ShapeOptions& shape) {
    auto* o = VImage::option()->set("height", SCREEN_LINES)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    switch (shape.fit) {
        case Fit::crop:
            o->set("crop", VIPS_INTERESTING_CENTRE);
            break;
        case Fit::pad:
            break;
        case Fit::stretch:
            o->set("size", VIPS_SIZE_FORCE);
            break;
    }
    return o;
}

std::string finish(VImage image, ScreenPicture& picture) {
    std::size_t size = 0;
    void* memory = image.write_to_memory(&size);
    swapRedAndBlue({static_cast<const std::uint8_t*>(memory), size}, picture.rows);
    g_free(memory);
    viewRows(image.height(), picture);
    return {};
}

std::string throughVips(const std::string& path, const DecodedBitmap* decoded,
                        const ShapeOptions& shape, ScreenPicture& picture) {
    try {
        const int squareWidth = static_cast<int>(std::lround(LINE_PIXELS * shape.pixelAspect));
        const int width = shape.fit == Fit::stretch ? LINE_PIXELS : squareWidth;
        VImage source;
        std::vector<std::uint8_t> rgb;
        if (decoded != nullptr) {
            swapRedAndBlue(decoded->bgr, rgb);
            source = VImage::new_from_memory(rgb.data(), rgb.size(), decoded->width,
                                             decoded->height, 3, VIPS_FORMAT_UCHAR);
        } else {
            source = VImage::new_from_file(path.c_str(),
                                           VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
            const std::int64_t pixels = std::int64_t{source.width()} * source.height();
            if (pixels > MAX_PIXELS) {
                return "a picture of " + std::to_string(source.width()) + " \u00d7 " +
                       std::to_string(source.height()) + " pixels, more than img2kiv takes (" +
                       std::to_string(MAX_PIXELS) + ")";
            }
            // Already the screen's width: every pixel as it is.
            VImage upright = source.autorot();
            if (upright.width() == LINE_PIXELS && upright.height() <= SCREEN_LINES) {
                return finish(screenColours(upright, shape), picture);
            }
        }
        VImage fitted = decoded != nullptr
                            ? source.thumbnail_image(width, fitOptions(shape))
                            : VImage::thumbnail(path.c_str(), width, fitOptions(shape));
        return finish(toScreenShape(screenColours(fitted, shape), shape), picture);
    } catch (const vips::VError& e) {
        return plainVipsError(e.what());
    }
}

}  // namespace

// Its first line, without the name of the operation that failed, and a
// sentence for the common cases.
std::string plainVipsError(const char* what) {
    std::string text = what;
    vips_error_clear();
    if (text.find("is not a known file format") != std::string::npos) {
        return "not a picture img2kiv reads (JPEG, PNG, WebP, TIFF, GIF, HEIF or Windows bitmap)";
    }
    if (text.find("blocked") != std::string::npos) {
        return "a kind of file that img2kiv does not read from untrusted sources";
    }
    if (text.find("Premature end") != std::string::npos ||
        text.find("truncated") != std::string::npos) {
        return "the picture is truncated (libvips: " + text.substr(0, text.find('\n')) + ")";
    }
    const std::size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    if (const std::size_t colon = line.find(": "); colon != std::string::npos && colon < 24) {
        line = line.substr(colon + 2);
    }
    return "cannot read the picture: " + line;
}

void swapRedAndBlue(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    out.resize(in.size());
    for (std::size_t i = 0; i + 2 < in.size(); i += 3) {
        out[i] = in[i + 2];
        out[i + 1] = in[i + 1];
        out[i + 2] = in[i];
    }
}

void setVipsThreads(int threads) {
    vipsThreads = std::max(1, threads);
}

void startVips() {
    std::call_once(vipsStarted, [] {
        if (VIPS_INIT("img2kiv") != 0) return;
        // Its warnings (a damaged tile, say) would break the one line per
        // file on standard error; the failure itself comes as an error.
        g_log_set_handler(
            "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        vips_block_untrusted_set(TRUE);
        vips_cache_set_max(0);
        vips_concurrency_set(vipsThreads.load());
    });
}

std::string loadScreenPicture(const std::string& path, const ShapeOptions& shape,
                              ScreenPicture& picture) {
    InputFile file;
    if (const int error = file.open(path); error != 0) {
        return describeOpenError(error);
    }
    if (file.size() == 0) return "the file is empty";
    std::uint8_t head[2] = {};
    if (file.size() >= 2 && !file.readAt(0, head)) return std::strerror(errno);

    if (looksLikeBitmap(head)) {
        std::vector<std::uint8_t> bytes(file.size());
        if (!file.readAt(0, bytes)) return "the file shrank while it was read";
        // linpal7's bitmaps, exactly as linpal7 reads them.
        InputBitmap strict;
        if (readBitmap(bytes, strict) == BitmapCheck::ok) {
            picture.rows.assign(strict.rows.begin(), strict.rows.end());
            picture.bitmap = strict;
            picture.bitmap.rows = picture.rows;
            return {};
        }
        DecodedBitmap decoded;
        if (const BitmapDecode problem = decodeBitmap(bytes, decoded); problem != BitmapDecode::ok) {
            return describeBitmapRefusal(problem, decoded.header);
        }
        if (decoded.width == LINE_PIXELS && decoded.height <= SCREEN_LINES) {
            picture.rows = std::move(decoded.bgr);
            viewRows(decoded.height, picture);
            return {};
        }
        startVips();
        return throughVips(path, &decoded, shape, picture);
    }
    startVips();
    return throughVips(path, nullptr, shape, picture);
}

}  // namespace linpal7::img2kiv
