#include "formats/screen_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace linpal7 {

namespace {

const std::uint8_t* screenRow(const Screen& screen, int y) {
    return &screen[static_cast<std::size_t>(y) * LINE_PIXELS * 3];
}

}  // namespace

std::optional<double> screenPsnr(const Screen& screen, const InputBitmap& source) {
    const int lines = source.header.lines / 2 * 2;
    if (lines == 0) return std::nullopt;
    std::uint64_t squaredError = 0;
    for (int y = 0; y < lines; ++y) {
        const auto row = rowOf(source, y);
        const std::uint8_t* shown = screenRow(screen, y);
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

namespace {

// A plane of `lines` rows of LINE_PIXELS pixels with `channels` values each.
struct Plane {
    int lines = 0;
    int channels = 0;
    std::vector<double> values;
    double& at(int y, int j) { return values[static_cast<std::size_t>(y) * stride() + j]; }
    double at(int y, int j) const { return values[static_cast<std::size_t>(y) * stride() + j]; }
    int stride() const { return LINE_PIXELS * channels; }
};

// Gaussian weights for offsets 0..radius, radius = floor(3 sigma), summing
// to 1 over -radius..radius.
std::vector<double> gaussian(double sigma) {
    const int radius = static_cast<int>(std::floor(3 * sigma));
    std::vector<double> weight(static_cast<std::size_t>(radius) + 1);
    double total = 0;
    for (int d = 0; d <= radius; ++d) {
        weight[d] = std::exp(-0.5 * d * d / (sigma * sigma));
        total += d == 0 ? weight[d] : 2 * weight[d];
    }
    for (double& w : weight)
        w /= total;
    return weight;
}

// The plane blurred by sigmaAcross pixels and sigmaDown rows, each value
// channel by channel, edges clamped (the nearest pixel repeated).
Plane blurredPlane(const Plane& plane, double sigmaAcross, double sigmaDown) {
    const auto across = gaussian(sigmaAcross);
    const auto down = gaussian(sigmaDown);
    const int ra = static_cast<int>(across.size()) - 1;
    const int rd = static_cast<int>(down.size()) - 1;
    const int channels = plane.channels;
    Plane once{plane.lines, channels, std::vector<double>(plane.values.size())};
    for (int y = 0; y < plane.lines; ++y) {
        for (int x = 0; x < LINE_PIXELS; ++x) {
            for (int i = 0; i < channels; ++i) {
                double v = 0;
                for (int d = -ra; d <= ra; ++d) {
                    const int xx = std::clamp(x + d, 0, LINE_PIXELS - 1);
                    v += across[std::abs(d)] * plane.at(y, channels * xx + i);
                }
                once.at(y, channels * x + i) = v;
            }
        }
    }
    Plane out{plane.lines, channels, std::vector<double>(plane.values.size())};
    for (int y = 0; y < plane.lines; ++y) {
        for (int j = 0; j < plane.stride(); ++j) {
            double v = 0;
            for (int d = -rd; d <= rd; ++d) {
                const int yy = std::clamp(y + d, 0, plane.lines - 1);
                v += down[std::abs(d)] * once.at(yy, j);
            }
            out.at(y, j) = v;
        }
    }
    return out;
}

// Rows first, first + step, ... (count of them) of a picture whose row y
// rowAt(y) gives: as blue, green, red values, or as luma.
template <typename RowAt>
Plane planeOf(int first, int step, int count, bool luma, RowAt rowAt) {
    Plane plane{count, luma ? 1 : 3, {}};
    plane.values.resize(static_cast<std::size_t>(count) * plane.stride());
    for (int k = 0; k < count; ++k) {
        const std::uint8_t* row = rowAt(first + k * step);
        for (int x = 0; x < LINE_PIXELS; ++x) {
            const std::uint8_t* bgr = row + 3 * x;
            if (luma) {
                plane.at(k, x) = 0.299 * bgr[2] + 0.587 * bgr[1] + 0.114 * bgr[0];
            } else {
                for (int i = 0; i < 3; ++i)
                    plane.at(k, 3 * x + i) = bgr[i];
            }
        }
    }
    return plane;
}

double psnrOf(const Plane& shown, const Plane& wanted) {
    double squaredError = 0;
    for (std::size_t i = 0; i < shown.values.size(); ++i) {
        const double d = shown.values[i] - wanted.values[i];
        squaredError += d * d;
    }
    if (squaredError == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(shown.values.size()) /
                             squaredError);
}

double meanDifference(const Plane& a, const Plane& b) {
    double total = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i)
        total += std::abs(a.values[i] - b.values[i]);
    return total / static_cast<double>(a.values.size());
}

}  // namespace

std::optional<double> blurredPsnr(const Screen& screen, const InputBitmap& source) {
    const int lines = source.header.lines / 2 * 2;
    if (lines == 0) return std::nullopt;
    const auto shown = planeOf(0, 1, lines, false, [&](int y) { return screenRow(screen, y); });
    const auto wanted = planeOf(0, 1, lines, false, [&](int y) { return rowOf(source, y).data(); });
    return psnrOf(blurredPlane(shown, 1.0, 1.0), blurredPlane(wanted, 1.0, 1.0));
}

std::optional<double> fieldPsnr(const Screen& screen, const InputBitmap& source) {
    const int fieldLines = source.header.lines / 2;
    if (fieldLines == 0) return std::nullopt;
    double sum = 0;
    for (int field = 0; field < FIELD_COUNT; ++field) {
        const auto shown = planeOf(field, 2, fieldLines, false,
                                   [&](int y) { return screenRow(screen, y); });
        const auto wanted = planeOf(field, 2, fieldLines, false,
                                    [&](int y) { return rowOf(source, y).data(); });
        const double db = psnrOf(blurredPlane(shown, 1.0, 0.5), blurredPlane(wanted, 1.0, 0.5));
        if (std::isinf(db)) return db;  // averaged with infinity: infinity
        sum += db;
    }
    return sum / FIELD_COUNT;
}

std::optional<double> flicker(const Screen& screen, const InputBitmap& source) {
    const int fieldLines = source.header.lines / 2;
    if (fieldLines == 0) return std::nullopt;
    auto fieldsApart = [&](auto rowAt) {
        const auto field0 = blurredPlane(planeOf(0, 2, fieldLines, true, rowAt), 2.0, 1.0);
        const auto field1 = blurredPlane(planeOf(1, 2, fieldLines, true, rowAt), 2.0, 1.0);
        return meanDifference(field0, field1);
    };
    return fieldsApart([&](int y) { return screenRow(screen, y); }) -
           fieldsApart([&](int y) { return rowOf(source, y).data(); });
}

ScreenFigures measureScreen(const Screen& screen, const InputBitmap& source) {
    return {screenPsnr(screen, source), blurredPsnr(screen, source), fieldPsnr(screen, source),
            flicker(screen, source)};
}

std::string figureLines(const ScreenFigures& figures, const std::string& prefix) {
    std::string text;
    auto add = [&](const char* name, const std::optional<double>& value, const char* unit) {
        char line[96];
        if (!value) return;  // no lines to compare
        if (std::isinf(*value)) {
            std::snprintf(line, sizeof line, "%s inf%s\n", name, unit);
        } else {
            std::snprintf(line, sizeof line, "%s %.2f%s\n", name, *value, unit);
        }
        text += prefix + line;
    };
    add("psnr", figures.psnr, " dB");
    add("blurred psnr", figures.blurredPsnr, " dB");
    add("field psnr", figures.fieldPsnr, " dB");
    add("flicker", figures.flicker, "");
    return text;
}

}  // namespace linpal7
