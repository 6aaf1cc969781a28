// The fidelity engine's interface: a whole picture into a KIV container.
// A CRT shows field 0 and field 1 alternately, 30 times a second each, so
// each field is made a picture of the photo on its own: error diffusion runs
// down each field alone, and the two fields agree instead of making up for
// each other's errors (which a merged frame hides and the screen shows as
// flicker).
#pragma once

#include <algorithm>

#include "engine/fidelity/fidelity_state.hpp"
#include "engine/fidelity/worker_pool.hpp"
#include "formats/kiv_container.hpp"

namespace linpal7::fidelity {

inline constexpr int DEFAULT_EFFORT = 2;
inline constexpr int MAX_EFFORT = 4;

struct FidelityOptions {
    Dither dither = Dither::diffuse;
    // How much of each pixel's error diffusion passes on, in percent: 100
    // is the full error, 0 the same picture as Dither::none. From 0 to 100:
    // the conversion (conversion/conversion_options) refuses any other.
    int ditherStrength = 100;
    // Whether the two fields share one palette plan or each has its own.
    Plan plan = Plan::together;
    // Time traded for quality, as an encoder's speed setting: 0 is the
    // diffusion alone, each step up more passes of the refinement after it
    // (1, 2, 4, 8); DEFAULT_EFFORT is the default. Above MAX_EFFORT is
    // taken as MAX_EFFORT.
    int effort = DEFAULT_EFFORT;
    // Whether a grey may be dithered with faintly tinted near-greys, where
    // the dither is whole and the search follows it: a finer scale of greys
    // than the screen's eight, mixed back to grey. Off for a picture meant
    // to be black and white (saturation 0), whose every pixel stays grey.
    bool tintedGreys = true;
};

// The refinement's passes at an effort.
constexpr int refinePassesAt(int effort) {
    return effort <= 0 ? 0 : 1 << (std::min(effort, MAX_EFFORT) - 1);
}

// Everything one conversion works with; the engine allocates nothing.
struct FidelityConversion {
    FidelityState state;
    std::array<FieldBuffers, FIELD_COUNT> fields;
    KivFile container;
};

// Converts the picture: floor(lines / 2) lines per field, an odd bottom line
// dropped, as the classic engine does. The same picture and options give the
// same bytes on every run, with or without a pool, whatever its threads.
void convertFidelity(const InputBitmap& bitmap, const FidelityOptions& options,
                     FidelityConversion& conversion, WorkerPool* pool = nullptr);

}  // namespace linpal7::fidelity
