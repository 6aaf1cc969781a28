// One picture converted, the same way for img2kiv and for the page: a
// fitted picture (512 pixels a line, top line first, as formats/picture_fit
// places it) and the options in; the KIV file, or the failure, out; and the
// figures of its screen against the picture it aimed at. Nothing here reads
// or writes a file, and nothing is kept between two pictures.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "conversion/conversion_options.hpp"
#include "formats/bitmap_reader.hpp"
#include "formats/kiv_container.hpp"
#include "formats/outcome.hpp"
#include "formats/screen_model.hpp"

namespace linpal7 {

namespace fidelity {
struct FidelityConversion;
class WorkerPool;
}  // namespace fidelity

// What a caller that converts picture after picture may lend a conversion:
// the fidelity engine's work areas (some 20 MB, whose pages are then mapped
// once, not once a picture) and its pool of threads. Either may be left
// out; the bytes are the same either way.
struct ConversionWork {
    fidelity::FidelityConversion* fidelity = nullptr;
    fidelity::WorkerPool* pool = nullptr;
};

// Converts the fitted picture `bitmap`, whose rows `rows` views (blue,
// green, red): the options are checked first (checkOptions), then the
// picture controls are applied to `rows` in place, so that `bitmap` then
// shows the picture the engine aims at (the figures are measured against
// it); the chosen engine converts it with work areas of its own, as it
// would the first picture of a run; and the result is held to the rules of
// the format, so that nothing goes out that would not show on the machine.
// Outcome::pictureTooTall for more lines than the screen's 424 (a picture
// of none converts to a black screen); the classic engine's checks
// (Outcome::noSlotForColour, Outcome::noSlotForFiller) and
// Outcome::rulesBroken, which a sound engine never gives, are worth a
// report. `kiv` is written only when the conversion succeeds.
Result convertScreenPicture(std::span<std::uint8_t> rows, const InputBitmap& bitmap,
                            const ConversionOptions& options, KivFile& kiv,
                            const ConversionWork& work = {});

// The figures of the screen a KIV file shows (drawScreen()) against the
// picture it aimed at, one line each after `prefix` ("psnr 27.08 dB\n",
// ...): what img2kiv --psnr prints and the page shows.
std::string conversionFigures(const Screen& shown, const InputBitmap& aimedAt,
                              const std::string& prefix = {});

}  // namespace linpal7
