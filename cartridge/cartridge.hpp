// A cartridge that shows KIV pictures on an MSX2: the viewer (msx/) in its
// first 16 KB bank, the KIV files one after the other from the second bank
// on, FFh after them.
//
//   offset            size     content
//        0            16384    the viewer: "AB" header at 4000h, settings, the
//                              table of pictures, code, FFh after it
//    16384 + n*111160 111160   KIV file n
//
// ASCII16 MegaROM, 16 KB banks; the size is a power of two from 128 KB (one
// picture, the file at 16384 and FFh from 127544 on) to 4 MB (37 pictures).
//
// Pure functions of bytes: no files, nothing beyond the standard library.
// kiv2rom and the page (web/wasm/bridge.cpp) both make their cartridges here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/kiv_container.hpp"

namespace linpal7 {

inline constexpr std::size_t ROM_BANK_SIZE = 16384;
inline constexpr std::size_t ROM_MIN_SIZE = 8 * ROM_BANK_SIZE;
inline constexpr std::size_t ROM_MAX_SIZE = 256 * ROM_BANK_SIZE;  // ASCII16's 8-bit bank number
inline constexpr std::size_t ROM_KIV_OFFSET = ROM_BANK_SIZE;
inline constexpr std::size_t ROM_MAX_PICTURES = (ROM_MAX_SIZE - ROM_KIV_OFFSET) / KIV_FILE_SIZE;
static_assert(ROM_KIV_OFFSET + KIV_FILE_SIZE <= ROM_MIN_SIZE);  // one picture
static_assert(ROM_MAX_PICTURES == 37);

// Where the viewer reads its settings (offsets in the cartridge; the viewer
// sits at 4000h): the number of pictures, the refresh rate, the seconds a
// picture stays, then per picture three places (bank, then little-endian
// address in page 2, 8000h-BFFFh): its palette streams, its field 0 pixels,
// its field 1 pixels.
inline constexpr std::size_t ROM_PICTURE_COUNT_AT = 0x10;
inline constexpr std::size_t ROM_HZ_AT = 0x11;
inline constexpr std::size_t ROM_SECONDS_AT = 0x12;
inline constexpr std::size_t ROM_TABLE_AT = 0x20;
inline constexpr std::size_t ROM_TABLE_ENTRY_SIZE = 9;

// How the viewer shows the pictures.
struct ShowOptions {
    int hz = 0;       // 0: the machine's own rate (as its BIOS set it); 50 or 60: forced
    int seconds = 0;  // 0: the next picture on a key only; 1-MAX_SECONDS: also by itself
};
inline constexpr int MAX_SECONDS = 1000;  // times 60 fields, within the viewer's 16-bit count

// Whether bytes are a whole cartridge of this layout, as buildCartridge
// makes it (by any version of the viewer): the "AB" of a cartridge header,
// a picture count of 1 to ROM_MAX_PICTURES and the size it makes, the
// table's three places for each picture just where the layout puts them,
// and a KIV header at each picture's start. Another program's ROM, even
// of the same size, has not these bytes.
bool isKivCartridge(std::span<const std::uint8_t> rom);

// The viewer as assembled at build time.
std::span<const std::uint8_t> viewerImage();

// Bytes of the cartridge that holds `pictures` KIV files: the smallest power
// of two that fits them, at least 128 KB; 0 if more than ROM_MAX_PICTURES.
std::size_t cartridgeSize(std::size_t pictures);

// The cartridge of one KIV file (checked with isKivContainer), at the
// machine's own refresh rate, until switched off.
std::vector<std::uint8_t> buildCartridge(std::span<const std::uint8_t> kiv);

// The cartridge of 1 to ROM_MAX_PICTURES KIV files (each checked with
// isKivContainer), shown in this order; empty for none or more.
std::vector<std::uint8_t> buildCartridge(std::span<const std::span<const std::uint8_t>> kivs,
                                         const ShowOptions& options);

}  // namespace linpal7
