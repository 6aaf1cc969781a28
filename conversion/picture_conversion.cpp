#include "conversion/picture_conversion.hpp"

#include <memory>

#include "engine/classic/convert_picture.hpp"
#include "engine/fidelity/fidelity_picture.hpp"
#include "formats/kiv_rules.hpp"
#include "formats/screen_geometry.hpp"
#include "formats/screen_metrics.hpp"

namespace linpal7 {

Result convertScreenPicture(std::span<std::uint8_t> rows, const InputBitmap& bitmap,
                            const ConversionOptions& options, KivFile& kiv) {
    if (Result checked = checkOptions(options); !checked.ok()) return checked;
    if (bitmap.header.lines > SCREEN_LINES) return {Outcome::pictureTooTall};
    applyPictureControls(options.controls, rows);
    if (options.engine == Engine::classic) {
        const auto conversion = std::make_unique<Conversion>();
        if (Result stopped = convertPicture(bitmap, *conversion); !stopped.ok()) return stopped;
        kiv = conversion->container;
    } else {
        const auto conversion = std::make_unique<fidelity::FidelityConversion>();
        fidelity::convertFidelity(bitmap, options.fidelity, *conversion);
        kiv = conversion->container;
    }
    if (const auto breach = checkKivRules(kiv)) {
        return {Outcome::rulesBroken, 0, describeBreach(*breach)};
    }
    return {};
}

std::string conversionFigures(const Screen& shown, const InputBitmap& aimedAt,
                              const std::string& prefix) {
    return figureLines(measureScreen(shown, aimedAt), prefix);
}

}  // namespace linpal7
