// The rules that make a KIV file show on a real MSX2 as the screen model
// says, checked on a whole container:
//
//   - the container's size and constant header;
//   - every palette entry holds 3-bit levels only (byte A: 0rrr0bbb, byte B:
//     00000ggg) and every record's slot number is 0-15;
//   - slot 0 is black on every line: the screen's border shows it;
//   - no change record changes a slot that a pixel of the field's previous
//     line shows, left pixel or right: the viewer writes the records while
//     that line is on screen. Rewriting a slot with the colour it holds at
//     that moment changes nothing, so it may name any slot (the zero records
//     after a short picture's last line rewrite black into slot 0); a record
//     that puts back a colour the slot held before a change does change it.
#pragma once

#include <cstdint>
#include <span>

#include "formats/outcome.hpp"

namespace linpal7 {

// The first rule the container breaks, in file order: Outcome::kivRuleBroken
// with where and which in detail ("field 0, line 2, slot 1: change record
// changes a slot that the previous line shows", or the rule alone for the
// whole file: "the header is not the KIV header"); ok if it keeps them all.
Result checkKivRules(std::span<const std::uint8_t> kiv);

}  // namespace linpal7
