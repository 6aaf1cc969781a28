#include "tools/img2kiv/vips_side.hpp"

#include <dlfcn.h>
#include <gif_lib.h>
#include <gmodule.h>
#include <vips/vips8>
#if VIPS_MAJOR_VERSION == 8 && VIPS_MINOR_VERSION < 15
#include <vips/vector.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "tools/img2kiv/heif_damage.hpp"
#include "tools/img2kiv/picture_shape.hpp"

namespace linpal7::img2kiv {

namespace {

using vips::VImage;

void initVips();

// The limits that keep any picture within a few seconds and a few hundred
// megabytes, whatever its header declares.
//
// Pixels decoded: inflating 100 million PNG pixels takes about 2.5 s.
constexpr std::int64_t MAX_DECODED_PIXELS = 100'000'000;
// Pixels declared by a JPEG or WebP that shrinks while it decodes: every
// coefficient is still read (200 million take about a second).
constexpr std::int64_t MAX_DECLARED_PIXELS = 400'000'000;
// Memory of a decoder that holds the whole picture (a GIF's canvas, an
// interlaced PNG, a progressive JPEG's coefficients, HEIF).
constexpr std::int64_t MAX_HELD_BYTES = 160'000'000;
std::once_flag vipsStarted;

// Every picture's libvips work holds this shared. libvips keeps one error
// text for the whole process, which any thread's failure adds to and any
// thread may clear: a picture that failed is tried again holding it alone,
// so that the text read after the failure is that picture's own.
std::shared_mutex vipsErrorText;

// While a picture is tried alone: the warnings libvips gives for it. Some
// decoders give their reason only as a warning (libspng's "not enough
// data"), and the failure that follows carries no text.
std::mutex warningsMutex;
std::string* warningsOfThePicture = nullptr;

void onVipsWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    const std::lock_guard<std::mutex> lock(warningsMutex);
    if (warningsOfThePicture == nullptr || message == nullptr) return;
    // The tile it names says nothing to the user; the decoder's own words do.
    if (std::strncmp(message, "error in tile", 13) == 0) return;
    warningsOfThePicture->append(message).append("\n");
}

// What libvips calls each kind of file it reads, and what img2kiv knows of
// its decoder: bytes held per decoded pixel when it holds the whole picture.
struct Kind {
    const char* loader;  // the start of the loader's name
    const char* name;    // for the user
    int heldBytes;       // 0 when it decodes strip by strip
};
constexpr Kind KINDS[] = {
    {"jpegload", "JPEG", 0},  // a progressive one holds 6 bytes of coefficients a pixel
    {"pngload", "PNG", 0},    // an interlaced one holds the picture
    {"webpload", "WebP", 4},  {"tiffload", "TIFF", 3}, {"gifload", "GIF", 8},
    {"heifload", "HEIF", 8},
};
constexpr int PROGRESSIVE_JPEG_BYTES = 6;  // two bytes a coefficient, three channels
constexpr Kind OTHER_KIND{"", "picture", 4};

const Kind& kindOf(const std::string& loader) {
    for (const Kind& k : KINDS) {
        if (loader.rfind(k.loader, 0) == 0) return k;
    }
    return OTHER_KIND;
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

// Exactly LINE_PIXELS x fit.lines: the resampled picture in the middle, as
// the fit's target puts it (a rounding column off libvips' size trimmed, or
// one more column of bars), the background colour around it.
VImage onScreen(VImage image, const PictureFit& fit, const ShapeOptions& shape) {
    const int w = std::min(image.width(), LINE_PIXELS), h = std::min(image.height(), fit.lines);
    if (w != image.width() || h != image.height()) {
        image = image.extract_area((image.width() - w) / 2, (image.height() - h) / 2, w, h);
    }
    if (w != LINE_PIXELS || h != fit.lines) {
        const std::vector<double> background{double(shape.background[0]),
                                             double(shape.background[1]),
                                             double(shape.background[2])};
        image = image.embed((LINE_PIXELS - w) / 2, (fit.lines - h) / 2, LINE_PIXELS, fit.lines,
                            VImage::option()
                                ->set("extend", VIPS_EXTEND_BACKGROUND)
                                ->set("background", background));
    }
    return image;
}

// Scales by hscale x vscale with libvips' Lanczos-3 kernel (and its bicubic
// interpolator on an axis that is enlarged).
VImage scaled(const VImage& image, double hscale, double vscale) {
    if (hscale == 1.0 && vscale == 1.0) return image;
    return image.resize(hscale, VImage::option()->set("vscale", vscale));
}

// The picture (upright, in the screen's colours) as the fit of its size
// places it, in one resampling from the window that is kept: no
// intermediate picture is larger than the picture or the screen.
VImage fitToScreen(const VImage& image, const PictureFit& fit, const ShapeOptions& shape) {
    if (fit.smartCrop) {
        // libvips looks at the whole picture, fitted (no larger than a
        // sixteenth of it is cut, so a few screens at most), held in memory
        // as it reads it more than once.
        const VImage fitted = scaled(image, fit.scale, fit.scale).copy_memory();
        const VImage kept = fitted.smartcrop(
            std::min(fit.smartCropWidth, fitted.width()), std::min(SCREEN_LINES, fitted.height()),
            VImage::option()->set("interesting", shape.cropAt == CropAt::attention
                                                     ? VIPS_INTERESTING_ATTENTION
                                                     : VIPS_INTERESTING_ENTROPY));
        return onScreen(scaled(kept, double(fit.target.width) / kept.width(),
                               double(fit.target.height) / kept.height()),
                        fit, shape);
    }
    const FitRect& w = fit.window;
    const VImage window = w.width == image.width() && w.height == image.height()
                              ? image
                              : image.extract_area(w.x, w.y, w.width, w.height);
    return onScreen(
        scaled(window, double(fit.target.width) / w.width, double(fit.target.height) / w.height),
        fit, shape);
}

// The width and height a picture shows with its EXIF orientation applied.
std::pair<std::int64_t, std::int64_t> uprightSize(const VImage& header) {
    std::int64_t w = header.width(), h = header.height();
    if (header.get_typeof(VIPS_META_ORIENTATION) != 0 &&
        header.get_int(VIPS_META_ORIENTATION) >= 5) {
        std::swap(w, h);
    }
    return {w, h};
}

bool flagged(const VImage& header, const char* field) {
    return header.get_typeof(field) != 0 && header.get_int(field) != 0;
}

// Where a picture failed, and what libvips said if it did.
struct Attempt {
    std::string refusal;     // img2kiv's own reason (a limit), when it refused
    bool failed = false;     // libvips failed
    std::string vipsText;    // what libvips said then
    std::string warnings;    // and what it warned of, when the picture was tried alone
    const char* step = "";   // what img2kiv was doing
    const char* kind = "picture";
    bool progressive = false;  // a progressive JPEG: its picture comes in several scans
    std::string path;        // as libvips may name it in its words
};

// Asks libvips to stop a picture's decode once a stop is requested: called
// after each strip it computes.
void onEval(VipsImage* image, VipsProgress*, void* stop) {
    if (static_cast<const std::atomic<int>*>(stop)->load() != 0) vips_image_set_kill(image, TRUE);
}

void finish(VImage image, const std::atomic<int>* stop, Attempt& at, ScreenPicture& picture) {
    at.step = "decoding its pixels";
    if (stop != nullptr) {
        vips_image_set_progress(image.get_image(), TRUE);
        g_signal_connect(image.get_image(), "eval", G_CALLBACK(onEval),
                         const_cast<std::atomic<int>*>(stop));
    }
    std::size_t size = 0;
    void* memory = image.write_to_memory(&size);
    swapRedAndBlue({static_cast<const std::uint8_t*>(memory), size}, picture.rows);
    g_free(memory);
    viewRows(image.height(), picture);
}

// The file's bytes as libvips takes them, without a copy: they stay the
// caller's, and outlive every image decoded from them.
class Blob {
public:
    explicit Blob(std::span<const std::uint8_t> bytes)
        : blob_(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    ~Blob() { vips_area_unref(VIPS_AREA(blob_)); }
    VipsBlob* get() const { return blob_; }
    std::span<const std::uint8_t> bytes() const {
        std::size_t size = 0;
        const void* data = vips_blob_get(blob_, &size);
        return {static_cast<const std::uint8_t*>(data), size};
    }

private:
    VipsBlob* blob_;
};

// What giflib says of a GIF's first frame (the one img2kiv shows) when its
// pixel data ends before its last line: "Image is defective, decoding
// aborted". libvips' GIF decoder fills such a frame's missing lines without
// a word. Empty when every line is there, and for a file giflib cannot
// open, whose fault libvips has said already.
std::string gifFrameDamage(std::span<const std::uint8_t> bytes) {
    struct Reader {
        std::span<const std::uint8_t> bytes;
        std::size_t at = 0;
    } reader{bytes};
    const auto read = [](GifFileType* gif, GifByteType* out, int wanted) -> int {
        auto* r = static_cast<Reader*>(gif->UserData);
        const std::size_t n = std::min(std::size_t(std::max(wanted, 0)), r->bytes.size() - r->at);
        std::memcpy(out, r->bytes.data() + r->at, n);
        r->at += n;
        return int(n);
    };
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read, &error);
    if (gif == nullptr) return {};
    std::string damage;
    std::vector<GifPixelType> line;
    for (bool done = false; !done;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
            while (block != nullptr && !done) done = DGifGetExtensionNext(gif, &block) == GIF_ERROR;
            continue;
        }
        done = true;
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) break;
        // One line at a time (the frame's size was held to the limits).
        line.resize(std::size_t(std::max(gif->Image.Width, 1)));
        for (int y = 0; y < gif->Image.Height; ++y) {
            if (DGifGetLine(gif, line.data(), gif->Image.Width) == GIF_ERROR) {
                const char* words = GifErrorString(gif->Error);
                damage = words != nullptr ? words : "the frame's data ends early";
                break;
            }
        }
    }
    DGifCloseFile(gif, &error);
    return damage;
}

