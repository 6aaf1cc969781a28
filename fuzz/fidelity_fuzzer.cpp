// Fuzz target: the fidelity engine on any picture. The first two bytes give
// the number of lines (0-424), the rest are the pixels, repeated to fill the
// picture; both kinds of mapping must give a file that keeps every rule.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/fidelity/fidelity_picture.hpp"
#include "formats/kiv_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace linpal7;
    if (size < 3) return 0;
    const int lines = (data[0] | data[1] << 8) % (SCREEN_LINES + 1);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(lines) * BITMAP_ROW_BYTES);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = data[2 + i % (size - 2)];
    InputBitmap bitmap;
    bitmap.header.lines = lines;
    bitmap.header.topDown = true;
    bitmap.rows = rows;
    const auto conversion = std::make_unique<fidelity::FidelityConversion>();
    for (const auto dither : {fidelity::Dither::none, fidelity::Dither::diffuse}) {
        fidelity::convertFidelity(bitmap, {dither}, *conversion);
        if (const Result rules = checkKivRules(conversion->container); !rules.ok()) {
            std::fprintf(stderr, "%s\n", describe(rules).c_str());
            std::abort();
        }
    }
    return 0;
}
