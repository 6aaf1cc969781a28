#include "formats/screen_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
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

namespace linpal7 {

namespace {

// Gaussian of sigma 1, radius 3 (beyond it the weights are below 1 %).
constexpr int BLUR_RADIUS = 3;

// The picture whose line y rowAt(y) gives, blurred, as doubles.
std::vector<double> blurred(int lines, const std::function<const std::uint8_t*(int)>& rowAt) {
    double weight[BLUR_RADIUS + 1];
    double total = 0;
    for (int d = 0; d <= BLUR_RADIUS; ++d) {
        weight[d] = std::exp(-0.5 * d * d);
        total += d == 0 ? weight[d] : 2 * weight[d];
    }
    for (double& w : weight)
        w /= total;
    const int width = LINE_PIXELS * 3;
    std::vector<double> across(static_cast<std::size_t>(lines) * width);
    for (int y = 0; y < lines; ++y) {
        const std::uint8_t* row = rowAt(y);
        for (int x = 0; x < LINE_PIXELS; ++x) {
            for (int i = 0; i < 3; ++i) {
                double v = 0;
                for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
                    const int xx = std::clamp(x + d, 0, LINE_PIXELS - 1);
                    v += weight[std::abs(d)] * row[3 * xx + i];
                }
                across[static_cast<std::size_t>(y) * width + 3 * x + i] = v;
            }
        }
    }
    std::vector<double> out(across.size());
    for (int y = 0; y < lines; ++y) {
        for (int j = 0; j < width; ++j) {
            double v = 0;
            for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
                const int yy = std::clamp(y + d, 0, lines - 1);
                v += weight[std::abs(d)] * across[static_cast<std::size_t>(yy) * width + j];
            }
            out[static_cast<std::size_t>(y) * width + j] = v;
        }
    }
    return out;
}

}  // namespace

std::optional<double> blurredPsnr(const Screen& screen, const InputBitmap& source) {
    const int lines = source.header.lines / 2 * 2;
    if (lines == 0) return std::nullopt;
    const std::size_t stride = std::size_t{LINE_PIXELS} * 3;
    const auto shown =
        blurred(lines, [&](int y) { return &screen[static_cast<std::size_t>(y) * stride]; });
    const auto wanted = blurred(lines, [&](int y) { return rowOf(source, y).data(); });
    double squaredError = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const double d = shown[i] - wanted[i];
        squaredError += d * d;
    }
    if (squaredError == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(shown.size()) / squaredError);
}

}  // namespace linpal7