// Once libvips has decoded a GIF or a HEIF without a word, unless warnings
// are let pass: a GIF's frame may still have ended early, which giflib
// hears, and a HEIF's data be damaged, which libde265 warns of and libvips
// does not pass on (libde265 decodes its primary picture once more). Fails
// the attempt in that decoder's words, as a warning of libvips' would.
void heedDecoderWarnings(const Blob& blob, const Kind& kind, VipsFailOn failOn, Attempt& at) {
    if (failOn != VIPS_FAIL_ON_WARNING) return;
    const bool gif = std::strcmp(kind.name, "GIF") == 0, heif = std::strcmp(kind.name, "HEIF") == 0;
    if (!gif && !heif) return;
    at.step = gif ? "checking its frame" : "checking its data";
    if (const std::string damage = gif ? gifFrameDamage(blob.bytes()) : heifDamage(blob.bytes());
        !damage.empty()) {
        throw vips::VError(damage);
    }
}

// Opens the bytes with the decoder the first of them name, so that a damaged
// file gets that decoder's own words; anything else goes to whichever
// decoder libvips finds. Never from the file by name: it is read once, and
// what it holds cannot change while it is decoded.
VImage openAs(const char* kind, const Blob& blob, vips::VOption* options) {
    const std::string k = kind;
    if (k == "JPEG") return VImage::jpegload_buffer(blob.get(), options);
    if (k == "PNG") return VImage::pngload_buffer(blob.get(), options);
    if (k == "GIF") return VImage::gifload_buffer(blob.get(), options);
    if (k == "WebP") return VImage::webpload_buffer(blob.get(), options);
    if (k == "TIFF") return VImage::tiffload_buffer(blob.get(), options);
    if (k == "HEIF") return VImage::heifload_buffer(blob.get(), options);
    const std::span<const std::uint8_t> bytes = blob.bytes();
    return VImage::new_from_buffer(bytes.data(), bytes.size(), "", options);
}

