#include "conversion/conversion_options.hpp"

#include <cstdio>

namespace linpal7 {

namespace {

// "the gamma, 12, is not a gamma from 0.1 to 10"
Result outOfRange(const NumberRange& range, double value) {
    char number[32];
    std::snprintf(number, sizeof number, "%g", value);
    return {Outcome::optionOutOfRange, 0,
            std::string(range.name) + ", " + number + ", is not " + range.what};
}

}  // namespace

Result checkOptions(const ConversionOptions& options) {
    const struct {
        const NumberRange& range;
        double value;
    } numbers[] = {
        {DITHER_STRENGTH_RANGE, double(options.fidelity.ditherStrength)},
        {EFFORT_RANGE, double(options.fidelity.effort)},
        {BRIGHTNESS_RANGE, options.controls.brightness},
        {CONTRAST_RANGE, options.controls.contrast},
        {GAMMA_RANGE, options.controls.gamma},
        {SATURATION_RANGE, options.controls.saturation},
    };
    for (const auto& n : numbers) {
        if (!n.range.holds(n.value)) return outOfRange(n.range, n.value);
    }
    return {};
}

}  // namespace linpal7
