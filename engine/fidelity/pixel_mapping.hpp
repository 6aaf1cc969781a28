// The last stage of a line: every pixel to a slot the line may show.
#pragma once

#include "engine/fidelity/fidelity_state.hpp"

namespace linpal7::fidelity {

// Maps each pixel of the target to the nearest colour among the `allowed`
// slots of the palette; returns the slots the line shows.
SlotMask mapNearest(std::span<const std::uint8_t, BITMAP_ROW_BYTES> target, const Palette& palette,
                    SlotMask allowed, std::array<std::uint8_t, LINE_PIXELS>& slots);

// Error diffusion (Floyd and Steinberg's weights, 7/16 along the line, 3, 5
// and 1/16 to the line below), serpentine: display line y runs left to right
// when even, right to left when odd. `row` is the picture's line; the error
// from the line above is in state.errorBelow, which afterwards holds the
// error for the line below. Returns the slots the line shows.
SlotMask mapDiffused(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, int y,
                     const Palette& palette, SlotMask allowed, FidelityState& state);

// The target of display line y under diffusion: its pixels plus the error
// carried down from the line above, within 0-255.
void diffusedTarget(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, const FidelityState& state,
                    TargetRow& target);

// Appends the mapped line to a field's pixel plane.
void packSlots(const std::array<std::uint8_t, LINE_PIXELS>& slots, FieldBuffers& buffers);

}  // namespace linpal7::fidelity