// The options every opening of a file's bytes takes: read top to bottom
// once, failing at failOn.
vips::VOption* loadOptions(VipsFailOn failOn) {
    return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", failOn);
}

// How a picture is decoded, chosen from its header and its fit: how far the
// decoder shrinks it, and what it holds whole in memory meanwhile.
struct Decoding {
    bool jpegShrinks = false;  // by the fit's jpegShrink
    bool webpScales = false;   // by the fit's webpScale
    bool heifThumbnail = false;
    std::int64_t decoded = 0;     // pixels the decoder gives
    std::int64_t heldPixels = 0;  // pixels it holds whole, heldBytes each (0: strip by strip)
    int heldBytes = 0;
    const char* heldAs = "";  // why it is held whole, when its kind is not always
    bool turned = false;      // to be turned upright (EXIF), which needs it whole
};

// A picture of w x h (upright) by the decoder `loader`, of kind `kind`:
// a JPEG shrinks by the fit's 2, 4 or 8 (a progressive one holds every
// coefficient, however few it shows), a WebP by its scale, a HEIF through
// the thumbnail it may carry when that is large enough for the screen.
Decoding decodingOf(const VImage& header, const std::string& loader, const Kind& kind,
                    std::int64_t w, std::int64_t h, const PictureFit& fit,
                    const ShapeOptions& shape, const Blob& blob, const char* signatureKind,
                    VipsFailOn failOn, Attempt& at) {
    Decoding d;
    d.decoded = d.heldPixels = w * h;
    d.heldBytes = kind.heldBytes;
    if (loader.rfind("jpegload", 0) == 0) {
        d.jpegShrinks = true;
        d.decoded = std::int64_t{fit.decodedWidth} * fit.decodedHeight;
        if (flagged(header, "interlaced")) {
            at.progressive = true;
            d.heldBytes = PROGRESSIVE_JPEG_BYTES;
            d.heldAs = " that is progressive";
        }
    } else if (loader.rfind("webpload", 0) == 0) {
        d.webpScales = true;
        d.decoded = std::int64_t{fit.decodedWidth} * fit.decodedHeight;
        d.heldPixels = d.decoded;
    } else if (loader.rfind("heifload", 0) == 0) {
        const VImage small =
            openAs(signatureKind, blob, loadOptions(failOn)->set("thumbnail", true));
        const auto [tw, th] = uprightSize(small);
        if (tw * th < w * h && fitOf(tw, th, PictureKind::decoded, shape).scale <= 1.0) {
            d.heifThumbnail = true;
            d.decoded = d.heldPixels = tw * th;
        }
    } else if (loader.rfind("pngload", 0) == 0 && flagged(header, "interlaced")) {
        d.heldBytes = header.bands() * int(vips_format_sizeof(header.format()));
        d.heldAs = " that is interlaced";
    }
    // Turning it upright needs the whole picture, as decoded, in memory.
    d.turned = header.get_typeof(VIPS_META_ORIENTATION) != 0 &&
               header.get_int(VIPS_META_ORIENTATION) > 1;
    if (d.turned && d.heldBytes < 4) {
        d.heldBytes = 4;
        d.heldPixels = d.decoded;
        d.heldAs = " that must be turned upright";
    }
    return d;
}

