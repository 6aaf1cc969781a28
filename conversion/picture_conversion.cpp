#include "conversion/picture_conversion.hpp"

#include <memory>

#include "engine/classic/convert_picture.hpp"
#include "engine/fidelity/fidelity_picture.hpp"
#include "formats/kiv_rules.hpp"
#include "formats/screen_geometry.hpp"
#include "formats/screen_metrics.hpp"

namespace linpal7 {

Result convertScreenPicture(std::span<std::uint8_t> rows, const InputBitmap& bitmap,
                            const ConversionOptions& options, KivFile& kiv,
                            const ConversionWork& work) {
    if (Result checked = checkOptions(options); !checked.ok()) return checked;
    if (bitmap.header.lines > SCREEN_LINES) return {Outcome::pictureTooTall};
    applyPictureControls(options.controls, rows);
    // Nothing goes out that would not show on the machine.
    const auto keep = [&](const KivFile& made) -> Result {
        if (const Result rules = checkKivRules(made); !rules.ok()) {
            return {Outcome::rulesBroken, 0, rules.detail};
        }
        kiv = made;
        return {};
    };
    if (options.engine == Engine::classic) {
        const auto conversion = std::make_unique<Conversion>();
        if (Result stopped = convertPicture(bitmap, *conversion); !stopped.ok()) return stopped;
        return keep(conversion->container);
    }
    std::unique_ptr<fidelity::FidelityConversion> own;
    if (work.fidelity == nullptr) own = std::make_unique<fidelity::FidelityConversion>();
    fidelity::FidelityConversion& conversion = work.fidelity ? *work.fidelity : *own;
    // A picture made black and white is shown in greys alone.
    fidelity::FidelityOptions engine = options.fidelity;
    if (options.controls.saturation == 0) engine.tintedGreys = false;
    fidelity::convertFidelity(bitmap, engine, conversion, work.pool);
    return keep(conversion.container);
}

std::string conversionFigures(const Screen& shown, const InputBitmap& aimedAt,
                              const std::string& prefix) {
    return figureLines(measureScreen(shown, aimedAt), prefix);
}

}  // namespace linpal7
