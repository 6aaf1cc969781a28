// img2kiv's words for a bitmap it cannot decode: what the file is, and what
// the user can do about it.
#pragma once

#include <string>

#include "formats/bitmap_decoder.hpp"

namespace linpal7::img2kiv {

std::string describeBitmapRefusal(const Result& decoded, BitmapDecode problem);

}  // namespace linpal7::img2kiv
