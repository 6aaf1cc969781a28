// The last stage of a line: every pixel to a slot the line may show.
#pragma once

#include "engine/fidelity/fidelity_state.hpp"

namespace linpal7::fidelity {

// Maps each pixel of the target (in `space`) to the nearest colour among
// the `allowed` slots of the palette; returns the slots the line shows.
SlotMask mapNearest(const TargetLine& target, const Palette& palette, SlotMask allowed,
                    const ColourSpace& space, std::array<std::uint8_t, LINE_PIXELS>& slots);

// How far along a line the photo must not change for a pixel to count as
// flat, where the dither passes its whole error down and the search counts
// the pixel's light over an area (with 4, small flat runs in textured
// photos took both and flickered more).
constexpr int FLAT_REACH = 12;

// Per pixel of `row`, whether no component changes between neighbours within
// FLAT_REACH pixels either side (the edge step again past the ends).
void flatAlongLine(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row,
                   std::array<bool, LINE_PIXELS>& flat);

// Error diffusion within one field, left to right, in PERCEPTUAL.dithered:
// each pixel of the
// photo's line `row`, plus the error that reached it, to the nearest
// allowed colour; its error in linear light, times `strength` (in
// STRENGTH_ONE units), passed on along the line and to the field's next
// line (into diffusion.below, which held the error from the field's line
// above). Returns the slots the line shows.
// With `wants`, also keeps there what each pixel asked for: its photo
// colour plus the error that reached it.
SlotMask mapDiffused(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, const Palette& palette,
                     SlotMask allowed, int strength, FieldDiffusion& diffusion,
                     std::array<std::uint8_t, LINE_PIXELS>& slots, TargetLine* wants = nullptr);

// The target of a line under diffusion (in PERCEPTUAL.dithered), the
// colours its palette is chosen for: its pixels plus twice the error carried down from the
// field's line above.
void diffusedTarget(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row,
                    const FieldDiffusion& diffusion, TargetLine& target);

// Appends the mapped line to a field's pixel plane.
void packSlots(const std::array<std::uint8_t, LINE_PIXELS>& slots, FieldBuffers& buffers);

}  // namespace linpal7::fidelity
