// Writes the benchmark's pictures: a 512 x 424 bitmap of random bytes from a
// fixed seed, so that every machine measures the same input.
//
//   make_picture OUT.bmp [SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/pictures.hpp"
#include "formats/bitmap_writer.hpp"
#include "formats/file_output.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: make_picture OUT.bmp [SEED]\n", stderr);
        return 2;
    }
    const auto seed =
        static_cast<std::uint32_t>(argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 1);
    const auto bytes =
        linpal7::encodeBitmap(512, 424, linpal7::bench::randomBytes(512 * 424 * 3, seed));
    if (const linpal7::Result written = linpal7::replaceFile(argv[1], bytes); !written.ok()) {
        std::fprintf(stderr, "make_picture: cannot write %s: %s\n", argv[1],
                     linpal7::describe(written).c_str());
        return 1;
    }
    return 0;
}