// Whether a picture of w x h is refused (in at.refusal) because its
// decoding would give or hold more than img2kiv takes.
bool refuseOverLimits(const Decoding& d, std::int64_t w, std::int64_t h, const Kind& kind,
                      Attempt& at) {
    if (d.decoded > MAX_DECODED_PIXELS) {
        at.refusal = "a picture of " + pixelsText(w, h) + ", more than img2kiv takes (" +
                     std::to_string(MAX_DECODED_PIXELS) + " pixels decoded)";
        return true;
    }
    if (d.heldBytes > 0 && d.heldBytes * d.heldPixels > MAX_HELD_BYTES) {
        at.refusal = "a picture of " + pixelsText(w, h) + ", more than img2kiv takes (" +
                     std::to_string(MAX_HELD_BYTES / d.heldBytes) + " pixels of a " + kind.name +
                     d.heldAs + ", which is decoded whole)";
        return true;
    }
    return false;
}

// Decodes the picture as `decoding` says, turns it upright and into sRGB,
// and fits it to the screen into picture; then heeds what a decoder heard
// that libvips does not say.
void decodeAndFit(const Blob& blob, const char* signatureKind, const Decoding& decoding,
                  const PictureFit& fit, const Kind& kind, const ShapeOptions& shape,
                  const std::atomic<int>* stop, VipsFailOn failOn, Attempt& at,
                  ScreenPicture& picture) {
    auto options = loadOptions(failOn);
    if (decoding.jpegShrinks) options->set("shrink", fit.jpegShrink);
    if (decoding.webpScales) options->set("scale", fit.webpScale);
    if (decoding.heifThumbnail) options->set("thumbnail", true);
    VImage upright = openAs(signatureKind, blob, options);
    // Decoded top to bottom, once; then turned.
    if (decoding.turned) upright = upright.copy_memory().autorot();
    at.step = "turning its colours into sRGB";
    upright = screenColours(upright, shape);
    at.step = "fitting it to the screen";
    if (fit.asItIs && upright.width() == LINE_PIXELS && upright.height() <= SCREEN_LINES) {
        finish(upright, stop, at, picture);
        return heedDecoderWarnings(blob, kind, failOn, at);
    }
    // A decoder that gave another size than the fit foresaw (HEIF's
    // thumbnail, a WebP or a JPEG that a libvips rounds otherwise): the
    // fit of what it gave, never a refusal. The limits above hold within a
    // pixel of each side.
    const bool foreseen = upright.width() == fit.decodedWidth && upright.height() == fit.decodedHeight;
    const PictureFit& placed =
        foreseen && !fit.asItIs ? fit : fitOf(upright.width(), upright.height(), PictureKind::decoded, shape);
    finish(fitToScreen(upright, placed, shape), stop, at, picture);
    heedDecoderWarnings(blob, kind, failOn, at);
}

