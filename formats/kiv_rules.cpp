#include "formats/kiv_rules.hpp"

#include <array>

#include "formats/field_stream.hpp"
#include "formats/kiv_container.hpp"

namespace linpal7 {

namespace {

bool entryHasOnlyLevels(std::uint8_t a, std::uint8_t b) {
    return (a & 0x88) == 0 && (b & 0xF8) == 0;
}

std::optional<RuleBreach> checkField(std::span<const std::uint8_t> kiv, int field) {
    const auto stream = paletteStreamOf(kiv, field);
    const auto plane = pixelPlaneOf(kiv, field);
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        if (!entryHasOnlyLevels(stream[2 * slot], stream[2 * slot + 1])) {
            return RuleBreach{"palette entry with bits outside the 3-bit levels", field, 0, slot};
        }
    }
    if (decodeEntry({stream[0], stream[1]}) != 0) {
        return RuleBreach{"slot 0 is not black", field, 0, 0};
    }

    Palette palette{};
    std::array<bool, SLOT_COUNT> shownByPrevious{};
    std::size_t at = KIV_PALETTE_BYTES;
    for (int line = 0; line < FIELD_LINES; ++line) {
        if (line >= KIV_PALETTE_LINES) {
            for (std::size_t r = 0; r < KIV_RECORDS_PER_LINE; ++r, at += KIV_CHANGE_RECORD_BYTES) {
                const std::uint8_t slot = stream[at], a = stream[at + 1], b = stream[at + 2];
                if (slot >= SLOT_COUNT) {
                    return RuleBreach{"change record names slot " + std::to_string(slot), field,
                                      line, slot};
                }
                if (!entryHasOnlyLevels(a, b)) {
                    return RuleBreach{"palette entry with bits outside the 3-bit levels", field,
                                      line, slot};
                }
                const ColourCode colour = decodeEntry({a, b});
                if (colour == palette[slot]) continue;
                if (slot == 0) return RuleBreach{"slot 0 is not black", field, line, 0};
                if (shownByPrevious[slot]) {
                    return RuleBreach{"change record changes a slot that the previous line shows",
                                      field, line, slot};
                }
                palette[slot] = colour;
            }
        } else if (line == 0) {
            for (int slot = 0; slot < SLOT_COUNT; ++slot)
                palette[slot] = decodeEntry({stream[2 * slot], stream[2 * slot + 1]});
        }
        shownByPrevious.fill(false);
        for (int x = 0; x < LINE_PIXELS; ++x)
            shownByPrevious[slotOfPixel(plane, line, x)] = true;
    }
    return std::nullopt;
}

}  // namespace

std::optional<RuleBreach> checkKivRules(std::span<const std::uint8_t> kiv) {
    if (kiv.size() != KIV_FILE_SIZE) {
        return RuleBreach{"the file has " + std::to_string(kiv.size()) + " bytes, not " +
                          std::to_string(KIV_FILE_SIZE)};
    }
    if (!isKivContainer(kiv)) return RuleBreach{"the header is not the KIV header"};
    for (int field = 0; field < FIELD_COUNT; ++field) {
        if (auto breach = checkField(kiv, field)) return breach;
    }
    return std::nullopt;
}

std::string describeBreach(const RuleBreach& breach) {
    if (breach.field < 0) return breach.rule;
    return "field " + std::to_string(breach.field) + ", line " + std::to_string(breach.line) +
           ", slot " + std::to_string(breach.slot) + ": " + breach.rule;
}

}  // namespace linpal7
