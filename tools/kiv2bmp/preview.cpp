#include "tools/kiv2bmp/preview.hpp"

#include <cmath>
#include <limits>

namespace linpal7 {

std::optional<double> screenPsnr(const Screen& screen, const InputBitmap& source) {
    const int lines = source.header.lines / 2 * 2;
    if (lines == 0) return std::nullopt;
    std::uint64_t squaredError = 0;
    for (int y = 0; y < lines; ++y) {
        const auto row = rowOf(source, y);
        const std::uint8_t* shown = &screen[static_cast<std::size_t>(y) * LINE_PIXELS * 3];
        for (std::size_t i = 0; i < row.size(); ++i) {
            const int d = int{shown[i]} - int{row[i]};
            squaredError += static_cast<std::uint64_t>(d * d);
        }
    }
    if (squaredError == 0) return std::numeric_limits<double>::infinity();
    const double meanSquared =
        static_cast<double>(squaredError) / (static_cast<double>(lines) * LINE_PIXELS * 3);
    return 10.0 * std::log10(255.0 * 255.0 / meanSquared);
}

}  // namespace linpal7
