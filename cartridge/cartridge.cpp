#include "cartridge/cartridge.hpp"

#include <algorithm>

extern const std::uint8_t kiv_viewer[];
extern const std::size_t kiv_viewer_size;

namespace linpal7 {

namespace {

constexpr std::size_t PAGE2 = 0x8000;

// A cartridge offset as the viewer reaches it: its bank at page 2, and the
// address there.
void putPlace(std::uint8_t* entry, std::size_t romOffset) {
    const std::size_t address = PAGE2 + romOffset % ROM_BANK_SIZE;
    entry[0] = static_cast<std::uint8_t>(romOffset / ROM_BANK_SIZE);
    entry[1] = static_cast<std::uint8_t>(address & 0xFF);
    entry[2] = static_cast<std::uint8_t>(address >> 8);
}

}  // namespace

bool isCartridgeImage(std::span<const std::uint8_t> start, std::uintmax_t size) {
    bool sizeFits = false;
    for (std::size_t s = ROM_MIN_SIZE; s <= ROM_MAX_SIZE; s *= 2)
        sizeFits = sizeFits || size == s;
    return sizeFits && start.size() >= CARTRIDGE_HEADER_SIZE && start[0] == 'A' && start[1] == 'B';
}

std::span<const std::uint8_t> viewerImage() {
    return {kiv_viewer, kiv_viewer_size};
}

std::size_t cartridgeSize(std::size_t pictures) {
    if (pictures > ROM_MAX_PICTURES) return 0;
    std::size_t size = ROM_MIN_SIZE;
    while (size < ROM_KIV_OFFSET + pictures * KIV_FILE_SIZE)
        size *= 2;
    return size;
}

std::vector<std::uint8_t> buildCartridge(std::span<const std::span<const std::uint8_t>> kivs,
                                         const ShowOptions& options) {
    if (kivs.empty() || kivs.size() > ROM_MAX_PICTURES) return {};
    // An erased EPROM or flash reads FFh where nothing is written.
    std::vector<std::uint8_t> rom(cartridgeSize(kivs.size()), 0xFF);
    const auto viewer = viewerImage();
    std::copy(viewer.begin(), viewer.end(), rom.begin());
    rom[ROM_PICTURE_COUNT_AT] = static_cast<std::uint8_t>(kivs.size());
    rom[ROM_HZ_AT] = static_cast<std::uint8_t>(options.hz);
    rom[ROM_SECONDS_AT] = static_cast<std::uint8_t>(options.seconds & 0xFF);
    rom[ROM_SECONDS_AT + 1] = static_cast<std::uint8_t>(options.seconds >> 8);
    for (std::size_t i = 0; i < kivs.size(); ++i) {
        const std::size_t at = ROM_KIV_OFFSET + i * KIV_FILE_SIZE;
        std::copy(kivs[i].begin(), kivs[i].end(), rom.begin() + static_cast<std::ptrdiff_t>(at));
        std::uint8_t* entry = &rom[ROM_TABLE_AT + i * ROM_TABLE_ENTRY_SIZE];
        putPlace(entry, at + KIV_PALETTE_STREAM_OFFSET[0]);
        putPlace(entry + 3, at + KIV_PIXEL_PLANE_OFFSET[0]);
        putPlace(entry + 6, at + KIV_PIXEL_PLANE_OFFSET[1]);
    }
    return rom;
}

std::vector<std::uint8_t> buildCartridge(std::span<const std::uint8_t> kiv) {
    const std::span<const std::uint8_t> one[] = {kiv};
    return buildCartridge(one, ShowOptions{});
}

}  // namespace linpal7
