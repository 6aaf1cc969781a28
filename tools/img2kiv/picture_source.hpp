// Any picture file into the picture both engines take: 512 pixels wide, at
// most 424 lines, in the shape the MSX2 screen shows it.
//
// Screen 7 pixels are wider than tall: 512 of them span the width that 585
// square pixels would (pixel aspect 8:7, the 10.74 MHz dot clock on an
// NTSC-timed line). A picture is therefore fitted, in square pixels, to
// round(512 * aspect) x 424, then narrowed to 512 columns.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/bitmap_reader.hpp"

namespace linpal7::img2kiv {

enum class Fit {
    crop,     // fill the screen, cut the middle out
    pad,      // the whole picture, black bars where it is narrower
    stretch,  // the whole picture, squeezed to the screen
};

struct ShapeOptions {
    Fit fit = Fit::crop;
    double pixelAspect = 8.0 / 7.0;
    std::array<std::uint8_t, 3> background{0, 0, 0};  // red, green, blue under alpha
};

// The picture as the engines take it, with the rows it views. `bitmap`
// views `rows`, so a copy would view the original's rows and dangle once
// the original goes: it cannot be copied or moved, only filled in place.
struct ScreenPicture {
    ScreenPicture() = default;
    ScreenPicture(const ScreenPicture&) = delete;
    ScreenPicture& operator=(const ScreenPicture&) = delete;

    std::vector<std::uint8_t> rows;  // blue, green, red, top line first
    InputBitmap bitmap;
};

// Loads a picture: Windows bitmaps through the project's reader (linpal7's
// bitmaps and 24- or 32-bit ones of any size), everything else through
// libvips, which starts only then. A picture already 512 wide and at most
// 424 high is taken pixel for pixel. Returns the reason on failure.
std::string loadScreenPicture(const std::string& path, const ShapeOptions& shape,
                              ScreenPicture& picture);

// libvips starts only when a picture needs it (its start-up alone costs
// more than converting a bitmap): then once, with the loaders not meant for
// untrusted files blocked, no operation cache (each picture is read once)
// and this many worker threads per picture.
void setVipsThreads(int threads);
void startVips();

// libvips' error text in plain words for img2kiv's failure lines (and
// clears libvips' error buffer).
std::string plainVipsError(const char* what);

// Swaps the first and third byte of every pixel: libvips works in red,
// green, blue, the engines' rows in blue, green, red.
void swapRedAndBlue(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

}  // namespace linpal7::img2kiv
