// Where a picture lands on screen 7, worked out from its size alone: which
// part of it is kept, where that part goes on the screen and on how many
// lines, how far its decoder may shrink it on the way, and whether it is
// refused. One answer for every caller: img2kiv follows it with libvips, the
// web page with the browser's decoder and its own resampler; only the
// decoding and the resampling differ.
//
// Screen 7 pixels are wider than tall: 512 of them span the width that 585
// square pixels would (8:7 on an NTSC-timed line). A picture is fitted, in
// square pixels, to round(512 * aspect) x 424, then narrowed to 512 columns.
#pragma once

#include <cstdint>
#include <string>

#include "formats/outcome.hpp"

namespace linpal7 {

enum class Fit {
    crop,     // fill the screen, cut out the part `CropAt` picks
    pad,      // the whole picture, bars of the background colour where it is narrower
    stretch,  // the whole picture, squeezed to the screen
};

// What a crop keeps: the middle, the part the resampler finds most
// interesting (its "attention": skin, saturated colour, edges; or
// "entropy": the most detail), or the part at one edge.
enum class CropAt { centre, attention, entropy, top, bottom, left, right };

// What a picture's decoder can do while it decodes, by the kind of file.
enum class PictureKind {
    other,    // decodes every pixel
    jpeg,     // shrinks by 2, 4 or 8 in the DCT (libjpeg's scaled decoding)
    webp,     // shrinks by any factor (libwebp's scaled decoding)
    decoded,  // already decoded, by a decoder that shrank it: fitted as it is,
              // never refused and never taken pixel for pixel
};

struct FitOptions {
    Fit fit = Fit::crop;
    // Whether a fit was asked for: without one a picture already 512 pixels
    // wide and at most 424 high is taken pixel for pixel at its own height;
    // with one, it is fitted like any other picture.
    bool fitGiven = false;
    CropAt cropAt = CropAt::centre;
    double pixelAspect = 8.0 / 7.0;
};

struct FitRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const FitRect&, const FitRect&) = default;
};

// The part of the picture kept, in the picture's own pixels (before any
// shrink on decode); not whole pixels where the decoder shrinks by a
// factor that is not whole.
struct PictureWindow {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The background colour's bars around the target, in pixels and lines.
struct FitBars {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// The longest side fitted; the callers' own limits on pixels decoded are
// far below it.
inline constexpr std::int64_t MAX_FIT_SIDE = std::int64_t{1} << 30;

struct PictureFit {
    // Why the picture cannot be fitted: Outcome::pictureHasNoPixels,
    // Outcome::pictureTooThin, Outcome::pictureTooLarge (a side of more than
    // MAX_FIT_SIDE pixels), worded without advice (each program names its
    // own control for another fit): "2000 × 1 pixels is too thin to fill
    // the screen". ok when it can.
    Result refusal;
    // Every pixel as it is: the picture is the screen's width and at most
    // its height, and no fit was asked for.
    bool asItIs = false;
    // The shrink on decode: a JPEG decoded at 1 / jpegShrink of each side
    // (1, 2, 4 or 8), a WebP at webpScale (at most 1). Either is 1 for the
    // other kinds.
    int jpegShrink = 1;
    double webpScale = 1;
    // The picture as its decoder gives it, shrunk.
    int decodedWidth = 0;
    int decodedHeight = 0;
    // How much the decoded picture is scaled, in square pixels, on the axis
    // that needs the most of it (a crop's and a pad's one scale).
    double scale = 1;
    // The part of the decoded picture kept, in its whole pixels: for a crop
    // at `attention` or `entropy`, the whole picture (the resampler chooses
    // the part once it has scaled it by `scale`, a box of smartCropWidth x
    // 424 square pixels).
    FitRect window;
    bool smartCrop = false;
    int smartCropWidth = 0;
    // Where the window lands on the screen, resampled to exactly this size;
    // and how many lines the screen picture has (424, or the picture's own
    // height when it is taken as it is).
    FitRect target;
    int lines = 0;

    FitBars bars() const;
    // The window in the picture's own pixels, for a decoder that does not
    // shrink (the browser's): a JPEG's whole blocks, a WebP's window
    // unscaled.
    PictureWindow pictureWindow(std::int64_t width, std::int64_t height) const;
};

// The fit of a picture of width x height (upright, as it shows) of the
// given kind.
PictureFit fitPicture(std::int64_t width, std::int64_t height, PictureKind kind,
                      const FitOptions& options);

// "2000 × 1 pixels".
std::string pixelsText(std::int64_t width, std::int64_t height);

}  // namespace linpal7