// A file's bytes that libvips reads: its header first, to choose how far it
// may shrink while it decodes and to refuse what would exceed the limits;
// then the pixels.
void fromFile(const Blob& blob, const std::string& path, const char* signatureKind,
              const ShapeOptions& shape, const std::atomic<int>* stop, VipsFailOn failOn,
              Attempt& at, ScreenPicture& picture) {
    at.step = "reading its header";
    at.kind = signatureKind;
    at.path = path;
    const VImage header = openAs(signatureKind, blob, loadOptions(failOn));
    const std::string loader =
        header.get_typeof(VIPS_META_LOADER) != 0 ? header.get_string(VIPS_META_LOADER) : "";
    const Kind& kind = kindOf(loader);
    if (&kind != &OTHER_KIND) at.kind = kind.name;
    const auto [w, h] = uprightSize(header);
    const bool isJpeg = loader.rfind("jpegload", 0) == 0, isWebp = loader.rfind("webpload", 0) == 0;
    const std::int64_t mostPixels = isJpeg || isWebp ? MAX_DECLARED_PIXELS : MAX_DECODED_PIXELS;
    if (w * h > mostPixels) {
        at.refusal = "a picture of " + pixelsText(w, h) + ", more than img2kiv takes (" +
                     std::to_string(mostPixels) + " pixels of a " + kind.name + ")";
        return;
    }
    // The fit of its size: every pixel as it is when it is already the
    // screen's width, the refusal of a sliver, and how far the decoder
    // shrinks it: JPEG by 2, 4 or 8 (beside a full decode the fitted
    // picture looks the same and a 1920 x 1080 photo decodes in two thirds
    // of the time), WebP by any factor; HEIF through the thumbnail it may
    // carry.
    const PictureFit fit = fitOf(w, h,
                                 isJpeg   ? PictureKind::jpeg
                                 : isWebp ? PictureKind::webp
                                          : PictureKind::other,
                                 shape);
    if (fit.refusal.outcome == Outcome::pictureTooThin ||
        fit.refusal.outcome == Outcome::pictureTooLarge) {
        at.refusal = refusalOf(fit);
        return;
    }
    const Decoding decoding =
        decodingOf(header, loader, kind, w, h, fit, shape, blob, signatureKind, failOn, at);
    if (refuseOverLimits(decoding, w, h, kind, at)) return;
    decodeAndFit(blob, signatureKind, decoding, fit, kind, shape, stop, failOn, at, picture);
}

// A decoded bitmap of another width than the screen's, fitted through
// libvips straight from its rows.
void fromBitmap(const DecodedBitmap& decoded, const ShapeOptions& shape,
                const std::atomic<int>* stop, Attempt& at, ScreenPicture& picture) {
    at.kind = "Windows bitmap";
    at.step = "fitting it to the screen";
    const VImage bgr = VImage::new_from_memory(const_cast<std::uint8_t*>(decoded.bgr.data()),
                                               decoded.bgr.size(), decoded.width, decoded.height,
                                               3, VIPS_FORMAT_UCHAR);
    const VImage rgb = bgr[2]
                           .bandjoin(bgr[1])
                           .bandjoin(bgr[0])
                           .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const PictureFit fit = fitOf(decoded.width, decoded.height, PictureKind::other, shape);
    if (!fit.refusal.ok()) {
        at.refusal = refusalOf(fit);
        return;
    }
    finish(fitToScreen(rgb, fit, shape), stop, at, picture);
}

// One attempt, inside the shared or the sole hold of vipsErrorText.
template <class Work>
Attempt attempt(Work&& work) {
    Attempt at;
    try {
        work(at);
    } catch (const vips::VError& e) {
        at.failed = true;
        at.vipsText = e.what();
    }
    return at;
}

