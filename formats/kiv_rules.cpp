#include "formats/kiv_rules.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "formats/field_stream.hpp"
#include "formats/kiv_container.hpp"

namespace linpal7 {

namespace {

// Which rule a container breaks.
enum class KivRule {
    fileSize,       // not 111160 bytes (RuleBreach::fileSize holds its size)
    header,         // not the constant header
    entryBits,      // a palette entry with bits outside the 3-bit levels
    slotNumber,     // a change record names a slot past 15 (RuleBreach::slot)
    slot0NotBlack,  // slot 0 holds a colour other than black
    shownSlot,      // a change record changes a slot the previous line shows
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

// Byte A is 0rrr0bbb, byte B 00000ggg: bit 7 and bit 3 of A, and the five
// high bits of B, are outside the levels (the chip ignores them, the
// preview does too, but a file that sets them is not one we write).
constexpr std::uint8_t ENTRY_A_FREE_BITS = 0x88;
constexpr std::uint8_t ENTRY_B_FREE_BITS = 0xF8;

bool entryHasOnlyLevels(std::uint8_t a, std::uint8_t b) {
    return (a & ENTRY_A_FREE_BITS) == 0 && (b & ENTRY_B_FREE_BITS) == 0;
}

RuleBreach at(KivRule rule, int field, int line, int slot) {
    return RuleBreach{rule, field, line, slot, KIV_FILE_SIZE};
}

// Which slots a line shows: both nibbles of each of its bytes.
std::array<bool, SLOT_COUNT> slotsShownBy(std::span<const std::uint8_t> plane, int line) {
    std::array<bool, SLOT_COUNT> shown{};
    for (int x = 0; x < LINE_PIXELS; ++x) shown[slotOfPixel(plane, line, x)] = true;
    return shown;
}

std::optional<RuleBreach> checkField(std::span<const std::uint8_t> kiv, int field) {
    const auto stream = paletteStreamOf(kiv, field);
    const auto plane = pixelPlaneOf(kiv, field);
    Palette palette{};
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        const std::uint8_t a = stream[2 * slot], b = stream[2 * slot + 1];
        if (!entryHasOnlyLevels(a, b)) return at(KivRule::entryBits, field, 0, slot);
        palette[slot] = decodeEntry({a, b});
    }
    if (palette[0] != 0) return at(KivRule::slot0NotBlack, field, 0, 0);

    // The palette as it stands after each record: a record is measured
    // against what the slot holds when the chip takes it, not against the
    // field's first palette.
    std::size_t pos = KIV_PALETTE_BYTES;
    for (int line = KIV_PALETTE_LINES; line < FIELD_LINES; ++line) {
        const auto shownByPrevious = slotsShownBy(plane, line - 1);
        for (std::size_t r = 0; r < KIV_RECORDS_PER_LINE; ++r, pos += KIV_CHANGE_RECORD_BYTES) {
            const std::uint8_t slot = stream[pos], a = stream[pos + 1], b = stream[pos + 2];
            if (slot >= SLOT_COUNT) return at(KivRule::slotNumber, field, line, slot);
            if (!entryHasOnlyLevels(a, b)) return at(KivRule::entryBits, field, line, slot);
            const ColourCode colour = decodeEntry({a, b});
            if (colour == palette[slot]) continue;
            if (slot == 0) return at(KivRule::slot0NotBlack, field, line, 0);
            if (shownByPrevious[slot]) return at(KivRule::shownSlot, field, line, slot);
            palette[slot] = colour;
        }
    }
    return std::nullopt;
}

std::optional<RuleBreach> firstBreach(std::span<const std::uint8_t> kiv) {
    if (kiv.size() != KIV_FILE_SIZE) return RuleBreach{KivRule::fileSize, -1, -1, -1, kiv.size()};
    if (!isKivContainer(kiv)) return RuleBreach{KivRule::header, -1, -1, -1, kiv.size()};
    for (int field = 0; field < FIELD_COUNT; ++field) {
        if (auto breach = checkField(kiv, field)) return breach;
    }
    return std::nullopt;
}

std::string describeRule(const RuleBreach& breach) {
    switch (breach.rule) {
        case KivRule::fileSize:
            return "the file has " + std::to_string(breach.fileSize) + " bytes, not " +
                   std::to_string(KIV_FILE_SIZE);
        case KivRule::header:
            return "the header is not the KIV header";
        case KivRule::entryBits:
            return "palette entry with bits outside the 3-bit levels";
        case KivRule::slotNumber:
            return "change record names slot " + std::to_string(breach.slot);
        case KivRule::slot0NotBlack:
            return "slot 0 is not black";
        case KivRule::shownSlot:
            return "change record changes a slot that the previous line shows";
    }
    return "unknown rule";
}

std::string describeBreach(const RuleBreach& breach) {
    if (breach.field < 0) return describeRule(breach);
    return "field " + std::to_string(breach.field) + ", line " + std::to_string(breach.line) +
           ", slot " + std::to_string(breach.slot) + ": " + describeRule(breach);
}

}  // namespace

Result checkKivRules(std::span<const std::uint8_t> kiv) {
    const std::optional<RuleBreach> breach = firstBreach(kiv);
    if (!breach) return {};
    return {Outcome::kivRuleBroken, 0, describeBreach(*breach)};
}

}  // namespace linpal7
