// How close the screen that a KIV file shows is to the picture it came from:
// the fidelity figures that kiv2bmp and img2kiv print and the benchmarks use.
#pragma once

#include <optional>

#include "formats/bitmap_reader.hpp"
#include "formats/screen_model.hpp"

namespace linpal7 {

// PSNR in dB of the screen against the source picture over the lines the
// converter converts, all three channels; none if there are no such lines,
// infinity if they match exactly.
std::optional<double> screenPsnr(const Screen& screen, const InputBitmap& source);

// The same after a Gaussian blur of sigma 1 pixel on both pictures (edges
// repeated): roughly what the eye compares at viewing distance, where
// dithering reads as the colour it mixes.
std::optional<double> blurredPsnr(const Screen& screen, const InputBitmap& source);

}  // namespace linpal7
