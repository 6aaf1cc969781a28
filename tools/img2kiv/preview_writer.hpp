// The preview img2kiv writes beside a KIV file with --preview: the screen
// as a PNG, in the shape the MSX2 shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/outcome.hpp"

namespace linpal7::img2kiv {

// A PNG file of the screen as shown: its 512 x 424 pixels (blue, green,
// red) widened by the pixel aspect. Outcome::outputNotWritten with the
// reason when libvips cannot make it, Outcome::partNotLoaded without it.
Result encodePreviewPng(const std::vector<std::uint8_t>& screenBgr, double pixelAspect,
                        std::vector<std::uint8_t>& png);

}  // namespace linpal7::img2kiv
