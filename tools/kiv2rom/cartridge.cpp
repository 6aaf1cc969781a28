#include "tools/kiv2rom/cartridge.hpp"

#include <algorithm>

extern const std::uint8_t kiv_viewer[];
extern const std::size_t kiv_viewer_size;

namespace linpal7 {

std::span<const std::uint8_t> viewerImage() {
    return {kiv_viewer, kiv_viewer_size};
}

std::vector<std::uint8_t> buildCartridge(std::span<const std::uint8_t> kiv) {
    // An erased EPROM or flash reads FFh where nothing is written.
    std::vector<std::uint8_t> rom(ROM_SIZE, 0xFF);
    const auto viewer = viewerImage();
    std::copy(viewer.begin(), viewer.end(), rom.begin());
    std::copy(kiv.begin(), kiv.end(), rom.begin() + ROM_KIV_OFFSET);
    return rom;
}

}  // namespace linpal7
