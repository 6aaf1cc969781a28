// The rules that make a KIV file show on a real MSX2 as the screen model
// says, checked on a whole container:
//
//   - the container's size and constant header;
//   - every palette entry holds 3-bit levels only (byte A: 0rrr0bbb, byte B:
//     00000ggg) and every record's slot number is 0-15;
//   - slot 0 is black on every line: the screen's border shows it;
//   - no change record changes a slot that a pixel of the field's previous
//     line shows: the viewer writes the records while that line is on
//     screen. Rewriting a slot with the colour it already holds changes
//     nothing, so it may name any slot (the zero records after a short
//     picture's last line rewrite black into slot 0).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace linpal7 {

struct RuleBreach {
    std::string rule;
    int field = -1;  // -1 when the breach is not in a field (size, header)
    int line = -1;   // within the field
    int slot = -1;
};

// The first rule the container breaks, in file order; none if it keeps all.
std::optional<RuleBreach> checkKivRules(std::span<const std::uint8_t> kiv);

// "field F, line L, slot S: RULE".
std::string describeBreach(const RuleBreach& breach);

}  // namespace linpal7