std::string reasonOf(const Attempt& at) {
    if (!at.refusal.empty()) return at.refusal;
    // The line names the file already.
    const auto unnamed = [&](std::string text) {
        const std::string named = at.path + ": ";
        for (std::size_t i = 0; !named.empty() && (i = text.find(named)) != std::string::npos;) {
            text.erase(i, named.size());
        }
        return text;
    };
    std::string words = plainVipsError(unnamed(at.vipsText).c_str());
    if (words.empty()) words = plainVipsError(unnamed(at.warnings).c_str());
    if (!words.empty()) return words;
    // libvips failed without a word: what img2kiv knows.
    return std::string("cannot read the picture: the ") + at.kind + " decoder failed while " +
           at.step + " and gave no reason";
}

// One attempt holding vipsErrorText alone, with the warnings it gave.
template <class Work>
Attempt attemptAlone(Work&& work) {
    vips_error_clear();
    std::string warnings;
    {
        const std::lock_guard<std::mutex> lock(warningsMutex);
        warningsOfThePicture = &warnings;
    }
    Attempt at = attempt(work);
    {
        const std::lock_guard<std::mutex> lock(warningsMutex);
        warningsOfThePicture = nullptr;
    }
    at.warnings = warnings;
    vips_error_clear();
    return at;
}

// A decoder's warning in its own words: its first line, without the name of
// the libvips loader before it ("VipsJpeg: ", "gifload: ").
std::string decoderWords(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (const std::size_t colon = line.find(": ");
        colon != std::string::npos && colon < 24 && line.find(' ') >= colon) {
        line = line.substr(colon + 2);
    }
    return line;
}

// libjpeg's words for bytes it skipped to find the next marker:
// "Corrupt JPEG data: 5 extraneous bytes before marker 0xdb".
constexpr const char JPEG_SKIPPED[] = "extraneous bytes before marker 0x";
constexpr int JPEG_RST0 = 0xd0, JPEG_RST7 = 0xd7;

// Whether libjpeg's skipped bytes cost pixels. A baseline JPEG has one
// scan: bytes before a header's marker, before its scan or before its end
// marker are outside the scan's data, and every pixel is decoded; bytes
// before a restart marker are a restart interval's garbled data. A
// progressive JPEG's picture comes in several scans, the later ones finer:
// bytes before any marker may be a scan it skipped (before its end marker,
// all the scans after the damage), and it shows blurred or in wrong colours.
bool jpegSkipCostsPixels(const std::string& words, bool progressive) {
    const std::size_t at = words.find(JPEG_SKIPPED);
    if (at == std::string::npos) return true;
    const int marker = int(std::strtol(words.c_str() + at + sizeof JPEG_SKIPPED - 1, nullptr, 16));
    return progressive || (marker >= JPEG_RST0 && marker <= JPEG_RST7);
}

// Whether a warning leaves every pixel decoded: one about the picture's
// metadata only (a colour profile, a text chunk, EXIF), libpng's "iCCP: ...
// PCS illuminant is not D50", say; or bytes libjpeg skipped outside a
// baseline JPEG's scan. Any other warning a decoder gives while it reads
// the pixels ("Corrupt JPEG data: premature end of data segment", a GIF's
// "Invalid frame data") means pixels it could not read.
bool everyPixelDecoded(const std::string& words, bool progressive) {
    static constexpr const char* METADATA[] = {
        "iCCP", "cHRM", "gAMA", "sRGB", "sBIT", "tEXt", "zTXt", "iTXt", "eXIf", "pHYs", "tIME",
        "bKGD", "hIST", "sPLT", "profile", "EXIF", "Exif", "exif", "XMP", "IPTC", "metadata"};
    for (const char* m : METADATA) {
        if (words.find(m) != std::string::npos) return true;
    }
    return words.find(JPEG_SKIPPED) != std::string::npos && !jpegSkipCostsPixels(words, progressive);
}

// A picture through libvips. The first attempt runs beside other pictures'
// and refuses any warning, so that a warning is heard as this picture's own
// (libvips keeps one warning text for the whole process). A picture that
// fails is tried again alone: for its own words, and, when it failed only
// by a warning, once more taking what the decoder could read, unless the
// warning says its pixels are damaged (refused, or with --fail-on none
// taken with a note).
// img2kiv's own refusal of a picture, if it made one.
Result refusalIn(const Attempt& at) {
    if (at.refusal.empty()) return {};
    return {Outcome::pictureRefused, 0, at.refusal};
}

