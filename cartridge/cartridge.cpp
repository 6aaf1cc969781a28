#include "cartridge/cartridge.hpp"

#include <algorithm>
#include <iterator>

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

bool isKivCartridge(std::span<const std::uint8_t> rom) {
    if (rom.size() < ROM_MIN_SIZE || rom[0] != 'A' || rom[1] != 'B') return false;
    const std::size_t pictures = rom[ROM_PICTURE_COUNT_AT];
    if (pictures == 0 || pictures > ROM_MAX_PICTURES || rom.size() != cartridgeSize(pictures)) {
        return false;
    }
    const KivHeader& header = kivHeader();
    for (std::size_t i = 0; i < pictures; ++i) {
        const std::size_t at = ROM_KIV_OFFSET + i * KIV_FILE_SIZE;
        std::uint8_t entry[ROM_TABLE_ENTRY_SIZE];
        putPlace(entry, at + KIV_PALETTE_STREAM_OFFSET[0]);
        putPlace(entry + 3, at + KIV_PIXEL_PLANE_OFFSET[0]);
        putPlace(entry + 6, at + KIV_PIXEL_PLANE_OFFSET[1]);
        if (!std::equal(std::begin(entry), std::end(entry), rom.begin() + static_cast<std::ptrdiff_t>(
                                                               ROM_TABLE_AT + i * ROM_TABLE_ENTRY_SIZE)) ||
            !std::equal(header.begin(), header.end(), rom.begin() + static_cast<std::ptrdiff_t>(at))) {
            return false;
        }
    }
    return true;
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
