// PNG files, through libspng: the previews kiv2bmp and the bench write, and
// the photos the bench and the tests read. Pure functions of bytes.
//
// A library of its own (linpal7_png, the only part of formats/ that links
// libspng), so what never touches a PNG, the page above all, never links it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/outcome.hpp"

namespace linpal7 {

// The PNG file of a picture of `width` x `lines` pixels given as blue,
// green, red bytes, top line first: 8-bit RGB, no interlacing, the default
// compression, so a picture viewer or a web page shows it as it is, into
// file. Outcome::outputNotWritten if libspng refuses it (it never does for a
// picture of a screen's size).
Result encodePng(int width, int lines, std::span<const std::uint8_t> bgr,
                 std::vector<std::uint8_t>& file);

// A PNG file's picture as 8-bit blue, green, red bytes, top line first:
// any colour type and depth, alpha dropped (not composed), 16-bit samples
// cut to their high byte.
struct PngPicture {
    int width = 0;
    int lines = 0;
    std::vector<std::uint8_t> bgr;
};
// Decodes `file` into `picture`; Outcome::pictureRefused with libspng's
// reason when it refuses the file.
Result decodePng(std::span<const std::uint8_t> file, PngPicture& picture);

}  // namespace linpal7
