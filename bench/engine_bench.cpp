// Benchmarks of the conversion: whole pictures, and single later lines by
// the number of distinct colours on them.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "bench/pictures.hpp"
#include "engine/classic/convert_line.hpp"
#include "engine/classic/convert_picture.hpp"
#include "engine/fidelity/fidelity_picture.hpp"
#include "engine/fidelity/pixel_mapping.hpp"
#include "formats/bitmap_writer.hpp"

namespace {

using namespace linpal7;

std::vector<std::uint8_t> examplePicture() {
    std::ifstream in(LINPAL7_EXAMPLE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> randomPicture() {
    return encodeBitmap(512, 424, bench::randomBytes(512 * 424 * 3, 1));
}

void convertWhole(benchmark::State& state, const std::vector<std::uint8_t>& file) {
    InputBitmap bitmap;
    if (!readBitmap(file, bitmap).ok()) {
        state.SkipWithError("picture not accepted");
        return;
    }
    const auto conversion = std::make_unique<Conversion>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(convertPicture(bitmap, *conversion));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * bitmap.header.lines);  // lines
}

void BM_PictureExample(benchmark::State& state) {
    convertWhole(state, examplePicture());
}
void BM_PictureRandom(benchmark::State& state) {
    convertWhole(state, randomPicture());
}
BENCHMARK(BM_PictureExample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureRandom)->Unit(benchmark::kMillisecond);

void fidelityWhole(benchmark::State& state, fidelity::Dither dither) {
    const std::vector<std::uint8_t> file = examplePicture();
    InputBitmap bitmap;
    if (!readBitmap(file, bitmap).ok()) {
        state.SkipWithError("picture not accepted");
        return;
    }
    const auto conversion = std::make_unique<fidelity::FidelityConversion>();
    for (auto _ : state) {
        fidelity::convertFidelity(bitmap, {dither}, *conversion);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * bitmap.header.lines);
}
void BM_FidelityExample(benchmark::State& state) {
    fidelityWhole(state, fidelity::Dither::none);
}
void BM_FidelityExampleDiffused(benchmark::State& state) {
    fidelityWhole(state, fidelity::Dither::diffuse);
}
BENCHMARK(BM_FidelityExample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FidelityExampleDiffused)->Unit(benchmark::kMillisecond);

// The example, diffused at each effort, on a pool of state.range(1)
// threads (1: the caller's alone): the same bytes at every count.
void BM_FidelityThreads(benchmark::State& state) {
    const std::vector<std::uint8_t> file = examplePicture();
    InputBitmap bitmap;
    if (!readBitmap(file, bitmap).ok()) {
        state.SkipWithError("picture not accepted");
        return;
    }
    fidelity::FidelityOptions options;
    options.effort = static_cast<int>(state.range(0));
    fidelity::WorkerPool pool(static_cast<int>(state.range(1)));
    const auto conversion = std::make_unique<fidelity::FidelityConversion>();
    for (auto _ : state) {
        fidelity::convertFidelity(bitmap, options, *conversion, &pool);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FidelityThreads)
    ->ArgsProduct({{0, 1, 2, 4}, {1, 2, 4, 8, 12}})
    ->ArgNames({"effort", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The dither of one field of the example, line after line, with the
// palette each line had in a whole conversion: the error diffusion alone,
// without the search for the palettes. Items are pixels.
void BM_MapDiffused(benchmark::State& state) {
    const std::vector<std::uint8_t> file = examplePicture();
    InputBitmap bitmap;
    if (!readBitmap(file, bitmap).ok()) {
        state.SkipWithError("picture not accepted");
        return;
    }
    fidelity::FidelityOptions options;
    options.effort = 0;
    const auto conversion = std::make_unique<fidelity::FidelityConversion>();
    fidelity::convertFidelity(bitmap, options, *conversion);
    const fidelity::FidelityState& done = conversion->state;
    const int lines = bitmap.header.lines / FIELD_COUNT;
    const auto diffusion = std::make_unique<fidelity::FieldDiffusion>();
    std::array<std::uint8_t, LINE_PIXELS> slots{};
    for (auto _ : state) {
        *diffusion = {};
        for (int line = 0; line < lines; ++line) {
            benchmark::DoNotOptimize(fidelity::mapDiffused(
                rowOf(bitmap, FIELD_COUNT * line), done.linePalette[0][line], fidelity::ALL_SLOTS,
                fidelity::STRENGTH_ONE, *diffusion, slots));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * lines * LINE_PIXELS);
}
BENCHMARK(BM_MapDiffused)->Unit(benchmark::kMicrosecond);

// A later line of a field with `colours` distinct colour codes, spread over
// the whole cube, every byte a multiple of 32 so that no rounding applies.
void BM_LaterLine(benchmark::State& state) {
    const int colours = static_cast<int>(state.range(0));
    std::array<std::uint8_t, BITMAP_ROW_BYTES> row{};
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const auto code = static_cast<ColourCode>(x % colours * CODE_COUNT / colours);
        row[3 * x] = static_cast<std::uint8_t>(blueOf(code) * 32);
        row[3 * x + 1] = static_cast<std::uint8_t>(greenOf(code) * 32);
        row[3 * x + 2] = static_cast<std::uint8_t>(redOf(code) * 32);
    }
    // The previous lines of the field: the same colours.
    const auto start = std::make_unique<LineState>();
    const auto buffers = std::make_unique<FieldBuffers>();
    convertLine(0, row, *start, *buffers);
    convertLine(2, row, *start, *buffers);
    const FieldBuffers::Mark afterTwoLines = buffers->mark();
    const auto work = std::make_unique<LineState>();
    for (auto _ : state) {
        *work = *start;
        buffers->rewind(afterTwoLines);
        benchmark::DoNotOptimize(convertLine(4, row, *work, *buffers));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LaterLine)->Arg(16)->Arg(64)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
