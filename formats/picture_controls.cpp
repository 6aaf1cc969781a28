#include "formats/picture_controls.hpp"

#include <cmath>

namespace linpal7 {

void applyPictureControls(const PictureControls& c, std::span<std::uint8_t> rows) {
    if (c.leaveAsIs()) return;
    const bool linear = c.brightness != 0 || c.contrast != 100;
    const float scale = float(c.contrast / 100);
    const float offset = float(127.5 * (1 - c.contrast / 100) + c.brightness * 2.55);
    const float toUnit = float(1 / 255.0);
    const double power = 1 / c.gamma;
    // Rows hold blue, green, red: the luma weights (0.299 R + 0.587 G +
    // 0.114 B) in that order.
    const double s = c.saturation / 100;
    constexpr double LUMA[3] = {0.114, 0.587, 0.299};
    double mix[3][3];
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) mix[row][col] = (1 - s) * LUMA[col] + (row == col ? s : 0.0);
    }
    for (std::size_t p = 0; p + 2 < rows.size(); p += 3) {
        float v[3];
        for (int b = 0; b < 3; ++b) {
            float x = rows[p + b];
            if (linear) {
                x = x * scale;
                x = x + offset;
            }
            if (c.gamma != 1) {
                // Below black there is nothing to raise.
                x = x > 0 ? x * toUnit : 0.0f;
                x = x == 0 ? 0.0f : float(std::pow(double(x), power));
                x = x * 255.0f;
            }
            v[b] = x;
        }
        if (c.saturation != 100) {
            float mixed[3];
            for (int row = 0; row < 3; ++row) {
                double t = 0;
                for (int col = 0; col < 3; ++col) t += mix[row][col] * v[col];
                mixed[row] = float(t);
            }
            for (int b = 0; b < 3; ++b) v[b] = mixed[b];
        }
        for (int b = 0; b < 3; ++b) {
            const float x = std::rint(v[b]);
            rows[p + b] = std::uint8_t(x < 0 ? 0 : x > 255 ? 255 : x);
        }
    }
}

}  // namespace linpal7
