#include "formats/picture_fit.hpp"

#include <algorithm>
#include <cmath>

#include "formats/screen_geometry.hpp"

namespace linpal7 {

namespace {

// A crop keeps at least this part of each side: a picture thinner than that
// (2000 x 1) would be magnified from a sliver to fill the screen.
constexpr double MIN_CROP_KEPT = 1.0 / 16;
// A picture shrunk while it decodes keeps at least this many pixels on its
// short side (a decoder would make a side of less than one pixel of it).
constexpr std::int64_t MIN_SHRUNK_SIDE = 16;

// The screen in square pixels: 512 pixels of the given aspect across.
double squareWidth(const FitOptions& options) {
    return LINE_PIXELS * options.pixelAspect;
}

// How much a picture of w x h is scaled, in square pixels, on the axis that
// needs the most of it.
double fitScale(double w, double h, const FitOptions& options) {
    switch (options.fit) {
        case Fit::crop:
            return std::max(squareWidth(options) / w, SCREEN_LINES / h);
        case Fit::pad:
            return std::min(squareWidth(options) / w, SCREEN_LINES / h);
        case Fit::stretch:
            break;
    }
    return std::max(LINE_PIXELS / w, SCREEN_LINES / h);
}

bool tooThin(std::int64_t w, std::int64_t h, const FitOptions& options) {
    if (options.fit != Fit::crop) return false;
    const double s = fitScale(double(w), double(h), options);
    const double keptAcross = squareWidth(options) / s / double(w);
    const double keptDown = SCREEN_LINES / s / double(h);
    return std::min(keptAcross, keptDown) < MIN_CROP_KEPT;
}

// The shrink on decode: a JPEG by 2, 4 or 8 as long as what it decodes
// still has every pixel the screen needs (libjpeg scales in the DCT, a clean
// low-pass), never so far that a thin picture's short side would vanish; a
// WebP by any factor, leaving a factor of two to the resampler.
void shrinkOnDecode(std::int64_t w, std::int64_t h, PictureKind kind, double wanted,
                    PictureFit& out) {
    const std::int64_t shortSide = std::min(w, h);
    out.decodedWidth = int(w);
    out.decodedHeight = int(h);
    if (kind == PictureKind::jpeg) {
        for (const int f : {8, 4, 2}) {
            if (wanted <= 1.0 / f && shortSide >= MIN_SHRUNK_SIDE * f) {
                out.jpegShrink = f;
                break;
            }
        }
        // As libvips sizes a JPEG it decodes shrunk: each side rounded
        // down (libjpeg's last, partial block of pixels left out). Where
        // a decoder rounds otherwise, its caller fits what it gave.
        out.decodedWidth = int(w / out.jpegShrink);
        out.decodedHeight = int(h / out.jpegShrink);
    } else if (kind == PictureKind::webp) {
        out.webpScale =
            std::min(1.0, std::max(2 * wanted, double(MIN_SHRUNK_SIDE) / double(shortSide)));
        // As libvips sizes a WebP it decodes scaled: each side rounded to
        // the nearest (half to even).
        out.decodedWidth = std::max(1, int(std::rint(double(w) * out.webpScale)));
        out.decodedHeight = std::max(1, int(std::rint(double(h) * out.webpScale)));
    }
}

// The window, the target and the lines for a decoded picture of w x h.
void placeOnScreen(int w, int h, const FitOptions& options, PictureFit& out) {
    const FitRect screen{0, 0, LINE_PIXELS, SCREEN_LINES};
    const double s = fitScale(double(w), double(h), options);
    out.scale = s;
    out.window = {0, 0, w, h};
    out.target = screen;
    out.lines = SCREEN_LINES;
    switch (options.fit) {
        case Fit::crop: {
            if (options.cropAt == CropAt::attention || options.cropAt == CropAt::entropy) {
                out.smartCrop = true;
                out.smartCropWidth = int(std::lround(squareWidth(options)));
                return;
            }
            // The window of the picture that fills the screen, in the middle
            // or against the edge asked for.
            const int cw = std::clamp(int(std::lround(squareWidth(options) / s)), 1, w);
            const int ch = std::clamp(int(std::lround(SCREEN_LINES / s)), 1, h);
            const CropAt at = options.cropAt;
            const int left = at == CropAt::left ? 0 : at == CropAt::right ? w - cw : (w - cw) / 2;
            const int top = at == CropAt::top ? 0 : at == CropAt::bottom ? h - ch : (h - ch) / 2;
            out.window = {left, top, cw, ch};
            return;
        }
        case Fit::pad: {
            // The whole picture inside the screen, narrowed; the bars share
            // what is left, the odd pixel on the right or below.
            const int tw = std::clamp(int(std::lround(w * s / options.pixelAspect)), 1, LINE_PIXELS);
            const int th = std::clamp(int(std::lround(h * s)), 1, SCREEN_LINES);
            out.target = {(LINE_PIXELS - tw) / 2, (SCREEN_LINES - th) / 2, tw, th};
            return;
        }
        case Fit::stretch:
            return;
    }
}

}  // namespace

FitBars PictureFit::bars() const {
    return {target.x, LINE_PIXELS - target.x - target.width, target.y,
            lines - target.y - target.height};
}

PictureWindow PictureFit::pictureWindow(std::int64_t width, std::int64_t height) const {
    if (jpegShrink > 1) {
        // Decoded pixel i stands for the picture's pixels i * shrink up to
        // (i + 1) * shrink, the last block cut by the picture's edge.
        const std::int64_t x = std::int64_t{window.x} * jpegShrink;
        const std::int64_t y = std::int64_t{window.y} * jpegShrink;
        return {double(x), double(y),
                double(std::min<std::int64_t>(std::int64_t{window.width} * jpegShrink, width - x)),
                double(std::min<std::int64_t>(std::int64_t{window.height} * jpegShrink, height - y))};
    }
    const double sx = double(width) / decodedWidth, sy = double(height) / decodedHeight;
    return {window.x * sx, window.y * sy, window.width * sx, window.height * sy};
}

PictureFit fitPicture(std::int64_t width, std::int64_t height, PictureKind kind,
                      const FitOptions& options) {
    PictureFit out;
    if (width <= 0 || height <= 0) {
        out.refusal = {Outcome::pictureHasNoPixels};
        return out;
    }
    if (width > MAX_FIT_SIDE || height > MAX_FIT_SIDE) {
        out.refusal = {Outcome::pictureTooLarge, 0,
                       "a picture of " + pixelsText(width, height) + ", wider or taller than " +
                           std::to_string(MAX_FIT_SIDE) + " pixels"};
        return out;
    }
    if (kind != PictureKind::decoded && width == LINE_PIXELS && height <= SCREEN_LINES &&
        !options.fitGiven) {
        out.asItIs = true;
        out.decodedWidth = LINE_PIXELS;
        out.decodedHeight = int(height);
        out.window = {0, 0, LINE_PIXELS, int(height)};
        out.target = out.window;
        out.lines = int(height);
        return out;
    }
    if (kind != PictureKind::decoded && tooThin(width, height, options)) {
        out.refusal = {Outcome::pictureTooThin, 0,
                       pixelsText(width, height) + " is too thin to fill the screen"};
        return out;
    }
    shrinkOnDecode(width, height, kind, fitScale(double(width), double(height), options), out);
    placeOnScreen(out.decodedWidth, out.decodedHeight, options, out);
    return out;
}

std::string pixelsText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " \u00d7 " + std::to_string(height) + " pixels";
}

}  // namespace linpal7