template <class Work>
Result throughVips(const std::atomic<int>* stop, FailOn failOn, ScreenPicture& picture,
                   Work&& work) {
    initVips();
    Attempt at;
    {
        const std::shared_lock<std::shared_mutex> shared(vipsErrorText);
        at = attempt([&](Attempt& a) { work(a, VIPS_FAIL_ON_WARNING); });
    }
    if (stop != nullptr && stop->load() != 0) return {Outcome::interrupted};
    if (!at.failed) return refusalIn(at);
    // Again, alone, for the words: the picture's own, the same in every run.
    const std::unique_lock<std::shared_mutex> alone(vipsErrorText);
    at = attemptAlone([&](Attempt& a) { work(a, VIPS_FAIL_ON_WARNING); });
    if (stop != nullptr && stop->load() != 0) return {Outcome::interrupted};
    if (!at.failed) return refusalIn(at);
    const Attempt taken = attemptAlone([&](Attempt& a) {
        work(a, failOn == FailOn::none ? VIPS_FAIL_ON_NONE : VIPS_FAIL_ON_TRUNCATED);
    });
    if (stop != nullptr && stop->load() != 0) return {Outcome::interrupted};
    // Not a warning that failed it: a picture that cannot be read, in the
    // words it fails with.
    if (taken.failed || !taken.refusal.empty())
        return {Outcome::pictureRefused, 0, reasonOf(taken)};
    const std::string words = decoderWords(at.vipsText.empty() ? at.warnings : at.vipsText);
    if (everyPixelDecoded(words, at.progressive)) {
        if (failOn != FailOn::warning) return {};
        return {Outcome::pictureRefused, 0, "the decoder warned: " + words};
    }
    if (failOn == FailOn::none) {
        picture.damage = words;
        return {};
    }
    return {Outcome::pictureRefused, 0, "damaged: " + words};
}

// libvips before 8.15 runs the inner loops of its resampling (reducev, the
// vertical half of every resize) through liborc: code compiled for each
// operation and freed with it. liborc 0.4.33 (Debian 12's) frees that code
// without holding its own lock, so two pictures' pipelines freed at once on
// two threads, or one freed while another's is compiled, tear its list of
// code chunks: a batch of 640 x 480 JPEGs on every core died by SIGSEGV in
// orc_code_free (or glibc's heap check) about once in ten runs of 1,500.
// libvips' plain C loops instead: nothing shared between the threads, and
// their sums kept in more bits. From 8.15 libvips has no liborc code.
void stopOrcCode() {
#if VIPS_MAJOR_VERSION == 8 && VIPS_MINOR_VERSION < 15
    vips_vector_set_enabled(FALSE);
#endif
}

