// What both halves of img2kiv's picture loading share: the fit's geometry,
// the words of a failure and the rows' byte order. Nothing here calls
// libvips, so the program reads bitmaps without it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/img2kiv/picture_source.hpp"

namespace linpal7::img2kiv {

// "2000 \u00d7 1 pixels".
std::string pixelsText(std::int64_t w, std::int64_t h);

// Makes the picture view its own rows: `height` lines, top first.
void viewRows(int height, ScreenPicture& picture);

// The screen in square pixels: 512 pixels of the given aspect across.
double squareWidth(const ShapeOptions& shape);

// How much a picture of w x h (upright) is scaled, in square pixels, on
// the axis that needs the most of it.
double fitScale(double w, double h, const ShapeOptions& shape);

// Why a picture of w x h (upright) cannot take the fit, if it cannot; a
// picture of no pixels is refused elsewhere, with its decoder's words.
std::string thinnessOf(std::int64_t w, std::int64_t h, const ShapeOptions& shape);

// libvips' error text in plain words for img2kiv's failure lines; empty
// when it says nothing.
std::string plainVipsError(const char* what);

// Swaps the first and third byte of every pixel: libvips works in red,
// green, blue, the engines' rows in blue, green, red.
void swapRedAndBlue(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

// The kind of file its first bytes say ("PNG"), or "picture".
const char* kindBySignature(std::span<const std::uint8_t> head);

}  // namespace linpal7::img2kiv
