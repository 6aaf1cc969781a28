// The preview img2kiv writes beside a KIV file with --preview: the screen
// as a PNG, in the shape the MSX2 shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace linpal7::img2kiv {

// A PNG file of the screen as shown: its 512 x 424 pixels (blue, green,
// red) widened by the pixel aspect. Returns the reason on failure.
std::string encodePreviewPng(const std::vector<std::uint8_t>& screenBgr, double pixelAspect,
                             std::vector<std::uint8_t>& png);

}  // namespace linpal7::img2kiv
