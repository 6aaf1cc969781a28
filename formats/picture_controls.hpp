// The picture controls that a photo may need before an engine takes it
// (brightness, contrast, gamma and saturation), on rows of 8-bit blue,
// green, red. One implementation, so that every caller that offers them
// gives the same bytes for the same settings.
#pragma once

#include <cstdint>
#include <span>

namespace linpal7 {

// What a photo may need before the engine takes it, each on the sRGB
// values 0-255 and applied in this order; at their defaults the picture
// stays byte for byte as it was loaded.
struct PictureControls {
    // Added to every value, in percent of white: 10 lightens by 25.5.
    double brightness = 0;
    // Distances from mid-grey (127.5) scaled, in percent: 120 spreads the
    // values by a fifth, 50 halves them.
    double contrast = 100;
    // Each value, normalized to 0-1, raised to the power 1 / gamma: above 1
    // lifts the mid-tones, below 1 deepens them; black and white stay.
    double gamma = 1;
    // Distances of red, green and blue from the pixel's luma (0.299 R +
    // 0.587 G + 0.114 B) scaled, in percent: 0 leaves grey only, 100 the
    // colours as they are, 150 richer.
    double saturation = 100;

    bool leaveAsIs() const {
        return brightness == 0 && contrast == 100 && gamma == 1 && saturation == 100;
    }
};

// Applies the controls to rows of blue, green, red in place. The values
// stay single precision between the steps, the mix of the channels is in
// double precision, and each result is rounded half to even, then clipped
// to 0-255: the arithmetic of libvips, through which they were once
// applied, so files made then are made the same now.
void applyPictureControls(const PictureControls& controls, std::span<std::uint8_t> rows);

}  // namespace linpal7