// libvips loads every module in its module folder when it starts: those
// for ImageMagick, PDF, OpenSlide and JPEG XL (33 libraries, all blocked
// here as loaders not meant for untrusted files) and HEIF's. Pointed at a
// folder without modules (this module's own), it loads none, and HEIF's
// is loaded when a HEIF picture comes. A VIPSHOME the user set is kept.
void initVips() {
    std::call_once(vipsStarted, [] {
        Dl_info self{};
        if (g_getenv("VIPSHOME") == nullptr && ::dladdr(reinterpret_cast<void*>(&initVips), &self) != 0 &&
            self.dli_fname != nullptr) {
            gchar* folder = g_path_get_dirname(self.dli_fname);
            g_setenv("VIPSHOME", folder, TRUE);
            g_free(folder);
        }
        if (VIPS_INIT("img2kiv") != 0) return;
        // Its warnings (a damaged tile, say) would break the one line per
        // file on standard error; the failure itself comes as an error.
        // A picture tried alone keeps them for its reason.
        g_log_set_handler(
            "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            onVipsWarning, nullptr);
        vips_block_untrusted_set(TRUE);
        vips_cache_set_max(0);
        vips_concurrency_set(1);
        stopOrcCode();
    });
}

// libvips' HEIF module, the first time a HEIF picture comes.
std::once_flag heifLoaded;

void loadHeifModule() {
    std::call_once(heifLoaded, [] {
        if (vips_type_find("VipsOperation", "heifload") != 0) return;  // loaded with the others
        GModule* module = g_module_open(VIPS_MODULE_DIR "/vips-heif.so", G_MODULE_BIND_LAZY);
        if (module != nullptr) g_module_make_resident(module);
    });
}

Result fileThroughVips(std::span<const std::uint8_t> bytes, const std::string& path,
                       const char* signatureKind, const ShapeOptions& shape, ScreenPicture& picture,
                       const std::atomic<int>* stop) {
    initVips();
    if (std::strcmp(signatureKind, "HEIF") == 0) loadHeifModule();
    const Blob blob(bytes);
    return throughVips(stop, shape.failOn, picture, [&](Attempt& at, VipsFailOn failOn) {
        fromFile(blob, path, signatureKind, shape, stop, failOn, at, picture);
    });
}

Result bitmapThroughVips(const DecodedBitmap& decoded, const ShapeOptions& shape,
                         ScreenPicture& picture, const std::atomic<int>* stop) {
    return throughVips(stop, shape.failOn, picture, [&](Attempt& at, VipsFailOn) {
        fromBitmap(decoded, shape, stop, at, picture);
    });
}

Result previewPng(const std::vector<std::uint8_t>& screenBgr, double pixelAspect,
                  std::vector<std::uint8_t>& png) {
    initVips();
    const std::shared_lock<std::shared_mutex> shared(vipsErrorText);
    try {
        std::vector<std::uint8_t> rgb;
        swapRedAndBlue(screenBgr, rgb);
        VImage screen = VImage::new_from_memory(rgb.data(), rgb.size(), LINE_PIXELS, SCREEN_LINES,
                                                3, VIPS_FORMAT_UCHAR);
        // Widened by a linear kernel and stored at zlib's fastest level: the
        // preview shows the screen's own 16 colours a line blended as a CRT
        // blends neighbours, where Lanczos' ringing made new colours that
        // doubled the file; and it costs a small part of the conversion
        // (a preview of a photo added half of a conversion's instructions).
        screen = screen.resize(pixelAspect, VImage::option()
                                                ->set("vscale", 1.0)
                                                ->set("kernel", VIPS_KERNEL_LINEAR));
        void* buffer = nullptr;
        std::size_t size = 0;
        screen.write_to_buffer(".png", &buffer, &size, VImage::option()->set("compression", 1));
        png.assign(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
        g_free(buffer);
        return {};
    } catch (const vips::VError& e) {
        const std::string words = plainVipsError(e.what());
        return {Outcome::outputNotWritten, 0,
                words.empty() ? "libvips could not write the PNG" : words};
    }
}

constexpr VipsSide SIDE = {initVips, fileThroughVips, bitmapThroughVips,
                           previewPng};

}  // namespace

}  // namespace linpal7::img2kiv

extern "C" __attribute__((visibility("default"))) const linpal7::img2kiv::VipsSide*
img2kiv_vips_side() {
    return &linpal7::img2kiv::SIDE;
}

// For kiv2bmp --compare, which shares no header with img2kiv: a picture
// file's bytes (size of them, read by kiv2bmp from the one file it opened)
// as img2kiv takes them by default, through plain C types; path names it in
// libvips' words. Writes the blue, green, red rows of 512 pixels into bgr
// (capacity bytes, room for 424 lines); returns the number of lines, or 0
// with the reason in why.
extern "C" __attribute__((visibility("default"))) int img2kiv_vips_screen_picture(
    const unsigned char* file, unsigned long size, const char* path, unsigned char* bgr,
    unsigned long capacity, char* why, unsigned long whyBytes) {
    using namespace linpal7;
    using namespace linpal7::img2kiv;
    const std::span<const std::uint8_t> bytes(file, size);
    ScreenPicture picture;
    Result read = bytes.empty() ? Result{Outcome::fileEmpty}
                                : fileThroughVips(bytes, path, kindBySignature(bytes),
                                                  ShapeOptions{}, picture, nullptr);
    if (read.ok() && picture.rows.size() > capacity) {
        read = {Outcome::pictureRefused, 0, "more lines than the screen's"};
    }
    if (read.ok()) {
        std::memcpy(bgr, picture.rows.data(), picture.rows.size());
        return picture.bitmap.header.lines;
    }
    std::snprintf(why, whyBytes, "%s", describe(read).c_str());
    return 0;
}
