// What both halves of img2kiv's picture loading share: the fit
// (formats/picture_fit) in img2kiv's options and words, the words of a
// failure and the rows' byte order. Nothing here calls libvips, so the
// program reads bitmaps without it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/picture_fit.hpp"
#include "tools/img2kiv/picture_source.hpp"

namespace linpal7::img2kiv {

// The fit's own options out of img2kiv's shape options.
FitOptions fitOptionsOf(const ShapeOptions& shape);

// The fit of a picture of w x h (upright) in img2kiv's shape, and the
// words of its refusal, for a fit that is refused, in img2kiv's terms (with
// the option that would take it).
PictureFit fitOf(std::int64_t w, std::int64_t h, PictureKind kind, const ShapeOptions& shape);
std::string refusalOf(const PictureFit& fit);

// Makes the picture view its own rows: `height` lines, top first.
void viewRows(int height, ScreenPicture& picture);

// libvips' error text in plain words for img2kiv's failure lines; empty
// when it says nothing.
std::string plainVipsError(const char* what);

// Swaps the first and third byte of every pixel: libvips works in red,
// green, blue, the engines' rows in blue, green, red.
void swapRedAndBlue(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

// The kind of file its first bytes say ("PNG"), or "picture".
const char* kindBySignature(std::span<const std::uint8_t> head);

}  // namespace linpal7::img2kiv
