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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace linpal7 {

// Which rule a container breaks.
enum class KivRule {
    fileSize,      // not 111160 bytes (RuleBreach::fileSize holds its size)
    header,        // not the constant header
    entryBits,     // a palette entry with bits outside the 3-bit levels
    slotNumber,    // a change record names a slot past 15 (RuleBreach::slot)
    slot0NotBlack, // slot 0 holds a colour other than black
    shownSlot,     // a change record changes a slot the previous line shows
};

// Where and how a container breaks a rule. field, line and slot are -1 for
// the rules of the whole file (size, header); line is the field's line
// (display line 2 * line + field) whose palette or records break it: 0 for
// the whole palette of lines 0 and 1.
struct RuleBreach {
    KivRule rule = KivRule::header;
    int field = -1;
    int line = -1;
    int slot = -1;
    std::size_t fileSize = 0;

    bool operator==(const RuleBreach&) const = default;
};

// The first rule the container breaks, in file order; none if it keeps all.
std::optional<RuleBreach> checkKivRules(std::span<const std::uint8_t> kiv);

// The rule in a few words, e.g. "slot 0 is not black".
std::string describeRule(const RuleBreach& breach);
// "field F, line L, slot S: RULE", or the rule alone for the whole file.
std::string describeBreach(const RuleBreach& breach);

}  // namespace linpal7
