#include "engine/fidelity/field_refinement.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/fidelity/line_cells.hpp"
#include "engine/fidelity/pixel_mapping.hpp"
#include "engine/fidelity/wide_paths.hpp"

namespace linpal7::fidelity {

namespace {

// The blur's autocorrelation, what the search filters the error with: for
// each of lightness and colour a product of a row across and a column
// down, in integers so that every sum is exact. Binomial rows are
// Gaussians in integers, and a binomial's autocorrelation is the binomial
// of twice the order: lightness blurred with sigma 1 pixel across and 1/2
// a field line down (binomials of order 4 and 1) correlates as orders 8
// and 2; colour, with sigma 2 across and 1 down (orders 16 and 4), as 32
// (here its coefficients over 2^26, rounded) and 8. Each kernel sums to
// about KERNEL_ONE.
constexpr int KERNEL_ONE = 1 << 14;
constexpr int LIGHT_X = 4, LIGHT_Y = 1, COLOUR_X = 6, COLOUR_Y = 4;
static_assert(COLOUR_X <= REFINE_MARGIN_X && COLOUR_Y <= REFINE_MARGIN_Y);
constexpr int LIGHT_ROW[2 * LIGHT_X + 1] = {4, 32, 112, 224, 280, 224, 112, 32, 4};
constexpr int LIGHT_COLUMN[2 * LIGHT_Y + 1] = {4, 8, 4};
constexpr int COLOUR_ROW[2 * COLOUR_X + 1] = {1, 2, 3, 5, 7, 8, 9, 8, 7, 5, 3, 2, 1};
constexpr int COLOUR_COLUMN[2 * COLOUR_Y + 1] = {1, 8, 28, 56, 70, 56, 28, 8, 1};

constexpr int sumOf(const int* v, int n) {
    int total = 0;
    for (int i = 0; i < n; ++i)
        total += v[i];
    return total;
}
static_assert(sumOf(LIGHT_ROW, 2 * LIGHT_X + 1) * sumOf(LIGHT_COLUMN, 2 * LIGHT_Y + 1) == KERNEL_ONE);
static_assert(sumOf(COLOUR_ROW, 2 * COLOUR_X + 1) * sumOf(COLOUR_COLUMN, 2 * COLOUR_Y + 1) >
              KERNEL_ONE * 15 / 16);

struct Kernel {
    int rx, ry;
    const int* row;
    const int* column;
};
constexpr Kernel KERNELS[3] = {
    {LIGHT_X, LIGHT_Y, LIGHT_ROW, LIGHT_COLUMN},
    {COLOUR_X, COLOUR_Y, COLOUR_ROW, COLOUR_COLUMN},
    {COLOUR_X, COLOUR_Y, COLOUR_ROW, COLOUR_COLUMN},
};
// Above the first line and below the last, the error is the picture's own
// mirrored (line -1 is line 0 again, line -2 line 1, ...): every line's
// error then counts as fully as in the middle of the picture. Without it,
// a pixel near the top or bottom had fewer neighbours to count its error,
// and the search, which lowers the sum, moved the colour error there: the
// first band of a flat sky came out off by twice the usual.
// The mirrored line of `from` for a plane of `lines` lines.
constexpr int mirrored(int from, int lines) {
    return from < 0 ? -1 - from : from >= lines ? 2 * lines - 1 - from : from;
}
// The weight of a pixel's own error in its filtered error, at `line`: the
// kernel's centre, and where the kernel reaches past an edge, the taps that
// land on the pixel's own line mirrored.
constexpr int centreOf(const Kernel& k, int line, int lines) {
    int column = 0;
    for (int dy = -k.ry; dy <= k.ry; ++dy)
        column += mirrored(line + dy, lines) == line ? k.column[dy + k.ry] : 0;
    return k.row[k.rx] * column;
}

// The weight of each pixel's own error, in KERNEL_ONE units: an eighth of
// the blur's, which keeps the dither from clumping into blotches the blur
// alone would accept. Measured (butteraugli against fs-512's, on the
// photos tuned on / the bench's held out / 14 more held out): 1024 gave
// 0.985 / 0.917 / 0.861, 2048 0.970 / 0.913 / 0.861, 4096 0.978 / 0.930 /
// 0.891. With the colour step (stepColours), 3072 measured a little
// closer (0.966 / 0.933 / 0.847 against 0.972 / 0.937 / 0.849 on the sets
// as they were then, the bench's photos with the example), but a light
// grey wall came out tinted by over 3 levels.
constexpr int NOISE = 2048;
// The colour error counts in these sixteenths against lightness: half, as
// the eye resolves colour less finely than the blur alone tells.
constexpr int CHROMA = 8;
// Where the photo's own two fields differ (fine detail down the picture,
// noise), the screen cannot be calmer than the photo, and the term would
// only fight each field's likeness: each pixel's difference counts in 16ths
// by how alike the photo's two lines are round it, 16 * CALM_APART /
// (CALM_APART + their mean luma apart over 5 pixels). CALM_APART is 24
// 8-bit luma steps: at that difference the term counts half. Measured on
// the same photos, the butteraugli figures do not move with it (12 steps,
// 24, or no calm at all), and the flicker figure is a little lower without
// it (0.075 / 0.083 / 0.074 against 0.077 / 0.093 / 0.081).
constexpr int CALM_APART = 24 * 32;
constexpr int FLICKER_KERNEL = 1;

// The photo's shadows keep their light: the lightness error of the
// photo's dark pixels is also summed over blocks of DC_WIDTH pixels by
// DC_LINES field lines (on two grids half a block apart), and each sum
// squared counts. The blur alone is too narrow to see that a sparse
// dither of the screen's first level is, over an area, the light of a
// shadow between black and that level: to it, black everywhere looks
// closer. Over a patch of one error the sums count DC_SCALE times the
// blur (DC_WEIGHT * block pixels * 2 grids is DC_SCALE * KERNEL_ONE).
// Without the sums a flat shadow at 7 of 255 came out black; at 2, 4 and 8
// the photos' butteraugli stays the same, and the largest shadow gap of
// the same three sets is 2.8 / 1.0 / 4.8, 2.5 / 0.8 / 4.1 and
// 2.3 / 0.7 / 4.3 sRGB levels, the flicker 0.087, 0.093 and 0.103 on the
// held-out three.
constexpr int DC_SCALE = 4;
constexpr int DC_WEIGHT = DC_SCALE * KERNEL_ONE / (DC_WIDTH * DC_LINES * 2);
// A pixel counts in the block sums whole where the photo's luma (as
// lumaOf) is below DARK_START, not at all from DARK_END, in between in
// part: the photo's 8-bit luma 16 and 64. 16 is where the bench counts a
// shadow (and where the screen's first level, 36, is over twice away);
// starting at 8 or 24 moved neither butteraugli nor the shadow gap beyond
// half a level. Up to 64, on the way to the second level (73), the sums
// also hold the light of dark pixels that lie among lighter ones: ended at
// 32, a grey of 40 with one pixel in four at 6 came out 3.3 levels darker
// in each field (the search took 36 for the 40s and black for the rest),
// 1.6 ended at 64. On the three sets of photos (tuned on, the
// bench's, 14 more) butteraugli did not move (0.976 / 0.939 / 0.855 times
// fs-512's), the flicker rose by 0.002 at most (0.074 / 0.089 / 0.086),
// and the light round the photos' dark pixels stayed within 0.3 levels;
// ended at 48 or 56, the same, at 80 to 128 butteraugli grew by up to
// 0.004 and the flicker by up to 0.009.
constexpr int DARK_START = 16 * 32, DARK_END = 64 * 32;
// Where the photo is flat the sums count at every level, FLAT_WEIGHT 16ths
// of each pixel's error: a flat area a few values above one of the screen's
// levels is, over an area, a sparse dither of that level and the next,
// which the blur (and each pixel's own error) sees as farther than the level
// everywhere: from the diffusion's dither, a grey of 77 came out 73. Counted
// whole (16), a grey of 38 still came out 37.3; at 24 and 32 within half a
// level, and butteraugli and flicker the same. Flat is no step in any
// component between neighbours over FLAT_REACH pixels either side, nor to
// the photo's lines above and below (the other field's): with 4 either
// side small flat runs in textured photos took the sums too, and the
// photos flickered up to 0.005 more.
constexpr int FLAT_WEIGHT = 24;
constexpr int dcIndex(int grid, int line, int x) {
    const int dx = grid * DC_WIDTH / 2, dy = grid * DC_LINES / 2;
    return (x + dx) / DC_WIDTH * DC_ROWS + (line + dy) / DC_LINES;
}
// The sums are kept column by column: the lines searched at once on a pool
// lie blocks apart along a row of sums, whose neighbours would otherwise
// share a cache line that every move of each line writes (a row of casts
// is two cache lines, and the lines in hand all write it); down a column
// they are a block row or more apart. A pass on 4 threads took 12.0 ms
// with the sums row by row, 10.5 column by column (1 thread: 19.8, 20.3).
static_assert((FIELD_LINES - 1 + DC_LINES / 2) / DC_LINES < DC_ROWS &&
              (LINE_PIXELS - 1 + DC_WIDTH / 2) / DC_WIDTH < DC_COLUMNS);

// A colour cast is an area too: the colour error is also summed over
// blocks of CAST_WIDTH pixels by CAST_LINES field lines (on two grids half
// a block apart), and each sum squared counts, CAST_SCALE times the blur
// over a patch of one error. The blur alone sees a grey wall dithered from
// grey, faint cyan and faint pink as close whatever the mix, and took the
// mix with the least lightness noise: the wall came out cyan by 4 of 255
// (by 2 with the sums). CAST_SCALE 1, 2 and 4 gave butteraugli 0.963 /
// 0.907 / 0.849, 0.968 / 0.910 / 0.849 and 0.975 / 0.920 / 0.851 times
// fs-512's (the photos tuned on, the bench's held out, 14 more held out),
// the flicker rising with it; blocks 16 or 64 pixels across, or 16 lines
// down, did no better.
constexpr int CAST_SCALE = 1;
constexpr int CAST_WEIGHT = CAST_SCALE * KERNEL_ONE / (CAST_WIDTH * CAST_LINES * 2);
constexpr int castIndex(int grid, int line, int x) {
    const int dx = grid * CAST_WIDTH / 2, dy = grid * CAST_LINES / 2;
    return std::max(x - dx, 0) / CAST_WIDTH * CAST_ROWS + std::max(line - dy, 0) / CAST_LINES;
}
static_assert((FIELD_LINES - 1) / CAST_LINES < CAST_ROWS && (LINE_PIXELS - 1) / CAST_WIDTH < CAST_COLUMNS);

// Linear sRGB to the cone responses, and their roots to L, a, b: OKLab's
// matrices as perceptual.hpp has them, in 16384ths.
constexpr int TO_CONES[3][3] = {{6754, 8787, 843}, {3472, 11152, 1760}, {1447, 4616, 10321}};
constexpr int TO_LAB[3][3] = {{3448, 13003, -67}, {32408, -39790, 7382}, {424, 12825, -13249}};

// The error's unit: 1/8 of LAB_ONE, kept within 16 bits.
constexpr int ERROR_LIMIT = 32767;

// OKLab's derivative at the photo's colour: how the error (in 1/8 LAB_ONE)
// grows with each linear component, in 65536ths.
struct Derivative {
    std::int32_t m[3][3];  // [L, a, b][red, green, blue]
};
static_assert(sizeof(Derivative) == sizeof(FieldRefinement::derivative[0]));

Derivative derivativeAt(int red, int green, int blue) {
    const int rgb[3] = {red, green, blue};
    std::int64_t slope[3];
    for (int k = 0; k < 3; ++k) {
        const int cone =
            (TO_CONES[k][0] * rgb[0] + TO_CONES[k][1] * rgb[1] + TO_CONES[k][2] * rgb[2] + 8192) >> 14;
        slope[k] = PERCEPTUAL.cubeRootSlope[static_cast<std::size_t>(cone >> 4)];
    }
    // error = TO_LAB . slope . TO_CONES . delta / 2^(14 + 12 + 14) in units
    // of LINEAR_ONE, to 1/8 LAB_ONE is 2^-3 more (16384 * 65535 / 1024 / 8
    // is 2^17 to 0.002 %): 2^43, of which 2^16 stay in the derivative.
    Derivative d;
    for (int i = 0; i < 3; ++i) {
        const int weight = i == 0 ? 16 : CHROMA;
        for (int j = 0; j < 3; ++j) {
            std::int64_t v = 0;
            for (int k = 0; k < 3; ++k)
                v += std::int64_t{TO_LAB[i][k]} * slope[k] * TO_CONES[k][j];
            d.m[i][j] = static_cast<std::int32_t>((v * weight / 16) >> 27);
        }
    }
    return d;
}

inline void errorOf(const Derivative& d, const int delta[3], std::int32_t out[3]) {
    for (int i = 0; i < 3; ++i) {
        const std::int64_t v = std::int64_t{d.m[i][0]} * delta[0] + std::int64_t{d.m[i][1]} * delta[1] +
                               std::int64_t{d.m[i][2]} * delta[2];
        out[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(v >> 16, -ERROR_LIMIT, ERROR_LIMIT));
    }
}


// Luma as the flicker is told (Rec. 601 weights of the 8-bit values, not
// of linear light), in 32nds of an 8-bit step: about the error's unit.
inline std::int32_t lumaOf(int red, int green, int blue) {
    return (9797 * red + 19234 * green + 3735 * blue + 512) >> 10;
}
inline std::int32_t lumaOfCode(ColourCode c) {
    return lumaOf(levelTo8Bit(redOf(c)), levelTo8Bit(greenOf(c)), levelTo8Bit(blueOf(c)));
}

inline int linearOfCode(ColourCode c, int component) {
    const int level = component == 0 ? redOf(c) : component == 1 ? greenOf(c) : blueOf(c);
    return PERCEPTUAL.linearOfLevel[static_cast<std::size_t>(level)];
}

// The photo's linear red, green, blue at pixel x of a row.
inline void photoAt(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, int x, int out[3]) {
    out[0] = PERCEPTUAL.linearOfByte[row[3 * x + 2]];
    out[1] = PERCEPTUAL.linearOfByte[row[3 * x + 1]];
    out[2] = PERCEPTUAL.linearOfByte[row[3 * x]];
}

std::span<const std::uint8_t, BITMAP_ROW_BYTES> photoRow(const FieldPicture& p, int line) {
    return rowOf(*p.bitmap, FIELD_COUNT * line + p.field);
}

// The photo's linear light, blurred as the eye blurs a field's lightness
// (binomials of order 4 across and 2 down): where the derivative is
// taken. Taken at each pixel alone, a dark pixel among light ones would
// weigh any light shown there many times more than the light missing
// beside it, and the search would darken every textured shadow. First
// across, line by line, into `out` (per component a plane of lines of
// LINE_PIXELS)...
LINPAL7_WIDE_PATHS
void blurPhotoAcross(const FieldPicture& p, int line, const std::array<std::int32_t*, 3>& out) {
    // Past the edges, the edge pixel again.
    const auto row = photoRow(p, line);
    for (int x = 0; x < LINE_PIXELS; ++x) {
        int at[5];
        for (int dx = -2; dx <= 2; ++dx)
            at[dx + 2] = 3 * std::clamp(x + dx, 0, LINE_PIXELS - 1);
        for (int i = 0; i < 3; ++i) {
            const auto& linear = PERCEPTUAL.linearOfByte;
            const int c = 2 - i;  // red, green, blue from blue, green, red
            const int sum = linear[row[at[0] + c]] + 4 * linear[row[at[1] + c]] +
                            6 * linear[row[at[2] + c]] + 4 * linear[row[at[3] + c]] +
                            linear[row[at[4] + c]];
            out[i][line * LINE_PIXELS + x] = (sum + 8) >> 4;
        }
    }
}

// ... then down (the lines above and below blurred across already), and at
// the blurred colour the derivative; and each pixel's weight in the shadow
// sums.
LINPAL7_WIDE_PATHS
void blurPhotoDown(const FieldPicture& p, int line, const std::array<std::int32_t*, 3>& across,
                   FieldRefinement& work) {
    const int above = std::max(line - 1, 0), below = std::min(line + 1, p.lines - 1);
    const auto row = photoRow(p, line);
    // Flat: along the line, and the same as the photo's lines above and
    // below (the other field's).
    std::array<bool, LINE_PIXELS> flat;
    flatAlongLine(row, flat);
    {
        const int y = FIELD_COUNT * line + p.field, last = p.bitmap->header.lines - 1;
        const auto up = rowOf(*p.bitmap, std::max(y - 1, 0));
        const auto down = rowOf(*p.bitmap, std::min(y + 1, last));
        for (std::size_t n = 0; n < BITMAP_ROW_BYTES; ++n) {
            if (up[n] != row[n] || down[n] != row[n]) flat[n / 3] = false;
        }
    }
    for (int x = 0; x < LINE_PIXELS; ++x) {
        int light[3];
        for (int i = 0; i < 3; ++i) {
            const std::int32_t* e = across[i];
            light[i] = (e[above * LINE_PIXELS + x] + 2 * e[line * LINE_PIXELS + x] +
                        e[below * LINE_PIXELS + x] + 2) >> 2;
        }
        const Derivative d = derivativeAt(light[0], light[1], light[2]);
        const int luma = lumaOf(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        const int dark = std::clamp((DARK_END - luma) * 16 / (DARK_END - DARK_START), 0, 16);
        work.dark[line * LINE_PIXELS + x] = static_cast<std::uint8_t>(flat[x] ? FLAT_WEIGHT : dark);
        std::memcpy(&work.derivative[line * LINE_PIXELS + x], &d, sizeof d);
    }
}

// A plane filtered by kernel k: rows, then columns, as the kernels are
// products of the two; tap by tap, each over a whole line. A line's row...
LINPAL7_WIDE_PATHS
void filterRow(const Kernel& k, const std::int32_t* from, std::int32_t* row) {
    std::fill(row, row + LINE_PIXELS, 0);
    for (int dx = -k.rx; dx <= k.rx; ++dx) {
        const std::int32_t w = k.row[dx + k.rx];
        const int first = std::max(0, -dx), last = std::min(LINE_PIXELS, LINE_PIXELS - dx);
        for (int x = first; x < last; ++x)
            row[x] += w * from[x + dx];
    }
}

// ... and, once the rows round it are filtered (`rows`, `lines` of them),
// its column, into line `line` of `out` (with the refinement's margins,
// which it clears on the line).
LINPAL7_WIDE_PATHS
void filterColumn(const Kernel& k, const std::int32_t* rows, int lines, int line,
                  std::array<std::int32_t, REFINE_WIDTH * REFINE_LINES>& out) {
    std::int32_t* whole = &out[(line + REFINE_MARGIN_Y) * REFINE_WIDTH];
    std::fill(whole, whole + REFINE_WIDTH, 0);
    std::int32_t* to = whole + REFINE_MARGIN_X;
    for (int dy = -k.ry; dy <= k.ry; ++dy) {
        const int from = mirrored(line + dy, lines);
        if (from < 0 || from >= lines) continue;  // a picture of fewer lines than the kernel
        const std::int32_t w = k.column[dy + k.ry];
        const std::int32_t* row = &rows[from * LINE_PIXELS];
        for (int x = 0; x < LINE_PIXELS; ++x)
            to[x] += w * row[x];
    }
}

// The margins' lines above and below the picture's `lines`, cleared.
void clearMarginLines(std::array<std::int32_t, REFINE_WIDTH * REFINE_LINES>& out, int lines) {
    std::fill(out.begin(), out.begin() + REFINE_MARGIN_Y * REFINE_WIDTH, 0);
    std::fill(out.begin() + (lines + REFINE_MARGIN_Y) * REFINE_WIDTH, out.end(), 0);
}

// A pixel's error changed by `step`: its filtered plane, round it (at fat,
// with margins, on `line` of `lines`), by the kernel times the step; near
// the top and bottom also from the pixel's mirrored place past the edge.
inline void scatter(const Kernel& k, std::array<std::int32_t, REFINE_WIDTH * REFINE_LINES>& plane,
                    int fat, int line, int lines, std::int32_t step) {
    for (int dy = -k.ry; dy <= k.ry; ++dy) {
        const std::int32_t column = k.column[dy + k.ry] * step;
        std::int32_t* out = &plane[fat + dy * REFINE_WIDTH - k.rx];
        for (int dx = 0; dx <= 2 * k.rx; ++dx)
            out[dx] += k.row[dx] * column;
    }
    if (line >= k.ry && line + k.ry < lines) return;
    for (int to = std::max(line - 2 * k.ry, 0); to <= std::min(line + 2 * k.ry, lines - 1); ++to) {
        // Taps of line `to` that reach past an edge and land on `line`.
        std::int32_t column = 0;
        for (int dy = -k.ry; dy <= k.ry; ++dy) {
            const int from = to + dy;
            if (from >= 0 && from < lines) continue;
            column += mirrored(from, lines) == line ? k.column[dy + k.ry] : 0;
        }
        if (column == 0) continue;
        std::int32_t* out = &plane[fat + (to - line) * REFINE_WIDTH - k.rx];
        for (int dx = 0; dx <= 2 * k.rx; ++dx)
            out[dx] += k.row[dx] * column * step;
    }
}

// A line's every pixel's error, as the picture stands (through the
// derivatives of blurPhotoDown), and its luma error.
LINPAL7_WIDE_PATHS
void errorsOfLine(const FieldPicture& p, int line, FieldRefinement& work) {
    const auto row = photoRow(p, line);
    for (int x = 0; x < LINE_PIXELS; ++x) {
        int photo[3];
        photoAt(row, x, photo);
        const ColourCode c = p.codes != nullptr ? (*p.codes)[line][x] : (*p.palette)[line][(*p.slots)[line][x]];
        int delta[3];
        for (int i = 0; i < 3; ++i)
            delta[i] = linearOfCode(c, i) - photo[i];
        std::int32_t e[3];
        Derivative d;
        std::memcpy(&d, &work.derivative[line * LINE_PIXELS + x], sizeof d);
        errorOf(d, delta, e);
        for (int i = 0; i < 3; ++i)
            work.error[i][line * LINE_PIXELS + x] = e[i];
        work.luma[line * LINE_PIXELS + x] =
            lumaOfCode(c) - lumaOf(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
}

// The shadow sums, cleared...
void clearShadowSums(FieldRefinement& work) {
    for (int g = 0; g < 2; ++g) {
        work.dc[g].fill(0);
        for (int c = 0; c < 2; ++c)
            work.cast[c][g].fill(0);
    }
}

// ... and a line's every pixel's error added to them.
void addLineToShadowSums(int line, FieldRefinement& work) {
    for (int g = 0; g < 2; ++g) {
        for (int x = 0; x < LINE_PIXELS; ++x)
            work.dc[g][dcIndex(g, line, x)] +=
                work.dark[line * LINE_PIXELS + x] * work.error[0][line * LINE_PIXELS + x];
        for (int c = 0; c < 2; ++c) {
            for (int x = 0; x < LINE_PIXELS; ++x)
                work.cast[c][g][castIndex(g, line, x)] += work.error[1 + c][line * LINE_PIXELS + x];
        }
    }
}

// The shadow sums from every pixel's error.
void startShadowSums(const FieldPicture& p, FieldRefinement& work) {
    clearShadowSums(work);
    for (int line = 0; line < p.lines; ++line)
        addLineToShadowSums(line, work);
}

std::int64_t errorOfWork(const FieldPicture& p, const FieldRefinement& work) {
    std::int64_t total = 0;
    for (int i = 0; i < 3; ++i) {
        for (int line = 0; line < p.lines; ++line) {
            for (int x = 0; x < LINE_PIXELS; ++x) {
                const std::int64_t e = work.error[i][line * LINE_PIXELS + x];
                const std::int64_t f =
                    work.filtered[i][(line + REFINE_MARGIN_Y) * REFINE_WIDTH + x + REFINE_MARGIN_X];
                total += e * (f + NOISE * e);
            }
        }
    }
    for (int g = 0; g < 2; ++g) {
        for (const std::int64_t sum : work.dc[g])
            total += DC_WEIGHT * sum * sum / 256;
        for (int c = 0; c < 2; ++c) {
            for (const std::int64_t sum : work.cast[c][g])
                total += CAST_WEIGHT * sum * sum;
        }
    }
    return total;
}

}  // namespace

SlotMask slotsLineMayShow(const std::array<Palette, FIELD_LINES>& palette, int lines, int line) {
    SlotMask mask = 0;
    for (int s = 0; s < SLOT_COUNT; ++s) {
        const bool changes = line + 1 < lines && palette[line + 1][s] != palette[line][s];
        if (palette[line][s] >= 0 && !changes) mask |= static_cast<SlotMask>(1u << s);
    }
    return mask;
}

namespace {

// How much each pixel's difference of the two fields counts: the photo's
// half of the flicker term.
void calmOfLine(const std::array<FieldPicture, FIELD_COUNT>& p, int line, PictureRefinement& work) {
    const auto row0 = photoRow(p[0], line), row1 = photoRow(p[1], line);
    std::int32_t photoApart[LINE_PIXELS];
    for (int x = 0; x < LINE_PIXELS; ++x) {
        photoApart[x] = std::abs(lumaOf(row0[3 * x + 2], row0[3 * x + 1], row0[3 * x]) -
                                 lumaOf(row1[3 * x + 2], row1[3 * x + 1], row1[3 * x]));
    }
    for (int x = 0; x < LINE_PIXELS; ++x) {
        std::int32_t sum = 0;
        for (int dx = -2; dx <= 2; ++dx)
            sum += photoApart[std::clamp(x + dx, 0, LINE_PIXELS - 1)];
        work.calm[line * LINE_PIXELS + x] =
            static_cast<std::uint8_t>(16 * CALM_APART * 5 / (CALM_APART * 5 + sum));
    }
}

// Everything the search works from, line by line: the photo's half (each
// field's photo blurred across, and where its two fields differ; then its
// derivatives and shadow weights), the picture's errors as it stands with
// their rows filtered, then their columns; and the shadow sums. The
// flicker term: the two fields' lightness errors, line j of field 0 less
// line j of field 1, filtered as the blurred flicker is measured (sigma 2
// pixels across and 1 field line down: the colour kernel's
// autocorrelation). The photo blurred across waits in the filtered planes,
// free until the columns are filtered.
std::array<std::int32_t*, 3> blurredOf(FieldRefinement& field) {
    static_assert(REFINE_WIDTH * REFINE_LINES >= LINE_PIXELS * FIELD_LINES);
    return {field.filtered[0].data(), field.filtered[1].data(), field.filtered[2].data()};
}

void photoAcrossOfLine(const std::array<FieldPicture, FIELD_COUNT>& picture, int line,
                       PictureRefinement& work) {
    for (int f = 0; f < FIELD_COUNT; ++f)
        blurPhotoAcross(picture[f], line, blurredOf(work.field[f]));
    calmOfLine(picture, line, work);
}

// Once the lines round it are blurred across.
void photoDownOfLine(const std::array<FieldPicture, FIELD_COUNT>& picture, int line,
                     PictureRefinement& work) {
    for (int f = 0; f < FIELD_COUNT; ++f)
        blurPhotoDown(picture[f], line, blurredOf(work.field[f]), work.field[f]);
}

// Once the photo's half is whole (the line's derivatives) and the line is
// planned.
void errorsOfLines(const std::array<FieldPicture, FIELD_COUNT>& picture, int line, PictureRefinement& work) {
    for (int f = 0; f < FIELD_COUNT; ++f) {
        FieldRefinement& field = work.field[f];
        errorsOfLine(picture[f], line, field);
        for (int i = 0; i < 3; ++i)
            filterRow(KERNELS[i], &field.error[i][line * LINE_PIXELS], &field.across[i][line * LINE_PIXELS]);
    }
    const int at = line * LINE_PIXELS;
    for (int x = 0; x < LINE_PIXELS; ++x)
        work.apart[at + x] = work.calm[at + x] * (work.field[0].luma[at + x] - work.field[1].luma[at + x]);
    filterRow(KERNELS[FLICKER_KERNEL], &work.apart[at], &work.flickerAcross[at]);
}

// The margins' lines, once the photo blurred across is no longer needed.
void clearMargins(PictureRefinement& work, int lines) {
    for (FieldRefinement& field : work.field) {
        for (int i = 0; i < 3; ++i)
            clearMarginLines(field.filtered[i], lines);
    }
    clearMarginLines(work.flicker, lines);
}

// Once the errors of the lines the kernels reach from it are there (as
// many lines above and below as the kernels' columns reach, mirrored at
// the edges).
void columnsOfLine(int lines, int line, PictureRefinement& work) {
    for (FieldRefinement& field : work.field) {
        for (int i = 0; i < 3; ++i)
            filterColumn(KERNELS[i], field.across[i].data(), lines, line, field.filtered[i]);
    }
    filterColumn(KERNELS[FLICKER_KERNEL], work.flickerAcross.data(), lines, line, work.flicker);
}

// All of it, sweep after sweep, each line by line on the pool.
void startPicture(const std::array<FieldPicture, FIELD_COUNT>& picture, PictureRefinement& work,
                  WorkerPool* pool) {
    const int lines = picture[0].lines;
    // The photo's half, unless the search free of the palette has just
    // made it for the same photo.
    const bool photoKnown = work.photoKept;
    work.photoKept = false;
    if (!photoKnown) {
        runTasks(pool, lines, [&](int line) { photoAcrossOfLine(picture, line, work); });
    }
    runTasks(pool, lines, [&](int line) {
        if (!photoKnown) photoDownOfLine(picture, line, work);
        errorsOfLines(picture, line, work);
    });
    for (int f = 0; f < FIELD_COUNT; ++f)
        startShadowSums(picture[f], work.field[f]);
    clearMargins(work, lines);
    runTasks(pool, lines, [&](int line) { columnsOfLine(lines, line, work); });
}

std::int64_t flickerOfWork(const std::array<FieldPicture, FIELD_COUNT>& p, const PictureRefinement& work) {
    std::int64_t total = 0;
    for (int line = 0; line < p[0].lines; ++line) {
        for (int x = 0; x < LINE_PIXELS; ++x) {
            total += std::int64_t{work.apart[line * LINE_PIXELS + x]} *
                     work.flicker[(line + REFINE_MARGIN_Y) * REFINE_WIDTH + x + REFINE_MARGIN_X];
        }
    }
    return total * FLICKER_WEIGHT / (16 * 256);
}

}  // namespace

std::int64_t pictureError(const std::array<FieldPicture, FIELD_COUNT>& picture, PictureRefinement& work,
                          WorkerPool* pool) {
    startPicture(picture, work, pool);
    std::int64_t total = 0;
    for (int f = 0; f < FIELD_COUNT; ++f)
        total += errorOfWork(picture[f], work.field[f]);
    return total + flickerOfWork(picture, work);
}

namespace {

constexpr int BLOCKS = LINE_PIXELS / REFINE_BLOCK;
static_assert(COLOUR_X <= REFINE_BLOCK && LIGHT_X <= REFINE_BLOCK);

// How far the line above must be ahead, in blocks, before a line may search
// a block: then every move of the line above that reaches this block
// through a kernel (COLOUR_X pixels) or a block sum (the shadows' DC_WIDTH,
// the colour casts' CAST_WIDTH) is made, and none of this line's moves
// reaches a pixel the line above has still to search, nor a neighbouring
// block the line above has still to look at. Lines further up are further
// ahead still. So each line sees exactly what it would see were the lines
// searched one after another, whatever the number of threads, and the
// picture comes out the same (FidelityRefinement.TheTightestLineOrder-
// GivesTheBytesOfLinesInTurn and Fidelity.OneCoreGivesTheBytesOfAll hold
// it). Three blocks also keep two lines' writes off each other's cache
// lines.
constexpr int LINE_LEAD = 3;
// The two lines' nearest pixels lie (LINE_LEAD - 1) * REFINE_BLOCK + 1
// apart, more than any kernel reaches or any block sum spans; a
// neighbouring block is one block away. The widest block sum is the
// offset grid's first, CAST_WIDTH and a half from the left edge (castIndex
// holds the pixels before the offset in it): the line below starts only
// once the line above is past it.
constexpr int LINES_APART = (LINE_LEAD - 1) * REFINE_BLOCK + 1;
static_assert(LINE_LEAD >= 2 && LINES_APART > COLOUR_X && LINES_APART > DC_WIDTH + DC_WIDTH / 2 &&
              LINES_APART > CAST_WIDTH && LINE_LEAD * REFINE_BLOCK >= CAST_WIDTH + CAST_WIDTH / 2);
// And as the indices have them: the pixels of a line that share a block
// sum lie in at most LINE_LEAD of the line's blocks, so a line meets a sum
// only once the line above has searched the last of them.
template <typename Index>
constexpr bool sumsWithinLead(Index index) {
    for (int grid = 0; grid < 2; ++grid) {
        int first = 0;
        for (int x = 1; x <= LINE_PIXELS; ++x) {
            if (x < LINE_PIXELS && index(grid, 0, x) == index(grid, 0, first)) continue;
            if ((x - 1) / REFINE_BLOCK - first / REFINE_BLOCK >= LINE_LEAD) return false;
            first = x;
        }
    }
    return true;
}
static_assert(sumsWithinLead(dcIndex) && sumsWithinLead(castIndex));

// Each field's line as the search sees it: its palette's choices, one slot
// for each colour it may show.
struct LineChoices {
    int choice[SLOT_COUNT];
    int choices = 0;
    int linear[SLOT_COUNT][3];
    std::int32_t luma[SLOT_COUNT];
    // The linear components again, component by component, every slot
    // (0 past the choices): for the lightness steps of all choices at once.
    int byComponent[3][SLOT_COUNT] = {};
};

// The search of one field line of both fields in a pass: what stays the
// same along the line, and whether a pixel has moved.
struct LineSearch {
    int pass = 0;
    int line = 0;
    int flickerWeight = 0;
    int lightCentre = 0, colourCentre = 0;
    std::int64_t flickerCentre = 0;
    std::array<LineChoices, FIELD_COUNT> choices;
    bool moved = false;
};

LineSearch startLine(const std::array<FieldPicture, FIELD_COUNT>& pictures, int pass, int line,
                     int flickerWeight) {
    LineSearch s;
    s.pass = pass;
    s.line = line;
    s.flickerWeight = flickerWeight;
    const int lines = pictures[0].lines;
    s.lightCentre = centreOf(KERNELS[0], line, lines);
    s.colourCentre = centreOf(KERNELS[1], line, lines);
    s.flickerCentre = centreOf(KERNELS[FLICKER_KERNEL], line, lines);
    for (int field = 0; field < FIELD_COUNT; ++field) {
        const FieldPicture& p = pictures[field];
        const Palette& palette = (*p.palette)[line];
        const SlotMask allowed = slotsLineMayShow(*p.palette, p.lines, line);
        LineChoices& c = s.choices[field];
        for (int slot = 0; slot < SLOT_COUNT; ++slot) {
            if (!hasSlot(allowed, slot)) continue;
            bool seen = false;
            for (int i = 0; i < c.choices; ++i)
                seen = seen || palette[c.choice[i]] == palette[slot];
            if (!seen) c.choice[c.choices++] = slot;
        }
        for (int n = 0; n < c.choices; ++n) {
            c.luma[n] = lumaOfCode(palette[c.choice[n]]);
            for (int i = 0; i < 3; ++i)
                c.byComponent[i][n] = c.linear[n][i] = linearOfCode(palette[c.choice[n]], i);
        }
    }
    return s;
}

// The search of block `block` of a field line of both fields, pixel by
// pixel, field 0's pixel and then field 1's: a move in one field is
// answered at once by the other, before either goes on (searched a line of
// one field at a time, each field would answer the other's moves with
// moves of its own, and two fields alike in the photo would drift apart).
// The line above must have searched every block the lead asks for
// (searchLine, refinePicture).
LINPAL7_WIDE_PATHS
void searchBlock(const std::array<FieldPicture, FIELD_COUNT>& pictures, PictureRefinement& refinement,
                 LineSearch& s, int block) {
    const int pass = s.pass, line = s.line, flickerWeight = s.flickerWeight;
    const int lines = pictures[0].lines;
    const int lightCentre = s.lightCentre;
    const std::int64_t flickerCentre = s.flickerCentre;
    std::int64_t self[3] = {lightCentre + NOISE, s.colourCentre + NOISE + 2 * CAST_WEIGHT,
                            s.colourCentre + NOISE + 2 * CAST_WEIGHT};
    // Whether a pixel of block b of the line may gain from a move: in the
    // first pass all may, later only those near a pixel of either field
    // that has moved since they were last looked at.
    auto worthALook = [&](const FieldRefinement& work, int b) {
        if (pass == 0) return true;
        const int top = std::max(line - COLOUR_Y, 0), bottom = std::min(line + COLOUR_Y, lines - 1);
        const int left = std::max(b - 1, 0), right = std::min(b + 1, BLOCKS - 1);
        for (int l = top; l <= bottom; ++l) {
            for (int k = left; k <= right; ++k) {
                if (work.movedBefore[l][k] || work.movedNow[l][k]) return true;
            }
        }
        return false;
    };
    // Looked at as the block's first pixel comes up in each field: field
    // 0's move there counts as a move near field 1's.
    std::array<bool, FIELD_COUNT> skip{};
    bool moved = false;
    for (int x = block * REFINE_BLOCK; x < (block + 1) * REFINE_BLOCK; ++x) {
        for (int field = 0; field < FIELD_COUNT; ++field) {
            const FieldPicture& p = pictures[field];
            FieldRefinement& work = refinement.field[field];
            FieldRefinement& other = refinement.field[1 - field];
            // A luma step in field 0 adds to the difference, in field 1
            // takes from it.
            const std::int64_t sign = field == 0 ? 1 : -1;
            const auto row = photoRow(p, line);
            const Palette& palette = (*p.palette)[line];
            const LineChoices& mine = s.choices[field];
            const int* choice = mine.choice;
            const int choices = mine.choices;
            const auto& choiceLinear = mine.linear;
            const std::int32_t* choiceLuma = mine.luma;
            auto& slots = (*p.slots)[line];
            if (x == block * REFINE_BLOCK) skip[field] = !worthALook(work, block);
            if (skip[field]) continue;
            int photo[3];
            photoAt(row, x, photo);
            const int at = line * LINE_PIXELS + x;
            Derivative d;
            std::memcpy(&d, &work.derivative[at], sizeof d);
            const int fat = (line + REFINE_MARGIN_Y) * REFINE_WIDTH + x + REFINE_MARGIN_X;
            std::int64_t pull[3];
            std::int32_t now[3];
            for (int i = 0; i < 3; ++i) {
                now[i] = work.error[i][at];
                pull[i] = 2 * (std::int64_t{work.filtered[i][fat]} + std::int64_t{NOISE} * now[i]);
            }
            // Where the line colours are chosen for the picture free of the
            // palette, a pixel showing the photo's own colour exactly stays:
            // their dark tints let the search dither a letterbox's bar
            // against the cast of the picture below it.
            if (refinement.exactStays && now[0] == 0 && now[1] == 0 && now[2] == 0) continue;
            const int dcAt[2] = {dcIndex(0, line, x), dcIndex(1, line, x)};
            const int w = work.dark[at];
            pull[0] += 2 * DC_WEIGHT * w * (work.dc[0][dcAt[0]] + work.dc[1][dcAt[1]]) / 256;
            self[0] = lightCentre + NOISE + 2 * DC_WEIGHT * w * w / 256;
            const int castAt[2] = {castIndex(0, line, x), castIndex(1, line, x)};
            for (int i = 1; i < 3; ++i)
                pull[i] += 2 * CAST_WEIGHT * (work.cast[i - 1][0][castAt[0]] + work.cast[i - 1][1][castAt[1]]);
            // The flicker term, in the luma step of a move: the weighted
            // difference moves by calm * step, which counts
            // flickerWeight / (16 * 256) of its filtered square.
            const std::int64_t calm = refinement.calm[at];
            const std::int64_t flickerPull =
                2 * sign * calm * refinement.flicker[fat] * flickerWeight / (16 * 256);
            const std::int64_t flickerSelf = calm * calm * flickerCentre * flickerWeight / (16 * 256);
            const std::int32_t lumaNow = work.luma[at];
            const std::int32_t lumaShown = lumaOfCode(palette[slots[x]]);
            const std::int64_t flickerFloor =
                flickerSelf == 0 ? 0
                                 : -(flickerPull / 2 * flickerPull / 2 / flickerSelf +
                                     flickerPull / 2 / flickerSelf + 1);
            const ColourCode current = palette[slots[x]];
            std::int64_t bestGain = 0;
            int best = -1;
            std::int32_t bestStep[3] = {0, 0, 0};
            std::int32_t bestLumaStep = 0;
            // The most the colour terms can lower the error by, whatever
            // the move: step * (pull + self * step) is least at
            // -pull^2 / (4 self).
            std::int64_t colourFloor = 0;
            for (int i = 1; i < 3; ++i)
                colourFloor -= pull[i] / 2 * pull[i] / 2 / self[i] + pull[i] / 2 / self[i] + 1;
            // Every choice's lightness step at once, as errorOf has its
            // first component: one loop over all the slots (those past the choices
            // too), which the compiler runs in wide registers.
            std::int32_t lightSteps[SLOT_COUNT];
            for (int n = 0; n < SLOT_COUNT; ++n) {
                const std::int64_t v = std::int64_t{d.m[0][0]} * (mine.byComponent[0][n] - photo[0]) +
                                       std::int64_t{d.m[0][1]} * (mine.byComponent[1][n] - photo[1]) +
                                       std::int64_t{d.m[0][2]} * (mine.byComponent[2][n] - photo[2]);
                lightSteps[n] = static_cast<std::int32_t>(
                                    std::clamp<std::int64_t>(v >> 16, -ERROR_LIMIT, ERROR_LIMIT)) -
                                now[0];
            }
            for (int n = 0; n < choices; ++n) {
                const ColourCode c = palette[choice[n]];
                if (c == current) continue;
                int delta[3];
                for (int i = 0; i < 3; ++i)
                    delta[i] = choiceLinear[n][i] - photo[i];
                // Lightness first: a move whose lightness alone costs
                // more than any colour could win back is passed over.
                std::int32_t step[3];
                step[0] = lightSteps[n];
                std::int64_t change = step[0] * (pull[0] + self[0] * step[0]);
                if (change + colourFloor + flickerFloor >= bestGain) continue;
                const std::int32_t lumaStep = choiceLuma[n] - lumaShown;
                change += lumaStep * (flickerPull + flickerSelf * lumaStep);
                if (change + colourFloor >= bestGain) continue;
                std::int32_t e[3];
                errorOf(d, delta, e);
                for (int i = 1; i < 3; ++i) {
                    step[i] = e[i] - now[i];
                    change += step[i] * (pull[i] + self[i] * step[i]);
                }
                if (change < bestGain) {
                    bestGain = change;
                    best = choice[n];
                    std::copy(step, step + 3, bestStep);
                    bestLumaStep = lumaStep;
                }
            }
            if (best < 0) continue;
            slots[x] = static_cast<std::uint8_t>(best);
            moved = true;
            work.movedNow[line][x / REFINE_BLOCK] = true;
            other.movedNow[line][x / REFINE_BLOCK] = true;
            scatter(KERNELS[FLICKER_KERNEL], refinement.flicker, fat, line, lines,
                    static_cast<std::int32_t>(sign * calm) * bestLumaStep);
            work.luma[at] = lumaNow + bestLumaStep;
            work.dc[0][dcAt[0]] += w * bestStep[0];
            work.dc[1][dcAt[1]] += w * bestStep[0];
            for (int c = 0; c < 2; ++c) {
                work.cast[c][0][castAt[0]] += bestStep[1 + c];
                work.cast[c][1][castAt[1]] += bestStep[1 + c];
            }
            for (int i = 0; i < 3; ++i) {
                work.error[i][at] += bestStep[i];
                scatter(KERNELS[i], work.filtered[i], fat, line, lines, bestStep[i]);
            }
        }
    }
    s.moved = s.moved || moved;
}

// The search of one field line of both fields in a pass, block by block.
// Before each block it waits for the line above to lead by LINE_LEAD
// blocks, and after each it says how far it is. Whether it moved a pixel.
// The pass's progress is kept in `progress` (blocksDone, or the second
// pass's while it follows the first).
bool searchLine(const std::array<FieldPicture, FIELD_COUNT>& pictures, PictureRefinement& refinement,
                int pass, int line, int flickerWeight,
                std::array<PictureRefinement::Progress, FIELD_LINES>& progress) {
    LineSearch s = startLine(pictures, pass, line, flickerWeight);
    PictureRefinement::Progress* above = line > 0 ? &progress[line - 1] : nullptr;
    PictureRefinement::Progress& here = progress[line];
    // One locked store a block, and a wake only when the line below
    // sleeps (Progress).
    for (int block = 0; block < BLOCKS; ++block) {
        if (above != nullptr) above->waitFor(std::min(block + LINE_LEAD, BLOCKS));
        searchBlock(pictures, refinement, s, block);
        here.publish(block + 1);
    }
    return s.moved;
}

// A pass's lines on one thread in the tightest order a pool may run them:
// each block as soon as the lead allows it, the lowest line that may go on
// first. Every line then runs as close behind the line above as threads
// ever run it (a line's block before the line above has searched the
// blocks past its lead), and a block that reached further than the lead
// keeps would change the bytes.
void searchTightest(const std::array<FieldPicture, FIELD_COUNT>& pictures, PictureRefinement& refinement,
                    int pass, int flickerWeight, std::array<bool, FIELD_LINES>& movedOn) {
    const int lines = pictures[0].lines;
    std::array<int, FIELD_LINES> done{};
    for (int left = lines * BLOCKS; left > 0; --left) {
        int line = lines - 1;
        while (done[line] == BLOCKS ||
               (line > 0 && done[line - 1] < std::min(done[line] + LINE_LEAD, BLOCKS)))
            --line;
        // What stays the same along a line, made again for each block: only
        // whether it moved carries over.
        LineSearch s = startLine(pictures, pass, line, flickerWeight);
        searchBlock(pictures, refinement, s, done[line]++);
        movedOn[line] = movedOn[line] || s.moved;
    }
}

// How far below a line the block rows it searches in reach: the lines
// after a line that share a block sum with it (at the first pixel: the
// rows go down alike at every pixel), at most.
template <typename Index>
constexpr int sumsReachBelow(Index index) {
    int reach = 0;
    for (int grid = 0; grid < 2; ++grid) {
        for (int line = 0; line < FIELD_LINES; ++line) {
            // The rows go down with the lines.
            int below = line + 1;
            while (below < FIELD_LINES && index(grid, below, 0) == index(grid, line, 0))
                ++below;
            reach = std::max(reach, below - 1 - line);
        }
    }
    return reach;
}

// The first pass following the plan: the lines below a line that its
// search reads or writes, and how the job's tasks are laid out.
// A line's columns read the errors of the lines the kernels' columns reach.
constexpr int COLUMNS_BELOW = std::max(COLOUR_Y, LIGHT_Y);
static_assert(COLUMNS_BELOW >= KERNELS[0].ry && COLUMNS_BELOW >= KERNELS[1].ry &&
              COLUMNS_BELOW >= KERNELS[2].ry && COLUMNS_BELOW >= KERNELS[FLICKER_KERNEL].ry);
// A move scatters into the filtered lines the kernels reach, and near the
// top and bottom into their mirrored lines as well: up to twice as far
// (scatter). Each of those lines' columns must be there first.
constexpr int SEARCH_ROWS_BELOW = 2 * COLUMNS_BELOW;
// A line's moves count in, and change, the block sums of its block rows:
// every line of those rows must be counted first (the offset grid's first
// row of casts is the deepest, CAST_LINES and a half).
constexpr int SUMS_BELOW = CAST_LINES + CAST_LINES / 2 - 1;
static_assert(sumsReachBelow(dcIndex) <= SUMS_BELOW &&
              sumsReachBelow(castIndex) <= SUMS_BELOW);
// A line may show only the slots the next line's records leave alone
// (slotsLineMayShow): the plan must have finished the next line too.
constexpr int PALETTES_BELOW = 1;
// The second pass follows the first: a line of it may go once the first
// has searched every line whose moves it meets (the filtered lines its
// moves reach, its block rows) and every line whose search would meet its
// moves; and once the first pass's moves of the lines round it, which it
// looks at (the colour kernel's lines above and below: searchBlock), are
// handed over to it.
constexpr int MOVES_BELOW = COLOUR_Y;
constexpr int FIRST_PASS_BELOW = std::max({SEARCH_ROWS_BELOW, SUMS_BELOW, MOVES_BELOW});
// After the plan (task 0) and the photo's half (a task per line across,
// then a task per line down), the job goes down the picture in steps of
// six tasks: step i holds line i's errors, the columns of the line
// COLUMNS_BELOW above, line i's shadow sums, the first pass's search of
// the line SEARCH_BEHIND above and its hand-over, and the second pass's
// search of the line SECOND_BEHIND above. A task then waits only for
// tasks before it, which the pool has handed out already
// (WorkerPool::run): none waits for good.
constexpr int STEP_TASKS = 6;
constexpr int SEARCH_BEHIND = std::max(SEARCH_ROWS_BELOW + COLUMNS_BELOW, SUMS_BELOW);
static_assert(SEARCH_BEHIND >= SEARCH_ROWS_BELOW + COLUMNS_BELOW && SEARCH_BEHIND >= SUMS_BELOW);
constexpr int SECOND_BEHIND = SEARCH_BEHIND + FIRST_PASS_BELOW;
static_assert(SECOND_BEHIND >= SEARCH_BEHIND + FIRST_PASS_BELOW &&
              SECOND_BEHIND >= SEARCH_BEHIND + MOVES_BELOW);

// The set-up and the first pass as one job, following `plan` (or a plan
// already finished, without one), and with `twoPasses` the second pass
// following the first. Whether each line moved a pixel in the first pass,
// in movedOn, and in the second, in secondMoved. A first pass that moves
// nothing leaves the second nothing to look at: it moves nothing either,
// as if it had not run.
void followPlan(const std::array<FieldPicture, FIELD_COUNT>& pictures, PictureRefinement& work,
                int flickerWeight, WorkerPool* pool, FieldPlan* plan, bool twoPasses,
                std::array<bool, FIELD_LINES>& movedOn, std::array<bool, FIELD_LINES>& secondMoved) {
    const int lines = pictures[0].lines;
    for (PictureRefinement::Progress* progress :
         {&work.planned, &work.photoAcross, &work.photoDown, &work.photoReady, &work.summed})
        progress->value.store(0);
    for (int line = 0; line < FIELD_LINES; ++line) {
        for (auto* progress : {&work.errorsReady, &work.columnsReady, &work.handedOver, &work.blocksDone,
                               &work.secondBlocksDone})
            (*progress)[line].value.store(0);
    }
    if (plan == nullptr) work.planned.value.store(lines);
    // The photo's half, unless the search free of the palette has just
    // made it for the same photo.
    const bool photoKnown = work.photoKept;
    work.photoKept = false;
    for (FieldRefinement& field : work.field)
        clearShadowSums(field);
    auto errors = [&](int line) {
        work.photoReady.waitFor(1);
        work.planned.waitFor(line + 1);
        errorsOfLines(pictures, line, work);
        work.errorsReady[line].publish(1);
    };
    auto columns = [&](int line) {
        for (int dy = -COLUMNS_BELOW; dy <= COLUMNS_BELOW; ++dy) {
            const int from = mirrored(line + dy, lines);
            if (from >= 0 && from < lines) work.errorsReady[from].waitFor(1);
        }
        columnsOfLine(lines, line, work);
        work.columnsReady[line].publish(1);
    };
    auto sums = [&](int line) {
        work.errorsReady[line].waitFor(1);
        work.summed.waitFor(line);
        for (FieldRefinement& field : work.field)
            addLineToShadowSums(line, field);
        work.summed.publish(line + 1);
    };
    auto search = [&](int line) {
        work.planned.waitFor(std::min(line + 1 + PALETTES_BELOW, lines));
        for (int row = std::max(line - SEARCH_ROWS_BELOW, 0);
             row <= std::min(line + SEARCH_ROWS_BELOW, lines - 1); ++row)
            work.columnsReady[row].waitFor(1);
        work.summed.waitFor(std::min(line + 1 + SUMS_BELOW, lines));
        movedOn[line] = searchLine(pictures, work, 0, line, flickerWeight, work.blocksDone);
    };
    // The first pass's moves on a line, handed to the second once the
    // first has searched the line: what the second looks at as the moves
    // of the pass before, and its own moves, none yet.
    auto handOver = [&](int line) {
        work.blocksDone[line].waitFor(BLOCKS);
        for (FieldRefinement& field : work.field) {
            field.movedBefore[line] = field.movedNow[line];
            field.movedNow[line].fill(false);
        }
        work.handedOver[line].publish(1);
    };
    auto second = [&](int line) {
        const int last = std::min(line + FIRST_PASS_BELOW, lines - 1);
        for (int below = line; below <= last; ++below)
            work.blocksDone[below].waitFor(BLOCKS);
        for (int row = std::max(line - MOVES_BELOW, 0); row <= std::min(line + MOVES_BELOW, lines - 1); ++row)
            work.handedOver[row].waitFor(1);
        secondMoved[line] = searchLine(pictures, work, 1, line, flickerWeight, work.secondBlocksDone);
    };
    const int steps = lines + SECOND_BEHIND;
    runTasks(pool, 1 + 2 * lines + STEP_TASKS * steps, [&](int task) {
        if (task == 0) {
            if (plan == nullptr) return;
            PlanProgress progress(work.planned);
            plan->planLines(progress);
            progress.linesDone(lines);
            return;
        }
        task -= 1;
        if (task < lines) {
            if (!photoKnown) photoAcrossOfLine(pictures, task, work);
            work.photoAcross.countOne();
            return;
        }
        task -= lines;
        if (task < lines) {
            work.photoAcross.waitFor(lines);
            if (!photoKnown) photoDownOfLine(pictures, task, work);
            // The last line down: the photo blurred across may go.
            if (work.photoDown.value.fetch_add(1) + 1 == lines) {
                clearMargins(work, lines);
                work.photoReady.publish(1);
            }
            return;
        }
        task -= lines;
        const int step = task / STEP_TASKS;
        switch (task % STEP_TASKS) {
        case 0:
            if (step < lines) errors(step);
            break;
        case 1:
            if (step >= COLUMNS_BELOW && step - COLUMNS_BELOW < lines) columns(step - COLUMNS_BELOW);
            break;
        case 2:
            if (step < lines) sums(step);
            break;
        case 3:
            if (step >= SEARCH_BEHIND && step - SEARCH_BEHIND < lines) search(step - SEARCH_BEHIND);
            break;
        case 4:
            if (twoPasses && step >= SEARCH_BEHIND && step - SEARCH_BEHIND < lines)
                handOver(step - SEARCH_BEHIND);
            break;
        default:
            if (twoPasses && step >= SECOND_BEHIND && step - SECOND_BEHIND < lines)
                second(step - SECOND_BEHIND);
            break;
        }
    });
}


// The colour step: a slot's colour over its life (the lines from the
// record that brings it in, or the opening palette, to the line before the
// next record that changes it, in both fields where they share one plan)
// moved to the code that lowers the picture's error most with its pixels
// where they are. The search moves pixels between a line's colours; this
// moves the colours the diffusion chose for what the dither asked, to what
// the search's pixels ask for, blurred as the eye blurs them: a colour the
// pixels round it make up for need not be their mean.
//
// For a life's pixels p, each error step is the derivative times the
// colour's step in linear light, the same for all of them: the change of
// the error is a quadratic in that step, its linear part the pixels' pulls,
// its square the pixels' steps blurred with each other, the kernel summed
// over the life's own pixels round each (the derivative taken as the
// pixel's own, which it is to the blur's width). Every code is tried in
// it; the best is then made pixel by pixel as the search makes a move, and
// kept only if the error fell.
// How far a code's levels lie apart: 0 for a grey.
constexpr std::array<std::uint8_t, CODE_COUNT> makeSpreads() {
    std::array<std::uint8_t, CODE_COUNT> t{};
    for (int c = 0; c < CODE_COUNT; ++c) {
        const auto code = static_cast<ColourCode>(c);
        const int low = std::min({redOf(code), greenOf(code), blueOf(code)});
        const int high = std::max({redOf(code), greenOf(code), blueOf(code)});
        t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(high - low);
    }
    return t;
}
constexpr std::array<std::uint8_t, CODE_COUNT> SPREADS = makeSpreads();
inline int spreadOf(ColourCode c) {
    return SPREADS[static_cast<std::size_t>(c)];
}

// The code nearest to pixel x of a row, component by component.
ColourCode nearestCodeAt(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, int x) {
    return codeOf(nearestLevel(row[3 * x]), nearestLevel(row[3 * x + 1]), nearestLevel(row[3 * x + 2]));
}

struct ColourLife {
    int slot = 0;
    int first = 0, end = 0;  // its lines
    int fromField = 0, toField = 0;
};

constexpr std::uint32_t packPixel(int field, int line, int x) {
    return static_cast<std::uint32_t>((field * FIELD_LINES + line) * LINE_PIXELS + x);
}

// What a pixel's move is judged by, as searchBlock has it: the pull of the
// error round it on each component and on the fields apart, and the
// weight of its own step.
struct PixelPull {
    std::int64_t pull[3];
    std::int64_t self[3];
    std::int64_t flickerPull, flickerSelf;
};

PixelPull pullAt(const FieldPicture& p, const PictureRefinement& refinement, int field, int line, int x,
                 int flickerWeight) {
    const FieldRefinement& work = refinement.field[field];
    const int lines = p.lines;
    const int at = line * LINE_PIXELS + x;
    const int fat = (line + REFINE_MARGIN_Y) * REFINE_WIDTH + x + REFINE_MARGIN_X;
    PixelPull q;
    for (int i = 0; i < 3; ++i)
        q.pull[i] = 2 * (std::int64_t{work.filtered[i][fat]} + std::int64_t{NOISE} * work.error[i][at]);
    const int w = work.dark[at];
    q.pull[0] += 2 * DC_WEIGHT * w * (work.dc[0][dcIndex(0, line, x)] + work.dc[1][dcIndex(1, line, x)]) / 256;
    for (int i = 1; i < 3; ++i)
        q.pull[i] += 2 * CAST_WEIGHT *
                     (work.cast[i - 1][0][castIndex(0, line, x)] + work.cast[i - 1][1][castIndex(1, line, x)]);
    const bool edge = line < COLOUR_Y || line + COLOUR_Y >= lines;
    const std::int64_t lightCentre = edge ? centreOf(KERNELS[0], line, lines) : LIGHT_ROW[LIGHT_X] * LIGHT_COLUMN[LIGHT_Y];
    const std::int64_t colourCentre =
        edge ? centreOf(KERNELS[1], line, lines) : COLOUR_ROW[COLOUR_X] * COLOUR_COLUMN[COLOUR_Y];
    q.self[0] = lightCentre + NOISE + 2 * DC_WEIGHT * w * w / 256;
    q.self[1] = q.self[2] = colourCentre + NOISE + 2 * CAST_WEIGHT;
    const std::int64_t sign = field == 0 ? 1 : -1;
    const std::int64_t calm = refinement.calm[at];
    q.flickerPull = 2 * sign * calm * refinement.flicker[fat] * flickerWeight / (16 * 256);
    q.flickerSelf = calm * calm * (FLICKER_KERNEL == 1 ? colourCentre : centreOf(KERNELS[FLICKER_KERNEL], line, lines)) *
                    flickerWeight / (16 * 256);
    return q;
}

// Pixel x of field line `line` shown in `to` where it showed `from` (its
// slot stays), every sum moved as searchBlock moves them; the change of
// the error.
// A pixel's error steps were it shown in `to`: in L, a and b, and its luma.
struct PixelStep {
    std::int32_t step[3];
    std::int32_t luma;
};

PixelStep stepTo(const FieldPicture& p, const FieldRefinement& work, int line, int x, ColourCode from,
                 ColourCode to) {
    int photo[3];
    photoAt(photoRow(p, line), x, photo);
    const int at = line * LINE_PIXELS + x;
    Derivative d;
    std::memcpy(&d, &work.derivative[at], sizeof d);
    int delta[3];
    for (int i = 0; i < 3; ++i)
        delta[i] = linearOfCode(to, i) - photo[i];
    std::int32_t e[3];
    errorOf(d, delta, e);
    PixelStep s;
    for (int i = 0; i < 3; ++i)
        s.step[i] = e[i] - work.error[i][at];
    s.luma = lumaOfCode(to) - lumaOfCode(from);
    return s;
}

// The change of the error by a pixel's step.
inline std::int64_t changeOf(const PixelPull& q, const PixelStep& s) {
    std::int64_t change = 0;
    for (int i = 0; i < 3; ++i)
        change += s.step[i] * (q.pull[i] + q.self[i] * s.step[i]);
    return change + s.luma * (q.flickerPull + q.flickerSelf * s.luma);
}

// The kernels' rows padded to WIDE_ROW taps round their centre at
// WIDE_CENTRE, for a scatter in whole vector registers: the same sums.
constexpr int WIDE_ROW = 16, WIDE_CENTRE = 7;
static_assert(WIDE_CENTRE >= COLOUR_X && WIDE_ROW - 1 - WIDE_CENTRE >= COLOUR_X &&
              WIDE_CENTRE < REFINE_MARGIN_X && WIDE_ROW - 1 - WIDE_CENTRE <= REFINE_MARGIN_X);
struct WideRows {
    std::array<std::array<std::int32_t, WIDE_ROW>, 3> row{};
};
constexpr WideRows makeWideRows() {
    WideRows w;
    for (int i = 0; i < 3; ++i) {
        for (int dx = -KERNELS[i].rx; dx <= KERNELS[i].rx; ++dx)
            w.row[i][WIDE_CENTRE + dx] = KERNELS[i].row[dx + KERNELS[i].rx];
    }
    return w;
}
constexpr WideRows WIDE_ROWS = makeWideRows();

// As scatter, away from the top and bottom in padded rows.
inline void scatterWide(int kernel, std::array<std::int32_t, REFINE_WIDTH * REFINE_LINES>& plane, int fat,
                        int line, int lines, std::int32_t step) {
    const Kernel& k = KERNELS[kernel];
    if (line < k.ry || line + k.ry >= lines) {
        scatter(k, plane, fat, line, lines, step);
        return;
    }
    const auto& row = WIDE_ROWS.row[kernel];
    for (int dy = -k.ry; dy <= k.ry; ++dy) {
        const std::int32_t column = k.column[dy + k.ry] * step;
        std::int32_t* out = &plane[fat + dy * REFINE_WIDTH - WIDE_CENTRE];
        for (int dx = 0; dx < WIDE_ROW; ++dx)
            out[dx] += row[dx] * column;
    }
}

// A pixel's step made: every sum moved as searchBlock moves them.
LINPAL7_WIDE_PATHS
void makeStep(PictureRefinement& refinement, int field, int lines, int line, int x, const PixelStep& s) {
    FieldRefinement& work = refinement.field[field];
    const int at = line * LINE_PIXELS + x;
    const int fat = (line + REFINE_MARGIN_Y) * REFINE_WIDTH + x + REFINE_MARGIN_X;
    const std::int32_t* step = s.step;
    const std::int32_t lumaStep = s.luma;
    const std::int64_t sign = field == 0 ? 1 : -1;
    const std::int64_t calm = refinement.calm[at];
    if (lumaStep != 0) {
        scatterWide(FLICKER_KERNEL, refinement.flicker, fat, line, lines,
                    static_cast<std::int32_t>(sign * calm) * lumaStep);
    }
    work.luma[at] += lumaStep;
    const int w = work.dark[at];
    work.dc[0][dcIndex(0, line, x)] += w * step[0];
    work.dc[1][dcIndex(1, line, x)] += w * step[0];
    for (int c = 0; c < 2; ++c) {
        work.cast[c][0][castIndex(0, line, x)] += step[1 + c];
        work.cast[c][1][castIndex(1, line, x)] += step[1 + c];
    }
    for (int i = 0; i < 3; ++i) {
        work.error[i][at] += step[i];
        if (step[i] != 0) scatterWide(i, work.filtered[i], fat, line, lines, step[i]);
    }
}

std::int64_t recolourPixel(const std::array<FieldPicture, FIELD_COUNT>& pictures, PictureRefinement& refinement,
                           int field, int line, int x, ColourCode from, ColourCode to, int flickerWeight) {
    const FieldPicture& p = pictures[field];
    const PixelPull q = pullAt(p, refinement, field, line, x, flickerWeight);
    const PixelStep s = stepTo(p, refinement.field[field], line, x, from, to);
    makeStep(refinement, field, p.lines, line, x, s);
    return changeOf(q, s);
}

// Every field line's pixels by slot, in near.bySlot: x in order, from
// near.slotStart[slot] to near.slotStart[slot + 1].
void sortPixelsBySlot(const std::array<FieldPicture, FIELD_COUNT>& pictures, ColourStepWork& near) {
    for (int f = 0; f < FIELD_COUNT; ++f) {
        for (int line = 0; line < pictures[f].lines; ++line) {
            const auto& slots = (*pictures[f].slots)[line];
            auto& start = near.slotStart[f * FIELD_LINES + line];
            auto& bySlot = near.bySlot[f * FIELD_LINES + line];
            start.fill(0);
            for (int x = 0; x < LINE_PIXELS; ++x)
                ++start[slots[x] + 1];
            for (int s = 0; s < SLOT_COUNT; ++s)
                start[s + 1] = static_cast<std::uint16_t>(start[s + 1] + start[s]);
            std::array<std::uint16_t, SLOT_COUNT> next;
            std::copy(start.begin(), start.begin() + SLOT_COUNT, next.begin());
            for (int x = 0; x < LINE_PIXELS; ++x)
                bySlot[next[slots[x]]++] = static_cast<std::uint16_t>(x);
        }
    }
}

// A kernel's row added round x to a line of LINE_PIXELS, times `weight`.
inline void addRow(const Kernel& k, std::int32_t* line, int x, std::int32_t weight) {
    const int from = std::max(x - k.rx, 0), to = std::min(x + k.rx, LINE_PIXELS - 1);
    for (int at = from; at <= to; ++at)
        line[at] += weight * k.row[at - x + k.rx];
}

// The life's pixels into near.pixels (their count), and round each line's
// the kernels' rows over them: near.light and near.colour per field, and
// near.flicker over both fields' pixels weighted as the fields apart are.
int gatherLife(const PictureRefinement& refinement, const ColourLife& life, ColourStepWork& near) {
    int count = 0;
    for (int line = life.first; line < life.end; ++line) {
        std::int32_t* apart = &near.flicker[line * LINE_PIXELS];
        bool anyApart = false;
        for (int f = life.fromField; f < life.toField; ++f) {
            const auto& start = near.slotStart[f * FIELD_LINES + line];
            const auto& bySlot = near.bySlot[f * FIELD_LINES + line];
            const int first = start[life.slot], end = start[life.slot + 1];
            near.shows[f][line] = end > first;
            if (end == first) continue;
            std::int32_t* light = &near.light[f][line * LINE_PIXELS];
            std::int32_t* colour = &near.colour[f][line * LINE_PIXELS];
            std::fill(light, light + LINE_PIXELS, 0);
            std::fill(colour, colour + LINE_PIXELS, 0);
            if (!anyApart) std::fill(apart, apart + LINE_PIXELS, 0);
            anyApart = true;
            const std::int32_t sign = f == 0 ? 1 : -1;
            for (int n = first; n < end; ++n) {
                const int x = bySlot[n];
                near.pixels[count++] = packPixel(f, line, x);
                addRow(KERNELS[0], light, x, 1);
                addRow(KERNELS[1], colour, x, 1);
                addRow(KERNELS[FLICKER_KERNEL], apart, x, sign * refinement.calm[line * LINE_PIXELS + x]);
            }
        }
        near.showsApart[line] = anyApart;
    }
    return count;
}

// A row-filtered plane of the life's lines (those showing it in `shows`)
// filtered down at one pixel: the kernel over the life's pixels round it.
std::int64_t downAt(const Kernel& k, const std::array<std::int32_t, LINE_PIXELS * FIELD_LINES>& plane,
                    const std::array<bool, FIELD_LINES>& shows, const ColourLife& life, int line, int x) {
    std::int64_t total = 0;
    for (int dy = -k.ry; dy <= k.ry; ++dy) {
        const int from = line + dy;
        if (from < life.first || from >= life.end || !shows[from]) continue;
        total += std::int64_t{k.column[dy + k.ry]} * plane[from * LINE_PIXELS + x];
    }
    return total;
}

// The code that lowers the error most for one life with its pixels where
// they are, by the quadratic; `current` when none does. Codes another slot
// of the life's first line holds are not tried, nor, with `greys`, any
// but greys.
ColourCode bestColourOf(const std::array<FieldPicture, FIELD_COUNT>& pictures, const PictureRefinement& refinement,
                        const ColourLife& life, int count, ColourCode current, const Palette& palette,
                        bool greys, int tints, int flickerWeight) {
    const ColourStepWork& near = refinement.colourStep;
    // The quadratic in the colour's step in linear light (red, green,
    // blue): linear part g, square part m; and in its luma step.
    double g[3] = {0, 0, 0}, m[3][3] = {};
    double flickerLinear = 0, flickerSquare = 0;
    const std::int64_t ownLight = std::int64_t{LIGHT_ROW[LIGHT_X]} * LIGHT_COLUMN[LIGHT_Y];
    const std::int64_t ownColour = std::int64_t{COLOUR_ROW[COLOUR_X]} * COLOUR_COLUMN[COLOUR_Y];
    // No code more than `tints` levels more tinted than the most tinted of
    // the photo's nearest codes that the life serves.
    int spread = 0;
    for (int n = 0; n < count; ++n) {
        const std::uint32_t packed = near.pixels[n];
        const int x = static_cast<int>(packed % LINE_PIXELS);
        const int line = static_cast<int>(packed / LINE_PIXELS % FIELD_LINES);
        const int f = static_cast<int>(packed / LINE_PIXELS / FIELD_LINES);
        const FieldRefinement& work = refinement.field[f];
        const int at = line * LINE_PIXELS + x;
        spread = std::max(spread, spreadOf(nearestCodeAt(photoRow(pictures[f], line), x)));
        const PixelPull q = pullAt(pictures[f], refinement, f, line, x, flickerWeight);
        Derivative d;
        std::memcpy(&d, &work.derivative[at], sizeof d);
        // The step's weight: its own, and the kernel over the life's other
        // pixels round it.
        const std::int64_t nearLight = downAt(KERNELS[0], near.light[f], near.shows[f], life, line, x) - ownLight;
        const std::int64_t nearColour =
            downAt(KERNELS[1], near.colour[f], near.shows[f], life, line, x) - ownColour;
        for (int i = 0; i < 3; ++i) {
            const double weight =
                static_cast<double>(q.self[i] + (i == 0 ? nearLight : nearColour)) / 65536.0 / 65536.0;
            for (int j = 0; j < 3; ++j) {
                g[j] += static_cast<double>(q.pull[i]) * d.m[i][j] / 65536.0;
                for (int k = 0; k < 3; ++k)
                    m[j][k] += weight * d.m[i][j] * d.m[i][k];
            }
        }
        const std::int64_t signedCalm = (f == 0 ? 1 : -1) * std::int64_t{refinement.calm[at]};
        flickerLinear += static_cast<double>(q.flickerPull);
        flickerSquare += static_cast<double>(
                             signedCalm * downAt(KERNELS[FLICKER_KERNEL], near.flicker, near.showsApart, life, line, x)) *
                         flickerWeight / (16.0 * 256.0);
    }

    ColourCode best = current;
    double bestChange = 0;
    const int step = greys ? GREY_STEP : 1;
    for (int c = 0; c < CODE_COUNT; c += step) {
        const ColourCode code = static_cast<ColourCode>(c);
        if (code == current || spreadOf(code) > spread + tints) continue;
        bool shown = false;
        for (int s = 0; s < SLOT_COUNT; ++s)
            shown = shown || (s != life.slot && palette[s] == code);
        if (shown) continue;
        double delta[3];
        for (int j = 0; j < 3; ++j)
            delta[j] = linearOfCode(code, j) - linearOfCode(current, j);
        double change = 0;
        for (int j = 0; j < 3; ++j) {
            double row = g[j];
            for (int k = 0; k < 3; ++k)
                row += m[j][k] * delta[k];
            change += row * delta[j];
        }
        const double lumaStep = lumaOfCode(code) - lumaOfCode(current);
        change += lumaStep * (flickerLinear + flickerSquare * lumaStep);
        if (change < bestChange) {
            bestChange = change;
            best = code;
        }
    }
    return best;
}

// The life's pixels shown in `to` where they showed `from`; the change of
// the error.
std::int64_t recolourLife(const std::array<FieldPicture, FIELD_COUNT>& pictures, PictureRefinement& refinement,
                          int count, ColourCode from, ColourCode to, int flickerWeight) {
    std::int64_t change = 0;
    for (int n = 0; n < count; ++n) {
        const std::uint32_t packed = refinement.colourStep.pixels[n];
        const int x = static_cast<int>(packed % LINE_PIXELS);
        const int line = static_cast<int>(packed / LINE_PIXELS % FIELD_LINES);
        const int f = static_cast<int>(packed / LINE_PIXELS / FIELD_LINES);
        change += recolourPixel(pictures, refinement, f, line, x, from, to, flickerWeight);
    }
    return change;
}

// Every life's colour stepped once, lives in order of their first line
// and slot; the blocks whose pixels changed are marked moved. Whether any
// colour changed.
bool stepColours(const std::array<FieldPicture, FIELD_COUNT>& pictures, PictureRefinement& refinement,
                 const ColourStep& colours, int flickerWeight) {
    auto& palettes = *colours.palettes;
    const int lines = pictures[0].lines;
    bool together = true;
    for (int line = 0; line < lines && together; ++line)
        together = palettes[0][line] == palettes[1][line];
    ColourStepWork& near = refinement.colourStep;
    sortPixelsBySlot(pictures, near);
    bool changed = false;
    for (int group = 0; group < (together ? 1 : FIELD_COUNT); ++group) {
        const int fromField = together ? 0 : group, toField = together ? FIELD_COUNT : group + 1;
        for (int f = 0; f < FIELD_COUNT; ++f)
            near.shows[f].fill(false);
        auto& palette = palettes[fromField];
        for (int first = 0; first < lines; ++first) {
            for (int slot = 1; slot < SLOT_COUNT; ++slot) {
                // The opening palette's colours stay as the first lines'
                // dither chose them (fitOpeningToDither): moved for the
                // whole picture, the first lines came out less true.
                if (first == 0 || palette[first][slot] == palette[first - 1][slot]) continue;
                const ColourCode current = palette[first][slot];
                if (current < 0) continue;
                int end = first + 1;
                while (end < lines && palette[end][slot] == current)
                    ++end;
                const ColourLife life{slot, first, end, fromField, toField};
                const int count = gatherLife(refinement, life, near);
                if (count == 0) continue;
                const bool greys = isGrey(current) && (colours.greysStayGrey || first == 0);
                const ColourCode to = bestColourOf(pictures, refinement, life, count, current, palette[first],
                                                   greys, colours.greysStayGrey ? 0 : 1, flickerWeight);
                if (to == current) continue;
                const std::int64_t change = recolourLife(pictures, refinement, count, current, to, flickerWeight);
                if (change >= 0) {
                    recolourLife(pictures, refinement, count, to, current, flickerWeight);
                    continue;
                }
                for (int f = fromField; f < toField; ++f) {
                    for (int line = first; line < end; ++line)
                        palettes[f][line][slot] = to;
                }
                for (int n = 0; n < count; ++n) {
                    const std::uint32_t packed = near.pixels[n];
                    const int line = static_cast<int>(packed / LINE_PIXELS % FIELD_LINES);
                    const int x = static_cast<int>(packed % LINE_PIXELS);
                    for (FieldRefinement& work : refinement.field)
                        work.movedNow[line][x / REFINE_BLOCK] = true;
                }
                changed = true;
            }
        }
    }
    return changed;
}


// Each field diffused alone over all 512 colours: Floyd and Steinberg's
// weights in linear light, serpentine, each component to its nearest level; a code
// more than `tints` levels more tinted than the photo's nearest gives way
// to that nearest.
void diffuseFreeColours(const FieldPicture& p, int tints, FreePicture& codes) {
    std::array<std::int32_t, (LINE_PIXELS + 2) * 3> here{}, below{};
    for (int line = 0; line < p.lines; ++line) {
        here = below;
        below.fill(0);
        const auto row = photoRow(p, line);
        // Serpentine: every other line right to left, so that no edge
        // gathers the error of every line (a grey ramp's right edge came
        // out pink).
        const int way = line % 2 == 0 ? 1 : -1;
        for (int n = 0; n < LINE_PIXELS; ++n) {
            const int x = way > 0 ? n : LINE_PIXELS - 1 - n;
            const int at = 3 * (x + 1);
            int want[3], level[3];
            for (int i = 0; i < 3; ++i) {
                // i: blue, green, red, as the row has them; errors in 16ths.
                want[i] = std::clamp(PERCEPTUAL.linearOfByte[row[3 * x + i]] + here[at + i] / 16, 0, LINEAR_ONE);
                level[i] = nearestLevelOfLinear(want[i]);
            }
            const ColourCode nearest = nearestCodeAt(row, x);
            if (spreadOf(codeOf(level[0], level[1], level[2])) > spreadOf(nearest) + tints) {
                level[0] = blueOf(nearest);
                level[1] = greenOf(nearest);
                level[2] = redOf(nearest);
            }
            for (int i = 0; i < 3; ++i) {
                const int error = want[i] - PERCEPTUAL.linearOfLevel[static_cast<std::size_t>(level[i])];
                here[at + 3 * way + i] += 7 * error;
                below[at - 3 * way + i] += 3 * error;
                below[at + i] += 5 * error;
                below[at + 3 * way + i] += error;
            }
            codes[line][x] = codeOf(level[0], level[1], level[2]);
        }
    }
}

// One pixel of the search free of the palette: moved to the code of those
// it tries that lowers the error most, if any does.
void searchFreePixel(const std::array<FieldPicture, FIELD_COUNT>& pictures, std::array<FreePicture, FIELD_COUNT>& codes,
                     PictureRefinement& refinement, int f, int line, int x, int tints, int flickerWeight) {
    const int lines = pictures[0].lines;
        const FieldPicture& p = pictures[f];
        const FieldRefinement& work = refinement.field[f];
        const auto row = photoRow(p, line);
        const ColourCode current = codes[f][line][x];
        const PixelPull q = pullAt(p, refinement, f, line, x, flickerWeight);
        // The error of the pixel's colour before the shift to
        // 1/8 LAB_ONE (errorOf's sums), from which a code one
        // level away on one component follows in one product.
        int photo[3];
        photoAt(row, x, photo);
        Derivative d;
        std::memcpy(&d, &work.derivative[line * LINE_PIXELS + x], sizeof d);
        std::int64_t base[3];
        for (int i = 0; i < 3; ++i) {
            base[i] = 0;
            for (int k = 0; k < 3; ++k)
                base[i] += std::int64_t{d.m[i][k]} * (linearOfCode(current, k) - photo[k]);
        }
        const int at = line * LINE_PIXELS + x;
        const std::int32_t lumaNow = lumaOfCode(current);
        std::int64_t bestChange = 0;
        ColourCode best = current;
        PixelStep bestStep{};
        // As searchBlock: the most the colour and the fields
        // apart can win back, to pass over a move whose
        // lightness alone costs more.
        std::int64_t floor = 0;
        for (int i = 1; i < 3; ++i)
            floor -= q.pull[i] / 2 * q.pull[i] / 2 / q.self[i] + q.pull[i] / 2 / q.self[i] + 1;
        if (q.flickerSelf != 0) {
            floor -= q.flickerPull / 2 * q.flickerPull / 2 / q.flickerSelf +
                     q.flickerPull / 2 / q.flickerSelf + 1;
        }
        // A code may be one level more tinted than the photo's
        // nearest, no more: a grey stays within a tinted
        // near-grey, which the dither mixes back to grey.
        const ColourCode nearest = nearestCodeAt(row, x);
        const int spread = spreadOf(nearest) + tints;
        auto consider = [&](ColourCode c, const std::int64_t* v) {
            if (spreadOf(c) > spread) return;
            const std::int64_t light =
                std::clamp<std::int64_t>(v[0] >> 16, -ERROR_LIMIT, ERROR_LIMIT) - work.error[0][at];
            if (light * (q.pull[0] + q.self[0] * light) + floor >= bestChange) return;
            PixelStep s;
            for (int i = 0; i < 3; ++i) {
                s.step[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(v[i] >> 16, -ERROR_LIMIT, ERROR_LIMIT)) -
                            work.error[i][at];
            }
            s.luma = lumaOfCode(c) - lumaNow;
            const std::int64_t change = changeOf(q, s);
            if (change < bestChange) {
                bestChange = change;
                best = c;
                bestStep = s;
            }
        };
        // linearOfCode's components are red, green, blue.
        const int levels[3] = {redOf(current), greenOf(current), blueOf(current)};
        for (int k = 0; k < 3; ++k) {
            for (const int by : {-1, 1}) {
                const int level = levels[k] + by;
                if (level < 0 || level >= LEVEL_COUNT) continue;
                const int shift = PERCEPTUAL.linearOfLevel[static_cast<std::size_t>(level)] -
                                  PERCEPTUAL.linearOfLevel[static_cast<std::size_t>(levels[k])];
                std::int64_t v[3];
                for (int i = 0; i < 3; ++i)
                    v[i] = base[i] + std::int64_t{d.m[i][k]} * shift;
                int l[3] = {levels[0], levels[1], levels[2]};
                l[k] = level;
                consider(codeOf(l[2], l[1], l[0]), v);
            }
        }
        if (nearest != current) {
            std::int64_t v[3];
            for (int i = 0; i < 3; ++i) {
                v[i] = 0;
                for (int k = 0; k < 3; ++k)
                    v[i] += std::int64_t{d.m[i][k]} * (linearOfCode(nearest, k) - photo[k]);
            }
            consider(nearest, v);
        }
        if (best == current) return;
        makeStep(refinement, f, lines, line, x, bestStep);
        codes[f][line][x] = best;
}

}  // namespace

void searchFreeColours(const std::array<FieldPicture, FIELD_COUNT>& pictures,
                       std::array<FreePicture, FIELD_COUNT>& codes, int passes, bool tintedGreys,
                       PictureRefinement& refinement, int flickerWeight, WorkerPool* pool) {
    const int tints = tintedGreys ? 1 : 0;
    for (int f = 0; f < FIELD_COUNT; ++f)
        diffuseFreeColours(pictures[f], tints, codes[f]);
    startPicture(pictures, refinement, pool);
    const int lines = pictures[0].lines;
    for (int pass = 0; pass < passes; ++pass) {
        // Line by line as the refinement's passes go (searchLine): each
        // line LINE_LEAD blocks behind the one above, the same pixels
        // whatever the threads.
        for (auto& done : refinement.blocksDone)
            done.value.store(0, std::memory_order_relaxed);
        runTasks(pool, lines, [&](int line) {
            PictureRefinement::Progress* above = line > 0 ? &refinement.blocksDone[line - 1] : nullptr;
            PictureRefinement::Progress& here = refinement.blocksDone[line];
            for (int block = 0; block < BLOCKS; ++block) {
                if (above != nullptr) above->waitFor(std::min(block + LINE_LEAD, BLOCKS));
                for (int x = block * REFINE_BLOCK; x < (block + 1) * REFINE_BLOCK; ++x) {
                    for (int f = 0; f < FIELD_COUNT; ++f)
                        searchFreePixel(pictures, codes, refinement, f, line, x, tints, flickerWeight);
                }
                here.publish(block + 1);
            }
        });
    }
    refinement.photoKept = true;
}

namespace {

// After the first pass, the colours step to what its pixels ask for, and
// the next pass looks again round the pixels they moved as well as round
// those the first pass moved. Whether the first pass or the step moved
// anything.
bool stepAfterFirstPass(const std::array<FieldPicture, FIELD_COUNT>& pictures, PictureRefinement& refinement,
                        const ColourStep& colours, int flickerWeight, bool firstMoved) {
    const int lines = pictures[0].lines;
    for (FieldRefinement& work : refinement.field) {
        work.movedBefore = work.movedNow;
        for (auto& line : work.movedNow)
            line.fill(false);
    }
    const bool stepped = stepColours(pictures, refinement, colours, flickerWeight);
    for (FieldRefinement& work : refinement.field) {
        for (int l = 0; l < lines; ++l)
            for (int b = 0; b < BLOCKS; ++b)
                work.movedNow[l][b] = work.movedNow[l][b] || work.movedBefore[l][b];
    }
    return stepped || firstMoved;
}

}  // namespace

void refinePicture(const std::array<FieldPicture, FIELD_COUNT>& pictures, int passes,
                   PictureRefinement& refinement, int flickerWeight, WorkerPool* pool, LineOrder order,
                   FieldPlan* plan, const ColourStep* colours) {
    const int lines = pictures[0].lines;
    for (FieldRefinement& work : refinement.field) {
        for (auto& line : work.movedNow)
            line.fill(false);
    }
    int pass = 0;
    // The colours step between the first pass and the second.
    const bool step = colours != nullptr && colours->step && passes > 1;
    refinement.exactStays = colours != nullptr;
    if (order == LineOrder::inTurn && passes > 0) {
        // The set-up and the first pass follow the plan line by line, the
        // second pass the first; where the colours step, the step waits
        // for the whole first pass (a colour lives on many lines), and the
        // second pass for the step.
        std::array<bool, FIELD_LINES> movedOn{}, secondMoved{};
        const bool twoPasses = passes >= 2 && !step;
        followPlan(pictures, refinement, flickerWeight, pool, plan, twoPasses, movedOn, secondMoved);
        const auto any = [](const std::array<bool, FIELD_LINES>& moved) {
            return std::any_of(moved.begin(), moved.end(), [](bool m) { return m; });
        };
        if (step) {
            if (!stepAfterFirstPass(pictures, refinement, *colours, flickerWeight, any(movedOn))) return;
        } else if (!any(movedOn) || (twoPasses && !any(secondMoved))) {
            return;
        }
        for (FieldRefinement& work : refinement.field) {
            work.movedBefore = work.movedNow;
            for (auto& line : work.movedNow)
                line.fill(false);
        }
        pass = twoPasses ? 2 : 1;
    } else {
        if (plan != nullptr) {
            PlanProgress progress(refinement.planned);
            plan->planLines(progress);
        }
        startPicture(pictures, refinement, pool);
    }
    for (; pass < passes; ++pass) {
        // Line by line, each line LINE_LEAD blocks behind the one above
        // (searchLine): on one thread, one line after another.
        for (auto& done : refinement.blocksDone)
            done.value.store(0, std::memory_order_relaxed);
        std::array<bool, FIELD_LINES> movedOn{};
        if (order == LineOrder::tightest) {
            searchTightest(pictures, refinement, pass, flickerWeight, movedOn);
        } else {
            runTasks(pool, lines, [&](int line) {
                movedOn[line] = searchLine(pictures, refinement, pass, line, flickerWeight,
                                           refinement.blocksDone);
            });
        }
        bool moved = std::any_of(movedOn.begin(), movedOn.end(), [](bool m) { return m; });
        if (step && pass == 0) moved = stepAfterFirstPass(pictures, refinement, *colours, flickerWeight, moved);
        if (!moved) break;
        for (FieldRefinement& work : refinement.field) {
            work.movedBefore = work.movedNow;
            for (auto& line : work.movedNow)
                line.fill(false);
        }
    }
}

}  // namespace linpal7::fidelity
