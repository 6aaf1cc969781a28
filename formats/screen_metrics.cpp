#include "formats/screen_metrics.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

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
// Its values are left as they come (every user writes each before reading
// it): a plane is 5 MB, and zeroing it first would cost as much as blurring.
struct Plane {
    Plane(int lineCount, int channelCount)
        : lines(lineCount),
          channels(channelCount),
          values(new double[size()]) {}
    int lines = 0;
    int channels = 0;
    std::unique_ptr<double[]> values;
    std::size_t size() const { return static_cast<std::size_t>(lines) * stride(); }
    double* row(int y) { return &values[static_cast<std::size_t>(y) * stride()]; }
    const double* row(int y) const { return &values[static_cast<std::size_t>(y) * stride()]; }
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

// Two values side by side, each with a sum of its own: the blur adds up
// eight neighbouring values at once, in four of these (the processor's
// vector registers hold two doubles), and the kernel's two sides a tap
// apart from the middle are added before they are weighted, as their
// weights are the same: a quarter of the instructions of one value and one
// tap at a time, the figures the same to far below their last printed digit.
using Pair = double __attribute__((vector_size(2 * sizeof(double))));
constexpr int AT_ONCE = 8;
static_assert(LINE_PIXELS % AT_ONCE == 0, "a line's values go eight at a time");

Pair pairAt(const double* at) {
    Pair p;
    std::memcpy(&p, at, sizeof p);
    return p;
}

// out[j] = weight[0] * tap[r][j] + sum over d of weight[d] * (tap[r - d][j]
// + tap[r + d][j]), for j < count, with r = weight.size() - 1 and tap the
// 2r + 1 rows of values to mix.
void mix(const std::vector<double>& weight, const double* const* tap, int count, double* out) {
    const int r = static_cast<int>(weight.size()) - 1;
    const double* middle = tap[r];
    for (int j = 0; j < count; j += AT_ONCE) {
        Pair a = weight[0] * pairAt(middle + j), b = weight[0] * pairAt(middle + j + 2);
        Pair c = weight[0] * pairAt(middle + j + 4), e = weight[0] * pairAt(middle + j + 6);
        for (int d = 1; d <= r; ++d) {
            const double w = weight[static_cast<std::size_t>(d)];
            const double* before = tap[r - d] + j;
            const double* after = tap[r + d] + j;
            a += w * (pairAt(before) + pairAt(after));
            b += w * (pairAt(before + 2) + pairAt(after + 2));
            c += w * (pairAt(before + 4) + pairAt(after + 4));
            e += w * (pairAt(before + 6) + pairAt(after + 6));
        }
        std::memcpy(out + j, &a, sizeof a);
        std::memcpy(out + j + 2, &b, sizeof b);
        std::memcpy(out + j + 4, &c, sizeof c);
        std::memcpy(out + j + 6, &e, sizeof e);
    }
}

// The plane blurred by sigmaAcross pixels and sigmaDown rows, each value
// channel by channel, edges clamped (the nearest pixel repeated). Across,
// each row is first copied with its edge pixels repeated beyond its ends,
// and blurred back in place; down, the rows beyond the edges are the edge
// rows themselves; so no tap has to clamp its index.
Plane blurredPlane(Plane plane, double sigmaAcross, double sigmaDown) {
    const auto across = gaussian(sigmaAcross);
    const auto down = gaussian(sigmaDown);
    const int ra = static_cast<int>(across.size()) - 1;
    const int rd = static_cast<int>(down.size()) - 1;
    const int channels = plane.channels;
    const int stride = plane.stride();
    const int margin = ra * channels;
    std::vector<double> padded(static_cast<std::size_t>(stride + 2 * margin));
    std::vector<const double*> tap(static_cast<std::size_t>(2 * std::max(ra, rd) + 1));
    for (int d = 0; d <= 2 * ra; ++d)
        tap[static_cast<std::size_t>(d)] = &padded[static_cast<std::size_t>(d * channels)];
    for (int y = 0; y < plane.lines; ++y) {
        double* row = plane.row(y);
        std::copy(row, row + stride, &padded[static_cast<std::size_t>(margin)]);
        for (int k = 0; k < ra; ++k) {
            for (int i = 0; i < channels; ++i) {
                padded[static_cast<std::size_t>(k * channels + i)] = row[i];
                padded[static_cast<std::size_t>(margin + stride + k * channels + i)] =
                    row[stride - channels + i];
            }
        }
        mix(across, tap.data(), stride, row);
    }
    Plane out(plane.lines, channels);
    for (int y = 0; y < plane.lines; ++y) {
        for (int d = 0; d <= 2 * rd; ++d) {
            tap[static_cast<std::size_t>(d)] = plane.row(std::clamp(y + d - rd, 0, plane.lines - 1));
        }
        mix(down, tap.data(), stride, out.row(y));
    }
    return out;
}

// Row k of one picture less row k of another (rowA(k), rowB(k) give them),
// for k < count: blue, green, red values, or luma. The blur is linear, so
// blurring the difference is the difference of the blurred pictures, at half
// the cost.
template <typename RowA, typename RowB>
Plane differenceOf(int count, bool luma, RowA rowA, RowB rowB) {
    Plane plane(count, luma ? 1 : 3);
    for (int k = 0; k < count; ++k) {
        const std::uint8_t* a = rowA(k);
        const std::uint8_t* b = rowB(k);
        double* values = plane.row(k);
        if (luma) {
            for (int x = 0; x < LINE_PIXELS; ++x) {
                const std::uint8_t* p = a + 3 * x;
                const std::uint8_t* q = b + 3 * x;
                values[x] = (0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0]) -
                            (0.299 * q[2] + 0.587 * q[1] + 0.114 * q[0]);
            }
        } else {
            for (int j = 0; j < 3 * LINE_PIXELS; ++j)
                values[j] = int{a[j]} - int{b[j]};
        }
    }
    return plane;
}

