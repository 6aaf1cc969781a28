// A cartridge that shows a KIV picture on an MSX2: the viewer (msx/) in its
// first 16 KB bank, the KIV file from the second bank on.
//
//   offset   size    content
//        0   16384   the viewer: "AB" header at 4000h, code, FFh after it
//    16384  111160   the KIV file
//   127544    3528   FFh
//
// 128 KB with the ASCII16 mapper: 8 banks of 16 KB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/kiv_container.hpp"

namespace linpal7 {

inline constexpr std::size_t ROM_BANK_SIZE = 16384;
inline constexpr std::size_t ROM_SIZE = 8 * ROM_BANK_SIZE;
inline constexpr std::size_t ROM_KIV_OFFSET = ROM_BANK_SIZE;
static_assert(ROM_KIV_OFFSET + KIV_FILE_SIZE <= ROM_SIZE);

// The viewer as assembled at build time.
std::span<const std::uint8_t> viewerImage();

// The cartridge of a KIV file (checked with isKivContainer).
std::vector<std::uint8_t> buildCartridge(std::span<const std::uint8_t> kiv);

}  // namespace linpal7
