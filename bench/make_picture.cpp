// Writes the benchmark's pictures, the same on every machine: a 512 x 424
// bitmap of random bytes from a fixed seed, or one of the synthetic
// pictures of bench/pictures.hpp (a hue ramp, a colour chart).
//
//   make_picture OUT.bmp [SEED | ramp | chart]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/pictures.hpp"
#include "formats/bitmap_writer.hpp"
#include "system/file_output.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: make_picture OUT.bmp [SEED | ramp | chart]\n", stderr);
        return 2;
    }
    namespace bench = linpal7::bench;
    const char* kind = argc == 3 ? argv[2] : "1";
    std::vector<std::uint8_t> pixels;
    if (std::strcmp(kind, "ramp") == 0) {
        pixels = bench::hueRamp();
    } else if (std::strcmp(kind, "chart") == 0) {
        pixels = bench::colourChart();
    } else {
        const auto seed = static_cast<std::uint32_t>(std::strtoul(kind, nullptr, 10));
        pixels = bench::randomBytes(std::size_t(bench::PICTURE_WIDTH) * bench::PICTURE_LINES * 3, seed);
    }
    const auto bytes = linpal7::encodeBitmap(bench::PICTURE_WIDTH, bench::PICTURE_LINES, pixels);
    if (const linpal7::Result written = linpal7::replaceFile(argv[1], bytes); !written.ok()) {
        std::fprintf(stderr, "make_picture: cannot write %s: %s\n", argv[1],
                     linpal7::describe(written).c_str());
        return 1;
    }
    return 0;
}
