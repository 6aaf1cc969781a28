// What libde265 says of a HEIF picture's HEVC data when it decodes it with
// damage: libvips' HEIF loader (through libheif) takes every picture that
// libde265 can make something of, and drops libde265's warnings ("end of
// sub-stream one bit not set"), so a HEIF damaged all through its length
// converts as garbage without a word. Part of img2kiv's libvips module.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace linpal7::img2kiv {

// libde265's first warning or error for the HEIF's primary picture (every
// tile of it), in its own words; empty when it decodes without one, and for
// a file libheif cannot take apart (whose fault libvips says).
std::string heifDamage(std::span<const std::uint8_t> bytes);

}  // namespace linpal7::img2kiv
