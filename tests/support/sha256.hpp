// SHA-256 of a byte string, as lowercase hex (FIPS 180-4), for pinning outputs.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace linpal7::test {

std::string sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace linpal7::test