// The PSNR of a picture against another from their difference.
double psnrOf(const Plane& difference) {
    double squaredError = 0;
    for (std::size_t i = 0; i < difference.size(); ++i)
        squaredError += difference.values[i] * difference.values[i];
    if (squaredError == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(difference.size()) /
                             squaredError);
}

double meanMagnitude(const Plane& plane) {
    double total = 0;
    for (std::size_t i = 0; i < plane.size(); ++i)
        total += std::abs(plane.values[i]);
    return total / static_cast<double>(plane.size());
}

}  // namespace

std::optional<double> blurredPsnr(const Screen& screen, const InputBitmap& source) {
    const int lines = source.header.lines / 2 * 2;
    if (lines == 0) return std::nullopt;
    return psnrOf(blurredPlane(differenceOf(lines, false,
                                            [&](int y) { return screenRow(screen, y); },
                                            [&](int y) { return rowOf(source, y).data(); }),
                               1.0, 1.0));
}

std::optional<double> fieldPsnr(const Screen& screen, const InputBitmap& source) {
    const int fieldLines = source.header.lines / 2;
    if (fieldLines == 0) return std::nullopt;
    double sum = 0;
    for (int field = 0; field < FIELD_COUNT; ++field) {
        const double db = psnrOf(blurredPlane(
            differenceOf(fieldLines, false, [&](int k) { return screenRow(screen, field + 2 * k); },
                         [&](int k) { return rowOf(source, field + 2 * k).data(); }),
            1.0, 0.5));
        if (std::isinf(db)) return db;  // averaged with infinity: infinity
        sum += db;
    }
    return sum / FIELD_COUNT;
}

std::optional<double> flicker(const Screen& screen, const InputBitmap& source) {
    const int fieldLines = source.header.lines / 2;
    if (fieldLines == 0) return std::nullopt;
    auto fieldsApart = [&](auto rowAt) {
        return meanMagnitude(blurredPlane(differenceOf(fieldLines, true,
                                                       [&](int k) { return rowAt(2 * k); },
                                                       [&](int k) { return rowAt(2 * k + 1); }),
                                          2.0, 1.0));
    };
    return fieldsApart([&](int y) { return screenRow(screen, y); }) -
           fieldsApart([&](int y) { return rowOf(source, y).data(); });
}

std::vector<double> bandColourErrors(const Screen& screen, const InputBitmap& source) {
    static_assert(LINE_PIXELS % BAND_BLOCK == 0, "a band is whole blocks across");
    constexpr int BLOCKS = LINE_PIXELS / BAND_BLOCK;
    const int bands = source.header.lines / 2 * 2 / BAND_LINES;
    std::vector<double> errors;
    for (int band = 0; band < bands; ++band) {
        double total = 0;
        for (int block = 0; block < BLOCKS; ++block) {
            std::array<int, 3> shown{}, photo{};
            for (int y = band * BAND_LINES; y < (band + 1) * BAND_LINES; ++y) {
                const auto row = rowOf(source, y);
                const std::uint8_t* screenLine = screenRow(screen, y);
                for (int i = block * BAND_BLOCK * 3; i < (block + 1) * BAND_BLOCK * 3; ++i) {
                    shown[i % 3] += screenLine[i];
                    photo[i % 3] += row[i];
                }
            }
            int largest = 0;
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(shown[c] - photo[c]));
            total += static_cast<double>(largest) / (BAND_LINES * BAND_BLOCK);
        }
        errors.push_back(total / BLOCKS);
    }
    return errors;
}

std::optional<double> firstLinesExcess(const Screen& screen, const InputBitmap& source) {
    std::vector<double> errors = bandColourErrors(screen, source);
    if (errors.empty()) return std::nullopt;
    const double first = errors[0];
    const auto middle = errors.begin() + std::ptrdiff_t(errors.size() / 2);
    std::nth_element(errors.begin(), middle, errors.end());
    return first - *middle;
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
