// The picture that kiv2bmp --compare measures a screen against: the one the
// KIV file was converted from, in the screen's shape. A Windows bitmap as
// linpal7 reads it; a PNG 512 pixels wide and at most 424 high, of plain
// 8-bit colours, through libspng; any other picture as img2kiv takes it by
// default (--fit crop at the centre, pixel aspect 8:7), through img2kiv's
// libvips module where that is installed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/bitmap_reader.hpp"
#include "formats/outcome.hpp"

namespace linpal7::kiv2bmp {

struct ComparisonSource {
    ComparisonSource() = default;
    ComparisonSource(const ComparisonSource&) = delete;  // picture views rows
    ComparisonSource& operator=(const ComparisonSource&) = delete;

    RowStorage bitmapRows;           // a bitmap's rows
    std::vector<std::uint8_t> rows;  // any other picture's: blue, green, red
    InputBitmap picture;
};

// Loads the picture at path into source; on failure the file's own outcome,
// the bitmap reader's, or Outcome::pictureRefused (Outcome::partNotLoaded
// without img2kiv's module) with the reason, for a line that names the file.
Result loadComparisonSource(const std::string& path, ComparisonSource& source);

}  // namespace linpal7::kiv2bmp
