// Inputs of the benchmarks, the same on every machine.
#pragma once

#include <cstdint>
#include <vector>

namespace linpal7::bench {

// Bytes from a fixed-seed xorshift generator (no library distribution, whose
// output may differ between standard libraries).
inline std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

}  // namespace linpal7::bench
