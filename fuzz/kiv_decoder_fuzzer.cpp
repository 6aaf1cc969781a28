// Fuzz target: the container checks and the screen drawing of kiv2bmp. The
// input is the container after its header, so that every input is drawn.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "formats/kiv_container.hpp"
#include "formats/screen_metrics.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace linpal7;
    const std::span<const std::uint8_t> input(data, size);
    if (isKivContainer(input) !=
        (size == KIV_FILE_SIZE && std::equal(kivHeader().begin(), kivHeader().end(), data))) {
        std::abort();
    }
    std::vector<std::uint8_t> file(KIV_FILE_SIZE, 0);
    std::copy(kivHeader().begin(), kivHeader().end(), file.begin());
    std::copy_n(data, std::min(size, KIV_FILE_SIZE - KIV_HEADER_SIZE),
                file.begin() + KIV_HEADER_SIZE);
    const Screen screen = drawScreen(file);
    if (screen.size() != static_cast<std::size_t>(LINE_PIXELS) * SCREEN_LINES * 3) std::abort();
    return 0;
}
