#pragma once

#include <string>

namespace linpal7 {

// The output path for an input path: its extension of one to three
// characters (a dot within the last four characters, after the last "/")
// replaced by ".KIV", or ".KIV" appended. "image.BMP" gives "image.KIV",
// "photo.jpeg" gives "photo.jpeg.KIV", "a.b/c" gives "a.b/c.KIV".
std::string makeOutputName(const std::string& inputPath);

}  // namespace linpal7
